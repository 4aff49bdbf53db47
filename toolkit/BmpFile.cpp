#include "toolkit/BmpFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

namespace Graphics {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
// No file's headers are longer: a 124-byte information header, or a 40-byte
// one with three colour masks behind it.
constexpr std::size_t kLongestHeaders = kFileHeaderSize + 124;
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
  if (red != 0x00FF0000u || green != 0x0000FF00u || blue != 0x000000FFu || (alpha != 0xFF000000u && alpha != 0))
    Fail("unsupported colour masks (only blue, green, red, alpha bytes in that order)");
}

std::string Quoted(const std::string& Path) { return "\"" + Path + "\""; }

// The system's words for an error number (strerror's).
std::string Reason(int Error) { return std::generic_category().message(Error); }

// Where a file's rows lie, from its headers.
struct TLayout {
  TBmpInfo Info;
  bool BottomUp = true;
  std::uint32_t PixelOffset = 0;
  std::size_t RowBytes = 0;  // stored, padding included
};

// Checks the headers at the start of a file: Head holds its first HeadSize
// bytes (all of them when it is shorter than kLongestHeaders), FileSize is
// its whole size when known.
TLayout ParseHeaders(const std::uint8_t* Head, std::size_t HeadSize, std::optional<std::uint64_t> FileSize,
                     const TBmpReadOptions& Options) {
  if (Head == nullptr || HeadSize < kFileHeaderSize + kInfoHeaderSize)
    Fail("file of " + std::to_string(HeadSize) + " bytes is too short for the headers");
  if (Head[0] != 'B' || Head[1] != 'M') Fail("no \"BM\" signature");
  const std::uint32_t pixelOffset = ReadU32(Head + 10);
  const std::uint8_t* info = Head + kFileHeaderSize;
  const std::uint32_t infoSize = ReadU32(info);
  if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
    Fail("unsupported information header of " + std::to_string(infoSize) + " bytes");
  if (infoSize > HeadSize - kFileHeaderSize)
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

  TLayout layout;
  layout.Info.Format = bitCount == 24 ? pf24bit : pf32bit;
  layout.Info.HasAlpha = bitCount == 32;
  std::size_t headersEnd = kFileHeaderSize + infoSize;
  if (compression == kBiBitfields && bitCount == 32) {
    if (infoSize == 40) {
      if (HeadSize < headersEnd + 12) Fail("colour masks run past the end");
      CheckStandardMasks(Head + headersEnd, false);
      headersEnd += 12;
    } else {
      CheckStandardMasks(info + 40, infoSize >= 56);
    }
    // Without an alpha mask, or with a mask of 0, the fourth byte is unused.
    layout.Info.HasAlpha = infoSize >= 56 && ReadU32(info + 52) != 0;
  } else if (compression != kBiRgb) {
    Fail("unsupported compression " + std::to_string(compression) + " (only uncompressed files)");
  }
  // A colour table is optional at these depths; biClrUsed entries of 4 bytes
  // sit between the headers (and masks) and the pixel array.
  const std::uint32_t tableEntries = ReadU32(info + 32);
  const std::uint64_t tableEnd = headersEnd + 4 * std::uint64_t{tableEntries};
  if (pixelOffset < headersEnd || (FileSize && pixelOffset > *FileSize))
    Fail("pixel array offset " + std::to_string(pixelOffset) + " lies outside the file's data");
  if (pixelOffset < tableEnd)
    Fail("colour table of " + std::to_string(tableEntries) + " entries overlaps the pixel array at offset " +
         std::to_string(pixelOffset));

  const std::int64_t rows = height > 0 ? height : -static_cast<std::int64_t>(height);
  const std::int64_t rowBytes = RowLength(width, layout.Info.Format);
  if (rowBytes < 0 || rows > std::numeric_limits<int>::max())
    Fail("size " + std::to_string(width) + " x " + std::to_string(rows) + " is too large");
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(rows);
  if (FileSize && pixelBytes > *FileSize - pixelOffset)
    Fail("truncated pixel array: " + std::to_string(rows) + " rows of " + std::to_string(rowBytes) + " bytes need " +
         std::to_string(pixelBytes) + " bytes, the file has " + std::to_string(*FileSize - pixelOffset));
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
  if (pixels > Options.MaxPixels)
    throw EBmpLimitError("a picture of " + std::to_string(width) + " x " + std::to_string(rows) + " = " +
                         std::to_string(pixels) + " pixels is larger than the limit of " +
                         std::to_string(Options.MaxPixels) + " pixels");

  layout.Info.Width = width;
  layout.Info.Height = static_cast<int>(rows);
  layout.BottomUp = height > 0;
  layout.PixelOffset = pixelOffset;
  layout.RowBytes = static_cast<std::size_t>(rowBytes);
  return layout;
}

