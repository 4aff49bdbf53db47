// make_artwork - writes the program's artwork into a folder:
//   Final.bmp      the 261 x 114 panel picture with per-pixel alpha
//   Lucenta12.ico  the 32 x 32, 16-colour application icon
//   Lucenta12.png  the same icon as a PNG for the desktop entry
//
// Usage: make_artwork OUTPUT_FOLDER
//
// Only integer arithmetic is used, so every run on every machine writes the
// same bytes; the committed files are checked against a fresh run.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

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
void WriteInfoHeader(LittleEndianWriter& out, int width, int height, int bitsPerPixel,
                     std::uint32_t imageSize) {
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
              for (int sx = 0; sx < scale; ++sx)
                ink(x0 + gx * scale + sx, top + gy * scale + sy);
    }
    x0 += (GlyphFont::kWidth + 1) * scale;
  }
}

int TextWidth(std::string_view text, int scale) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * (GlyphFont::kWidth + 1) * scale - scale;
}

// ---------------------------------------------------------------------------
// The panel picture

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

  static int IntegerSquareRoot(std::int64_t n) {
    std::int64_t root = 0, bit = std::int64_t{1} << 40;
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
    return static_cast<int>(root);
  }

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
    const int distance =
        IntegerSquareRoot((std::int64_t{dx} * dx + std::int64_t{dy} * dy) * 65536) - kCoreRadius * 256;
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
    const int alpha = body + (shadow * (255 - body) + 127) / 255;
    Bgra p;
    p.a = static_cast<std::uint8_t>(alpha);
    if (body > 0) {
      const Rgb c = BodyColour(x, y);
      p.r = static_cast<std::uint8_t>((c.r * body + 127) / 255);
      p.g = static_cast<std::uint8_t>((c.g * body + 127) / 255);
      p.b = static_cast<std::uint8_t>((c.b * body + 127) / 255);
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

// 32-bit bottom-up BMP with a 40-byte header and no colour table.
Bytes EncodeBmp(const PanelPicture& picture) {
  constexpr int w = PanelPicture::kWidth, h = PanelPicture::kHeight;
  constexpr std::uint32_t imageSize = w * h * 4, headerSize = 14 + 40;
  LittleEndianWriter out;
  out.U8('B');
  out.U8('M');
  out.U32(headerSize + imageSize);
  out.U32(0);
  out.U32(headerSize);
  WriteInfoHeader(out, w, h, 32, imageSize);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      const Bgra& p = picture.at(x, y);
      out.U8(p.b);
      out.U8(p.g);
      out.U8(p.r);
      out.U8(p.a);
    }
  return out.bytes();
}

// ---------------------------------------------------------------------------
// The icon: a small rounded blue panel with a shadow and a white "L".

class IconPicture {
 public:
  static constexpr int kSize = 32;
  static constexpr int kTransparent = -1;

  static constexpr std::array<Rgb, 16> kPalette{{
      {0, 0, 0},        {40, 40, 48},     {96, 96, 104},    {160, 160, 168},
      {255, 255, 255},  {14, 30, 96},     {24, 62, 200},    {48, 96, 220},
      {86, 130, 232},   {128, 164, 240},  {172, 198, 248},  {212, 226, 252},
      {238, 244, 255},  {192, 192, 192},  {128, 128, 128},  {255, 255, 0},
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
// PNG of the icon: RGBA, one zlib stream of stored (uncompressed) blocks.

class PngEncoder {
 public:
  static Bytes Encode(const IconPicture& icon) {
    constexpr int n = IconPicture::kSize;
    Bytes raw;
    for (int y = 0; y < n; ++y) {
      raw.push_back(0);  // filter: none
      for (int x = 0; x < n; ++x) {
        const int i = icon.at(x, y);
        const Rgb c = i < 0 ? Rgb{0, 0, 0} : IconPicture::kPalette[i];
        raw.insert(raw.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                               static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(i < 0 ? 0 : 255)});
      }
    }
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    AppendBigEndian(header, n);
    AppendBigEndian(header, n);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter method, no interlace
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", ZlibStored(raw));
    AppendChunk(png, "IEND", {});
    return png;
  }

 private:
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

  static Bytes ZlibStored(const Bytes& raw) {
    Bytes out{0x78, 0x01};
    std::size_t pos = 0;
    do {
      const std::size_t len = std::min<std::size_t>(raw.size() - pos, 65535);
      const bool last = pos + len == raw.size();
      out.push_back(last ? 1 : 0);
      out.push_back(static_cast<std::uint8_t>(len & 0xFF));
      out.push_back(static_cast<std::uint8_t>(len >> 8));
      out.push_back(static_cast<std::uint8_t>(~len & 0xFF));
      out.push_back(static_cast<std::uint8_t>((~len >> 8) & 0xFF));
      out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
      pos += len;
    } while (pos < raw.size());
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
  const bool ok = WriteFile(folder + "/Final.bmp", EncodeBmp(picture)) &&
                  WriteFile(folder + "/Lucenta12.ico", EncodeIco(icon)) &&
                  WriteFile(folder + "/Lucenta12.png", PngEncoder::Encode(icon));
  return ok ? 0 : 1;
}
