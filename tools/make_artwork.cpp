// make_artwork - writes the program's artwork into a folder:
//   Final.bmp      the 261 x 114 panel picture with per-pixel alpha
//   Lucenta12.ico  the 32 x 32, 16-colour icon the executable carries
//   icons/NxN/Lucenta12.png
//                  the desktop icon at N = 16, 22, 24, 32, 48, 64, 128 and
//                  256, each drawn at its own size from one description
//
// Usage: make_artwork OUTPUT_FOLDER
//
// Only integer arithmetic is used, so every run on every machine writes the
// same bytes; the committed files are checked against a fresh run.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/BmpFile.h"
#include "toolkit/Graphics.h"
#include "toolkit/PixelLoops.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  int r, g, b;
};

struct Bgra {
  std::uint8_t b = 0, g = 0, r = 0, a = 0;
};

// The program keys its main window with this colour, so no pixel may carry it.
constexpr Rgb kKeyColour{16, 0, 16};

// ---------------------------------------------------------------------------
// Byte output

class LittleEndianWriter {
 public:
  void U8(unsigned v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
  void U16(unsigned v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Append(const Bytes& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The 40-byte BITMAPINFOHEADER, uncompressed, no resolutions, no colour counts.
void WriteInfoHeader(LittleEndianWriter& out, int width, int height, int bitsPerPixel, std::uint32_t imageSize) {
  out.U32(40);
  out.U32(static_cast<std::uint32_t>(width));
  out.U32(static_cast<std::uint32_t>(height));
  out.U16(1);
  out.U16(static_cast<unsigned>(bitsPerPixel));
  out.U32(0);
  out.U32(imageSize);
  out.U32(0);
  out.U32(0);
  out.U32(0);
  out.U32(0);
}

// ---------------------------------------------------------------------------
// A tiny 5 x 7 font, only the glyphs the artwork spells.

class GlyphFont {
 public:
  static constexpr int kWidth = 5;
  static constexpr int kHeight = 7;

  // Rows top to bottom; '#' is ink. Unknown characters draw as blanks.
  static const std::array<std::string_view, kHeight>* Find(char c) {
    for (const auto& [ch, rows] : kGlyphs)
      if (ch == c) return &rows;
    return nullptr;
  }

 private:
  using Glyph = std::pair<char, std::array<std::string_view, kHeight>>;
  static constexpr std::array<Glyph, 9> kGlyphs{{
      {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
  }};
};

// Calls ink(x, y) for every inked pixel of text whose top-left is (left, top),
// each glyph scaled by scale, glyphs one scaled column apart.
template <typename Ink>
void ForEachInkedPixel(std::string_view text, int left, int top, int scale, Ink ink) {
  int x0 = left;
  for (char c : text) {
    if (const auto* rows = GlyphFont::Find(c)) {
      for (int gy = 0; gy < GlyphFont::kHeight; ++gy)
        for (int gx = 0; gx < GlyphFont::kWidth; ++gx)
          if ((*rows)[gy][gx] == '#')
            for (int sy = 0; sy < scale; ++sy)
              for (int sx = 0; sx < scale; ++sx) ink(x0 + gx * scale + sx, top + gy * scale + sy);
    }
    x0 += (GlyphFont::kWidth + 1) * scale;
  }
}

int TextWidth(std::string_view text, int scale) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * (GlyphFont::kWidth + 1) * scale - scale;
}

// ---------------------------------------------------------------------------
// The panel picture

// Floor of the square root, in integers only, so that every machine draws
// the same pixels.
std::int64_t IntegerSquareRoot(std::int64_t n) {
  std::int64_t root = 0, bit = std::int64_t{1} << 62;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

class PanelPicture {
 public:
  static constexpr int kWidth = 261;
  static constexpr int kHeight = 114;

  PanelPicture() : pixels_(kWidth * kHeight) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) at(x, y) = ComposePixel(x, y);
    DrawLettering();
    for (Bgra& p : pixels_) AvoidKeyColour(p);
  }

  const Bgra& at(int x, int y) const { return pixels_[y * kWidth + x]; }

 private:
  // Body: the rectangle [4, 252) x [4, 103) in pixel-edge coordinates with its
  // corners rounded by a radius of 9.
  static constexpr int kBodyLeft = 4, kBodyTop = 4, kBodyRight = 252, kBodyBottom = 103;
  static constexpr int kBodyRadius = 9;
  // Coverage is counted on a kSamples x kSamples grid inside each pixel.
  static constexpr int kSamples = 16;
  // A corner pixel touched by less than this many samples stays out of the
  // body: a faint speck of colour there reads as dirt, not as smoothing.
  static constexpr int kMinCoverage = 10;

  // Shadow: alpha falls off with the distance from a core rectangle (pixel
  // indices, inclusive) that lies 4 pixels inside the body's top and left
  // edges and flush with its right and bottom ones, so the shadow shows 4
  // pixels on the top and left and 8 on the right and bottom.
  static constexpr int kCoreLeft = 8, kCoreTop = 8, kCoreRight = 251, kCoreBottom = 102;
  static constexpr int kCoreRadius = 5;
  // Shadow alpha at distance 0..9 pixels from the core.
  static constexpr std::array<int, 10> kShadowFalloff{168, 144, 120, 89, 64, 44, 26, 13, 4, 0};

  Bgra& at(int x, int y) { return pixels_[y * kWidth + x]; }

  // Samples of the pixel (out of kSamples squared) that fall inside the body.
  static int BodyCoverage(int x, int y) {
    // Sample i of a pixel sits at x + (2i + 1) / (2 kSamples); work in those units.
    constexpr int unit = 2 * kSamples;
    constexpr int radius = kBodyRadius * unit;
    constexpr int innerLeft = (kBodyLeft + kBodyRadius) * unit;
    constexpr int innerRight = (kBodyRight - kBodyRadius) * unit;
    constexpr int innerTop = (kBodyTop + kBodyRadius) * unit;
    constexpr int innerBottom = (kBodyBottom - kBodyRadius) * unit;
    int count = 0;
    for (int j = 0; j < kSamples; ++j) {
      const int sy = y * unit + 2 * j + 1;
      if (sy < kBodyTop * unit || sy > kBodyBottom * unit) continue;
      for (int i = 0; i < kSamples; ++i) {
        const int sx = x * unit + 2 * i + 1;
        if (sx < kBodyLeft * unit || sx > kBodyRight * unit) continue;
        const int dx = std::max({0, innerLeft - sx, sx - innerRight});
        const int dy = std::max({0, innerTop - sy, sy - innerBottom});
        if (dx * dx + dy * dy <= radius * radius) ++count;
      }
    }
    return count < kMinCoverage ? 0 : count;
  }

  static int ShadowAlpha(int x, int y) {
    const int dx = std::max({0, kCoreLeft + kCoreRadius - x, x - (kCoreRight - kCoreRadius)});
    const int dy = std::max({0, kCoreTop + kCoreRadius - y, y - (kCoreBottom - kCoreRadius)});
    // Distance in 1/256 pixel; exact whole pixels along the straight edges.
    const int distance = static_cast<int>(IntegerSquareRoot((std::int64_t{dx} * dx + std::int64_t{dy} * dy) * 65536) -
                                          kCoreRadius * 256);
    if (distance <= 0) return kShadowFalloff[0];
    const int whole = distance >> 8, fraction = distance & 255;
    if (whole + 1 >= static_cast<int>(kShadowFalloff.size())) return 0;
    return (kShadowFalloff[whole] * (256 - fraction) + kShadowFalloff[whole + 1] * fraction + 128) >> 8;
  }

  // Saturated blue at the left edge of the body to near white at the right,
  // eased so the blue holds over the lettering before it pales.
  static Rgb BodyColour(int x, int y) {
    constexpr Rgb left{18, 58, 206}, right{236, 243, 255};
    constexpr int span = kBodyRight - 1 - kBodyLeft;
    const int t = std::clamp(x - kBodyLeft, 0, span);
    const int eased = t * t * 256 / (span * span) / 2 + t * 128 / span;  // 0..256
    auto mix = [&](int a, int b) { return a + ((b - a) * eased + 128) / 256; };
    Rgb c{mix(left.r, right.r), mix(left.g, right.g), mix(left.b, right.b)};
    // A light line under the top edge and a darker one above the bottom give
    // the panel a slight bevel.
    if (y == kBodyTop + 1) c = {c.r + (255 - c.r) / 2, c.g + (255 - c.g) / 2, c.b + (255 - c.b) / 2};
    if (y == kBodyBottom - 1) c = {c.r * 3 / 4, c.g * 3 / 4, c.b * 3 / 4};
    return c;
  }

  // The body laid over its black shadow. Colour bytes carry the body's
  // coverage, so they never exceed the pixel's alpha.
  static Bgra ComposePixel(int x, int y) {
    const bool inShadowArea = x < kWidth - 1 && y < kBodyBottom + 8;
    const int shadow = inShadowArea ? ShadowAlpha(x, y) : 0;
    const int coverage = BodyCoverage(x, y);
    constexpr int full = kSamples * kSamples;
    const int body = (coverage * 255 + full / 2) / full;
    const int alpha = body + PixelLoops::ScaleByAlpha(shadow, 255 - body);
    Bgra p;
    p.a = static_cast<std::uint8_t>(alpha);
    if (body > 0) {
      const Rgb c = BodyColour(x, y);
      p.r = PixelLoops::ScaleByAlpha(c.r, body);
      p.g = PixelLoops::ScaleByAlpha(c.g, body);
      p.b = PixelLoops::ScaleByAlpha(c.b, body);
    }
    return p;
  }

  void Ink(int x, int y, Rgb c) {
    Bgra& p = at(x, y);
    if (p.a != 255) return;  // lettering stays on the opaque body
    p.r = static_cast<std::uint8_t>(c.r);
    p.g = static_cast<std::uint8_t>(c.g);
    p.b = static_cast<std::uint8_t>(c.b);
  }

  // The product name in light letters with a dark drop on the blue end of the
  // top edge, and the number in dark letters on the pale end.
  void DrawLettering() {
    constexpr Rgb dark{14, 30, 96}, light{250, 252, 255};
    constexpr std::string_view name = "LUCENTA", number = "12";
    constexpr int top = 9, nameLeft = 17;
    ForEachInkedPixel(name, nameLeft + 1, top + 1, 1, [&](int x, int y) { Ink(x, y, dark); });
    ForEachInkedPixel(name, nameLeft, top, 1, [&](int x, int y) { Ink(x, y, light); });
    const int numberLeft = kBodyRight - 17 - TextWidth(number, 1);
    ForEachInkedPixel(number, numberLeft, top, 1, [&](int x, int y) { Ink(x, y, dark); });
  }

  static void AvoidKeyColour(Bgra& p) {
    if (p.r == kKeyColour.r && p.g == kKeyColour.g && p.b == kKeyColour.b) p.g = 1;  // alpha >= 16 here
  }

  std::vector<Bgra> pixels_;
};

// The toolkit's 32-bit BMP, the one the program reads: bottom-up, a 40-byte
// header, no colour table.
Bytes EncodeBmp(const PanelPicture& picture) {
  Graphics::TBitmap bitmap;
  bitmap.SetPixelFormat(Graphics::pf32bit);
  bitmap.SetSize(PanelPicture::kWidth, PanelPicture::kHeight);
  for (int y = 0; y < PanelPicture::kHeight; ++y) {
    std::uint8_t* row = bitmap.Scanline(y);
    for (int x = 0; x < PanelPicture::kWidth; ++x) {
      const Bgra& p = picture.at(x, y);
      row[4 * x] = p.b;
      row[4 * x + 1] = p.g;
      row[4 * x + 2] = p.r;
      row[4 * x + 3] = p.a;
    }
  }
  return Graphics::EncodeBmp(bitmap);
}

// ---------------------------------------------------------------------------
// The icon: a small rounded blue panel with a shadow and a white "L".

class IconPicture {
 public:
  static constexpr int kSize = 32;
  static constexpr int kTransparent = -1;

  static constexpr std::array<Rgb, 16> kPalette{{
      {0, 0, 0},
      {40, 40, 48},
      {96, 96, 104},
      {160, 160, 168},
      {255, 255, 255},
      {14, 30, 96},
      {24, 62, 200},
      {48, 96, 220},
      {86, 130, 232},
      {128, 164, 240},
      {172, 198, 248},
      {212, 226, 252},
      {238, 244, 255},
      {192, 192, 192},
      {128, 128, 128},
      {255, 255, 0},
  }};

  IconPicture() {
    index_.fill(kTransparent);
    constexpr int left = 1, top = 4, right = 27, bottom = 25;  // inclusive
    // Shadow first, two pixels down and to the right, darker near the panel.
    for (int y = top + 2; y <= bottom + 2; ++y)
      for (int x = left + 2; x <= right + 2; ++x)
        if (InsideRounded(x - 2, y - 2, left, top, right, bottom, 3))
          Set(x, y, (x > right + 1 || y > bottom + 1) ? 2 : 1);
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x)
        if (InsideRounded(x, y, left, top, right, bottom, 3)) {
          const int shade = 6 + (x - left) * 7 / (right - left + 1);  // palette 6..12
          Set(x, y, y == bottom ? 5 : shade);
        }
    ForEachInkedPixel("L", left + 3 + 1, top + 3 + 1, 2, [&](int x, int y) { Set(x, y, 5); });
    ForEachInkedPixel("L", left + 3, top + 3, 2, [&](int x, int y) { Set(x, y, 4); });
  }

  // Palette index of a pixel (row 0 on top), or kTransparent.
  int at(int x, int y) const { return index_[y * kSize + x]; }

 private:
  static bool InsideRounded(int x, int y, int left, int top, int right, int bottom, int radius) {
    const int dx = std::max({0, left + radius - x, x - (right - radius)});
    const int dy = std::max({0, top + radius - y, y - (bottom - radius)});
    return dx * dx + dy * dy <= radius * radius;
  }
  void Set(int x, int y, int index) {
    if (x >= 0 && x < kSize && y >= 0 && y < kSize) index_[y * kSize + x] = index;
  }

  std::array<int, kSize * kSize> index_{};
};

// ICONDIR, one ICONDIRENTRY and a 4-bit DIB image with its AND mask.
Bytes EncodeIco(const IconPicture& icon) {
  constexpr int n = IconPicture::kSize;
  constexpr int colourRow = n / 2, maskRow = 4;  // bytes, already 32-bit aligned
  constexpr std::uint32_t imageBytes = 40 + 16 * 4 + n * colourRow + n * maskRow;
  LittleEndianWriter out;
  out.U16(0);  // reserved
  out.U16(1);  // type: icon
  out.U16(1);  // image count
  out.U8(n);
  out.U8(n);
  out.U8(16);  // colours
  out.U8(0);
  out.U16(1);  // planes
  out.U16(4);  // bits per pixel
  out.U32(imageBytes);
  out.U32(6 + 16);  // image offset
  WriteInfoHeader(out, n, 2 * n, 4, n * colourRow + n * maskRow);
  for (const Rgb& c : IconPicture::kPalette) {
    out.U8(c.b);
    out.U8(c.g);
    out.U8(c.r);
    out.U8(0);
  }
  for (int y = n - 1; y >= 0; --y)
    for (int x = 0; x < n; x += 2) {
      const int hi = std::max(icon.at(x, y), 0), lo = std::max(icon.at(x + 1, y), 0);
      out.U8(static_cast<unsigned>(hi << 4 | lo));
    }
  for (int y = n - 1; y >= 0; --y)
    for (int x = 0; x < n; x += 8) {
      unsigned bits = 0;
      for (int b = 0; b < 8; ++b)
        if (icon.at(x + b, y) == IconPicture::kTransparent) bits |= 0x80u >> b;
      out.U8(bits);
    }
  return out.bytes();
}

// ---------------------------------------------------------------------------
// The desktop icon: the same rounded blue panel with its shadow and a white
// "L", described once on a 256-unit grid and drawn afresh at each size.
//
// Every pixel is covered by kSamples x kSamples samples. Coordinates are kept
// in "fine" units, where a sample of pixel x sits at (2 kSamples x + 2 i + 1)
// * 256 and a length of one grid unit is 2 kSamples * size, so every test
// below is exact integer arithmetic and the same on every machine.

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<Rgba> pixels;  // row 0 on top
};

class DesktopIcon {
 public:
  static constexpr std::array<int, 8> kSizes{16, 22, 24, 32, 48, 64, 128, 256};

