// Small helpers for building and reading bitmaps in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "toolkit/Graphics.h"

namespace testing_bitmaps {

using Graphics::TBitmap;

// Fills a bitmap of the given format from rows of pixels, each pixel given
// as its bytes (3 or 4).
inline void Fill(TBitmap& B, Graphics::TPixelFormat Format,
                 std::initializer_list<std::initializer_list<std::initializer_list<int>>> Rows) {
  B.SetPixelFormat(Format);
  const int height = static_cast<int>(Rows.size());
  const int width = height ? static_cast<int>(Rows.begin()->size()) : 0;
  B.SetSize(width, height);
  const int bpp = Graphics::BytesPerPixel(Format);
  int y = 0;
  for (const auto& row : Rows) {
    int x = 0;
    for (const auto& pixel : row) {
      int k = 0;
      for (int byte : pixel) B.Scanline(y)[bpp * x + k++] = static_cast<std::uint8_t>(byte);
      ++x;
    }
    ++y;
  }
}

// A grey 32-bit bitmap: every byte of pixel (x, y) is Values[y][x].
inline void FillGrey32(TBitmap& B, std::initializer_list<std::initializer_list<int>> Rows) {
  B.SetPixelFormat(Graphics::pf32bit);
  B.SetSize(static_cast<int>(Rows.begin()->size()), static_cast<int>(Rows.size()));
  int y = 0;
  for (const auto& row : Rows) {
    int x = 0;
    for (int v : row) {
      for (int k = 0; k < 4; ++k) B.Scanline(y)[4 * x + k] = static_cast<std::uint8_t>(v);
      ++x;
    }
    ++y;
  }
}

// One channel of a row, as integers.
inline std::vector<int> Channel(const TBitmap& B, int Row, int Byte) {
  std::vector<int> out;
  const int bpp = Graphics::BytesPerPixel(B.PixelFormat());
  for (int x = 0; x < B.Width(); ++x) out.push_back(B.Scanline(Row)[bpp * x + Byte]);
  return out;
}

inline void FillRandom(TBitmap& B, Graphics::TPixelFormat Format, int Width, int Height, std::mt19937& Random) {
  B.SetPixelFormat(Format);
  B.SetSize(Width, Height);
  const int bytes = Width * Graphics::BytesPerPixel(Format);
  for (int y = 0; y < Height; ++y)
    for (int i = 0; i < bytes; ++i) B.Scanline(y)[i] = static_cast<std::uint8_t>(Random());
}

// Pixel bytes of every row (padding excluded).
inline std::vector<std::uint8_t> Pixels(const TBitmap& B) {
  std::vector<std::uint8_t> out;
  const int bytes = B.Width() * Graphics::BytesPerPixel(B.PixelFormat());
  for (int y = 0; y < B.Height(); ++y) out.insert(out.end(), B.Scanline(y), B.Scanline(y) + bytes);
  return out;
}

}  // namespace testing_bitmaps
