// libFuzzer target for the BMP reader.
//
// Every input either loads or is refused with EBmpError. A refused input must
// leave the caller's bitmap exactly as it was. An accepted one must cost
// pixel memory in proportion to the input (at most 32 times its size, a
// 1-bit picture expanding to 24 bits; RLE data at most 1024 pixels a
// byte), its pixel array must not overlap the headers, masks or colour
// table, the rows of a plain 24- or 32-bit file must be the stored rows the
// header points at, and it must survive a round trip through the writer:
// encoding what was loaded and loading that again gives the same size,
// format and pixel bytes, and encoding it once more gives the same file. Anything else (another exception, a sanitizer
// report, a failed check) aborts and is kept by libFuzzer as a crash input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/BmpFile.h"
#include "toolkit/LittleEndian.h"

using namespace Graphics;

namespace {

[[noreturn]] void Broken(const char* What) {
  std::fprintf(stderr, "BMP reader property broken: %s\n", What);
  std::abort();
}

void Require(bool Holds, const char* What) {
  if (!Holds) Broken(What);
}

using LittleEndian::ReadU16;
using LittleEndian::ReadU32;

// What the headers of an accepted file say (a 12-byte header has no more).
struct THeaders {
  std::uint32_t InfoSize, Compression, Colours;
  std::uint16_t Bits;
};
THeaders HeadersOf(const std::uint8_t* Data) {
  if (ReadU32(Data + 14) == 12) return {12, 0, 0, ReadU16(Data + 24)};
  return {ReadU32(Data + 14), ReadU32(Data + 30), ReadU32(Data + 46), ReadU16(Data + 28)};
}
bool IsRle(const std::uint8_t* Data) {
  const THeaders h = HeadersOf(Data);
  return h.InfoSize != 12 && (h.Compression == 1 || h.Compression == 2);
}

// Each loaded row of a plain (BI_RGB, 24 or 32-bit) file must be the stored
// row the header points at: the pixel array starts at the offset in bytes
// 10..13, rows are as long as the bitmap's and run bottom-up when the
// height (bytes 22..25) is positive. Other files are expanded.
bool RowsComeFromTheFile(const TBitmap& B, const std::uint8_t* Data) {
  const THeaders h = HeadersOf(Data);
  if (h.InfoSize == 12 || h.Compression != 0 || (h.Bits != 24 && h.Bits != 32)) return true;
  const std::uint32_t offset = ReadU32(Data + 10);
  const bool bottomUp = static_cast<std::int32_t>(ReadU32(Data + 22)) > 0;
  const std::size_t rowBytes = static_cast<std::size_t>(B.RowBytes());
  const std::size_t pixelBytes = static_cast<std::size_t>(B.Width()) * BytesPerPixel(B.PixelFormat());
  for (int y = 0; y < B.Height(); ++y) {
    const std::size_t stored = static_cast<std::size_t>(bottomUp ? B.Height() - 1 - y : y);
    if (std::memcmp(B.Scanline(y), Data + offset + stored * rowBytes, pixelBytes) != 0) return false;
  }
  return true;
}

// The pixel array of an accepted file starts behind the headers, the masks
// that follow a 40-byte header and the colour table (biClrUsed entries of 4
// bytes, or 2^bits when that is 0 at 8 bits or fewer), none of which may
// overlap it.
bool PixelsFollowTheHeaders(const std::uint8_t* Data) {
  const THeaders h = HeadersOf(Data);
  if (h.InfoSize == 12) return ReadU32(Data + 10) >= 26;
  const std::uint32_t offset = ReadU32(Data + 10);
  const std::uint64_t masks = h.InfoSize != 40 ? 0 : h.Compression == 3 ? 12 : h.Compression == 6 ? 16 : 0;
  const std::uint64_t colours = h.Colours != 0 ? h.Colours : h.Bits <= 8 ? 1u << h.Bits : 0;
  return offset >= 14 + std::uint64_t{h.InfoSize} + masks + 4 * colours;
}

// A bitmap the reader must not touch when it refuses a file.
void MakeSentinel(TBitmap& B) {
  B.SetPixelFormat(pf24bit);
  B.SetSize(2, 1);
  std::memcpy(B.Scanline(0), "\x11\x22\x33\x44\x55\x66", 6);
}

bool IsSentinel(const TBitmap& B) {
  return B.PixelFormat() == pf24bit && B.Width() == 2 && B.Height() == 1 &&
         std::memcmp(B.Scanline(0), "\x11\x22\x33\x44\x55\x66", 6) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TBitmap loaded;
  MakeSentinel(loaded);
  int changes = 0;
  loaded.OnChange = [&changes] { ++changes; };
  try {
    LoadBmp(loaded, Data, Size);
  } catch (const EBmpError& e) {
    Require(std::strstr(e.what(), "invalid BMP file: ") == e.what(), "error message without its prefix");
    Require(IsSentinel(loaded) && changes == 0, "a refused file changed the bitmap");
    return 0;
  }
  Require(changes == 1, "an accepted file must notify exactly once");
  Require(loaded.Width() > 0 && loaded.Height() > 0, "accepted a file without pixels");
  Require(loaded.PixelFormat() == pf24bit || loaded.PixelFormat() == pf32bit, "unexpected format");
  const std::uint64_t pixels = static_cast<std::uint64_t>(loaded.Width()) * loaded.Height();
  if (IsRle(Data))
    Require(pixels <= 1024 * std::uint64_t{Size}, "RLE data made more than 1024 pixels a byte");
  else
    Require(static_cast<std::uint64_t>(loaded.RowBytes()) * loaded.Height() <= 32 * std::uint64_t{Size},
            "the pixels take more memory than the file can describe");
  Require(RowsComeFromTheFile(loaded, Data), "a loaded row differs from the stored row");
  Require(PixelsFollowTheHeaders(Data), "accepted a colour table or masks that overlap the pixels");

  const std::vector<std::uint8_t> file = EncodeBmp(loaded);
  TBitmap again;
  try {
    LoadBmp(again, file.data(), file.size());
  } catch (const EBmpError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Broken("the reader refuses what the writer wrote");
  }
  Require(SamePixels(loaded, again), "the round trip changed size, format or pixels");
  Require(EncodeBmp(again) == file, "encoding the round trip gave another file");
  return 0;
}
