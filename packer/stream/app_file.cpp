#include "packer/stream/app_file.h"

#include <fstream>

#include "format/linux_image.h"
#include "packer/byte_order.h"
#include "packer/errors.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace quarne {

namespace {

constexpr std::size_t read_chunk_size = std::size_t{1} << 20;

}  // namespace

void read_content(const app_file& f, const std::function<void(std::span<const std::uint8_t>)>& take) {
  if (f.flags & entry_flag_link) {
    take(std::span(reinterpret_cast<const std::uint8_t*>(f.link_target.data()), f.link_target.size()));
    return;
  }
  std::ifstream in(f.path, std::ios::binary);
  if (!in) throw input_error(shown_path(f.path) + ": cannot be opened");
  std::uint64_t total = 0;
  bytes piece(read_chunk_size);
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    if (total > f.size) break;
    if (got != 0) take(std::span(piece).first(got));
  }
  if (in.bad()) throw input_error(shown_path(f.path) + ": read error");
  if (total != f.size) throw input_error(shown_path(f.path) + ": the file changed size while it was packed");
}


}  // namespace quarne
