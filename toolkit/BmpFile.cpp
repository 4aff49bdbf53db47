#include "BmpFile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

namespace Graphics {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

std::uint32_t ReadU32(const std::uint8_t* P) {
  return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}
std::int32_t ReadI32(const std::uint8_t* P) { return static_cast<std::int32_t>(ReadU32(P)); }
std::uint16_t ReadU16(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] | (P[1] << 8)); }

void PutU32(std::uint8_t* P, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<std::uint8_t>(V >> (8 * i));
}
void PutU16(std::uint8_t* P, std::uint16_t V) {
  P[0] = static_cast<std::uint8_t>(V);
  P[1] = static_cast<std::uint8_t>(V >> 8);
}

[[noreturn]] void Fail(const std::string& What) { throw EBmpError("invalid BMP file: " + What); }

// The only channel layout accepted with BI_BITFIELDS: the one BI_RGB implies.
void CheckStandardMasks(const std::uint8_t* Masks, bool HasAlphaMask) {
  const std::uint32_t red = ReadU32(Masks), green = ReadU32(Masks + 4), blue = ReadU32(Masks + 8);
  const std::uint32_t alpha = HasAlphaMask ? ReadU32(Masks + 12) : 0xFF000000u;
  if (red != 0x00FF0000u || green != 0x0000FF00u || blue != 0x000000FFu ||
      (alpha != 0xFF000000u && alpha != 0))
    Fail("unsupported colour masks (only blue, green, red, alpha bytes in that order)");
}

}  // namespace

void LoadBmp(TBitmap& Bitmap, const std::uint8_t* Data, std::size_t Size) {
  if (Data == nullptr || Size < kFileHeaderSize + kInfoHeaderSize)
    Fail("file of " + std::to_string(Size) + " bytes is too short for the headers");
  if (Data[0] != 'B' || Data[1] != 'M') Fail("no \"BM\" signature");
  const std::uint32_t pixelOffset = ReadU32(Data + 10);
  const std::uint8_t* info = Data + kFileHeaderSize;
  const std::uint32_t infoSize = ReadU32(info);
  if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
    Fail("unsupported information header of " + std::to_string(infoSize) + " bytes");
  if (infoSize > Size - kFileHeaderSize)
    Fail("information header of " + std::to_string(infoSize) + " bytes runs past the end");

  const std::int32_t width = ReadI32(info + 4);
  const std::int32_t height = ReadI32(info + 8);
  const std::uint16_t planes = ReadU16(info + 12);
  const std::uint16_t bitCount = ReadU16(info + 14);
  const std::uint32_t compression = ReadU32(info + 16);
  if (width <= 0) Fail("width " + std::to_string(width) + " is not positive");
  if (height == 0 || height == INT32_MIN) Fail("height " + std::to_string(height) + " is invalid");
  if (planes != 1) Fail(std::to_string(planes) + " colour planes (must be 1)");
  if (bitCount != 24 && bitCount != 32)
    Fail("unsupported depth of " + std::to_string(bitCount) + " bits per pixel (only 24 and 32)");

  std::size_t headersEnd = kFileHeaderSize + infoSize;
  if (compression == kBiBitfields && bitCount == 32) {
    if (infoSize == 40) {
      if (Size < headersEnd + 12) Fail("colour masks run past the end");
      CheckStandardMasks(Data + headersEnd, false);
      headersEnd += 12;
    } else {
      CheckStandardMasks(info + 40, infoSize >= 56);
    }
  } else if (compression != kBiRgb) {
    Fail("unsupported compression " + std::to_string(compression) + " (only uncompressed files)");
  }
  // A colour table is optional at these depths; biClrUsed entries of 4 bytes
  // sit between the headers (and masks) and the pixel array.
  const std::uint32_t tableEntries = ReadU32(info + 32);
  const std::uint64_t tableEnd = headersEnd + 4 * std::uint64_t{tableEntries};
  if (pixelOffset < headersEnd || pixelOffset > Size)
    Fail("pixel array offset " + std::to_string(pixelOffset) + " lies outside the file's data");
  if (pixelOffset < tableEnd)
    Fail("colour table of " + std::to_string(tableEntries) + " entries overlaps the pixel array at offset " +
         std::to_string(pixelOffset));

  const bool bottomUp = height > 0;
  const std::int64_t rows = bottomUp ? height : -static_cast<std::int64_t>(height);
  const TPixelFormat format = bitCount == 24 ? pf24bit : pf32bit;
  const std::int64_t rowBytes = RowLength(width, format);
  if (rowBytes < 0 || rows > std::numeric_limits<int>::max())
    Fail("size " + std::to_string(width) + " x " + std::to_string(rows) + " is too large");
  const std::uint64_t available = Size - pixelOffset;
  if (static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(rows) > available)
    Fail("truncated pixel array: " + std::to_string(rows) + " rows of " + std::to_string(rowBytes) +
         " bytes need " + std::to_string(static_cast<std::uint64_t>(rowBytes) * rows) +
         " bytes, the file has " + std::to_string(available));

  // Fill a fresh bitmap first so that a failure leaves the caller's untouched.
  TBitmap loaded;
  loaded.SetPixelFormat(format);
  loaded.SetSize(width, static_cast<int>(rows));
  const std::uint8_t* pixels = Data + pixelOffset;
  for (int y = 0; y < rows; ++y) {
    const std::int64_t stored = bottomUp ? rows - 1 - y : y;
    std::memcpy(loaded.Scanline(y), pixels + stored * rowBytes, static_cast<std::size_t>(rowBytes));
  }
  Bitmap.Assign(loaded);
}