  static RgbaImage Draw(int size) {
    RgbaImage image{size, size, std::vector<Rgba>(static_cast<std::size_t>(size) * size)};
    const DesktopIcon icon(size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) image.pixels[static_cast<std::size_t>(y) * size + x] = icon.Pixel(x, y);
    return image;
  }

 private:
  static constexpr int kGrid = 256;
  static constexpr int kSamples = 16;

  struct Box {
    int left, top, right, bottom;  // grid units, right and bottom exclusive
  };
  // Edges on multiples of 16 land on whole pixels at 16 x 16, where blur
  // hurts most.
  static constexpr Box kBody{16, 32, 208, 192};
  static constexpr int kBodyRadius = 32;
  static constexpr int kBevel = 8;
  // The shadow: a copy of the body moved down and right, at kShadowAlpha
  // inside and fading to nothing kShadowReach units outside it.
  static constexpr int kShadowOffset = 16;
  static constexpr int kShadowReach = 24;
  static constexpr int kShadowAlpha = 128;
  // The "L" in two strokes, with a dark copy kDropOffset down and right.
  static constexpr std::array<Box, 2> kLetter{{{48, 64, 80, 160}, {48, 128, 128, 160}}};
  static constexpr int kDropOffset = 8;

  static constexpr Rgb kLeftBlue{18, 58, 206}, kRightWhite{236, 243, 255};
  static constexpr Rgb kLetterColour{250, 252, 255}, kDropColour{14, 30, 96};

