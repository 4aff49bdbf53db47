#include "toolkit/BmpFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "toolkit/LittleEndian.h"

namespace Graphics {

namespace {

using LittleEndian::PutU16;
using LittleEndian::PutU32;
using LittleEndian::ReadI32;
using LittleEndian::ReadU16;
using LittleEndian::ReadU32;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kCoreHeaderSize = 12;  // OS/2 1.x and Windows 2.x
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kV5HeaderSize = 124;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
// RLE data describes at most this many pixels a byte: a run of 255 pixels
// takes 2 bytes; deltas and an early end of the picture let a writer skip
// more, but not thousands of pixels for every byte sent.
constexpr std::uint64_t kRlePixelsPerByte = 1024;

// A format fault; the loader puts the file's name and "invalid BMP file" in
// front.
class EFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& what) { throw EFault(what); }

std::string Hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The system's words for an error number (strerror's).
std::string Reason(int error) { return std::generic_category().message(error); }

// One channel of a bit-field pixel, widened or narrowed to 8 bits by
// rounding to nearest: v * 255 / (2^bits - 1). (No tie can occur: the
// divisor is odd and the doubled product even.)
struct TChannel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  std::uint64_t Max = 0;  // 2^bits - 1; 0 for an absent channel

  static TChannel Of(std::uint32_t mask, const char* name) {
    TChannel c;
    c.Mask = mask;
    if (mask == 0) return c;
    while (!((mask >> c.Shift) & 1)) ++c.Shift;
    const std::uint64_t run = mask >> c.Shift;
    if ((run & (run + 1)) != 0)
      Fail(std::string("colour masks: the ") + name + " mask " + Hex(mask) + " is not one run of bits");
    c.Max = run;
    return c;
  }
  std::uint8_t Expand(std::uint32_t pixel) const {
    if (Max == 0) return 0;
    const std::uint64_t v = (pixel & Mask) >> Shift;
    return static_cast<std::uint8_t>((v * 255 + Max / 2) / Max);
  }
};

// Where a file's pixels lie and how they become the expanded picture.
struct TLayout {
  TBmpInfo Info;  // Format: the expansion's
  bool BottomUp = true;
  std::uint32_t PixelOffset = 0;
  std::uint16_t BitCount = 0;
  std::uint32_t Compression = kBiRgb;
  std::uint64_t RowBytes = 0;     // a stored row, padding included (uncompressed)
  bool Copy = false;              // stored rows are already the expansion's bytes
  std::uint64_t TableOffset = 0;  // colour table: where, how many entries to read, of what size
  std::uint32_t TableEntries = 0;
  std::uint32_t TableEntrySize = 4;
  TChannel Red, Green, Blue, Alpha;
  std::uint32_t RleBytes = 0;  // from the header; 0: to the end of the file
};

// Reads the bytes of a file in order, counting them; the total is known for
// a buffer and a regular file, not for a pipe.
class TInput {
 public:
  TInput(const TBmpByteSource& read, std::optional<std::uint64_t> size) : read_(read), size_(size) {}

  // Up to count bytes; fewer only where the data ends.
  std::size_t Read(std::uint8_t* dst, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
      const std::size_t n = read_(dst + got, count - got);
      if (n == 0) break;
      got += n;
    }
    position_ += got;
    return got;
  }
  // Passes over bytes up to offset; false when the data ends first.
  bool SkipTo(std::uint64_t offset) {
    std::uint8_t scratch[4096];
    while (position_ < offset) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(offset - position_, sizeof scratch));
      if (Read(scratch, want) < want) return false;
    }
    return true;
  }
  std::uint64_t Position() const { return position_; }
  const std::optional<std::uint64_t>& Size() const { return size_; }

 private:
  const TBmpByteSource& read_;
  std::optional<std::uint64_t> size_;
  std::uint64_t position_ = 0;
};

