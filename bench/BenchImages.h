// Deterministic pictures for the benchmarks: a smooth photo-like image with
// grain, a panel with a soft shadow (alpha 0 outside, 255 inside, partial
// on the edge and in the shadow) and a desktop to blend over.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "toolkit/Graphics.h"

namespace bench_images {

using Graphics::TBitmap;

// Gradients and slow waves in every channel, alpha included, plus a little
// noise so that no two neighbours are equal.
inline void MakeSmoothPicture(TBitmap& B, int Width, int Height) {
  B.SetPixelFormat(Graphics::pf32bit);
  B.SetSize(Width, Height);
  std::mt19937 random(11);
  for (int y = 0; y < Height; ++y) {
    std::uint8_t* row = B.Scanline(y);
    for (int x = 0; x < Width; ++x) {
      const double u = static_cast<double>(x) / Width, v = static_cast<double>(y) / Height;
      const double waves[4] = {
          0.5 + 0.5 * std::sin(9.0 * u + 4.0 * v),
          0.5 + 0.5 * std::cos(5.0 * u * v + 7.0 * v),
          u * (1.0 - v),
          0.5 + 0.5 * std::sin(3.0 * u) * std::cos(2.0 * v),
      };
      for (int k = 0; k < 4; ++k) {
        const int value = static_cast<int>(waves[k] * 235.0) + static_cast<int>(random() % 21);
        row[4 * x + k] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
      }
    }
  }
}

// Shares of the alpha values of a 32-bit picture.
struct TAlphaMix {
  double Clear = 0, Opaque = 0, Partial = 0;
};

// A rounded panel filling the middle of the picture: opaque inside, an
// anti-aliased rim, a translucent strip, and a shadow that fades out over
// 40 pixels; transparent elsewhere.
inline TAlphaMix MakePanelPicture(TBitmap& B, int Width, int Height) {
  B.SetPixelFormat(Graphics::pf32bit);
  B.SetSize(Width, Height);
  const double left = Width * 0.12, right = Width * 0.84, top = Height * 0.12, bottom = Height * 0.82;
  const double radius = 48, shadowOffset = 12, shadowWidth = 40;
  auto distance = [&](double X, double Y) {  // signed distance to the rounded rectangle
    const double cx = std::clamp(X, left + radius, right - radius);
    const double cy = std::clamp(Y, top + radius, bottom - radius);
    return std::hypot(X - cx, Y - cy) - radius;
  };
  TAlphaMix mix;
  for (int y = 0; y < Height; ++y) {
    std::uint8_t* row = B.Scanline(y);
    for (int x = 0; x < Width; ++x) {
      const double d = distance(x + 0.5, y + 0.5);
      int alpha;
      if (d <= -1.0)
        alpha = (y > top + 60 && y < top + 84) ? 200 : 255;  // a translucent strip
      else if (d < 0.0)
        alpha = static_cast<int>(255 * -d);
      else {
        const double s = distance(x + 0.5 - shadowOffset, y + 0.5 - shadowOffset);
        const double fade = s <= 0 ? 1.0 : std::max(0.0, 1.0 - s / shadowWidth);
        alpha = static_cast<int>(110 * fade * fade);
      }
      std::uint8_t* p = row + 4 * x;
      p[0] = static_cast<std::uint8_t>(40 + x % 200);
      p[1] = static_cast<std::uint8_t>(60 + y % 180);
      p[2] = static_cast<std::uint8_t>(90 + (x + y) % 160);
      p[3] = static_cast<std::uint8_t>(alpha);
      (alpha == 0 ? mix.Clear : alpha == 255 ? mix.Opaque : mix.Partial) += 1;
    }
  }
  const double total = static_cast<double>(Width) * Height;
  mix.Clear /= total;
  mix.Opaque /= total;
  mix.Partial /= total;
  return mix;
}

// A 24-bit desktop: bands of colour with noise.
inline void MakeDesktop(TBitmap& B, int Width, int Height) {
  B.SetPixelFormat(Graphics::pf24bit);
  B.SetSize(Width, Height);
  std::mt19937 random(12);
  for (int y = 0; y < Height; ++y) {
    std::uint8_t* row = B.Scanline(y);
    for (int x = 0; x < 3 * Width; ++x)
      row[x] = static_cast<std::uint8_t>((y / 8 * 37 + x / 96 * 11 + random() % 9) & 0xFF);
  }
}

}  // namespace bench_images
