#include "packer/resources/icons.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "packer/errors.h"
#include "packer/platform/files.h"
#include "packer/resources/png_file.h"
#include "packer/resources/resource_ids.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

// 256 MiB, which is also what 8192 x 8192 pixels take at 4 bytes each.
constexpr std::uintmax_t max_icon_file_size = std::uintmax_t{256} << 20;
// The largest single icon taken, in pixels a side.
constexpr int max_icon_source_size = 8192;

bytes encode_png(const rgba_image& image) {
  bytes png;
  // A lambda without captures converts to the plain function pointer stb wants, so the output
  // vector travels through context.
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), begin, begin + size);
  };
  if (stbi_write_png_to_func(append, &png, image.size, image.size, 4, image.pixels.data(), image.size * 4) == 0)
    throw std::runtime_error("cannot encode a " + pixels_text(image.size, image.size) + " PNG image");
  return png;
}

rgba_image scaled(const rgba_image& source, int size) {
  if (source.size == size) return source;
  rgba_image out{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  // Strides of 0 mean tightly packed rows. Channel 3 is named as alpha, so colours are weighted by
  // it and transparent pixels do not tint the edges.
  if (stbir_resize_uint8_srgb(source.pixels.data(), source.size, source.size, 0, out.pixels.data(), size, size, 0, 4,
                              3, 0) == 0)
    throw std::runtime_error("cannot scale the icon to " + pixels_text(size, size));
  return out;
}

// A PNG file's square image; throws input_error.
rgba_image read_png(const fs::path& path) {
  const std::string name = "--icon " + shown_path(path);
  png_picture picture = read_png_file(path, name, max_icon_file_size, [&](int width, int height) {
    if (width != height) throw input_error(name + ": " + pixels_text(width, height) + " pixels, not square");
    if (width > max_icon_source_size)
      throw input_error(name + ": " + pixels_text(width, height) + " pixels; at most " +
                        pixels_text(max_icon_source_size, max_icon_source_size) + " are taken");
  });
  return {picture.width, std::move(picture.pixels)};
}

std::string sizes_text() {
  std::string text;
  for (std::size_t i = 0; i < icon_sizes.size(); ++i)
    text += (i == 0 ? "" : i + 1 == icon_sizes.size() ? " and " : ", ") + std::to_string(icon_sizes[i]);
  return text;
}

}  // namespace

icon_set icons_from_image(const rgba_image& source) {
  // A caller's mistake, not the user's: icons_from_files tests the size first and reports it as an
  // input_error that names the file.
  if (source.size < icon_sizes.back()) throw std::invalid_argument("an icon source smaller than the largest icon");
  icon_set icons;
  for (std::size_t i = 0; i < icon_sizes.size(); ++i) icons.pngs[i] = encode_png(scaled(source, icon_sizes[i]));
  return icons;
}

icon_set icons_from_files(std::span<const fs::path> files) {
  if (files.size() == 1) {
    const rgba_image image = read_png(files[0]);
    if (image.size < icon_sizes.back())
      throw input_error("--icon " + shown_path(files[0]) + ": " + pixels_text(image.size, image.size) +
                        " pixels; a single icon must be at least " +
                        pixels_text(icon_sizes.back(), icon_sizes.back()));
    return icons_from_image(image);
  }
  if (files.size() != icon_sizes.size())
    throw input_error("--icon given " + std::to_string(files.size()) + " times; give it once, or seven times with " +
                      sizes_text() + " pixels");
  icon_set icons;
  std::array<const fs::path*, icon_sizes.size()> taken{};
  for (const fs::path& file : files) {
    const rgba_image image = read_png(file);
    const auto slot = std::find(icon_sizes.begin(), icon_sizes.end(), image.size);
    if (slot == icon_sizes.end())
      throw input_error("--icon " + shown_path(file) + ": " + pixels_text(image.size, image.size) +
                        " pixels; seven icons must be " + sizes_text() + " pixels, one of each");
    const std::size_t index = static_cast<std::size_t>(slot - icon_sizes.begin());
    if (taken[index])
      throw input_error("--icon " + shown_path(*taken[index]) + " and " + shown_path(file) + " are both " +
                        pixels_text(image.size, image.size) + " pixels");
    taken[index] = &file;
    icons.pngs[index] = encode_png(image);
  }
  return icons;
}

bytes group_icon_directory(const icon_set& icons) {
  bytes out;
  append_le16(out, 0);  // reserved
  append_le16(out, 1);  // type: icons
  append_le16(out, static_cast<std::uint16_t>(icon_sizes.size()));
  for (std::size_t i = 0; i < icon_sizes.size(); ++i) {
    // The byte cannot hold 256, and the format writes that size as 0.
    const auto side = static_cast<std::uint8_t>(icon_sizes[i] == 256 ? 0 : icon_sizes[i]);
    out.insert(out.end(), {side, side, 0, 0});  // width, height, colour count, reserved
    append_le16(out, 0);   // planes
    append_le16(out, 32);  // bits a pixel
    append_le32(out, static_cast<std::uint32_t>(icons.pngs[i].size()));
    append_le16(out, static_cast<std::uint16_t>(first_icon_id + i));  // the RT_ICON id
  }
  return out;
}

}  // namespace quarne
