// The entry stream compressed on several threads: one frame in jobs of a
// fixed size, frames side by side. The block must not depend on the number
// of threads, must read back whole, and the progress must only go forward,
// ending at the stream's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/stream/block_assembly.h"
#include "packer/stream/entry_reader.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

// Files alike enough to compress, over three jobs of one_frame_job_bytes.
std::vector<app_file> files_over_three_jobs(const test::scratch_folder& scratch) {
  std::vector<app_file> files;
  const bytes noise = test::random_bytes(1 << 20, 7);
  for (int k = 0; files.size() * (noise.size() + 4096) < 3 * one_frame_job_bytes - (1 << 20); ++k) {
    bytes content = noise;
    for (std::size_t at = static_cast<std::size_t>(k); at < content.size(); at += 4093) content[at] ^= 0x5a;
    content.insert(content.end(), 4096, static_cast<std::uint8_t>(k));
    const std::string name = "part" + std::to_string(k) + ".bin";
    test::write_file(scratch / name, content);
    files.push_back({scratch / name, std::u16string(name.begin(), name.end()), content.size()});
  }
  return files;
}

struct packed_run {
  packed_stream packed;
  std::vector<std::uint64_t> done;
  std::uint64_t total = 0;
};

packed_run pack(const std::vector<app_file>& files, int frames, int threads) {
  packed_run run;
  stream_request request;
  request.level = 1;
  request.workers = threads;
  request.frames = frames;
  request.progress = [&](std::uint64_t done, std::uint64_t total) {
    run.done.push_back(done);
    run.total = total;
  };
  run.packed = pack_stream(files, request);
  return run;
}

}  // namespace

TEST(ParallelPacking, TheSameBlockOnAnyNumberOfThreadsReadBackWholeWithProgressOnlyForward) {
  test::scratch_folder scratch;
  const std::vector<app_file> files = files_over_three_jobs(scratch);
  for (const int frames : {1, 4}) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    const packed_run one = pack(files, frames, 1);
    for (const int threads : {2, 15}) {
      const packed_run many = pack(files, frames, threads);
      EXPECT_TRUE(many.packed.block == one.packed.block) << threads << " threads";
      EXPECT_EQ(many.packed.id, one.packed.id);
      ASSERT_FALSE(many.done.empty());
      EXPECT_EQ(many.done.front(), 0u);
      EXPECT_EQ(many.done.back(), many.total);
      for (std::size_t k = 1; k < many.done.size(); ++k)
        ASSERT_LE(many.done[k - 1], many.done[k]) << "report " << k << " of " << threads << " threads";
      EXPECT_GT(many.done.size(), 3u) << "progress between the start and the end";
    }
    entry_reader reader(one.packed.block, one.packed.layout);
    std::size_t entries = 0;
    while (const auto header = reader.next()) {
      bytes content;
      reader.read_content([&](std::span<const std::uint8_t> piece) { content.insert(content.end(), piece.begin(), piece.end()); });
      const auto match = std::find_if(files.begin(), files.end(), [&](const app_file& f) { return f.name == header->name; });
      ASSERT_NE(match, files.end());
      EXPECT_TRUE(content == test::read_file(match->path));
      ++entries;
    }
    reader.finish();
    EXPECT_EQ(entries, files.size());
    EXPECT_EQ(one.packed.layout, frames == 1 ? stream_layout_one_frame : stream_layout_shared_dictionary);
  }
}
