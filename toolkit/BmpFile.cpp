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

[[noreturn]] void Fail(const std::string& What) { throw EFault(What); }

std::string Hex(std::uint32_t Value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", Value);
  return text;
}

std::string Quoted(const std::string& Path) { return "\"" + Path + "\""; }

// The system's words for an error number (strerror's).
std::string Reason(int Error) { return std::generic_category().message(Error); }

// One channel of a bit-field pixel, widened or narrowed to 8 bits by
// rounding to nearest: v * 255 / (2^bits - 1). (No tie can occur: the
// divisor is odd and the doubled product even.)
struct TChannel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  std::uint64_t Max = 0;  // 2^bits - 1; 0 for an absent channel

  static TChannel Of(std::uint32_t Mask, const char* Name) {
    TChannel c;
    c.Mask = Mask;
    if (Mask == 0) return c;
    while (!((Mask >> c.Shift) & 1)) ++c.Shift;
    const std::uint64_t run = Mask >> c.Shift;
    if ((run & (run + 1)) != 0)
      Fail(std::string("colour masks: the ") + Name + " mask " + Hex(Mask) + " is not one run of bits");
    c.Max = run;
    return c;
  }
  std::uint8_t Expand(std::uint32_t Pixel) const {
    if (Max == 0) return 0;
    const std::uint64_t v = (Pixel & Mask) >> Shift;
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
  TInput(const TBmpByteSource& Read, std::optional<std::uint64_t> Size) : read_(Read), size_(Size) {}

  // Up to Count bytes; fewer only where the data ends.
  std::size_t Read(std::uint8_t* Dst, std::size_t Count) {
    std::size_t got = 0;
    while (got < Count) {
      const std::size_t n = read_(Dst + got, Count - got);
      if (n == 0) break;
      got += n;
    }
    position_ += got;
    return got;
  }
  // Passes over bytes up to Offset; false when the data ends first.
  bool SkipTo(std::uint64_t Offset) {
    std::uint8_t scratch[4096];
    while (position_ < Offset) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(Offset - position_, sizeof scratch));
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
TLayout ReadHeaders(TInput& In, const TBmpReadOptions& Options) {
  std::uint8_t head[kFileHeaderSize + kV5HeaderSize + 16] = {};
  const std::size_t first = In.Read(head, kFileHeaderSize + 4);
  if (first < kFileHeaderSize + 4) Fail("file of " + std::to_string(first) + " bytes is too short for the headers");
  if (head[0] != 'B' || head[1] != 'M') Fail("no \"BM\" signature");
  const std::uint32_t pixelOffset = ReadU32(head + 10);
  std::uint8_t* info = head + kFileHeaderSize;
  const std::uint32_t infoSize = ReadU32(info);
  if (infoSize != kCoreHeaderSize && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 &&
      infoSize != kV5HeaderSize)
    Fail("unsupported information header of " + std::to_string(infoSize) + " bytes");
  if (In.Read(info + 4, infoSize - 4) < infoSize - 4)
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
        if (In.Read(behind, 4 * count) < 4 * count) Fail("colour masks run past the end");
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
  const std::optional<std::uint64_t>& fileSize = In.Size();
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
  if (pixels > Options.MaxPixels)
    throw EBmpLimitError("a picture of " + std::to_string(width) + " x " + std::to_string(rows) + " = " +
                         std::to_string(pixels) + " pixels is larger than the limit of " +
                         std::to_string(Options.MaxPixels) + " pixels");

  layout.Info.Width = static_cast<int>(width);
  layout.Info.Height = static_cast<int>(rows);
  layout.Info.BitsPerPixel = bits;
  layout.BottomUp = height > 0;
  layout.PixelOffset = pixelOffset;
  layout.RowBytes = rowBytes;
  return layout;
}

// The colour table as blue, green, red triples.
std::vector<std::uint8_t> ReadTable(TInput& In, const TLayout& Layout) {
  std::vector<std::uint8_t> table(std::size_t{3} * Layout.TableEntries);
  if (Layout.TableEntries == 0) return table;
  std::vector<std::uint8_t> stored(std::size_t{Layout.TableEntrySize} * Layout.TableEntries);
  if (In.Read(stored.data(), stored.size()) < stored.size()) Fail("colour table runs past the end");
  for (std::uint32_t i = 0; i < Layout.TableEntries; ++i)
    std::memcpy(&table[3 * i], &stored[std::size_t{Layout.TableEntrySize} * i], 3);
  return table;
}

[[noreturn]] void PastTheTable(std::uint32_t Index, int X, int Y, std::size_t Entries) {
  Fail("pixel (" + std::to_string(X) + ", " + std::to_string(Y) + ") takes colour " + std::to_string(Index) +
       " of a colour table of " + std::to_string(Entries) + " entries");
}

// Turns one stored row into the expansion's bytes (Layout.Info.Format).
// Y is the row's number from the top, for messages.
void ExpandRow(const TLayout& Layout, const std::vector<std::uint8_t>& Table, const std::uint8_t* Src,
               std::uint8_t* Dst, int Y) {
  const int width = Layout.Info.Width;
  const std::size_t entries = Table.size() / 3;
  switch (Layout.BitCount) {
    case 1:
    case 4:
    case 8: {
      const int bits = Layout.BitCount;
      const int perByte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (int x = 0; x < width; ++x) {
        const unsigned shift = static_cast<unsigned>(8 - bits * (x % perByte + 1));
        const std::uint32_t index = (Src[x / perByte] >> shift) & mask;
        if (index >= entries) PastTheTable(index, x, Y, entries);
        std::memcpy(Dst + 3 * x, &Table[3 * index], 3);
      }
      break;
    }
    default: {
      const bool wide = Layout.BitCount == 32;
      const int out = BytesPerPixel(Layout.Info.Format);
      for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = wide ? ReadU32(Src + 4 * x) : ReadU16(Src + 2 * x);
        std::uint8_t* p = Dst + static_cast<std::size_t>(out) * x;
        p[0] = Layout.Blue.Expand(pixel);
        p[1] = Layout.Green.Expand(pixel);
        p[2] = Layout.Red.Expand(pixel);
        if (out == 4) p[3] = Layout.Alpha.Expand(pixel);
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
  TRowSink(TBitmap& Target, const TLayout& Layout, TPixelFormat Format, bool Whole)
      : target_(Target), layout_(Layout), whole_(Whole) {
    target_.SetPixelFormat(Format);
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(RowLength(Layout.Info.Width, Format));
    const int start =
        Whole ? Layout.Info.Height
              : static_cast<int>(std::clamp<std::uint64_t>((std::uint64_t{1} << 20) / rowBytes, 1, Layout.Info.Height));
    target_.SetSize(Layout.Info.Width, start);
  }
  // The place of the K-th stored row.
  std::uint8_t* Row(int K) {
    const int rows = layout_.Info.Height;
    if (whole_) return target_.Scanline(layout_.BottomUp ? rows - 1 - K : K);
    if (K >= target_.Height())
      target_.SetSize(target_.Width(), static_cast<int>(std::min<std::int64_t>(2 * std::int64_t{K}, rows)));
    return target_.Scanline(K);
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

std::string TruncatedRows(std::uint64_t Delivered, const TLayout& Layout) {
  const std::uint64_t pixelBytes = Layout.RowBytes * static_cast<std::uint64_t>(Layout.Info.Height);
  return "truncated pixel array: the file ends after " + std::to_string(Delivered) + " of the " +
         std::to_string(pixelBytes) + " bytes that " + std::to_string(Layout.Info.Height) + " rows of " +
         std::to_string(Layout.RowBytes) + " bytes need";
}

// Turns stored rows into rows of the wanted format: copied, expanded, or
// expanded and converted.
class TRowConverter {
 public:
  TRowConverter(const TLayout& Layout, const std::vector<std::uint8_t>& Table, TPixelFormat Wanted)
      : layout_(Layout),
        table_(Table),
        wanted_(Wanted),
        staged_(Layout.Copy || Wanted == Layout.Info.Format
                    ? 0
                    : static_cast<std::size_t>(RowLength(Layout.Info.Width, Layout.Info.Format))) {}

  // Stored rows are already the wanted bytes: they can be read in place.
  bool Direct() const { return layout_.Copy && wanted_ == layout_.Info.Format; }

  // Y is the row's number from the top, for messages.
  void Convert(const std::uint8_t* Stored, std::uint8_t* Row, int Y) {
    const TPixelFormat expanded = layout_.Info.Format;
    if (layout_.Copy) {
      ConvertPixels(Row, wanted_, Stored, expanded, layout_.Info.Width);
    } else if (wanted_ == expanded) {
      ExpandRow(layout_, table_, Stored, Row, Y);
    } else {
      ExpandRow(layout_, table_, Stored, staged_.data(), Y);
      ConvertPixels(Row, wanted_, staged_.data(), expanded, layout_.Info.Width);
    }
  }

 private:
  const TLayout& layout_;
  const std::vector<std::uint8_t>& table_;
  TPixelFormat wanted_;
  std::vector<std::uint8_t> staged_;
};

// Rows stored one after another (every depth but RLE).
void ReadAllRows(TInput& In, const TLayout& Layout, const std::vector<std::uint8_t>& Table, TBitmap& Loaded,
                 TPixelFormat Wanted) {
  TRowSink sink(Loaded, Layout, Wanted, In.Size().has_value());
  TRowConverter converter(Layout, Table, Wanted);
  const std::size_t rowBytes = static_cast<std::size_t>(Layout.RowBytes);
  const bool direct = converter.Direct();
  std::vector<std::uint8_t> stored(direct ? 0 : rowBytes);
  const int rows = Layout.Info.Height;
  std::uint64_t delivered = 0;
  for (int k = 0; k < rows; ++k) {
    std::uint8_t* row = sink.Row(k);
    std::uint8_t* into = direct ? row : stored.data();
    const std::size_t got = In.Read(into, rowBytes);
    delivered += got;
    if (got < rowBytes) Fail(TruncatedRows(delivered, Layout));
    if (!direct) converter.Convert(stored.data(), row, Layout.BottomUp ? rows - 1 - k : k);
  }
  sink.Finish();
}

// RLE8 and RLE4: the whole stream first (it is short, and a pipe's is
// gathered as it arrives), then the picture, pixels that the stream skips
// (deltas, ends of lines and of the picture) taking colour 0. Runs past the
// right edge or the top are dropped.
void ReadRle(TInput& In, const TLayout& Layout, const std::vector<std::uint8_t>& Table, TBitmap& Loaded,
             TPixelFormat Wanted) {
  std::vector<std::uint8_t> data;
  if (Layout.RleBytes != 0 || In.Size()) {
    const std::uint64_t want = Layout.RleBytes != 0 ? Layout.RleBytes : *In.Size() - In.Position();
    for (std::uint64_t size = std::min<std::uint64_t>(want, 1 << 16);; size = std::min<std::uint64_t>(want, 2 * size)) {
      const std::size_t had = data.size();
      data.resize(static_cast<std::size_t>(size));
      const std::size_t got = In.Read(data.data() + had, data.size() - had);
      if (had + got < data.size()) {
        data.resize(had + got);
        break;
      }
      if (size == want) break;
    }
  } else {
    std::uint8_t block[1 << 16];
    for (std::size_t got; (got = In.Read(block, sizeof block)) > 0;) data.insert(data.end(), block, block + got);
  }
  const int width = Layout.Info.Width, rows = Layout.Info.Height;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
  if (pixels / kRlePixelsPerByte > data.size())
    Fail("RLE data of " + std::to_string(data.size()) + " bytes for " + std::to_string(width) + " x " +
         std::to_string(rows) + " pixels (at most " + std::to_string(kRlePixelsPerByte) + " pixels a byte)");

  TBitmap& picture = Loaded;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(width, rows);
  const std::size_t entries = Table.size() / 3;
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = picture.Scanline(y);
    for (int x = 0; x < width; ++x) std::memcpy(row + 3 * x, Table.data(), 3);
  }
  const bool four = Layout.Compression == kBiRle4;
  std::size_t at = 0;
  std::int64_t x = 0, y = 0;  // y counts stored rows, from the bottom
  auto need = [&](std::size_t Count) {
    if (data.size() - at < Count) Fail("RLE data ends without an end-of-picture mark");
  };
  auto put = [&](std::uint32_t Index) {
    if (x < width && y < rows) {
      const int shownY = static_cast<int>(rows - 1 - y);
      if (Index >= entries) PastTheTable(Index, static_cast<int>(x), shownY, entries);
      std::memcpy(picture.Scanline(shownY) + 3 * x, &Table[3 * Index], 3);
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
  if (Wanted != pf24bit) picture.SetPixelFormat(Wanted);
}

}  // namespace

struct TBmpRowReader::TState {
  TState(const TBmpByteSource& Read, std::optional<std::uint64_t> Size, const TBmpByteReaderAt& ReadAt,
         const std::string& Name)
      : read(Read), readAt(ReadAt), in(read, Size), prefix(Name.empty() ? std::string() : Name + ": ") {}

  TBmpByteSource read;
  TBmpByteReaderAt readAt;
  TInput in;
  std::string prefix;
  TLayout layout;
  std::vector<std::uint8_t> table;
  TPixelFormat wanted = pf24bit;
  std::optional<TRowConverter> converter;
  std::vector<std::uint8_t> stored;
  int nextStored = 0;  // the stored row the input has come to (reading in order)
};

// Runs Step with the faults of the file named as LoadBmpStream names them.
template <typename Step>
auto Named(const std::string& Prefix, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const EBmpLimitError& e) {
    throw EBmpLimitError(Prefix + e.what());
  } catch (const EFault& e) {
    throw EBmpError(Prefix + "invalid BMP file: " + e.what());
  }
}

TBmpRowReader::TBmpRowReader(const TBmpByteSource& Read, std::optional<std::uint64_t> Size,
                             const TBmpByteReaderAt& ReadAt, const std::string& Name, const TBmpReadOptions& Options)
    : state_(std::make_unique<TState>(Read, Size, ReadAt, Name)) {
  TState& s = *state_;
  Named(s.prefix, [&] {
    s.layout = ReadHeaders(s.in, Options);
    s.table = ReadTable(s.in, s.layout);
    if (!s.in.SkipTo(s.layout.PixelOffset))
      Fail("pixel array offset " + std::to_string(s.layout.PixelOffset) + " lies outside the file's data");
  });
  s.wanted = Options.Format.value_or(s.layout.Info.Format);
  s.converter.emplace(s.layout, s.table, s.wanted);
  if (!s.converter->Direct()) s.stored.resize(static_cast<std::size_t>(s.layout.RowBytes));
}

TBmpRowReader::~TBmpRowReader() = default;

const TBmpInfo& TBmpRowReader::Info() const { return state_->layout.Info; }
TPixelFormat TBmpRowReader::Format() const { return state_->wanted; }
bool TBmpRowReader::BottomUp() const { return state_->layout.BottomUp; }

bool TBmpRowReader::ByRows() const {
  return state_->layout.Compression != kBiRle8 && state_->layout.Compression != kBiRle4;
}

bool TBmpRowReader::InAnyOrder() const { return static_cast<bool>(state_->readAt) && state_->in.Size(); }

TBmpInfo TBmpRowReader::ReadAll(TBitmap& Bitmap) {
  TState& s = *state_;
  if (s.nextStored > 0) throw std::logic_error("TBmpRowReader::ReadAll after ReadRows");
  Named(s.prefix, [&] {
    TBitmap loaded;
    if (!ByRows())
      ReadRle(s.in, s.layout, s.table, loaded, s.wanted);
    else
      ReadAllRows(s.in, s.layout, s.table, loaded, s.wanted);
    Bitmap.TakeFrom(loaded);
  });
  s.nextStored = s.layout.Info.Height;
  return s.layout.Info;
}

void TBmpRowReader::ReadRows(int Y, int Count, TBitmap& Rows, int At) {
  TState& s = *state_;
  const TLayout& layout = s.layout;
  const int height = layout.Info.Height;
  if (!ByRows() || Y < 0 || Count < 0 || std::int64_t{Y} + Count > height || Rows.PixelFormat() != s.wanted ||
      Rows.Width() != layout.Info.Width || At < 0 || std::int64_t{At} + Count > Rows.Height())
    throw std::logic_error("TBmpRowReader::ReadRows: rows outside the picture or the bitmap");
  // Stored rows First .. First + Count - 1, in the file's order.
  const int first = layout.BottomUp ? height - Y - Count : Y;
  const bool anyOrder = InAnyOrder();
  if (!anyOrder && first < s.nextStored) throw std::logic_error("TBmpRowReader::ReadRows: rows asked out of order");
  const std::size_t rowBytes = static_cast<std::size_t>(layout.RowBytes);
  const bool direct = s.converter->Direct();
  Named(s.prefix, [&] {
    if (!anyOrder)
      while (s.nextStored < first) {  // rows that no band needs
        s.stored.resize(rowBytes);
        const std::size_t got = s.in.Read(s.stored.data(), rowBytes);
        if (got < rowBytes) Fail(TruncatedRows(std::uint64_t{rowBytes} * s.nextStored + got, layout));
        ++s.nextStored;
      }
    for (int k = first; k < first + Count; ++k) {
      const int y = layout.BottomUp ? height - 1 - k : k;
      std::uint8_t* row = Rows.Scanline(At + y - Y);
      std::uint8_t* into = direct ? row : s.stored.data();
      std::size_t got;
      if (anyOrder) {
        const std::uint64_t offset = layout.PixelOffset + std::uint64_t{rowBytes} * static_cast<std::uint64_t>(k);
        got = 0;
        while (got < rowBytes) {
          const std::size_t n = s.readAt(into + got, rowBytes - got, offset + got);
          if (n == 0) break;
          got += n;
        }
      } else {
        got = s.in.Read(into, rowBytes);
        s.nextStored = k + 1;
      }
      if (got < rowBytes) Fail(TruncatedRows(std::uint64_t{rowBytes} * static_cast<std::uint64_t>(k) + got, layout));
      if (!direct) s.converter->Convert(s.stored.data(), row, y);
    }
  });
}

TBmpInfo LoadBmpStream(TBitmap& Bitmap, const TBmpByteSource& Read, std::optional<std::uint64_t> Size,
                       const std::string& Name, const TBmpReadOptions& Options) {
  TBmpRowReader reader(Read, Size, TBmpByteReaderAt(), Name, Options);
  return reader.ReadAll(Bitmap);
}

TBmpInfo LoadBmp(TBitmap& Bitmap, const std::uint8_t* Data, std::size_t Size, const TBmpReadOptions& Options) {
  std::size_t at = 0;
  const TBmpByteSource read = [&](std::uint8_t* Dst, std::size_t Count) {
    const std::size_t n = std::min(Count, Size - at);
    if (n) std::memcpy(Dst, Data + at, n);
    at += n;
    return n;
  };
  return LoadBmpStream(Bitmap, read, Size, std::string(), Options);
}

TBmpInfo LoadBmpFile(TBitmap& Bitmap, const std::string& Path, const TBmpReadOptions& Options) {
  namespace fs = std::filesystem;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(Path.c_str(), "rb"), std::fclose);
  if (!file) throw EBmpError("cannot open " + Quoted(Path) + ": " + Reason(errno));
  std::error_code error;
  const fs::file_status status = fs::status(Path, error);
  if (fs::is_directory(status)) throw EBmpError("cannot read " + Quoted(Path) + ": " + Reason(EISDIR));

  // Only a regular file's size is known before it is read; a pipe or a
  // device is read as far as its headers promise and no further.
  std::optional<std::uint64_t> size;
  if (fs::is_regular_file(status)) {
    if (std::fseek(file.get(), 0, SEEK_END) != 0 || std::ftell(file.get()) < 0)
      throw EBmpError("cannot read " + Quoted(Path) + ": " + Reason(errno));
    size = static_cast<std::uint64_t>(std::ftell(file.get()));
    std::rewind(file.get());
  }
  const TBmpByteSource read = [&](std::uint8_t* Dst, std::size_t Count) {
    const std::size_t got = std::fread(Dst, 1, Count, file.get());
    if (got < Count && std::ferror(file.get())) throw EBmpError("cannot read " + Quoted(Path) + ": " + Reason(errno));
    return got;
  };
  return LoadBmpStream(Bitmap, read, size, Quoted(Path), Options);
}

namespace {

// The information header a picture is written with: the V5 one for a
// 32-bit picture when asked, else the 40-byte one.
std::size_t HeaderSize(TPixelFormat Format, TBmpHeader Header) {
  return Header == TBmpHeader::V5 && Format != pf24bit ? kV5HeaderSize : kInfoHeaderSize;
}

}  // namespace

std::uint64_t BmpFileSize(std::int64_t Width, std::int64_t Height, TPixelFormat Format, TBmpHeader Header) {
  constexpr std::int64_t kHuge = std::int64_t{1} << 40;  // sizes beyond it give more than any file holds
  if (Width > kHuge || Height > kHuge) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t width = Width > 0 ? static_cast<std::uint64_t>(Width) : 0;
  const std::uint64_t height = Height > 0 ? static_cast<std::uint64_t>(Height) : 0;
  const std::uint64_t rowBytes = (width * BytesPerPixel(Format == pf24bit ? pf24bit : pf32bit) * 8 + 31) / 32 * 4;
  return kFileHeaderSize + HeaderSize(Format, Header) + rowBytes * height;
}

namespace {

// The size of a picture's file, refused when no BMP file can hold it.
std::uint64_t CheckedFileSize(int Width, int Height, TPixelFormat Format, TBmpHeader Header) {
  const std::uint64_t size = BmpFileSize(Width, Height, Format, Header);
  if (size > kMaxBmpFileSize)
    throw EBmpError("a picture of " + std::to_string(Width) + " x " + std::to_string(Height) + " pixels needs " +
                    std::to_string(size) + " bytes, more than a BMP file can hold (" + std::to_string(kMaxBmpFileSize) +
                    ")");
  return size;
}

}  // namespace

void WriteBmpHeaders(int Width, int Height, TPixelFormat Format, const TBmpWriteOptions& Options,
                     const TBmpByteSink& Write) {
  const std::uint64_t fileSize = CheckedFileSize(Width, Height, Format, Options.Header);
  const bool is24 = Format == pf24bit;
  const std::size_t infoSize = HeaderSize(Format, Options.Header);
  const std::size_t headers = kFileHeaderSize + infoSize;

  std::uint8_t h[kFileHeaderSize + kV5HeaderSize] = {};
  h[0] = 'B';
  h[1] = 'M';
  PutU32(h + 2, static_cast<std::uint32_t>(fileSize));
  PutU32(h + 10, static_cast<std::uint32_t>(headers));
  std::uint8_t* info = h + kFileHeaderSize;
  PutU32(info, static_cast<std::uint32_t>(infoSize));
  PutU32(info + 4, static_cast<std::uint32_t>(Width));
  PutU32(info + 8, static_cast<std::uint32_t>(Height));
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
  Write(h, headers);
}

void WriteBmpRows(const TBitmap& Rows, int First, int Count, const TBmpByteSink& Write) {
  if (First < 0 || Count < 0 || std::int64_t{First} + Count > Rows.Height())
    throw std::logic_error("WriteBmpRows: rows outside the bitmap");
  // A pfDevice bitmap has the 4-byte layout of pf32bit. The bytes behind a
  // row's pixels belong to none and are written as 0.
  const bool is24 = Rows.PixelFormat() == pf24bit;
  const auto rowBytes = static_cast<std::size_t>(RowLength(Rows.Width(), is24 ? pf24bit : pf32bit));
  const std::size_t pixelBytes = static_cast<std::size_t>(Rows.Width()) * (is24 ? 3 : 4);
  static constexpr std::uint8_t kPadding[3] = {};
  for (int y = First + Count - 1; y >= First; --y) {
    Write(Rows.Scanline(y), pixelBytes);
    if (rowBytes > pixelBytes) Write(kPadding, rowBytes - pixelBytes);
  }
}

void WriteBmp(const TBitmap& Bitmap, const TBmpByteSink& Write, const TBmpWriteOptions& Options) {
  WriteBmpHeaders(Bitmap.Width(), Bitmap.Height(), Bitmap.PixelFormat(), Options, Write);
  WriteBmpRows(Bitmap, 0, Bitmap.Height(), Write);
}

std::vector<std::uint8_t> EncodeBmp(const TBitmap& Bitmap, const TBmpWriteOptions& Options) {
  std::vector<std::uint8_t> out;
  const std::uint64_t size = BmpFileSize(Bitmap.Width(), Bitmap.Height(), Bitmap.PixelFormat(), Options.Header);
  if (size <= kMaxBmpFileSize) out.reserve(static_cast<std::size_t>(size));
  WriteBmp(
      Bitmap, [&out](const std::uint8_t* Data, std::size_t Size) { out.insert(out.end(), Data, Data + Size); },
      Options);
  return out;
}

void SaveBmpFile(const TBitmap& Bitmap, const std::string& Path) {
  namespace fs = std::filesystem;
  CheckedFileSize(Bitmap.Width(), Bitmap.Height(), Bitmap.PixelFormat(), TBmpHeader::Info);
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
