// Reading a PNG file given on the command line into 8-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quarne {

// Pixels 4 bytes each (R, G, B, A, not premultiplied), rows top down.
struct png_picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads path as a PNG. name starts every message ("--icon a.png"); a file
// above max_file_size bytes is refused before it is read; check sees the
// size before the pixels are decoded and throws input_error to refuse it.
// Throws input_error for a file that cannot be read or is no PNG.
png_picture read_png_file(const std::filesystem::path& path, const std::string& name, std::uintmax_t max_file_size,
                          const std::function<void(int width, int height)>& check);

std::string pixels_text(int width, int height);

}  // namespace quarne
