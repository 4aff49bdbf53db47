#include "toolkit/IconFile.h"

#include <string>

#include "toolkit/LittleEndian.h"

namespace Graphics {

namespace {

using LittleEndian::ReadI32;
using LittleEndian::ReadU16;
using LittleEndian::ReadU32;

// A picture as the directory and the picture's own header describe it.
struct TEntry {
  int Width = 0, Height = 0, Bits = 0;
  std::size_t Offset = 0, Size = 0;
};

// Where the parts of the chosen picture lie, and how they are laid out.
struct TIconPicture {
  int Bits = 0;
  std::size_t Width = 0, Height = 0, Colours = 0;
  std::size_t ColourStride = 0, MaskStride = 0;
  const std::uint8_t* Palette = nullptr;  // 4 bytes an entry
  const std::uint8_t* Colour = nullptr;   // rows bottom-up
  const std::uint8_t* Mask = nullptr;     // 1 bit a pixel, rows bottom-up
};

// Bytes of one stored row of width pixels of bits each: a whole number of
// 32-bit words.
std::size_t Stride(std::size_t width, std::size_t bits) { return (width * bits + 31) / 32 * 4; }

std::string PictureFault(std::size_t index, const char* what) {
  return "picture " + std::to_string(index + 1) + " " + what;
}

// The largest picture of the directory (most pixels, then most bits a
// pixel). The directory's sizes and depths can disagree with the pictures:
// each picture's own header decides.
TEntry Largest(const std::uint8_t* data, std::size_t size) {
  if (size < 6 || ReadU16(data) != 0 || ReadU16(data + 2) != 1) throw EIconError("not an icon file");
  const std::size_t count = ReadU16(data + 4);
  if (count == 0) throw EIconError("an icon file without pictures");
  if (size < 6 + 16 * count) throw EIconError("the icon file's directory is truncated");
  TEntry best;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* directory = data + 6 + 16 * i;
    TEntry entry;
    entry.Size = ReadU32(directory + 8);
    entry.Offset = ReadU32(directory + 12);
    if (entry.Offset > size || entry.Size > size - entry.Offset || entry.Size < 40)
      throw EIconError(PictureFault(i, "lies outside the icon file"));
    const std::uint8_t* header = data + entry.Offset;
    if (ReadU32(header) == 0x474E5089) throw EIconError(PictureFault(i, "is stored as PNG"));
    if (ReadU32(header) < 40) throw EIconError(PictureFault(i, "has no bitmap header"));
    const std::int32_t width = ReadI32(header + 4), doubleHeight = ReadI32(header + 8);
    entry.Bits = ReadU16(header + 14);
    if (width < 1 || width > 4096 || doubleHeight < 2 || doubleHeight > 8192 || doubleHeight % 2)
      throw EIconError(PictureFault(i, "has an unusable size"));
    entry.Width = width;
    entry.Height = doubleHeight / 2;
    const long long pixels = static_cast<long long>(entry.Width) * entry.Height;
    const long long bestPixels = static_cast<long long>(best.Width) * best.Height;
    if (pixels > bestPixels || (pixels == bestPixels && entry.Bits > best.Bits)) best = entry;
  }
  return best;
}

// The parts of Entry's picture, checked to lie inside it.
TIconPicture Locate(const std::uint8_t* data, const TEntry& entry) {
  const std::uint8_t* header = data + entry.Offset;
  const std::size_t headerSize = ReadU32(header);
  TIconPicture picture;
  picture.Bits = entry.Bits;
  const int bits = entry.Bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    throw EIconError(std::to_string(bits) + " bits a pixel cannot be read");
  if (ReadU16(header + 12) != 1 || ReadU32(header + 16) != 0)
    throw EIconError("compressed icon pictures cannot be read");
  if (bits <= 8) {
    picture.Colours = ReadU32(header + 32);
    if (picture.Colours == 0 || picture.Colours > (1u << bits)) picture.Colours = std::size_t{1} << bits;
  }
  picture.Width = static_cast<std::size_t>(entry.Width);
  picture.Height = static_cast<std::size_t>(entry.Height);
  picture.ColourStride = Stride(picture.Width, static_cast<std::size_t>(bits));
  picture.MaskStride = Stride(picture.Width, 1);
  if (headerSize > entry.Size) throw EIconError("the icon picture's header is truncated");
  const std::size_t needed = 4 * picture.Colours + (picture.ColourStride + picture.MaskStride) * picture.Height;
  if (entry.Size - headerSize < needed) throw EIconError("the icon picture is truncated");
  picture.Palette = header + headerSize;
  picture.Colour = picture.Palette + 4 * picture.Colours;
  picture.Mask = picture.Colour + picture.ColourStride * picture.Height;
  return picture;
}

// A 32-bit picture whose fourth bytes are not all 0 carries its alpha.
bool StoredAlpha(const TIconPicture& picture) {
  if (picture.Bits != 32) return false;
  for (std::size_t y = 0; y < picture.Height; ++y)
    for (std::size_t x = 0; x < picture.Width; ++x)
      if (picture.Colour[y * picture.ColourStride + 4 * x + 3] != 0) return true;
  return false;
}

// The picture as pf32bit, its alpha from the stored bytes or the mask.
void Decode(const TIconPicture& picture, TBitmap& out) {
  const bool storedAlpha = StoredAlpha(picture);
  const int bits = picture.Bits;
  out.SetPixelFormat(pf32bit);
  out.SetSize(static_cast<int>(picture.Width), static_cast<int>(picture.Height));
  for (std::size_t y = 0; y < picture.Height; ++y) {
    // Rows are stored bottom-up.
    const std::uint8_t* in = picture.Colour + (picture.Height - 1 - y) * picture.ColourStride;
    const std::uint8_t* maskRow = picture.Mask + (picture.Height - 1 - y) * picture.MaskStride;
    std::uint8_t* pixel = out.Scanline(static_cast<int>(y));
    for (std::size_t x = 0; x < picture.Width; ++x, pixel += 4) {
      if (bits <= 8) {
        const unsigned perByte = 8 / static_cast<unsigned>(bits);
        const unsigned shift = 8 - bits - bits * (x % perByte);
        const std::size_t index = (in[x / perByte] >> shift) & ((1u << bits) - 1);
        const std::uint8_t* entry = index < picture.Colours ? picture.Palette + 4 * index : nullptr;
        for (int k = 0; k < 3; ++k) pixel[k] = entry ? entry[k] : 0;
      } else {
        const std::uint8_t* stored = in + x * static_cast<std::size_t>(bits / 8);
        for (int k = 0; k < 3; ++k) pixel[k] = stored[k];
      }
      const bool transparent = (maskRow[x / 8] >> (7 - x % 8)) & 1;
      pixel[3] = storedAlpha ? in[4 * x + 3] : (transparent ? 0 : 255);
    }
  }
}

}  // namespace

void LoadIcon(TBitmap& bitmap, const std::uint8_t* data, std::size_t size) {
  TBitmap picture;
  Decode(Locate(data, Largest(data, size)), picture);
  bitmap.TakeFrom(picture);
}

}  // namespace Graphics
