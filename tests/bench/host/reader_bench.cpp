// The launcher's reader (launcher/common/attached_reader.cpp, built natively) driven
// by the entry loop's pattern of reads, against a plain ZSTD_decompressStream
// loop over the same frame into a window of the same size.
//   reader_bench verify BLOCK READER_OUT PLAIN_OUT   both decoded streams, for comparison
//   reader_bench time BLOCK RUNS                     medians of RUNS alternating passes, ms:
//                                                    "READER PLAIN ENTRIES"
//   reader_bench reader BLOCK | plain BLOCK          one pass (for callgrind, whose
//                                                    --toggle-collect names bench_reader_pass
//                                                    and bench_plain_pass)
// BLOCK is the attached data block: "QX" "Y", the frame, the trailer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zstd.h>

#include "launcher/common/attached_reader.h"
#include "tests/bench/entry_pattern.h"

namespace {

// Takes the whole file into memory, so that no file reading falls within a timed pass.
std::vector<unsigned char> load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "reader_bench: cannot read %s\n", path);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "reader_bench: %s\n", what);
  std::exit(1);
}

// The reader's state lies behind the open, read and close calls, not in this function, so passes
// must run one after another. Returns the number of entries, without the terminator.
template <typename Seen>
uint64_t reader_pass(const std::vector<unsigned char>& block, Seen&& seen) {
  open_attached_reader(block.data(), block.size());
  uint64_t entries = read_entries_in_entry_loop_pattern(seen);
  close_attached_reader();
  return entries;
}

// Returns the number of decoded bytes, not entries, so its result cannot be compared with
// reader_pass's.
template <typename Seen>
uint64_t plain_pass(const std::vector<unsigned char>& block, Seen&& seen) {
  // Without this, size() - 3 would wrap around to a huge length for a shorter block.
  if (block.size() < 3) fail("block too short");
  ZSTD_DCtx* context = ZSTD_createDCtx();
  auto* window = static_cast<unsigned char*>(std::malloc(attached_window_size));
  if (context == nullptr || window == nullptr) fail("out of memory");
  ZSTD_inBuffer input = {block.data() + 3, block.size() - 3, 0};
  uint64_t total = 0;
  for (;;) {
    // Each turn writes from the window's start again, so seen must be done with the bytes when it
    // returns.
    ZSTD_outBuffer output = {window, attached_window_size, 0};
    size_t result = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(result)) fail(ZSTD_getErrorName(result));
    seen(window, output.pos);
    total += output.pos;
    // Zero means the frame is decoded and fully flushed, which leaves the trailer unread. This
    // test comes before the next because a frame may end just where the input does.
    if (result == 0) break;
    // With the input used up and room left in the window, no further output can come. A full
    // window may mean that more is still held back, so the loop goes on.
    if (input.pos == input.size && output.pos < output.size) fail("frame cut short");
  }
  std::free(window);
  ZSTD_freeDCtx(context);
  return total;
}

// Sorts its own copy. values must not be empty; the check of RUNS sees to that. For 1, 2, 4, 9 the
// result is (2 + 4) / 2 = 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// Kept out of line under fixed names for callgrind's --toggle-collect.
extern "C" __attribute__((noinline)) uint64_t bench_reader_pass(const std::vector<unsigned char>* block) {
  // The empty callback keeps the cost of using the bytes out of the measurement.
  return reader_pass(*block, [](const unsigned char*, size_t) {});
}

extern "C" __attribute__((noinline)) uint64_t bench_plain_pass(const std::vector<unsigned char>* block) {
  return plain_pass(*block, [](const unsigned char*, size_t) {});
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 5) {
    const std::vector<unsigned char> block = load(argv[2]);
    std::FILE* reader_out = std::fopen(argv[3], "wb");
    std::FILE* plain_out = std::fopen(argv[4], "wb");
    if (reader_out == nullptr || plain_out == nullptr) fail("cannot write the outputs");
    // Names, sizes and contents are written in stream order, terminator included, so that the file
    // can be compared byte for byte with the plain decoding.
    uint64_t entries = reader_pass(block, [&](const unsigned char* bytes, size_t count) {
      if (std::fwrite(bytes, 1, count, reader_out) != count) fail("write failed");
    });
    plain_pass(block, [&](const unsigned char* bytes, size_t count) {
      if (std::fwrite(bytes, 1, count, plain_out) != count) fail("write failed");
    });
    // fclose writes out what is still buffered, so a failed write may show only here.
    if (std::fclose(reader_out) != 0 || std::fclose(plain_out) != 0) fail("write failed");
    std::printf("%llu\n", static_cast<unsigned long long>(entries));
    return 0;
  }
  if (mode == "time" && argc == 4) {
    const std::vector<unsigned char> block = load(argv[2]);
    // atoi gives 0 for text that is no number, which the next line refuses.
    int runs = std::atoi(argv[3]);
    if (runs < 1) fail("RUNS must be at least 1");
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // This untimed pass also gives the entry count that every timed pass must repeat.
    uint64_t entries = bench_reader_pass(&block);  // warms the caches and the allocator
    bench_plain_pass(&block);
    std::vector<double> reader_times, plain_times;
    // The two passes alternate, so that a change in the machine's speed during the runs touches
    // both medians alike.
    for (int i = 0; i < runs; ++i) {
      auto t0 = clock::now();
      if (bench_reader_pass(&block) != entries) fail("the reader's entry count changed");
      auto t1 = clock::now();
      bench_plain_pass(&block);
      auto t2 = clock::now();
      reader_times.push_back(ms(t1 - t0));
      plain_times.push_back(ms(t2 - t1));
    }
    std::printf("%.3f %.3f %llu\n", median(reader_times), median(plain_times), static_cast<unsigned long long>(entries));
    return 0;
  }
  if ((mode == "reader" || mode == "plain") && argc == 3) {
    const std::vector<unsigned char> block = load(argv[2]);
    // The number printed is entries for "reader" but decoded bytes for "plain".
    uint64_t result = mode == "reader" ? bench_reader_pass(&block) : bench_plain_pass(&block);
    std::printf("%llu\n", static_cast<unsigned long long>(result));
    return 0;
  }
  std::fprintf(stderr,
               "usage: reader_bench verify BLOCK READER_OUT PLAIN_OUT | time BLOCK RUNS | reader BLOCK | plain BLOCK\n");
  return 2;
}
