/*
 * Reads a whole file as bytes, either streaming to its end or taking its size first and reading
 * exactly that much, and throws input_error under the caller's name for it.
 */
#include "packer/platform/files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "packer/errors.h"

namespace fs = std::filesystem;

namespace quarne {

bytes read_file(const fs::path& path, const std::string& name, read_wording wording) {
  if (wording == read_wording::opened) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw input_error(name + ": cannot be opened");
    bytes content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw input_error(name + ": read error");
    return content;
  }
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) throw input_error(name + ": " + error.message());
  std::ifstream in(path, std::ios::binary);
  bytes content(size);
  // A read short of size fails, as when the file shrank meanwhile; so does a stream that never
  // opened.
  if (!in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size)))
    throw input_error(name + ": cannot be read");
  return content;
}

}  // namespace quarne