// Makes a bitmap of the layout's size and fills it with the stored rows,
// which NextRow(Dst, Bytes) hands over one at a time in file order; the
// caller's bitmap takes it over only once every row is in.
template <typename RowSource>
void FillRows(TBitmap& Bitmap, const TLayout& Layout, const TBmpReadOptions& Options, RowSource NextRow) {
  const TPixelFormat stored = Layout.Info.Format;
  const TPixelFormat wanted = Options.Format.value_or(stored);
  TBitmap loaded;
  loaded.SetPixelFormat(wanted);
  loaded.SetSize(Layout.Info.Width, Layout.Info.Height);
  std::vector<std::uint8_t> stagedRow(wanted == stored ? 0 : Layout.RowBytes);
  const int rows = Layout.Info.Height;
  for (int k = 0; k < rows; ++k) {
    std::uint8_t* row = loaded.Scanline(Layout.BottomUp ? rows - 1 - k : k);
    if (wanted == stored) {
      NextRow(row, Layout.RowBytes);
    } else {
      NextRow(stagedRow.data(), Layout.RowBytes);
      ConvertPixels(row, wanted, stagedRow.data(), stored, Layout.Info.Width);
    }
  }
  Bitmap.TakeFrom(loaded);
}

}  // namespace

TBmpInfo LoadBmp(TBitmap& Bitmap, const std::uint8_t* Data, std::size_t Size, const TBmpReadOptions& Options) {
  const TLayout layout = ParseHeaders(Data, Size, Size, Options);
  const std::uint8_t* next = Data + layout.PixelOffset;
  FillRows(Bitmap, layout, Options, [&next](std::uint8_t* Dst, std::size_t Bytes) {
    std::memcpy(Dst, next, Bytes);
    next += Bytes;
  });
  return layout.Info;
}