// Reads and checks the headers (and bit-field masks behind them); leaves
// the input behind them.
TLayout ReadHeaders(TInput& in, const TBmpReadOptions& options) {
  std::uint8_t head[kFileHeaderSize + kV5HeaderSize + 16] = {};
  const std::size_t first = in.Read(head, kFileHeaderSize + 4);
  if (first < kFileHeaderSize + 4) Fail("file of " + std::to_string(first) + " bytes is too short for the headers");
  if (head[0] != 'B' || head[1] != 'M') Fail("no \"BM\" signature");
  const std::uint32_t pixelOffset = ReadU32(head + 10);
  std::uint8_t* info = head + kFileHeaderSize;
  const std::uint32_t infoSize = ReadU32(info);
  if (infoSize != kCoreHeaderSize && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 &&
      infoSize != kV5HeaderSize)
    Fail("unsupported information header of " + std::to_string(infoSize) + " bytes");
  if (in.Read(info + 4, infoSize - 4) < infoSize - 4)
    Fail("information header of " + std::to_string(infoSize) + " bytes runs past the end");

  TLayout layout;
  const bool core = infoSize == kCoreHeaderSize;
  std::int64_t width, height;
  std::uint16_t planes;
  std::uint32_t tableEntries = 0;
  if (core) {
    width = ReadU16(info + 4);
    height = ReadU16(info + 6);
    planes = ReadU16(info + 8);
    layout.BitCount = ReadU16(info + 10);
    layout.TableEntrySize = 3;
  } else {
    width = ReadI32(info + 4);
    height = ReadI32(info + 8);
    planes = ReadU16(info + 12);
    layout.BitCount = ReadU16(info + 14);
    layout.Compression = ReadU32(info + 16);
    layout.RleBytes = ReadU32(info + 20);
    tableEntries = ReadU32(info + 32);
  }
  const std::uint16_t bits = layout.BitCount;
  const std::uint32_t compression = layout.Compression;
  if (width <= 0) Fail("width " + std::to_string(width) + " is not positive");
  if (height == 0 || height == INT32_MIN) Fail("height " + std::to_string(height) + " is invalid");
  if (planes != 1) Fail(std::to_string(planes) + " colour planes (must be 1)");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Fail("unsupported depth of " + std::to_string(bits) + " bits per pixel (1, 4, 8, 16, 24 or 32)");
  if (core && bits == 16) Fail("16 bits per pixel under a 12-byte header");

  std::uint64_t headersEnd = kFileHeaderSize + infoSize;
  std::uint32_t masks[4] = {};
  bool hasMasks = false, hasAlphaMask = false;
  switch (compression) {
    case kBiRgb:
      break;
    case kBiRle8:
    case kBiRle4:
      if (bits != (compression == kBiRle8 ? 8 : 4))
        Fail("compression " + std::to_string(compression) + " (RLE" + (compression == kBiRle8 ? "8" : "4") + ") with " +
             std::to_string(bits) + " bits per pixel");
      if (height < 0) Fail("top-down rows with RLE compression");
      break;
    case kBiBitfields:
    case kBiAlphaBitfields: {
      if (bits != 16 && bits != 32)
        Fail("bit-field compression with " + std::to_string(bits) + " bits per pixel (only 16 and 32)");
      const std::size_t count = compression == kBiAlphaBitfields ? 4 : 3;
      if (infoSize == 40) {
        std::uint8_t* behind = head + headersEnd;
        if (in.Read(behind, 4 * count) < 4 * count) Fail("colour masks run past the end");
        for (std::size_t i = 0; i < count; ++i) masks[i] = ReadU32(behind + 4 * i);
        headersEnd += 4 * count;
        hasAlphaMask = count == 4;
      } else {
        for (std::size_t i = 0; i < 4; ++i) masks[i] = ReadU32(info + 40 + 4 * i);
        hasAlphaMask = infoSize >= 56;
        if (!hasAlphaMask) masks[3] = 0;
      }
      hasMasks = true;
      break;
    }
    default:
      Fail("unsupported compression " + std::to_string(compression) +
           " (uncompressed, RLE8, RLE4 and bit fields are read)");
  }

  if (bits <= 8) {
    // A colour table with biClrUsed entries, or all 2^bits when it says 0.
    // Entries past what the depth can index are never used and not read.
    const std::uint32_t full = 1u << bits;
    const std::uint64_t entries = tableEntries == 0 ? full : tableEntries;
    layout.TableEntries = static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, full));
    if (core && pixelOffset >= headersEnd)  // old files may hold a shorter table
      layout.TableEntries = static_cast<std::uint32_t>(std::min<std::uint64_t>(full, (pixelOffset - headersEnd) / 3));
    layout.Info.Format = pf24bit;
    if (layout.TableEntries == 0) Fail("a " + std::to_string(bits) + "-bit picture without a colour table");
  } else if (bits == 16 || (bits == 32 && hasMasks)) {
    if (!hasMasks) {  // 16-bit BI_RGB: five bits for each colour
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    }
    const std::uint64_t limit = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
      if (masks[i] > limit)
        Fail("colour masks: " + Hex(masks[i]) + " lies outside a pixel of " + std::to_string(bits) + " bits");
    layout.Red = TChannel::Of(masks[0], "red");
    layout.Green = TChannel::Of(masks[1], "green");
    layout.Blue = TChannel::Of(masks[2], "blue");
    layout.Alpha = TChannel::Of(masks[3], "alpha");
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        if (masks[i] & masks[j]) Fail("colour masks overlap (" + Hex(masks[i]) + " and " + Hex(masks[j]) + ")");
    // The masks BI_RGB implies are read as BI_RGB: the fourth byte as it
    // is stored, alpha or not.
    layout.Copy = bits == 32 && masks[0] == 0x00FF0000u && masks[1] == 0x0000FF00u && masks[2] == 0x000000FFu &&
                  (masks[3] == 0xFF000000u || masks[3] == 0);
    const bool alpha = masks[3] != 0;
    layout.Info.Format = alpha || layout.Copy ? pf32bit : pf24bit;
    layout.Info.HasAlpha = alpha && (hasAlphaMask || layout.Copy);
  } else {
    layout.Copy = true;
    layout.Info.Format = bits == 24 ? pf24bit : pf32bit;
    layout.Info.HasAlpha = bits == 32;
  }

  // Any colour table lies between the headers (and masks) and the pixels.
  const std::uint64_t tableBytes =
      std::uint64_t{layout.TableEntrySize} *
      (bits <= 8 && !core ? (tableEntries ? tableEntries : 1u << bits) : (core ? layout.TableEntries : tableEntries));
  layout.TableOffset = headersEnd;
  const std::optional<std::uint64_t>& fileSize = in.Size();
  if (pixelOffset < headersEnd || (fileSize && pixelOffset > *fileSize))
    Fail("pixel array offset " + std::to_string(pixelOffset) + " lies outside the file's data");
  if (pixelOffset < headersEnd + tableBytes)
    Fail("colour table of " + std::to_string(tableBytes / layout.TableEntrySize) +
         " entries overlaps the pixel array at offset " + std::to_string(pixelOffset));

  const std::int64_t rows = height > 0 ? height : -height;
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  if (RowLength(width, layout.Info.Format) < 0 || rows > std::numeric_limits<int>::max())
    Fail("size " + std::to_string(width) + " x " + std::to_string(rows) + " is too large");
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
  const bool rle = compression == kBiRle8 || compression == kBiRle4;
  if (rle) {
    if (fileSize && layout.RleBytes > *fileSize - pixelOffset)
      Fail("truncated RLE data: the header promises " + std::to_string(layout.RleBytes) + " bytes, the file has " +
           std::to_string(*fileSize - pixelOffset));
  } else {
    const std::uint64_t pixelBytes = rowBytes * static_cast<std::uint64_t>(rows);
    if (fileSize && pixelBytes > *fileSize - pixelOffset)
      Fail("truncated pixel array: " + std::to_string(rows) + " rows of " + std::to_string(rowBytes) + " bytes need " +
           std::to_string(pixelBytes) + " bytes, the file has " + std::to_string(*fileSize - pixelOffset));
  }
  if (pixels > options.MaxPixels)
    throw EBmpLimitError("a picture of " + std::to_string(width) + " x " + std::to_string(rows) + " = " +
                         std::to_string(pixels) + " pixels is larger than the limit of " +
                         std::to_string(options.MaxPixels) + " pixels");

  layout.Info.Width = static_cast<int>(width);
  layout.Info.Height = static_cast<int>(rows);
  layout.Info.BitsPerPixel = bits;
  layout.BottomUp = height > 0;
  layout.PixelOffset = pixelOffset;
  layout.RowBytes = rowBytes;
  return layout;
}

