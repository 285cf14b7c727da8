// The splash picture: what the packer stores for --splash and the launcher
// shows while the application starts. Plain constants only, like the other
// format headers.
//
//   resource = RT_RCDATA 28, language neutral
//   data     = magic "QSPZ", width (u32 LE), height (u32 LE), then one zstd
//              frame, with its content size, of the pixels:
//              width * height pixels, rows top down, each pixel 4 bytes
//              B, G, R, A with the colour premultiplied by alpha,
//              each byte stored as its difference (modulo 256) from the same
//              byte of the pixel above it (in the first row: of the pixel to
//              its left; the very first pixel as it is), so that a smooth
//              picture compresses to little
//
// Images of earlier packers carry magic "QSPL" with the same pixels
// stored as they are after the header; the launcher shows both. An image
// without the resource shows no splash.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t splash_resource_type = 10;  // RT_RCDATA
inline constexpr std::uint16_t splash_resource_id = 28;

inline constexpr std::uint8_t splash_magic[4] = {'Q', 'S', 'P', 'L'};             // pixels as they are
inline constexpr std::uint8_t splash_compressed_magic[4] = {'Q', 'S', 'P', 'Z'};  // pixels in a zstd frame
static_assert(sizeof splash_compressed_magic == sizeof splash_magic);
inline constexpr std::size_t splash_header_size = sizeof splash_magic + 4 + 4;
inline constexpr std::size_t splash_pixel_bytes = 4;

// The largest picture, in pixels a side.
inline constexpr std::uint32_t splash_max_side = 4096;
