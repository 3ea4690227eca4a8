#pragma once

// The photo-like avatar both fake LINE clients draw: a round picture of a face against a background
// of shaded, noisy colour, the same pixels for the same seed.

#include <algorithm>

namespace pemble::test {

// Calls put(x, y, red, green, blue) for each pixel of the round picture `size` pixels across, x and y
// from its top left corner, each colour 0-255.
template <typename Put>
void photo_avatar(int size, unsigned seed, Put put) {
  const double radius = size / 2.0;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      const double dx = px + 0.5 - radius;
      const double dy = py + 0.5 - radius;
      if (dx * dx + dy * dy > radius * radius) continue;
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 61) - 30;
      int red = 60 + 150 * px / size + noise;
      int green = 90 + 100 * py / size + noise / 2;
      int blue = 140 - noise;
      const double fx = dx / radius;
      const double fy = dy / radius + 0.25;
      if (fx * fx + fy * fy * 1.3 < 0.18) red = 230, green = 190, blue = 160;  // the face
      if (py > size * 7 / 10) red = 40, green = 40, blue = 70;                 // the shoulders
      put(px, py, std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255));
    }
  }
}

}  // namespace pemble::test