// The colour table as blue, green, red triples.
std::vector<std::uint8_t> ReadTable(TInput& in, const TLayout& layout) {
  std::vector<std::uint8_t> table(std::size_t{3} * layout.TableEntries);
  if (layout.TableEntries == 0) return table;
  std::vector<std::uint8_t> stored(std::size_t{layout.TableEntrySize} * layout.TableEntries);
  if (in.Read(stored.data(), stored.size()) < stored.size()) Fail("colour table runs past the end");
  for (std::uint32_t i = 0; i < layout.TableEntries; ++i)
    std::memcpy(&table[3 * i], &stored[std::size_t{layout.TableEntrySize} * i], 3);
  return table;
}

[[noreturn]] void PastTheTable(std::uint32_t index, int x, int y, std::size_t entries) {
  Fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") takes colour " + std::to_string(index) +
       " of a colour table of " + std::to_string(entries) + " entries");
}

// Turns one stored row into the expansion's bytes (layout.Info.Format).
// y is the row's number from the top, for messages.
void ExpandRow(const TLayout& layout, const std::vector<std::uint8_t>& table, const std::uint8_t* src,
               std::uint8_t* dst, int y) {
  const int width = layout.Info.Width;
  const std::size_t entries = table.size() / 3;
  switch (layout.BitCount) {
    case 1:
    case 4:
    case 8: {
      const int bits = layout.BitCount;
      const int perByte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (int x = 0; x < width; ++x) {
        const unsigned shift = static_cast<unsigned>(8 - bits * (x % perByte + 1));
        const std::uint32_t index = (src[x / perByte] >> shift) & mask;
        if (index >= entries) PastTheTable(index, x, y, entries);
        std::memcpy(dst + 3 * x, &table[3 * index], 3);
      }
      break;
    }
    default: {
      const bool wide = layout.BitCount == 32;
      const int out = BytesPerPixel(layout.Info.Format);
      for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = wide ? ReadU32(src + 4 * x) : ReadU16(src + 2 * x);
        std::uint8_t* p = dst + static_cast<std::size_t>(out) * x;
        p[0] = layout.Blue.Expand(pixel);
        p[1] = layout.Green.Expand(pixel);
        p[2] = layout.Red.Expand(pixel);
        if (out == 4) p[3] = layout.Alpha.Expand(pixel);
      }
    }
  }
}