  explicit DesktopIcon(int size) : unit_(std::int64_t{2} * kSamples * size) {}

  std::int64_t Fine(int gridUnits) const { return gridUnits * unit_; }

  // Squared distance (fine units) from (fx, fy) to the rectangle that box
  // leaves when radius is taken off each side; inside the rounded box when
  // it is within radius.
  std::int64_t SquaredDistanceToCore(const Box& box, int radius, std::int64_t fx, std::int64_t fy) const {
    const std::int64_t dx = std::max({std::int64_t{0}, Fine(box.left + radius) - fx, fx - Fine(box.right - radius)});
    const std::int64_t dy = std::max({std::int64_t{0}, Fine(box.top + radius) - fy, fy - Fine(box.bottom - radius)});
    return dx * dx + dy * dy;
  }

  bool InsideBody(std::int64_t fx, std::int64_t fy) const {
    if (fx < Fine(kBody.left) || fx >= Fine(kBody.right) || fy < Fine(kBody.top) || fy >= Fine(kBody.bottom))
      return false;
    return SquaredDistanceToCore(kBody, kBodyRadius, fx, fy) <= Fine(kBodyRadius) * Fine(kBodyRadius);
  }

  bool Inside(const Box& box, int shift, std::int64_t fx, std::int64_t fy) const {
    return fx >= Fine(box.left + shift) && fx < Fine(box.right + shift) && fy >= Fine(box.top + shift) &&
           fy < Fine(box.bottom + shift);
  }