TBmpInfo LoadBmpFile(TBitmap& Bitmap, const std::string& Path, const TBmpReadOptions& Options) {
  namespace fs = std::filesystem;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(Path.c_str(), "rb"), std::fclose);
  if (!file) throw EBmpError("cannot open " + Quoted(Path) + ": " + Reason(errno));
  std::error_code error;
  const fs::file_status status = fs::status(Path, error);
  if (fs::is_directory(status)) throw EBmpError("cannot read " + Quoted(Path) + ": " + Reason(EISDIR));
  auto readFailed = [&Path](int Error) { return EBmpError("cannot read " + Quoted(Path) + ": " + Reason(Error)); };

  // Only a regular file's size is known before it is read; a pipe or a
  // device is read as far as its headers promise and no further.
  std::optional<std::uint64_t> size;
  if (fs::is_regular_file(status)) {
    if (std::fseek(file.get(), 0, SEEK_END) != 0) throw readFailed(errno);
    const long end = std::ftell(file.get());
    if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) throw readFailed(errno);
    size = static_cast<std::uint64_t>(end);
  }
  // The headers a step at a time, each step as long as the last one says,
  // so that a pipe is not asked for more than its headers.
  std::uint8_t head[kLongestHeaders];
  std::size_t headBytes = 0;
  auto readHead = [&](std::size_t Want) {
    if (Want <= headBytes) return true;
    const std::size_t got = std::fread(head + headBytes, 1, Want - headBytes, file.get());
    headBytes += got;
    if (headBytes == Want) return true;
    if (std::ferror(file.get())) throw readFailed(errno);
    size = headBytes;  // the file ends here
    return false;
  };
  if (readHead(kFileHeaderSize + kInfoHeaderSize)) {
    const std::uint32_t infoSize = ReadU32(head + kFileHeaderSize);
    if (infoSize <= kLongestHeaders - kFileHeaderSize && readHead(kFileHeaderSize + infoSize) && infoSize == 40 &&
        ReadU16(head + 28) == 32 && ReadU32(head + 30) == kBiBitfields)
      readHead(kFileHeaderSize + kInfoHeaderSize + 12);
  }
  TLayout layout;
  try {
    layout = ParseHeaders(head, headBytes, size, Options);
  } catch (const EBmpLimitError& e) {
    throw EBmpLimitError(Quoted(Path) + ": " + e.what());
  } catch (const EBmpError& e) {
    throw EBmpError(Quoted(Path) + ": " + e.what());
  }

  // Bytes at or past the pixel array's start that came with the headers.
  std::size_t pendingAt = std::min<std::size_t>(layout.PixelOffset, headBytes);
  if (layout.PixelOffset > headBytes) {
    if (size) {
      if (std::fseek(file.get(), static_cast<long>(layout.PixelOffset), SEEK_SET) != 0) throw readFailed(errno);
    } else {
      std::uint8_t skipped[4096];
      for (std::uint64_t left = layout.PixelOffset - headBytes; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof skipped));
        const std::size_t got = std::fread(skipped, 1, want, file.get());
        left -= got;
        if (got < want) break;
      }
    }
  }
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(layout.RowBytes) * layout.Info.Height;
  std::uint64_t delivered = 0;
  FillRows(Bitmap, layout, Options, [&](std::uint8_t* Dst, std::size_t Bytes) {
    const std::size_t pending = std::min(Bytes, headBytes - pendingAt);
    std::memcpy(Dst, head + pendingAt, pending);
    pendingAt += pending;
    const std::size_t got = pending + std::fread(Dst + pending, 1, Bytes - pending, file.get());
    delivered += got;
    if (got < Bytes) {
      if (std::ferror(file.get())) throw readFailed(errno);
      throw EBmpError(Quoted(Path) + ": invalid BMP file: truncated pixel array: the file ends after " +
                      std::to_string(delivered) + " of the " + std::to_string(pixelBytes) + " bytes that " +
                      std::to_string(layout.Info.Height) + " rows of " + std::to_string(layout.RowBytes) +
                      " bytes need");
    }
  });
  return layout.Info;
}

std::uint64_t BmpFileSize(std::int64_t Width, std::int64_t Height, TPixelFormat Format) {
  constexpr std::int64_t kHuge = std::int64_t{1} << 40;  // sizes beyond it give more than any file holds
  if (Width > kHuge || Height > kHuge) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t width = Width > 0 ? static_cast<std::uint64_t>(Width) : 0;
  const std::uint64_t height = Height > 0 ? static_cast<std::uint64_t>(Height) : 0;
  const std::uint64_t rowBytes = (width * BytesPerPixel(Format == pf24bit ? pf24bit : pf32bit) * 8 + 31) / 32 * 4;
  return kFileHeaderSize + kInfoHeaderSize + rowBytes * height;
}