// A bitmap that takes rows in file order. With the size of the data known
// the file has been checked to hold every row, and the bitmap is made
// whole at once; otherwise (a pipe) it grows as rows arrive, so that a
// header that promises more than is sent costs only what was sent, and its
// rows are put in order at the end.
class TRowSink {
 public:
  TRowSink(TBitmap& target, const TLayout& layout, TPixelFormat format, bool whole)
      : target_(target), layout_(layout), whole_(whole) {
    target_.SetPixelFormat(format);
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(RowLength(layout.Info.Width, format));
    const int start =
        whole ? layout.Info.Height
              : static_cast<int>(std::clamp<std::uint64_t>((std::uint64_t{1} << 20) / rowBytes, 1, layout.Info.Height));
    target_.SetSize(layout.Info.Width, start);
  }
  // The place of the K-th stored row.
  std::uint8_t* Row(int k) {
    const int rows = layout_.Info.Height;
    if (whole_) return target_.Scanline(layout_.BottomUp ? rows - 1 - k : k);
    if (k >= target_.Height())
      target_.SetSize(target_.Width(), static_cast<int>(std::min<std::int64_t>(2 * std::int64_t{k}, rows)));
    return target_.Scanline(k);
  }
  void Finish() {
    if (whole_ || !layout_.BottomUp) return;
    const int rows = target_.Height();
    const std::size_t bytes = static_cast<std::size_t>(target_.RowBytes());
    for (int y = 0; y < rows / 2; ++y)
      std::swap_ranges(target_.Scanline(y), target_.Scanline(y) + bytes, target_.Scanline(rows - 1 - y));
  }

 private:
  TBitmap& target_;
  const TLayout& layout_;
  bool whole_;
};

std::string TruncatedRows(std::uint64_t delivered, const TLayout& layout) {
  const std::uint64_t pixelBytes = layout.RowBytes * static_cast<std::uint64_t>(layout.Info.Height);
  return "truncated pixel array: the file ends after " + std::to_string(delivered) + " of the " +
         std::to_string(pixelBytes) + " bytes that " + std::to_string(layout.Info.Height) + " rows of " +
         std::to_string(layout.RowBytes) + " bytes need";
}

// Turns stored rows into rows of the wanted format: copied, expanded, or
// expanded and converted.
class TRowConverter {
 public:
  TRowConverter(const TLayout& layout, const std::vector<std::uint8_t>& table, TPixelFormat wanted)
      : layout_(layout),
        table_(table),
        wanted_(wanted),
        staged_(layout.Copy || wanted == layout.Info.Format
                    ? 0
                    : static_cast<std::size_t>(RowLength(layout.Info.Width, layout.Info.Format))) {}

  // Stored rows are already the wanted bytes: they can be read in place.
  bool Direct() const { return layout_.Copy && wanted_ == layout_.Info.Format; }

  // y is the row's number from the top, for messages.
  void Convert(const std::uint8_t* stored, std::uint8_t* row, int y) {
    const TPixelFormat expanded = layout_.Info.Format;
    if (layout_.Copy) {
      ConvertPixels(row, wanted_, stored, expanded, layout_.Info.Width);
    } else if (wanted_ == expanded) {
      ExpandRow(layout_, table_, stored, row, y);
    } else {
      ExpandRow(layout_, table_, stored, staged_.data(), y);
      ConvertPixels(row, wanted_, staged_.data(), expanded, layout_.Info.Width);
    }
  }

 private:
  const TLayout& layout_;
  const std::vector<std::uint8_t>& table_;
  TPixelFormat wanted_;
  std::vector<std::uint8_t> staged_;
};