void LoadBmpFile(TBitmap& Bitmap, const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw EBmpError("cannot open \"" + Path + "\"");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw EBmpError("cannot read \"" + Path + "\"");
  // A BMP this reader accepts is at most about 8 GB (32-bit sizes); anything
  // larger is refused before reading it into memory.
  if (size > (std::streamoff{1} << 34)) throw EBmpError("\"" + Path + "\" is too large for a BMP file");
  in.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(data.data()), size)) throw EBmpError("cannot read \"" + Path + "\"");
  try {
    LoadBmp(Bitmap, data.data(), data.size());
  } catch (const EBmpError& e) {
    throw EBmpError("\"" + Path + "\": " + e.what());
  }
}

std::vector<std::uint8_t> EncodeBmp(const TBitmap& Bitmap) {
  const bool is24 = Bitmap.PixelFormat() == pf24bit;
  const int bitCount = is24 ? 24 : 32;
  const std::int64_t rowBytes = RowLength(Bitmap.Width(), is24 ? pf24bit : pf32bit);
  const std::uint64_t imageSize = static_cast<std::uint64_t>(rowBytes) * Bitmap.Height();
  const std::uint64_t fileSize = kFileHeaderSize + kInfoHeaderSize + imageSize;
  if (fileSize > 0xFFFFFFFFu) throw EBmpError("bitmap too large for a BMP file");

  std::vector<std::uint8_t> out(static_cast<std::size_t>(fileSize), 0);
  std::uint8_t* h = out.data();
  h[0] = 'B';
  h[1] = 'M';
  PutU32(h + 2, static_cast<std::uint32_t>(fileSize));
  PutU32(h + 10, kFileHeaderSize + kInfoHeaderSize);
  std::uint8_t* info = h + kFileHeaderSize;
  PutU32(info, kInfoHeaderSize);
  PutU32(info + 4, static_cast<std::uint32_t>(Bitmap.Width()));
  PutU32(info + 8, static_cast<std::uint32_t>(Bitmap.Height()));
  PutU16(info + 12, 1);
  PutU16(info + 14, static_cast<std::uint16_t>(bitCount));
  PutU32(info + 16, kBiRgb);
  PutU32(info + 20, static_cast<std::uint32_t>(imageSize));

  std::uint8_t* pixels = h + kFileHeaderSize + kInfoHeaderSize;
  const int height = Bitmap.Height();
  // A pfDevice bitmap has the 4-byte layout of pf32bit.
  const std::size_t pixelBytes = static_cast<std::size_t>(Bitmap.Width()) * (is24 ? 3 : 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(pixels + static_cast<std::size_t>(height - 1 - y) * rowBytes, Bitmap.Scanline(y),
                pixelBytes);
  return out;
}

void SaveBmpFile(const TBitmap& Bitmap, const std::string& Path) {
  const std::vector<std::uint8_t> bytes = EncodeBmp(Bitmap);
  namespace fs = std::filesystem;
  std::random_device random;
  const fs::path target(Path);
  fs::path temp = target;
  temp += ".partial-" + std::to_string(random()) + std::to_string(random());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw EBmpError("cannot create \"" + temp.string() + "\"");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw EBmpError("cannot write \"" + Path + "\"");
    }
  }
  std::error_code error;
  fs::rename(temp, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw EBmpError("cannot write \"" + Path + "\": " + error.message());
  }
}

}  // namespace Graphics