namespace {

// The size of Bitmap's file, refused when no BMP file can hold it.
std::uint64_t CheckedFileSize(const TBitmap& Bitmap) {
  const std::uint64_t size = BmpFileSize(Bitmap.Width(), Bitmap.Height(), Bitmap.PixelFormat());
  if (size > kMaxBmpFileSize)
    throw EBmpError("a picture of " + std::to_string(Bitmap.Width()) + " x " + std::to_string(Bitmap.Height()) +
                    " pixels needs " + std::to_string(size) + " bytes, more than a BMP file can hold (" +
                    std::to_string(kMaxBmpFileSize) + ")");
  return size;
}

}  // namespace

void WriteBmp(const TBitmap& Bitmap, const TBmpByteSink& Write) {
  const std::uint64_t fileSize = CheckedFileSize(Bitmap);
  const bool is24 = Bitmap.PixelFormat() == pf24bit;
  const int width = Bitmap.Width(), height = Bitmap.Height();
  const auto rowBytes = static_cast<std::size_t>(RowLength(width, is24 ? pf24bit : pf32bit));

  std::uint8_t h[kFileHeaderSize + kInfoHeaderSize] = {};
  h[0] = 'B';
  h[1] = 'M';
  PutU32(h + 2, static_cast<std::uint32_t>(fileSize));
  PutU32(h + 10, kFileHeaderSize + kInfoHeaderSize);
  std::uint8_t* info = h + kFileHeaderSize;
  PutU32(info, kInfoHeaderSize);
  PutU32(info + 4, static_cast<std::uint32_t>(width));
  PutU32(info + 8, static_cast<std::uint32_t>(height));
  PutU16(info + 12, 1);
  PutU16(info + 14, static_cast<std::uint16_t>(is24 ? 24 : 32));
  PutU32(info + 16, kBiRgb);
  PutU32(info + 20, static_cast<std::uint32_t>(fileSize - sizeof h));
  Write(h, sizeof h);

  // A pfDevice bitmap has the 4-byte layout of pf32bit. The bytes behind a
  // row's pixels belong to none and are written as 0.
  const std::size_t pixelBytes = static_cast<std::size_t>(width) * (is24 ? 3 : 4);
  static constexpr std::uint8_t kPadding[3] = {};
  for (int y = height - 1; y >= 0; --y) {
    Write(Bitmap.Scanline(y), pixelBytes);
    if (rowBytes > pixelBytes) Write(kPadding, rowBytes - pixelBytes);
  }
}

std::vector<std::uint8_t> EncodeBmp(const TBitmap& Bitmap) {
  std::vector<std::uint8_t> out;
  const std::uint64_t size = BmpFileSize(Bitmap.Width(), Bitmap.Height(), Bitmap.PixelFormat());
  if (size <= kMaxBmpFileSize) out.reserve(static_cast<std::size_t>(size));
  WriteBmp(Bitmap, [&out](const std::uint8_t* Data, std::size_t Size) { out.insert(out.end(), Data, Data + Size); });
  return out;
}

void SaveBmpFile(const TBitmap& Bitmap, const std::string& Path) {
  namespace fs = std::filesystem;
  CheckedFileSize(Bitmap);
  std::random_device random;
  const fs::path target(Path);
  fs::path temp = target;
  temp += ".partial-" + std::to_string(random()) + std::to_string(random());
  auto failed = [&](int Error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return EBmpError("cannot write " + Quoted(Path) + ": " + Reason(Error));
  };
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(temp.c_str(), "wbx"), std::fclose);
    if (!out) throw failed(errno);
    int error = 0;
    WriteBmp(Bitmap, [&](const std::uint8_t* Data, std::size_t Size) {
      if (error == 0 && std::fwrite(Data, 1, Size, out.get()) != Size) error = errno ? errno : EIO;
    });
    if (error == 0 && std::fflush(out.get()) != 0) error = errno;
    if (std::fclose(out.release()) != 0 && error == 0) error = errno;
    if (error != 0) throw failed(error);
  }
  std::error_code error;
  fs::rename(temp, target, error);
  if (error) throw failed(error.value());
}

}  // namespace Graphics
