// BmpFile.h - reading and writing BMP files.
//
// Reading accepts the common variants, each as its 24- or 32-bit expansion:
//   - a 12-byte (OS/2) header, a BITMAPINFOHEADER or a larger (V2 to V5)
//     one; bottom-up (positive height) or top-down (negative height) rows;
//   - 1, 4 and 8 bits per pixel through a colour table (3-byte entries
//     under a 12-byte header), uncompressed or RLE8/RLE4 with deltas and
//     ends of lines, as pf24bit. A table may be shorter than the depth
//     allows (a pixel that takes a colour past it is refused) or longer
//     (the entries past 2^bits are never used). Pixels that RLE data skips
//     take colour 0; runs past the right edge or the top are dropped;
//   - 16 bits as 5-5-5 (BI_RGB) or through bit-field masks, and 32 bits
//     through masks: each channel's run of bits, of any width, becomes 8
//     bits by rounding v * 255 / (2^bits - 1) to nearest. With an alpha
//     mask (V3 to V5 headers, or BI_ALPHABITFIELDS) the expansion is
//     pf32bit with that alpha, without one pf24bit;
//   - 24 bits as pf24bit, 32 bits BI_RGB (or with the masks BI_RGB
//     implies) as pf32bit whose fourth bytes are exactly the stored ones.
// Anything else (another depth or compression, masks that are not one run
// of bits or overlap, a colour table that overlaps the pixels, truncated
// pixels or RLE data, sizes that overflow) throws EBmpError whose message
// names what is wrong.
//
// The headers are checked before anything else is read or allocated: the
// reader never reads outside the given buffer, and a file is read only as
// far as its headers promise. Where the size of the data is known (a buffer,
// a regular file) the bitmap is allocated only once it is known to hold
// every pixel row; where it is not (a pipe) the bitmap grows as rows arrive,
// so that a header promising more than is sent costs what was sent. RLE
// data is read whole first and may describe at most 1024 pixels a byte.
//
// Writing produces a bottom-up file: 24-bit BI_RGB with a 40-byte header
// for a pf24bit bitmap, 32-bit (fourth byte kept) otherwise, with a 40-byte
// BI_RGB header or, when asked, a BITMAPV5HEADER whose bit fields name the
// fourth byte alpha (what other programs need to see the alpha). A BMP file
// records its size in 32 bits, so no file can be larger than
// kMaxBmpFileSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Graphics.h"

namespace Graphics {

class EBmpError : public EGraphicsError {
 public:
  using EGraphicsError::EGraphicsError;
};

// A valid file whose picture has more pixels than TBmpReadOptions allows.
class EBmpLimitError : public EBmpError {
 public:
  using EBmpError::EBmpError;
};

// What a file's headers say of its picture.
struct TBmpInfo {
  int Width = 0;
  int Height = 0;
  TPixelFormat Format = pf24bit;  // of the expansion
  int BitsPerPixel = 0;           // as stored
  // False for a 24-bit file and for a 32-bit one whose masks leave the
  // fourth byte unused (BI_BITFIELDS without an alpha mask, or with an alpha
  // mask of 0); the fourth bytes are loaded all the same.
  bool HasAlpha = false;
};

struct TBmpReadOptions {
  // A picture of more pixels is refused from its headers.
  std::uint64_t MaxPixels = std::numeric_limits<std::uint64_t>::max();
  // When given, the bitmap comes in this format (pf24bit or pf32bit),
  // converted row by row as SetPixelFormat would convert it, without a
  // second image in memory.
  std::optional<TPixelFormat> Format;
};

// Replaces bitmap's size, format and pixels with the file's, notifying once.
// On error the bitmap is left as it was.
TBmpInfo LoadBmp(TBitmap& bitmap, const std::uint8_t* data, std::size_t size, const TBmpReadOptions& options = {});
// Errors name the file: a file that cannot be opened or read gives the
// system's reason, an invalid one the fault.
TBmpInfo LoadBmpFile(TBitmap& bitmap, const std::string& path, const TBmpReadOptions& options = {});

// Hands over up to size bytes of the data, in order; fewer only where the
// data ends. May throw to fail the load.
using TBmpByteSource = std::function<std::size_t(std::uint8_t* dst, std::size_t size)>;
// Reads a file from read. size is the data's whole length when known (a
// regular file), else empty (a pipe). name, when given, goes in front of
// the messages of invalid files.
TBmpInfo LoadBmpStream(TBitmap& bitmap, const TBmpByteSource& read, std::optional<std::uint64_t> size,
                       const std::string& name, const TBmpReadOptions& options = {});

// Hands over up to size bytes of the data from offset on; fewer only where
// the data ends. May throw to fail the load.
using TBmpByteReaderAt = std::function<std::size_t(std::uint8_t* dst, std::size_t size, std::uint64_t offset)>;

// Reads a file's rows a few at a time, for pictures too large to hold
// whole. The constructor reads and checks the headers and the colour table
// from read, as LoadBmpStream does (the same errors, the same limit); then
// either ReadAll loads the picture as LoadBmpStream would, or ReadRows hands
// rows over in the wanted format. Rows come from read in the file's order
// (bottom-up files store the bottom row first), each band after the one
// before it in the file; with readAt and a known size, in any order,
// unless a row can still fail (a colour past a short table), which is then
// found in the file's order as a load finds it. Finish reads what is left
// of the file, as a load does. Errors name the file as LoadBmpStream names
// them.
class TBmpRowReader {
 public:
  TBmpRowReader(const TBmpByteSource& read, std::optional<std::uint64_t> size, const TBmpByteReaderAt& readAt,
                const std::string& name, const TBmpReadOptions& options = {});
  ~TBmpRowReader();
  TBmpRowReader(const TBmpRowReader&) = delete;
  TBmpRowReader& operator=(const TBmpRowReader&) = delete;

