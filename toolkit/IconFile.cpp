#include "toolkit/IconFile.h"

#include <string>

namespace Graphics {

namespace {

std::uint32_t Read16(const std::uint8_t* P) { return P[0] | P[1] << 8; }
std::uint32_t Read32(const std::uint8_t* P) {
  return P[0] | P[1] << 8 | P[2] << 16 | static_cast<std::uint32_t>(P[3]) << 24;
}

struct TEntry {
  int Width = 0, Height = 0, Bits = 0;
  std::size_t Offset = 0, Size = 0;
};

// Bytes of one stored row of Width pixels of Bits each: a whole number of
// 32-bit words.
std::size_t Stride(std::size_t Width, std::size_t Bits) { return (Width * Bits + 31) / 32 * 4; }

}  // namespace

void LoadIcon(TBitmap& Bitmap, const std::uint8_t* Data, std::size_t Size) {
  if (Size < 6 || Read16(Data) != 0 || Read16(Data + 2) != 1) throw EIconError("not an icon file");
  const std::size_t Count = Read16(Data + 4);
  if (Count == 0) throw EIconError("an icon file without pictures");
  if (Size < 6 + 16 * Count) throw EIconError("the icon file's directory is truncated");

  // The directory's sizes and depths can disagree with the pictures: each
  // picture's own header decides.
  TEntry Best;
  for (std::size_t I = 0; I < Count; ++I) {
    const std::uint8_t* E = Data + 6 + 16 * I;
    TEntry Entry;
    Entry.Size = Read32(E + 8);
    Entry.Offset = Read32(E + 12);
    if (Entry.Offset > Size || Entry.Size > Size - Entry.Offset || Entry.Size < 40)
      throw EIconError("picture " + std::to_string(I + 1) + " lies outside the icon file");
    const std::uint8_t* Header = Data + Entry.Offset;
    if (Read32(Header) == 0x474E5089) throw EIconError("picture " + std::to_string(I + 1) + " is stored as PNG");
    if (Read32(Header) < 40) throw EIconError("picture " + std::to_string(I + 1) + " has no bitmap header");
    const auto Width = static_cast<std::int32_t>(Read32(Header + 4));
    const auto DoubleHeight = static_cast<std::int32_t>(Read32(Header + 8));
    Entry.Bits = static_cast<int>(Read16(Header + 14));
    if (Width < 1 || Width > 4096 || DoubleHeight < 2 || DoubleHeight > 8192 || DoubleHeight % 2)
      throw EIconError("picture " + std::to_string(I + 1) + " has an unusable size");
    Entry.Width = Width;
    Entry.Height = DoubleHeight / 2;
    const long long Pixels = static_cast<long long>(Entry.Width) * Entry.Height;
    const long long BestPixels = static_cast<long long>(Best.Width) * Best.Height;
    if (Pixels > BestPixels || (Pixels == BestPixels && Entry.Bits > Best.Bits)) Best = Entry;
  }

  const std::uint8_t* Header = Data + Best.Offset;
  const std::size_t HeaderSize = Read32(Header);
  const int Bits = Best.Bits;
  if (Bits != 1 && Bits != 4 && Bits != 8 && Bits != 24 && Bits != 32)
    throw EIconError(std::to_string(Bits) + " bits a pixel cannot be read");
  if (Read16(Header + 12) != 1 || Read32(Header + 16) != 0) throw EIconError("compressed icon pictures cannot be read");
  std::size_t Colours = 0;
  if (Bits <= 8) {
    Colours = Read32(Header + 32);
    if (Colours == 0 || Colours > (1u << Bits)) Colours = std::size_t{1} << Bits;
  }
  const std::size_t Width = Best.Width, Height = Best.Height;
  const std::size_t ColourStride = Stride(Width, Bits), MaskStride = Stride(Width, 1);
  if (HeaderSize > Best.Size) throw EIconError("the icon picture's header is truncated");
  const std::size_t Available = Best.Size - HeaderSize;
  const std::size_t Needed = 4 * Colours + (ColourStride + MaskStride) * Height;
  if (Available < Needed) throw EIconError("the icon picture is truncated");
  const std::uint8_t* Palette = Header + HeaderSize;
  const std::uint8_t* Colour = Palette + 4 * Colours;
  const std::uint8_t* Mask = Colour + ColourStride * Height;

  bool StoredAlpha = false;
  if (Bits == 32)
    for (std::size_t Y = 0; Y < Height && !StoredAlpha; ++Y)
      for (std::size_t X = 0; X < Width && !StoredAlpha; ++X) StoredAlpha = Colour[Y * ColourStride + 4 * X + 3] != 0;

  TBitmap Picture;
  Picture.SetPixelFormat(pf32bit);
  Picture.SetSize(static_cast<int>(Width), static_cast<int>(Height));
  for (std::size_t Y = 0; Y < Height; ++Y) {
    // Rows are stored bottom-up.
    const std::uint8_t* In = Colour + (Height - 1 - Y) * ColourStride;
    const std::uint8_t* MaskRow = Mask + (Height - 1 - Y) * MaskStride;
    std::uint8_t* Out = Picture.Scanline(static_cast<int>(Y));
    for (std::size_t X = 0; X < Width; ++X, Out += 4) {
      if (Bits <= 8) {
        const unsigned PerByte = 8 / Bits;
        const unsigned Shift = 8 - Bits - Bits * (X % PerByte);
        const std::size_t Index = (In[X / PerByte] >> Shift) & ((1u << Bits) - 1);
        const std::uint8_t* Entry = Index < Colours ? Palette + 4 * Index : nullptr;
        for (int K = 0; K < 3; ++K) Out[K] = Entry ? Entry[K] : 0;
      } else {
        const std::uint8_t* Pixel = In + X * (Bits / 8);
        for (int K = 0; K < 3; ++K) Out[K] = Pixel[K];
      }
      const bool Transparent = (MaskRow[X / 8] >> (7 - X % 8)) & 1;
      Out[3] = StoredAlpha ? In[4 * X + 3] : (Transparent ? 0 : 255);
    }
  }
  Bitmap.TakeFrom(Picture);
}

}  // namespace Graphics
