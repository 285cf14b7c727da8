#include "packer/resources/splash_picture.h"

#include <zstd.h>

#include <algorithm>

#include "format/splash_picture.h"
#include "packer/errors.h"
#include "packer/stream/block_encoder.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace quarne {

namespace {

constexpr std::uintmax_t max_splash_file_size = std::uintmax_t{256} << 20;

// c * alpha / 255, rounded to the nearest.
std::uint8_t premultiplied(std::uint8_t c, std::uint8_t alpha) {
  // Adding 127 rounds: c 3 with alpha 128 gives (384 + 127) / 255 = 2, where plain division would
  // give 1.
  return static_cast<std::uint8_t>((c * alpha + 127) / 255);
}

}  // namespace

bytes splash_resource(const png_picture& picture) {
  bytes pixels;
  pixels.reserve(picture.pixels.size());
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    const std::uint8_t r = picture.pixels[i], g = picture.pixels[i + 1], b = picture.pixels[i + 2],
                       a = picture.pixels[i + 3];
    pixels.insert(pixels.end(), {premultiplied(b, a), premultiplied(g, a), premultiplied(r, a), a});
  }
  // Differences from the pixel above (in the first row, from the one to the
  // left), last byte first so that each is taken from the original.
  const std::size_t row = static_cast<std::size_t>(picture.width) * splash_pixel_bytes;
  // The first pixel stays as it is, the start for undoing the rest. Differences wrap at 256: 5
  // below 250 is stored as 11, and 250 + 11 gives 5 again.
  for (std::size_t i = pixels.size(); i-- > splash_pixel_bytes;)
    pixels[i] = static_cast<std::uint8_t>(pixels[i] - pixels[i >= row ? i - row : i - splash_pixel_bytes]);
  bytes out(std::begin(splash_compressed_magic), std::end(splash_compressed_magic));
  append_le32(out, static_cast<std::uint32_t>(picture.width));
  append_le32(out, static_cast<std::uint32_t>(picture.height));
  // The frame must state its decoded size, as splash_resource_size compares it with the pixels'
  // size.
  const bytes frame = compress_frame(pixels, {.content_size = true});
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

bytes splash_resource_from_file(const std::filesystem::path& file) {
  const std::string name = "--splash " + shown_path(file);
  return splash_resource(read_png_file(file, name, max_splash_file_size, [&](int width, int height) {
    const auto most = static_cast<int>(splash_max_side);
    if (width > most || height > most)
      throw input_error(name + ": " + pixels_text(width, height) + " pixels; a splash picture is at most " +
                        pixels_text(most, most));
  }));
}

// width and height are set only when the result is true.
bool splash_resource_size(std::span<const std::uint8_t> data, int& width, int& height) {
  if (data.size() < splash_header_size) return false;
  const bool raw = std::equal(std::begin(splash_magic), std::end(splash_magic), data.begin());
  if (!raw && !std::equal(std::begin(splash_compressed_magic), std::end(splash_compressed_magic), data.begin()))
    return false;
  const std::uint64_t w = read_le32(data, sizeof splash_magic), h = read_le32(data, sizeof splash_magic + 4);
  if (w == 0 || h == 0 || w > splash_max_side || h > splash_max_side) return false;
  const std::uint64_t pixel_bytes = w * h * splash_pixel_bytes;
  const std::span<const std::uint8_t> rest = data.subspan(splash_header_size);
  // Only the frame's header is read, nothing is decompressed. zstd reports an unknown size or an
  // error as a huge value, which fails the comparison as well.
  if (raw ? rest.size() != pixel_bytes : ZSTD_getFrameContentSize(rest.data(), rest.size()) != pixel_bytes)
    return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

}  // namespace quarne