// Rows stored one after another (every depth but RLE).
void ReadAllRows(TInput& in, const TLayout& layout, const std::vector<std::uint8_t>& table, TBitmap& loaded,
                 TPixelFormat wanted) {
  TRowSink sink(loaded, layout, wanted, in.Size().has_value());
  TRowConverter converter(layout, table, wanted);
  const std::size_t rowBytes = static_cast<std::size_t>(layout.RowBytes);
  const bool direct = converter.Direct();
  std::vector<std::uint8_t> stored(direct ? 0 : rowBytes);
  const int rows = layout.Info.Height;
  std::uint64_t delivered = 0;
  for (int k = 0; k < rows; ++k) {
    std::uint8_t* row = sink.Row(k);
    std::uint8_t* into = direct ? row : stored.data();
    const std::size_t got = in.Read(into, rowBytes);
    delivered += got;
    if (got < rowBytes) Fail(TruncatedRows(delivered, layout));
    if (!direct) converter.Convert(stored.data(), row, layout.BottomUp ? rows - 1 - k : k);
  }
  sink.Finish();
}

// RLE8 and RLE4: the whole stream first (it is short, and a pipe's is
// gathered as it arrives), then the picture, pixels that the stream skips
// (deltas, ends of lines and of the picture) taking colour 0. Runs past the
// right edge or the top are dropped.
void ReadRle(TInput& in, const TLayout& layout, const std::vector<std::uint8_t>& table, TBitmap& loaded,
             TPixelFormat wanted) {
  std::vector<std::uint8_t> data;
  if (layout.RleBytes != 0 || in.Size()) {
    const std::uint64_t want = layout.RleBytes != 0 ? layout.RleBytes : *in.Size() - in.Position();
    for (std::uint64_t size = std::min<std::uint64_t>(want, 1 << 16);; size = std::min<std::uint64_t>(want, 2 * size)) {
      const std::size_t had = data.size();
      data.resize(static_cast<std::size_t>(size));
      const std::size_t got = in.Read(data.data() + had, data.size() - had);
      if (had + got < data.size()) {
        data.resize(had + got);
        break;
      }
      if (size == want) break;
    }
  } else {
    std::uint8_t block[1 << 16];
    for (std::size_t got; (got = in.Read(block, sizeof block)) > 0;) data.insert(data.end(), block, block + got);
  }
  const int width = layout.Info.Width, rows = layout.Info.Height;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
  if (pixels / kRlePixelsPerByte > data.size())
    Fail("RLE data of " + std::to_string(data.size()) + " bytes for " + std::to_string(width) + " x " +
         std::to_string(rows) + " pixels (at most " + std::to_string(kRlePixelsPerByte) + " pixels a byte)");

  TBitmap& picture = loaded;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(width, rows);
  const std::size_t entries = table.size() / 3;
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = picture.Scanline(y);
    for (int x = 0; x < width; ++x) std::memcpy(row + 3 * x, table.data(), 3);
  }
  const bool four = layout.Compression == kBiRle4;
  std::size_t at = 0;
  std::int64_t x = 0, y = 0;  // y counts stored rows, from the bottom
  auto need = [&](std::size_t count) {
    if (data.size() - at < count) Fail("RLE data ends without an end-of-picture mark");
  };
  auto put = [&](std::uint32_t index) {
    if (x < width && y < rows) {
      const int shownY = static_cast<int>(rows - 1 - y);
      if (index >= entries) PastTheTable(index, static_cast<int>(x), shownY, entries);
      std::memcpy(picture.Scanline(shownY) + 3 * x, &table[3 * index], 3);
    }
    ++x;
  };
  for (;;) {
    need(2);
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {  // a run
      for (int k = 0; k < count; ++k) put(four ? (k % 2 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      break;
    } else if (value == 2) {  // delta: right and up
      need(2);
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // absolute: value pixels, padded to a 16-bit boundary
      const std::size_t bytes = four ? (value + 1u) / 2 : value;
      need(bytes + bytes % 2);
      for (int k = 0; k < value; ++k)
        put(four ? (k % 2 ? data[at + k / 2] & 15 : data[at + k / 2] >> 4) : data[at + k]);
      at += bytes + bytes % 2;
    }
    if (y >= rows) break;
  }
  if (wanted != pf24bit) picture.SetPixelFormat(wanted);
}

}  // namespace

namespace {

// Whether a row can take a colour past the table: a table shorter than the
// depth allows. Only then can a row fail once the headers are read (where
// the file's size is known).
bool ColoursCanFail(const TLayout& layout) {
  return layout.BitCount <= 8 && layout.TableEntries < (1u << layout.BitCount);
}

}  // namespace

struct TBmpRowReader::TState {
  TState(const TBmpByteSource& read, std::optional<std::uint64_t> size, const TBmpByteReaderAt& readAt,
         const std::string& name)
      : Read(read), ReadAt(readAt), In(Read, size), Prefix(name.empty() ? std::string() : name + ": ") {}

