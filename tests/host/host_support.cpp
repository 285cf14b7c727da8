#include "tests/host/host_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "format/settings_block.h"

namespace fs = std::filesystem;

extern char** environ;

namespace quarne::test {

scratch_folder::scratch_folder() {
  const fs::path root = QUARNE_SCRATCH_ROOT;
  fs::create_directories(root);
  // mkdtemp replaces the six X characters in this buffer with a unique suffix, so pattern holds
  // the real path only after the call.
  std::string pattern = (root / "test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

scratch_folder::~scratch_folder() {
  // A destructor must not throw, so a folder that cannot be removed is left behind without a word.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const bytes& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Lays out a 0x400-byte file: headers in the first 0x200 bytes, then one section of 0x200 bytes
// that is mapped at RVA 0x1000. File offset and RVA in that section therefore differ by 0xE00, so
// RVA 0x1034 is file offset 0x234. A field that is not set stays zero.
bytes minimal_dll(const std::string& export_name, bool dll) {
  bytes image(0x400, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { image[at] = v & 0xFF; image[at + 1] = v >> 8; };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  image[0] = 'M', image[1] = 'Z';
  put32(0x3C, 0x40);
  put32(0x40, 0x00004550);  // "PE\0\0"
  put16(0x44, 0x8664);       // x86-64
  put16(0x46, 1);            // one section
  put16(0x54, 0xF0);         // optional header size
  // The two values differ only in 0x2000, the flag that marks a DLL.
  put16(0x56, dll ? 0x2022 : 0x0022);
  const std::size_t opt = 0x58;
  put16(opt, 0x20B);  // PE32+
  put32(opt + 32, 0x1000), put32(opt + 36, 0x200);  // section and file alignment
  put32(opt + 56, 0x2000), put32(opt + 60, 0x200);  // image and header size
  put16(opt + 68, 2);                               // GUI subsystem
  put32(opt + 108, 16);                             // data directories
  put32(opt + 112, 0x1000), put32(opt + 116, 0x40);  // the export directory
  // The optional header is 112 bytes plus 16 data directories of 8, which makes 0xF0; the section
  // table follows it at 0x148.
  const std::size_t section = opt + 0xF0;
  std::copy_n(".edata", 6, image.begin() + section);
  put32(section + 8, 0x200), put32(section + 12, 0x1000), put32(section + 16, 0x200), put32(section + 20, 0x200);
  put32(section + 36, 0x40000040);
  const std::size_t exports = 0x200;  // at RVA 0x1000
  put32(exports + 12, 0x1034);        // the DLL's name: the export's, good enough
  // Ordinal base 1, one function and one name. The three tables sit right behind the 0x28-byte
  // directory: addresses at 0x1028, name pointers at 0x102C, name ordinals at 0x1030, where the
  // zero already there selects the first function.
  put32(exports + 16, 1), put32(exports + 20, 1), put32(exports + 24, 1);
  put32(exports + 28, 0x1028), put32(exports + 32, 0x102C), put32(exports + 36, 0x1030);
  // 0x1100 lies beyond the export directory's range of 0x1000 to 0x103F; an address inside that
  // range would be read as a forwarder string.
  put32(exports + 0x28, 0x1100);  // the function's RVA
  put32(exports + 0x2C, 0x1034);  // its name's RVA
  // The zero-filled image supplies the terminator. From 0x234 to the end of the file there is room
  // for 459 characters and that zero.
  std::copy(export_name.begin(), export_name.end(), image.begin() + exports + 0x34);
  return image;
}

bytes minimal_elf(std::uint16_t machine, std::uint16_t type) {
  bytes header(64, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};  // 64-bit, little-endian, version 1
  std::copy(std::begin(ident), std::end(ident), header.begin());
  header[16] = type & 0xFF, header[17] = type >> 8;
  header[18] = machine & 0xFF, header[19] = machine >> 8;
  header[20] = 1;   // e_version
  header[52] = 64;  // e_ehsize
  return header;
}

bytes minimal_linux_launcher(std::uint16_t machine) {
  settings_block block{};
  std::copy(std::begin(settings_block_magic), std::end(settings_block_magic), block.magic);
  block.layout_version = settings_block_layout_version;
  bytes launcher = minimal_elf(machine);
  const std::size_t header = launcher.size();
  launcher.resize(header + sizeof block);
  std::memcpy(launcher.data() + header, &block, sizeof block);
  return launcher;
}

bytes decoded_stream(std::span<const std::uint8_t> block) {
  // The length is tested first, so the three header bytes and the trailer are known to exist
  // before they are read.
  if (block.size() < 3 + block_trailer_size || std::string(block.begin(), block.begin() + 3) != "QXY")
    throw std::runtime_error("no block header");
  std::uint64_t recorded = 0;
  for (int i = 7; i >= 0; --i) recorded = recorded << 8 | block[block.size() - 8 + i];
  if (recorded != block.size() - 8) throw std::runtime_error("bad trailer");

  bytes stream;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_inBuffer input = {block.data() + 3, block.size() - 3 - block_trailer_size, 0};
  std::vector<std::uint8_t> window(ZSTD_DStreamOutSize());
  // Starting at 1 makes a block with no frame bytes fail the final check, since the loop then
  // never runs.
  std::size_t result = 1;
  // The output goes through a fixed window, so the decoded size need not be known beforehand. Each
  // call advances input.pos and reports in output.pos how much it produced.
  while (input.pos < input.size) {
    ZSTD_outBuffer output = {window.data(), window.size(), 0};
    result = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(result)) throw std::runtime_error(ZSTD_getErrorName(result));
    stream.insert(stream.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(output.pos));
  }
  // libzstd returns 0 only once a frame is completely decoded and flushed; a frame cut short
  // leaves a nonzero hint.
  if (result != 0) throw std::runtime_error("the frame does not end with the block");
  return stream;
}

// The fixtures are in the bin folder next to the wine_run program, so /b/wine_run leads to
// /b/bin/name.
bytes windows_fixture(const std::string& name) {
  const std::string wine_run = QUARNE_WINE_RUN;
  if (wine_run.empty()) throw std::runtime_error("no Windows build tree for " + name);
  return read_file(fs::path(wine_run).parent_path() / "bin" / name);
}

std::string wine_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

run_result run_under_wine(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& temp) {
  const std::string wine_run = QUARNE_WINE_RUN;
  if (wine_run.empty()) throw std::runtime_error("no Windows build tree to run " + program.string());
  // Declared before the run so that it outlives it: run_program returns after the child has ended,
  // and only then is the folder removed.
  scratch_folder own_temp;
  // with_temp.exe takes the temp folder, then the program and its arguments. The arguments pass
  // through unchanged, so a caller converts any path among them with wine_path.
  std::vector<std::string> argv = {wine_run, (fs::path(wine_run).parent_path() / "bin" / "with_temp.exe").string(),
                                   wine_path(temp.empty() ? own_temp.path() : temp), wine_path(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv);
}

bytes unloadable_main_dll() {
  return std::string(QUARNE_WINE_RUN).empty() ? minimal_dll() : windows_fixture("needs_helper.dll");
}

// argv[0] must be a path, because posix_spawn does not search PATH. Output goes to files instead
// of pipes, so the child can write any amount while this process just waits.
run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  scratch_folder capture;
  const std::string out_path = (capture / "out").string(), err_path = (capture / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With standard input at /dev/null, a program that reads it gets end of file instead of hanging
  // the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> variables = environment;
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string entry = *v;
    // The name keeps its '=', so an override of TMP= does not also drop an inherited TMPDIR=.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(environment.begin(), environment.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
      variables.push_back(entry);
  }
  // The pointers refer into variables, which must not grow from here on.
  std::vector<char*> env;
  for (std::string& v : variables) env.push_back(v.data());
  env.push_back(nullptr);
  pid_t child = 0;
  const int error = posix_spawn(&child, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code and does not set errno.
  if (error != 0) throw std::system_error(error, std::generic_category(), "starting " + argv[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  run_result result;
  // Death by a signal is reported as shells do it: signal 11 gives 139.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const bytes out = read_file(out_path), err = read_file(err_path);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

std::vector<std::vector<std::string>> pe_listing(const fs::path& image, const fs::path& dump_dir) {
  std::vector<std::string> argv = {QUARNE_PYTHON, QUARNE_PE_LISTING, image.string()};
  if (!dump_dir.empty()) argv.push_back(dump_dir.string());
  const run_result run = run_program(argv);
  if (run.exit_code != 0) throw std::runtime_error("pe_listing.py failed: " + run.err.substr(0, 2000));
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(line);
    // Splitting is at whitespace, so a text that holds spaces stays one word only in its %XX form;
    // unquote turns it back.
    lines.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  return lines;
}

std::string unquote(const std::string& word) {
  std::string text;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // "a%20b" becomes "a b". A '%' with fewer than two characters after it is copied as it is.
    if (word[i] == '%' && i + 2 < word.size()) {
      text += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += word[i];
    }
  }
  return text;
}

std::vector<std::vector<std::string>> lines_of(const std::vector<std::vector<std::string>>& listing,
                                               const std::string& kind) {
  std::vector<std::vector<std::string>> found;
  // A blank line of the listing is an empty vector, hence the test before line[0].
  for (const auto& line : listing)
    if (!line.empty() && line[0] == kind) found.push_back(line);
  return found;
}

}  // namespace quarne::test
