/*
 * Draws the icon by working out signed distances at each pixel centre and turning them into smooth
 * edges, with no stored picture. The ring and tail distances set how much white covers the shaded
 * background, and the rounded square's distance sets the alpha. The result has 256 pixels a side,
 * the least icons_from_image takes.
 */
#include "packer/resources/default_icon.h"

#include <algorithm>
#include <cmath>

namespace quarne {

namespace {

constexpr int side = 256;

// Signed distances in pixels: negative inside the shape.
double rounded_square(double x, double y) {
  constexpr double inset = 12, radius = 52;
  // 128 - 12 - 52 = 64: the corner arcs are centred 64 pixels either way from the middle, which
  // puts the straight edges at 12 and 244.
  constexpr double half = side / 2.0 - inset - radius;
  const double dx = std::max(std::abs(x - side / 2.0) - half, 0.0);
  const double dy = std::max(std::abs(y - side / 2.0) - half, 0.0);
  const double outside = std::hypot(dx, dy);
  const double inside = std::min(std::max(std::abs(x - side / 2.0) - half, std::abs(y - side / 2.0) - half), 0.0);
  return outside + inside - radius;
}

double ring(double x, double y) { return std::abs(std::hypot(x - 124, y - 120) - 62) - 12; }

double tail(double x, double y) {
  constexpr double ax = 150, ay = 150, bx = 196, by = 198;
  // t is the nearest point's place along the segment; the clamp to 0..1 gives the stroke its round
  // ends.
  const double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)), 0.0, 1.0);
  return std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) - 13;
}

// How much of a pixel a shape at this distance covers.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); }

}  // namespace

rgba_image default_icon_image() {
  rgba_image image{side, std::vector<std::uint8_t>(side * side * 4)};
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      const double x = column + 0.5, y = row + 0.5;
      const double shade = y / side;  // the background darkens downwards
      // The smaller distance joins ring and tail into one shape, so their overlap is not blended
      // twice.
      const double letter = coverage(std::min(ring(x, y), tail(x, y)));
      std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(row) * side + column) * 4];
      pixel[0] = channel((1 - letter) * (24 + 10 * shade) + letter * 255);
      pixel[1] = channel((1 - letter) * (150 - 60 * shade) + letter * 255);
      pixel[2] = channel((1 - letter) * (160 - 40 * shade) + letter * 255);
      pixel[3] = channel(255 * coverage(rounded_square(x, y)));
    }
  }
  return image;
}

}  // namespace quarne