  TBmpByteSource Read;
  TBmpByteReaderAt ReadAt;
  TInput In;
  std::string Prefix;
  TLayout Layout;
  std::vector<std::uint8_t> Table;
  TPixelFormat Wanted = pf24bit;
  std::optional<TRowConverter> Converter;
  std::vector<std::uint8_t> Stored;
  int NextStored = 0;                // the stored row the input has come to (reading in order)
  std::vector<std::uint8_t> Passed;  // a row passed over, converted all the same where it may fail

  // Reads stored rows up to End that no band asks for: a colour past a
  // short table fails there, in the file's order, as a load fails.
  void PassTo(int end) {
    const std::size_t rowBytes = static_cast<std::size_t>(Layout.RowBytes);
    const bool canFail = ColoursCanFail(Layout);
    Stored.resize(rowBytes);
    if (canFail) Passed.resize(static_cast<std::size_t>(RowLength(Layout.Info.Width, Wanted)));
    for (; NextStored < end; ++NextStored) {
      const std::size_t got = In.Read(Stored.data(), rowBytes);
      if (got < rowBytes) Fail(TruncatedRows(std::uint64_t{rowBytes} * NextStored + got, Layout));
      const int height = Layout.Info.Height;
      if (canFail)
        Converter->Convert(Stored.data(), Passed.data(), Layout.BottomUp ? height - 1 - NextStored : NextStored);
    }
  }
};

// Runs step with the faults of the file named as LoadBmpStream names them.
template <typename Step>
auto Named(const std::string& prefix, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const EBmpLimitError& e) {
    throw EBmpLimitError(prefix + e.what());
  } catch (const EFault& e) {
    throw EBmpError(prefix + "invalid BMP file: " + e.what());
  }
}

TBmpRowReader::TBmpRowReader(const TBmpByteSource& read, std::optional<std::uint64_t> size,
                             const TBmpByteReaderAt& readAt, const std::string& name, const TBmpReadOptions& options)
    : state_(std::make_unique<TState>(read, size, readAt, name)) {
  TState& s = *state_;
  Named(s.Prefix, [&] {
    s.Layout = ReadHeaders(s.In, options);
    s.Table = ReadTable(s.In, s.Layout);
    if (!s.In.SkipTo(s.Layout.PixelOffset))
      Fail("pixel array offset " + std::to_string(s.Layout.PixelOffset) + " lies outside the file's data");
  });
  s.Wanted = options.Format.value_or(s.Layout.Info.Format);
  s.Converter.emplace(s.Layout, s.Table, s.Wanted);
  // Only rows read one by one pass through it; RLE is decoded whole, and its
  // rows may be far longer than its data (refused only once that is read).
  if (ByRows() && !s.Converter->Direct()) s.Stored.resize(static_cast<std::size_t>(s.Layout.RowBytes));
}

TBmpRowReader::~TBmpRowReader() = default;

const TBmpInfo& TBmpRowReader::Info() const { return state_->Layout.Info; }
TPixelFormat TBmpRowReader::Format() const { return state_->Wanted; }
bool TBmpRowReader::BottomUp() const { return state_->Layout.BottomUp; }

bool TBmpRowReader::ByRows() const {
  return state_->Layout.Compression != kBiRle8 && state_->Layout.Compression != kBiRle4;
}

bool TBmpRowReader::InAnyOrder() const {
  return static_cast<bool>(state_->ReadAt) && state_->In.Size() && !ColoursCanFail(state_->Layout);
}

void TBmpRowReader::Finish() {
  TState& s = *state_;
  if (ByRows() && !InAnyOrder()) Named(s.Prefix, [&] { s.PassTo(s.Layout.Info.Height); });
}

TBmpInfo TBmpRowReader::ReadAll(TBitmap& bitmap) {
  TState& s = *state_;
  if (s.NextStored > 0) throw std::logic_error("TBmpRowReader::ReadAll after ReadRows");
  Named(s.Prefix, [&] {
    TBitmap loaded;
    if (!ByRows())
      ReadRle(s.In, s.Layout, s.Table, loaded, s.Wanted);
    else
      ReadAllRows(s.In, s.Layout, s.Table, loaded, s.Wanted);
    bitmap.TakeFrom(loaded);
  });
  s.NextStored = s.Layout.Info.Height;
  return s.Layout.Info;
}

