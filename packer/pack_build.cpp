/*
 * Packs an application's files into a launcher image: the files are streamed through a compressor
 * into one block, the block is attached to the launcher as a resource, and the result goes to disk
 * through a temporary file. build_package() runs these steps and checks the output path and the
 * launcher first, so that bad input shows up before any compression. The output file is opened
 * only once the whole image is in memory.
 */
#include "packer/pack_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <zstd.h>

#include "packer/pe_image.h"
#include "packer/resource_writer.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

constexpr std::size_t read_chunk_size = std::size_t{1} << 20;

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The size is taken first and exactly that many bytes are read, so a file that shrinks in between
// is reported as unreadable. An empty file is refused later as not being a PE image.
bytes read_launcher(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) throw input_error("launcher image " + path.string() + ": " + error.message());
  std::ifstream in(path, std::ios::binary);
  bytes image(size);
  if (!in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size)))
    throw input_error("launcher image " + path.string() + ": cannot be read");
  return image;
}

// A file beside the output that becomes the output only when commit() runs;
// otherwise it is removed.
class pending_output {
 public:
  explicit pending_output(const fs::path& target) : target_(target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string pattern = (folder / name).string();
    descriptor_ = ::mkstemp(pattern.data());
    if (descriptor_ < 0) throw_errno("cannot create a file in " + folder.string());
    path_ = pattern;
  }
  pending_output(const pending_output&) = delete;
  pending_output& operator=(const pending_output&) = delete;
  // committed_ is set only once the rename has succeeded, so an error anywhere in commit() still
  // deletes the temporary file.
  ~pending_output() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_) ::unlink(path_.c_str());
  }

  void write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      const ssize_t written = ::write(descriptor_, data.data(), data.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw_errno("writing " + path_.string());
      data = data.subspan(static_cast<std::size_t>(written));
    }
  }

  void commit() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(descriptor_, 0755 & ~mask) != 0) throw_errno("setting the mode of " + path_.string());
    // Flushing before the rename keeps the target name from pointing at data that was never sent
    // to the disk.
    if (::fsync(descriptor_) != 0) throw_errno("writing " + path_.string());
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) throw_errno("writing " + path_.string());
    if (::rename(path_.c_str(), target_.c_str()) != 0) throw_errno("renaming " + path_.string() + " to " + target_.string());
    committed_ = true;
  }

 private:
  fs::path target_;
  fs::path path_;
  int descriptor_ = -1;
  bool committed_ = false;
};

}  // namespace

int max_level() { return ZSTD_maxCLevel(); }

bytes pack_block(const std::vector<app_file>& files, int level) {
  // The compressor is told the whole stream size up front, so each file must deliver exactly
  // f.size bytes; the checks after the read loop enforce that.
  std::uint64_t stream_size = 2;  // the terminator
  for (const app_file& f : files) stream_size += entry_record_size(f.name, f.size);

  frame_options options;
  options.level = level;
  frame_compressor compressor(stream_size, options);
  bytes piece;
  piece.reserve(read_chunk_size);
  for (const app_file& f : files) {
    piece.clear();
    append_entry_header(piece, f.name, f.size);
    compressor.add(piece);

    std::ifstream in(f.path, std::ios::binary);
    if (!in) throw input_error(f.path.string() + ": cannot be opened");
    std::uint64_t total = 0;
    piece.resize(read_chunk_size);
    // The last read comes up short and ends the loop, but gcount() still counts its bytes: 2.5 MiB
    // arrive as 1, 1 and 0.5 MiB. A file of exactly 1 MiB takes a second, empty read.
    while (in) {
      in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      total += got;
      // If the file has grown, the loop stops before the surplus reaches the compressor, and the
      // size comparison below throws.
      if (total > f.size) break;
      compressor.add(std::span(piece).first(got));
    }
    if (in.bad()) throw input_error(f.path.string() + ": read error");
    if (total != f.size) throw input_error(f.path.string() + ": the file changed size while it was packed");
  }
  piece.clear();
  append_terminator(piece);
  compressor.add(piece);
  return make_block(compressor.finish());
}

void build_package(const build_request& request) {
  // A file can't be renamed onto a folder, and without this check that would show only at the very
  // end.
  if (fs::is_directory(request.output)) throw input_error("-o " + request.output.string() + ": is a folder");
  const std::vector<app_file> files = collect_app_files(request.app_dir, request.main_path);

  const bytes launcher = read_launcher(request.launcher);
  try {
    pe::check_resource_target(launcher);
  } catch (const pe::format_error& e) {
    throw input_error("launcher image " + request.launcher.string() + ": " + e.what());
  }

  const bytes block = pack_block(files, request.level);
  const pe::resource attached{pe::resource_type_rcdata, attached_resource_name, 0, block};
  const bytes image = pe::write_resources(launcher, std::span(&attached, 1));

  pending_output output(request.output);
  output.write(image);
  output.commit();
}

}  // namespace quarne