  // Alpha of the shadow, falling off with the square of the way out.
  int ShadowAlpha(std::int64_t fx, std::int64_t fy) const {
    const Box core{kBody.left + kShadowOffset, kBody.top + kShadowOffset, kBody.right + kShadowOffset,
                   kBody.bottom + kShadowOffset};
    const std::int64_t radius = Fine(kBodyRadius), reach = Fine(kShadowReach);
    const std::int64_t squared = SquaredDistanceToCore(core, kBodyRadius, fx, fy);
    if (squared <= radius * radius) return kShadowAlpha;
    if (squared >= (radius + reach) * (radius + reach)) return 0;
    const std::int64_t left = radius + reach - IntegerSquareRoot(squared);  // 0 < left < reach
    return static_cast<int>((kShadowAlpha * left * left + reach * reach / 2) / (reach * reach));
  }

  // The panel's gradient across the body, eased as on the panel picture,
  // with a light line along the top and a dark one along the bottom.
  Rgb BodyColour(std::int64_t fx, std::int64_t fy) const {
    const std::int64_t span = Fine(kBody.right - kBody.left);
    const std::int64_t t = std::clamp(fx - Fine(kBody.left), std::int64_t{0}, span);
    const std::int64_t eased = t * t * 128 / span / span + t * 128 / span;  // 0..256
    auto mix = [&](int a, int b) { return a + static_cast<int>(((b - a) * eased + 128) >> 8); };
    Rgb c{mix(kLeftBlue.r, kRightWhite.r), mix(kLeftBlue.g, kRightWhite.g), mix(kLeftBlue.b, kRightWhite.b)};
    if (fy < Fine(kBody.top + kBevel)) c = {c.r + (255 - c.r) / 2, c.g + (255 - c.g) / 2, c.b + (255 - c.b) / 2};
    if (fy >= Fine(kBody.bottom - kBevel)) c = {c.r * 3 / 4, c.g * 3 / 4, c.b * 3 / 4};
    return c;
  }