void TBmpRowReader::ReadRows(int top, int count, TBitmap& rows, int at) {
  TState& s = *state_;
  const TLayout& layout = s.Layout;
  const int height = layout.Info.Height;
  if (!ByRows() || top < 0 || count < 0 || std::int64_t{top} + count > height || rows.PixelFormat() != s.Wanted ||
      rows.Width() != layout.Info.Width || at < 0 || std::int64_t{at} + count > rows.Height())
    throw std::logic_error("TBmpRowReader::ReadRows: rows outside the picture or the bitmap");
  // Stored rows first .. first + count - 1, in the file's order.
  const int first = layout.BottomUp ? height - top - count : top;
  const bool anyOrder = InAnyOrder();
  if (!anyOrder && first < s.NextStored) throw std::logic_error("TBmpRowReader::ReadRows: rows asked out of order");
  const std::size_t rowBytes = static_cast<std::size_t>(layout.RowBytes);
  const bool direct = s.Converter->Direct();
  Named(s.Prefix, [&] {
    if (!anyOrder) s.PassTo(first);
    for (int k = first; k < first + count; ++k) {
      const int y = layout.BottomUp ? height - 1 - k : k;
      std::uint8_t* row = rows.Scanline(at + y - top);
      std::uint8_t* into = direct ? row : s.Stored.data();
      std::size_t got;
      if (anyOrder) {
        const std::uint64_t offset = layout.PixelOffset + std::uint64_t{rowBytes} * static_cast<std::uint64_t>(k);
        got = 0;
        while (got < rowBytes) {
          const std::size_t n = s.ReadAt(into + got, rowBytes - got, offset + got);
          if (n == 0) break;
          got += n;
        }
      } else {
        got = s.In.Read(into, rowBytes);
        s.NextStored = k + 1;
      }
      if (got < rowBytes) Fail(TruncatedRows(std::uint64_t{rowBytes} * static_cast<std::uint64_t>(k) + got, layout));
      if (!direct) s.Converter->Convert(s.Stored.data(), row, y);
    }
  });
}

TBmpInfo LoadBmpStream(TBitmap& bitmap, const TBmpByteSource& read, std::optional<std::uint64_t> size,
                       const std::string& name, const TBmpReadOptions& options) {
  TBmpRowReader reader(read, size, TBmpByteReaderAt(), name, options);
  return reader.ReadAll(bitmap);
}

TBmpInfo LoadBmp(TBitmap& bitmap, const std::uint8_t* data, std::size_t size, const TBmpReadOptions& options) {
  std::size_t at = 0;
  const TBmpByteSource read = [&](std::uint8_t* dst, std::size_t count) {
    const std::size_t n = std::min(count, size - at);
    if (n) std::memcpy(dst, data + at, n);
    at += n;
    return n;
  };
  return LoadBmpStream(bitmap, read, size, std::string(), options);
}

TBmpInfo LoadBmpFile(TBitmap& bitmap, const std::string& path, const TBmpReadOptions& options) {
  namespace fs = std::filesystem;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw EBmpError("cannot open " + Quoted(path) + ": " + Reason(errno));
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) throw EBmpError("cannot read " + Quoted(path) + ": " + Reason(EISDIR));

  // Only a regular file's size is known before it is read; a pipe or a
  // device is read as far as its headers promise and no further.
  std::optional<std::uint64_t> size;
  if (fs::is_regular_file(status)) {
    if (std::fseek(file.get(), 0, SEEK_END) != 0 || std::ftell(file.get()) < 0)
      throw EBmpError("cannot read " + Quoted(path) + ": " + Reason(errno));
    size = static_cast<std::uint64_t>(std::ftell(file.get()));
    std::rewind(file.get());
  }
  const TBmpByteSource read = [&](std::uint8_t* dst, std::size_t count) {
    const std::size_t got = std::fread(dst, 1, count, file.get());
    if (got < count && std::ferror(file.get())) throw EBmpError("cannot read " + Quoted(path) + ": " + Reason(errno));
    return got;
  };
  return LoadBmpStream(bitmap, read, size, Quoted(path), options);
}

namespace {

// The information header a picture is written with: the V5 one for a
// 32-bit picture when asked, else the 40-byte one.
std::size_t HeaderSize(TPixelFormat format, TBmpHeader header) {
  return header == TBmpHeader::V5 && format != pf24bit ? kV5HeaderSize : kInfoHeaderSize;
}

}  // namespace

std::uint64_t BmpFileSize(std::int64_t width, std::int64_t height, TPixelFormat format, TBmpHeader header) {
  constexpr std::int64_t kHuge = std::int64_t{1} << 40;  // sizes beyond it give more than any file holds
  if (width > kHuge || height > kHuge) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t columns = width > 0 ? static_cast<std::uint64_t>(width) : 0;
  const std::uint64_t rows = height > 0 ? static_cast<std::uint64_t>(height) : 0;
  const std::uint64_t rowBytes = (columns * BytesPerPixel(format == pf24bit ? pf24bit : pf32bit) * 8 + 31) / 32 * 4;
  return kFileHeaderSize + HeaderSize(format, header) + rowBytes * rows;
}

