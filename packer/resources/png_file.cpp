/*
 * Loads a PNG in steps that go from cheap to costly: file size, signature, header, the caller's
 * check of the dimensions, and only then the pixels. Each refusal is an input_error that starts
 * with the caller's name for the file.
 */
#include "packer/resources/png_file.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include <stb_image.h>

#include "packer/errors.h"
#include "packer/platform/files.h"

namespace quarne {

namespace {

// Compared here because stb_image also decodes other formats, such as JPEG, which would otherwise
// be let in.
constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::string decoder_reason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "unknown error";
}

}  // namespace

std::string pixels_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

png_picture read_png_file(const std::filesystem::path& path, const std::string& name, std::uintmax_t max_file_size,
                          const std::function<void(int width, int height)>& check) {
  // Too large a file is refused before it is read; read_file reports one without a size.
  std::error_code error;
  if (const auto size = std::filesystem::file_size(path, error); !error && size > max_file_size)
    throw input_error(name + ": larger than a picture can be (" + std::to_string(max_file_size >> 20) + " MiB)");
  const bytes file = read_file(path, name, read_wording::sized);
  if (file.size() < sizeof png_signature || !std::equal(std::begin(png_signature), std::end(png_signature), file.begin()))
    throw input_error(name + ": not a PNG image");

  // stb_image takes the length as an int, so max_file_size has to stay below 2 GiB.
  const int length = static_cast<int>(file.size());
  int width = 0, height = 0, channels = 0;
  if (stbi_info_from_memory(file.data(), length, &width, &height, &channels) == 0)
    throw input_error(name + ": not a PNG image that can be read (" + decoder_reason() + ")");
  check(width, height);
  // The 4 asks for RGBA whatever the file holds; channels still receives the file's own count. The
  // unique_ptr frees stb's buffer even when the copy below throws.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(file.data(), length, &width, &height, &channels, 4), stbi_image_free);
  if (!pixels) throw input_error(name + ": not a PNG image that can be read (" + decoder_reason() + ")");
  png_picture picture{width, height, {}};
  picture.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
  return picture;
}

}  // namespace quarne