  Rgb OpaqueColour(std::int64_t fx, std::int64_t fy) const {
    for (const Box& stroke : kLetter)
      if (Inside(stroke, 0, fx, fy)) return kLetterColour;
    for (const Box& stroke : kLetter)
      if (Inside(stroke, kDropOffset, fx, fy)) return kDropColour;
    return BodyColour(fx, fy);
  }

  // Straight (not premultiplied) colour: the samples' colours weighted by
  // their alpha. The shadow is black, so only the body's samples add colour.
  Rgba Pixel(int x, int y) const {
    std::int64_t alpha = 0, red = 0, green = 0, blue = 0;
    for (int j = 0; j < kSamples; ++j) {
      const std::int64_t fy = (std::int64_t{2} * kSamples * y + 2 * j + 1) * kGrid;
      for (int i = 0; i < kSamples; ++i) {
        const std::int64_t fx = (std::int64_t{2} * kSamples * x + 2 * i + 1) * kGrid;
        if (InsideBody(fx, fy)) {
          const Rgb c = OpaqueColour(fx, fy);
          alpha += 255;
          red += 255 * c.r;
          green += 255 * c.g;
          blue += 255 * c.b;
        } else {
          alpha += ShadowAlpha(fx, fy);
        }
      }
    }
    constexpr int count = kSamples * kSamples;
    Rgba p;
    p.a = static_cast<std::uint8_t>((alpha + count / 2) / count);
    if (p.a == 0) return {};
    auto straight = [&](std::int64_t sum) { return static_cast<std::uint8_t>((sum + alpha / 2) / alpha); };
    p.r = straight(red);
    p.g = straight(green);
    p.b = straight(blue);
    return p;
  }