  const TBmpInfo& Info() const;
  // Of the rows handed over: the options' format, else the expansion's.
  TPixelFormat Format() const;
  bool BottomUp() const;
  // False for RLE files, which only ReadAll reads.
  bool ByRows() const;
  bool InAnyOrder() const;

  // The whole picture into bitmap, as LoadBmpStream; not after ReadRows.
  TBmpInfo ReadAll(TBitmap& bitmap);
  // Picture rows top .. top + count - 1 (row 0 the top) into rows' rows
  // at .. at + count - 1; rows must have the picture's width and Format().
  void ReadRows(int top, int count, TBitmap& rows, int at);
  // Reads (and checks) the rows that ReadRows was not asked for, where
  // they are read in the file's order.
  void Finish();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

constexpr std::uint64_t kMaxBmpFileSize = 0xFFFFFFFFu;

// Info: the 40-byte BITMAPINFOHEADER, BI_RGB. V5: a BITMAPV5HEADER with an
// alpha mask for 32-bit pictures (24-bit ones keep the 40-byte header).
enum class TBmpHeader { Info, V5 };
struct TBmpWriteOptions {
  TBmpHeader Header = TBmpHeader::Info;
};

// Size of the file EncodeBmp writes for a picture of this size and format
// (pf24bit, or 4 bytes a pixel for the others); negative sizes count as 0.
std::uint64_t BmpFileSize(std::int64_t width, std::int64_t height, TPixelFormat format,
                          TBmpHeader header = TBmpHeader::Info);

// Hands the file's bytes to write in order (headers, then each stored row
// with its padding), without a copy of the picture. Throws EBmpError before
// writing anything when the file would be larger than kMaxBmpFileSize.
using TBmpByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;
void WriteBmp(const TBitmap& bitmap, const TBmpByteSink& write, const TBmpWriteOptions& options = {});
// WriteBmp in pieces, for writers that hold a band of rows at a time: the
// headers for a picture of width x height in format (throws as WriteBmp
// does), then the rows, the bottom band first; WriteBmpRows hands over
// rows first + count - 1 down to first of rows, with their padding.
void WriteBmpHeaders(int width, int height, TPixelFormat format, const TBmpWriteOptions& options,
                     const TBmpByteSink& write);
void WriteBmpRows(const TBitmap& rows, int first, int count, const TBmpByteSink& write);

std::vector<std::uint8_t> EncodeBmp(const TBitmap& bitmap, const TBmpWriteOptions& options = {});

// Writes (40-byte header) through a temporary file in the same folder that is renamed over
// path at the end, so a failed write never leaves a partial file behind
// and never changes a file that was there. Errors name path and the reason.
void SaveBmpFile(const TBitmap& bitmap, const std::string& path);

}  // namespace Graphics
