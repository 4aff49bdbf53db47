// libFuzzer target for the toolkit's routines and its file reader.
//
// The first byte chooses what an input drives; the next bytes give sizes,
// a filter, a key colour and offsets, and the rest fills the pictures
// (repeated as needed):
//   0  ResampleBitmap, fast loops against the plain ones, every filter,
//      sizes up to 1100 along an axis (strong reductions included), with and
//      without a mask; and the mapping tables of fuzzer-chosen sizes up to
//      the largest int, whole and in parts, against their invariants
//   1  BuildAlphaMask against its one-line recipe
//   2  BlendOverBackground against its one-line recipe, offsets anywhere
//   3  LoadBmpFile on the rest of the input written to a file, against
//      LoadBmp on the same bytes, with and without a conversion and a limit
// Anything else than agreement (a failed check, a sanitizer report, an
// exception other than the ones the routines promise) aborts, and libFuzzer
// keeps the input.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/BmpFile.h"
#include "toolkit/UBmpTools.h"

using namespace Graphics;
using namespace UBmpTools;

namespace {

[[noreturn]] void Broken(const char* What) {
  std::fprintf(stderr, "toolkit property broken: %s\n", What);
  std::abort();
}

void Require(bool Holds, const char* What) {
  if (!Holds) Broken(What);
}

// The input as a stream of numbers, then as pixel bytes.
class TInput {
 public:
  TInput(const std::uint8_t* Data, std::size_t Size) : data_(Data), size_(Size) {}
  std::uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Word() { return Byte() | Byte() << 8; }
  std::uint32_t Long() { return Word() | Word() << 16; }
  // Fills a bitmap's pixels with the bytes left, over and over.
  void Fill(TBitmap& B) {
    const std::size_t left = size_ - std::min(at_, size_);
    const int bytes = B.Width() * BytesPerPixel(B.PixelFormat());
    std::size_t k = 0;
    for (int y = 0; y < B.Height(); ++y)
      for (int i = 0; i < bytes; ++i, ++k)
        B.Scanline(y)[i] = left ? data_[at_ + k % left] ^ static_cast<std::uint8_t>(k / left) : 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// Sizes up to 1100 along an axis (a box reduction below 1/512 fits) and
// 2048 pixels in all.
void ChooseSize(TInput& In, int& Width, int& Height) {
  Width = 1 + static_cast<int>(In.Word() % 1100);
  Height = 1 + static_cast<int>(In.Word() % 1100);
  if (Width * Height > 2048) Height = std::max(1, 2048 / Width);
}

void CheckTable(int Dest, int Source, TResampleFilter Filter, bool Centered) {
  TMappingTable table;
  BuildMappingTable(Dest, Source, Filter, table, Centered);
  if (Dest < 1 || Source < 1) return Require(table.empty(), "a table for a size below 1");
  Require(table.size() == static_cast<std::size_t>(Dest), "a table of another size");
  const int smallest = table.front().front().SourceIndex, largest = table.back().back().SourceIndex;
  Require(smallest >= 0 && largest < Source, "an index outside the source");
  for (const TCluster& cluster : table) {
    Require(!cluster.empty(), "an empty cluster");
    std::int64_t sum = 0;
    int previous = smallest;
    for (const TContributor& e : cluster) {
      Require(e.SourceIndex >= previous && e.SourceIndex <= largest, "indices out of order or unbounded");
      previous = e.SourceIndex;
      sum += e.Weight;
    }
    Require(sum == 256, "weights that do not add up to 256");
  }
  const int part = 1 + Dest / 3;
  TMappingTable clusters;
  for (int first = 0; first < Dest; first += part) {
    BuildMappingClusters(Dest, Source, Filter, first, part, clusters, Centered);
    for (std::size_t k = 0; k < clusters.size(); ++k) {
      const TCluster& whole = table[static_cast<std::size_t>(first) + k];
      Require(clusters[k].size() == whole.size() && std::equal(whole.begin(), whole.end(), clusters[k].begin(),
                                                               [](const TContributor& A, const TContributor& B) {
                                                                 return A.SourceIndex == B.SourceIndex &&
                                                                        A.Weight == B.Weight;
                                                               }),
              "a part of a table differs from the whole");
    }
  }
}

void Resample(TInput& In) {
  int sw, sh, dw, dh;
  ChooseSize(In, sw, sh);
  ChooseSize(In, dw, dh);
  const auto filter = static_cast<TResampleFilter>(In.Byte() % ResampleFilterCount);
  const bool withMask = In.Byte() & 1;
  // Tables alone, at sizes no picture here could have: strong reductions
  // from sources of up to 2^31 - 1 pixels onto at most 16.
  const std::uint32_t tableChoice = In.Long();
  CheckTable(1 + static_cast<int>(tableChoice % 16), static_cast<int>(In.Long() & 0x7FFFFFFF), filter,
             tableChoice & 0x100);

  TBitmap source, fast, plain, fastMask, plainMask;
  source.SetPixelFormat(pf32bit);
  source.SetSize(sw, sh);
  In.Fill(source);
  TBitmap copy;
  copy.Assign(source);
  for (TBitmap* dest : {&fast, &plain}) {
    dest->SetPixelFormat(pf32bit);
    dest->SetSize(dw, dh);
  }
  ResampleBitmap(source, fast, withMask ? &fastMask : nullptr, filter);
  ResampleBitmapReference(copy, plain, withMask ? &plainMask : nullptr, filter);
  Require(SamePixels(fast, plain), "the fast resampler differs from the plain one");
  if (withMask) Require(SamePixels(fastMask, plainMask), "the fast resampler's mask differs");
  Require(SamePixels(source, copy), "the resampler changed its source");
}

void Mask(TInput& In) {
  int w, h;
  ChooseSize(In, w, h);
  const TColor key = In.Long();
  const bool from24 = In.Byte() & 1;
  TBitmap source, mask, original;
  source.SetPixelFormat(from24 ? pf24bit : pf32bit);
  source.SetSize(w, h);
  In.Fill(source);
  original.Assign(source);
  original.SetPixelFormat(pf32bit);
  BuildAlphaMask(source, mask, key);
  Require(source.PixelFormat() == pf32bit && mask.PixelFormat() == pf24bit, "formats after the mask");
  Require(mask.Width() == w && mask.Height() == h, "the mask's size");
  const std::uint8_t k[3] = {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                             static_cast<std::uint8_t>(key)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* was = original.Scanline(y) + 4 * x;
      const std::uint8_t* is = source.Scanline(y) + 4 * x;
      const std::uint8_t* m = mask.Scanline(y) + 3 * x;
      // Mask bytes are the alpha; alpha 0 takes the key, all else stays.
      for (int c = 0; c < 3; ++c) Require(m[c] == was[3] && is[c] == (was[3] ? was[c] : k[c]), "a masked pixel");
      Require(is[3] == was[3], "a changed alpha");
    }
}

void Blend(TInput& In) {
  int w, h, dw, dh;
  ChooseSize(In, w, h);
  ChooseSize(In, dw, dh);
  const int top = static_cast<std::int16_t>(In.Word()), left = static_cast<std::int16_t>(In.Word());
  const std::uint32_t flags = In.Byte();
  TBitmap source, background, mask, dest;
  source.SetPixelFormat(flags & 1 ? pf32bit : pf24bit);
  source.SetSize(w, h);
  background.SetPixelFormat(flags & 2 ? pf32bit : pf24bit);
  background.SetSize(dw + static_cast<int>(flags >> 4 & 3), dh + static_cast<int>(flags >> 6 & 3));
  mask.SetPixelFormat(pf24bit);
  mask.SetSize(w + static_cast<int>(flags >> 2 & 1), h);
  In.Fill(source);
  In.Fill(background);
  In.Fill(mask);
  // The key: a colour of the picture, so that some pixels hold it.
  const std::uint8_t* first = source.Scanline(0);
  const TColor key = flags & 8 ? In.Long() & 0xFFFFFF : first[0] << 16 | first[1] << 8 | first[2];
  const bool withMask = (flags & 0x80) == 0;
  TBitmap picture, under, alpha;
  picture.Assign(source);
  picture.SetPixelFormat(pf24bit);
  under.Assign(background);
  under.SetPixelFormat(pf24bit);
  alpha.Assign(mask);
  TFixedDesktop desktop(dw, dh);
  BlendOverBackground(dest, source, &background, withMask ? &mask : nullptr, top, left, key, desktop);
  Require(dest.PixelFormat() == pf24bit && dest.Width() == w && dest.Height() == h, "the blend's size or format");
  for (int y = 0; y < h; ++y) {
    const int by = std::clamp(top + y, 0, dh - 1);
    for (int x = 0; x < w; ++x) {
      const int bx = std::clamp(left + x, 0, dw - 1);
      const std::uint8_t* f = picture.Scanline(y) + 3 * x;
      const std::uint8_t* g = under.Scanline(by) + 3 * bx;
      const int a = withMask ? alpha.Scanline(y)[3 * x] : 255;
      const bool keyed = (f[0] << 16 | f[1] << 8 | f[2]) == static_cast<int>(key);
      for (int c = 0; c < 3; ++c)
        Require(dest.Scanline(y)[3 * x + c] == (keyed ? f[c] : (255 * g[c] + (f[c] - g[c]) * a + 127) / 255),
                "a blended byte");
    }
  }
}

// The file reader must agree with the buffer reader on every input.
void Files(const std::uint8_t* Data, std::size_t Size, std::uint32_t Flags) {
  // One file for each process, removed when it ends.
  static const struct TScratch {
    std::string Path = "/tmp/toolkit-fuzzer-" + std::to_string(getpid()) + ".bmp";
    ~TScratch() { std::remove(Path.c_str()); }
  } scratch;
  const std::string& path = scratch.Path;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr, "cannot write the input's file");
  Require(std::fwrite(Data, 1, Size, file) == Size && std::fclose(file) == 0, "cannot write the input's file");

  TBitmap fromBuffer, fromFile;
  std::string bufferError, fileError;
  TBmpInfo bufferInfo, fileInfo;
  try {
    bufferInfo = LoadBmp(fromBuffer, Data, Size);
  } catch (const EBmpError& e) {
    bufferError = e.what();
  }
  TBmpReadOptions options;
  if (Flags & 1) options.Format = Flags & 2 ? pf32bit : pf24bit;
  try {
    fileInfo = LoadBmpFile(fromFile, path, options);
  } catch (const EBmpError& e) {
    fileError = e.what();
  }
  if (!bufferError.empty()) {
    Require(fileError == "\"" + path + "\": " + bufferError, "the file reader refuses for another reason");
    Require(fromFile.Empty(), "a refused file changed the bitmap");
    return;
  }
  Require(fileError.empty(), "the file reader refuses what the buffer reader loads");
  Require(fileInfo.Width == bufferInfo.Width && fileInfo.Height == bufferInfo.Height &&
              fileInfo.Format == bufferInfo.Format && fileInfo.HasAlpha == bufferInfo.HasAlpha,
          "the readers describe the file differently");
  if (options.Format) fromBuffer.SetPixelFormat(*options.Format);
  Require(SamePixels(fromBuffer, fromFile), "the readers load different pixels");

  // One pixel less than the picture has is over the limit.
  options.MaxPixels = static_cast<std::uint64_t>(fileInfo.Width) * fileInfo.Height - 1;
  try {
    LoadBmpFile(fromFile, path, options);
    Broken("a picture over the pixel limit was loaded");
  } catch (const EBmpLimitError&) {
  }
  Require(SamePixels(fromBuffer, fromFile), "a picture over the limit changed the bitmap");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  TInput in(Data + 1, Size - 1);
  switch (Data[0] % 4) {
    case 0:
      Resample(in);
      break;
    case 1:
      Mask(in);
      break;
    case 2:
      Blend(in);
      break;
    default:
      Files(Data + 2, Size - 2, Data[1]);
      break;
  }
  return 0;
}