  const std::int64_t unit_;
};

// ---------------------------------------------------------------------------
// PNG: 8-bit RGBA, each row under the filter with the smallest sum of
// absolute differences, compressed by a small deflate of our own (greedy
// LZ77 with fixed Huffman codes). A library's deflate may change its output
// from one release to the next; this one cannot, so the files stay the same.

class Deflate {
 public:
  static Bytes Compress(const Bytes& data) {
    Deflate d;
    d.Bits(1, 1);  // final block
    d.Bits(1, 2);  // fixed Huffman codes
    std::vector<int> head(1 << kHashBits, -1), previous(data.size(), -1);
    std::size_t pos = 0;
    while (pos < data.size()) {
      int bestLength = 0, bestDistance = 0;
      if (pos + kMinMatch <= data.size()) {
        const std::size_t h = Hash(data, pos);
        int chain = kMaxChain;
        for (int candidate = head[h]; candidate >= 0 && chain-- > 0; candidate = previous[candidate]) {
          const std::size_t distance = pos - static_cast<std::size_t>(candidate);
          if (distance > kWindow) break;
          const std::size_t limit = std::min<std::size_t>(kMaxMatch, data.size() - pos);
          std::size_t length = 0;
          while (length < limit && data[candidate + length] == data[pos + length]) ++length;
          if (static_cast<int>(length) > bestLength) {
            bestLength = static_cast<int>(length);
            bestDistance = static_cast<int>(distance);
            if (length == limit) break;
          }
        }
      }
      const std::size_t step = bestLength >= kMinMatch ? static_cast<std::size_t>(bestLength) : 1;
      for (std::size_t k = 0; k < step; ++k, ++pos) {
        if (pos + kMinMatch <= data.size()) {
          const std::size_t h = Hash(data, pos);
          previous[pos] = head[h];
          head[h] = static_cast<int>(pos);
        }
      }
      if (step == 1) {
        d.Literal(data[pos - 1]);
      } else {
        d.Match(bestLength, bestDistance);
      }
    }
    d.Literal(256);  // end of block
    d.Flush();
    return d.out_;
  }

 private:
  static constexpr int kHashBits = 15;
  static constexpr int kMinMatch = 3, kMaxMatch = 258, kMaxChain = 64;
  static constexpr std::size_t kWindow = 32768;