namespace {

// The size of a picture's file, refused when no BMP file can hold it.
std::uint64_t CheckedFileSize(int width, int height, TPixelFormat format, TBmpHeader header) {
  const std::uint64_t size = BmpFileSize(width, height, format, header);
  if (size > kMaxBmpFileSize)
    throw EBmpError("a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
                    std::to_string(size) + " bytes, more than a BMP file can hold (" + std::to_string(kMaxBmpFileSize) +
                    ")");
  return size;
}

}  // namespace

void WriteBmpHeaders(int width, int height, TPixelFormat format, const TBmpWriteOptions& options,
                     const TBmpByteSink& write) {
  const std::uint64_t fileSize = CheckedFileSize(width, height, format, options.Header);
  const bool is24 = format == pf24bit;
  const std::size_t infoSize = HeaderSize(format, options.Header);
  const std::size_t headers = kFileHeaderSize + infoSize;

  std::uint8_t h[kFileHeaderSize + kV5HeaderSize] = {};
  h[0] = 'B';
  h[1] = 'M';
  PutU32(h + 2, static_cast<std::uint32_t>(fileSize));
  PutU32(h + 10, static_cast<std::uint32_t>(headers));
  std::uint8_t* info = h + kFileHeaderSize;
  PutU32(info, static_cast<std::uint32_t>(infoSize));
  PutU32(info + 4, static_cast<std::uint32_t>(width));
  PutU32(info + 8, static_cast<std::uint32_t>(height));
  PutU16(info + 12, 1);
  PutU16(info + 14, static_cast<std::uint16_t>(is24 ? 24 : 32));
  PutU32(info + 16, kBiRgb);
  PutU32(info + 20, static_cast<std::uint32_t>(fileSize - headers));
  if (infoSize == kV5HeaderSize) {
    // What GIMP and ImageMagick write for a picture with alpha: bit fields
    // naming the fourth byte alpha, in sRGB, so that readers keep it.
    PutU32(info + 16, kBiBitfields);
    PutU32(info + 40, 0x00FF0000u);
    PutU32(info + 44, 0x0000FF00u);
    PutU32(info + 48, 0x000000FFu);
    PutU32(info + 52, 0xFF000000u);
    PutU32(info + 56, 0x73524742u);  // 'sRGB'
    PutU32(info + 108, 4);           // LCS_GM_IMAGES
  }
  write(h, headers);
}

void WriteBmpRows(const TBitmap& rows, int first, int count, const TBmpByteSink& write) {
  if (first < 0 || count < 0 || std::int64_t{first} + count > rows.Height())
    throw std::logic_error("WriteBmpRows: rows outside the bitmap");
  // A pfDevice bitmap has the 4-byte layout of pf32bit. The bytes behind a
  // row's pixels belong to none and are written as 0.
  const bool is24 = rows.PixelFormat() == pf24bit;
  const auto rowBytes = static_cast<std::size_t>(RowLength(rows.Width(), is24 ? pf24bit : pf32bit));
  const std::size_t pixelBytes = static_cast<std::size_t>(rows.Width()) * (is24 ? 3 : 4);
  static constexpr std::uint8_t kPadding[3] = {};
  for (int y = first + count - 1; y >= first; --y) {
    write(rows.Scanline(y), pixelBytes);
    if (rowBytes > pixelBytes) write(kPadding, rowBytes - pixelBytes);
  }
}

void WriteBmp(const TBitmap& bitmap, const TBmpByteSink& write, const TBmpWriteOptions& options) {
  WriteBmpHeaders(bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), options, write);
  WriteBmpRows(bitmap, 0, bitmap.Height(), write);
}

std::vector<std::uint8_t> EncodeBmp(const TBitmap& bitmap, const TBmpWriteOptions& options) {
  std::vector<std::uint8_t> out;
  const std::uint64_t size = BmpFileSize(bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), options.Header);
  if (size <= kMaxBmpFileSize) out.reserve(static_cast<std::size_t>(size));
  WriteBmp(
      bitmap, [&out](const std::uint8_t* data, std::size_t count) { out.insert(out.end(), data, data + count); },
      options);
  return out;
}

void SaveBmpFile(const TBitmap& bitmap, const std::string& path) {
  namespace fs = std::filesystem;
  CheckedFileSize(bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), TBmpHeader::Info);
  std::random_device random;
  const fs::path target(path);
  fs::path temp = target;
  temp += ".partial-" + std::to_string(random()) + std::to_string(random());
  auto failed = [&](int error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return EBmpError("cannot write " + Quoted(path) + ": " + Reason(error));
  };
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(temp.c_str(), "wbx"), std::fclose);
    if (!out) throw failed(errno);
    int error = 0;
    WriteBmp(bitmap, [&](const std::uint8_t* data, std::size_t size) {
      if (error == 0 && std::fwrite(data, 1, size, out.get()) != size) error = errno ? errno : EIO;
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