  static std::size_t Hash(const Bytes& data, std::size_t pos) {
    const std::uint32_t v = data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  void Bits(std::uint32_t value, int count) {
    buffer_ |= value << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(buffer_ & 0xFF));
      buffer_ >>= 8;
      filled_ -= 8;
    }
  }
  void Flush() {
    if (filled_ > 0) out_.push_back(static_cast<std::uint8_t>(buffer_ & 0xFF));
    buffer_ = 0;
    filled_ = 0;
  }
  // Huffman codes go out most significant bit first.
  void Code(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
    Bits(reversed, length);
  }
  // The fixed literal/length code.
  void Literal(int symbol) {
    if (symbol < 144) {
      Code(0x30 + symbol, 8);
    } else if (symbol < 256) {
      Code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
      Code(symbol - 256, 7);
    } else {
      Code(0xC0 + symbol - 280, 8);
    }
  }
  void Match(int length, int distance) {
    static constexpr std::array<int, 29> lengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::array<int, 29> lengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr std::array<int, 30> distanceBase{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    int l = 28;
    while (lengthBase[l] > length) --l;
    Literal(257 + l);
    Bits(static_cast<std::uint32_t>(length - lengthBase[l]), lengthExtra[l]);
    int c = 29;
    while (distanceBase[c] > distance) --c;
    Code(static_cast<std::uint32_t>(c), 5);
    Bits(static_cast<std::uint32_t>(distance - distanceBase[c]), c < 4 ? 0 : c / 2 - 1);
  }

  Bytes out_;
  std::uint32_t buffer_ = 0;
  int filled_ = 0;
};

class PngEncoder {
 public:
  static Bytes Encode(const RgbaImage& image) {
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    Bytes previous(stride, 0), filtered;
    for (int y = 0; y < image.height; ++y) {
      Bytes row;
      for (int x = 0; x < image.width; ++x) {
        const Rgba& p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
        row.insert(row.end(), {p.r, p.g, p.b, p.a});
      }
      Bytes best;
      long bestCost = -1;
      for (int type = 0; type < 5; ++type) {
        Bytes candidate = Filter(type, row, previous);
        long cost = 0;
        for (std::size_t i = 1; i < candidate.size(); ++i) cost += std::abs(static_cast<std::int8_t>(candidate[i]));
        if (bestCost < 0 || cost < bestCost) {
          bestCost = cost;
          best = std::move(candidate);
        }
      }
      filtered.insert(filtered.end(), best.begin(), best.end());
      previous = row;
    }
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    AppendBigEndian(header, static_cast<std::uint32_t>(image.width));
    AppendBigEndian(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filtering, no interlace
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", Zlib(filtered));
    AppendChunk(png, "IEND", {});
    return png;
  }

 private:
  // Filter type byte followed by the filtered row (4 bytes a pixel).
  static Bytes Filter(int type, const Bytes& row, const Bytes& above) {
    Bytes out{static_cast<std::uint8_t>(type)};
    for (std::size_t i = 0; i < row.size(); ++i) {
      const int a = i >= 4 ? row[i - 4] : 0, b = above[i], c = i >= 4 ? above[i - 4] : 0;
      int predicted = 0;
      switch (type) {
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
    }
    return out;
  }

  static void AppendBigEndian(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }

  static std::uint32_t Crc32(const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
  }

  static void AppendChunk(Bytes& png, const char (&type)[5], const Bytes& data) {
    AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    AppendBigEndian(png, Crc32(typed));
  }

  static Bytes Zlib(const Bytes& raw) {
    Bytes out{0x78, 0x01};
    const Bytes compressed = Deflate::Compress(raw);
    out.insert(out.end(), compressed.begin(), compressed.end());
    std::uint32_t a = 1, b = 0;  // Adler-32
    for (std::uint8_t byte : raw) {
      a = (a + byte) % 65521;
      b = (b + a) % 65521;
    }
    AppendBigEndian(out, b << 16 | a);
    return out;
  }
};

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) std::cerr << "make_artwork: cannot write " << path << "\n";
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_artwork OUTPUT_FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  const PanelPicture picture;
  const IconPicture icon;
  bool ok =
      WriteFile(folder + "/Final.bmp", EncodeBmp(picture)) && WriteFile(folder + "/Lucenta12.ico", EncodeIco(icon));
  for (int size : DesktopIcon::kSizes) {
    if (!ok) break;
    const std::string sized = folder + "/icons/" + std::to_string(size) + "x" + std::to_string(size);
    std::error_code error;
    std::filesystem::create_directories(sized, error);
    ok = WriteFile(sized + "/Lucenta12.png", PngEncoder::Encode(DesktopIcon::Draw(size)));
  }
  return ok ? 0 : 1;
}
