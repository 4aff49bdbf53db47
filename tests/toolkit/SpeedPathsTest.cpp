// The vectorised pixel loops (conversion, resizing, alpha mask, blend)
// against per-pixel recipes written out here, on noise laid out in runs so
// that every block is seen whole, mixed and cut short: widths around the
// block sizes, rows that overlap when converted in place, key pixels and
// pixels one byte off the key, alpha runs of 0, 255 and between. The
// resampler's fast loops go against its reference loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "KeyColor.h"
#include "ResampleOrder.h"
#include "TestBitmaps.h"
#include "toolkit/PixelLoops.h"
#include "toolkit/UBmpTools.h"

using namespace UBmpTools;
using Graphics::BytesPerPixel;
using Graphics::pf24bit;
using Graphics::pf32bit;
using Graphics::pfDevice;
using Graphics::TPixelFormat;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Widths below, at and past the block sizes (4, 5, 8, 10 and 30 pixels and
// the pixels a block reads behind them), and long rows; 60 and 120 end a
// 24-bit row exactly on a block and on the bitmap's last byte, so a block
// that reads one byte too far leaves the buffer (AddressSanitizer's build
// reports it).
std::vector<int> Widths() {
  std::vector<int> widths;
  for (int w = 1; w <= 36; ++w) widths.push_back(w);
  for (int w : {60, 63, 64, 65, 97, 120, 261, 1001}) widths.push_back(w);
  return widths;
}

// Mostly short runs, a quarter long enough to cover a whole block of the
// blend (30 pixels) or several.
std::size_t RunLength(std::mt19937& Random) { return 1 + Random() % (Random() % 4 == 0 ? 100 : 24); }

// Bytes of a run-structured row: runs of one repeated value, of fresh noise
// per byte, and of values taken from a small set.
std::uint8_t RunValue(std::mt19937& Random, int Kind, std::uint8_t Fixed, std::initializer_list<int> Set) {
  switch (Kind) {
    case 0:
      return Fixed;
    case 1:
      return static_cast<std::uint8_t>(Random());
    default:
      return static_cast<std::uint8_t>(*(Set.begin() + Random() % Set.size()));
  }
}

// Alpha values in runs of 0, of 255, of one partial value and of noise.
std::vector<std::uint8_t> AlphaRuns(std::mt19937& Random, std::size_t Count) {
  std::vector<std::uint8_t> alpha;
  while (alpha.size() < Count) {
    const int kind = static_cast<int>(Random() % 5);
    const std::size_t length = RunLength(Random);
    const std::uint8_t fixed = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(Random());
    for (std::size_t i = 0; i < length && alpha.size() < Count; ++i)
      alpha.push_back(RunValue(Random, kind < 3 ? 0 : kind == 3 ? 1 : 2, fixed, {0, 1, 254, 255}));
  }
  return alpha;
}

// The bytes of pixel X in a bitmap's row.
std::uint8_t* PixelAt(TBitmap& B, int X, int Y) { return B.Scanline(Y) + BytesPerPixel(B.PixelFormat()) * X; }

}  // namespace

TEST(SpeedPaths, ConversionsCarryEveryPixelAndNotifyOnce) {
  std::mt19937 random(21);
  const TPixelFormat formats[] = {pf24bit, pf32bit, pfDevice};
  for (TPixelFormat from : formats)
    for (TPixelFormat to : formats) {
      if (from == to) continue;
      for (int width : Widths())
        for (int height : {1, 2, 5}) {
          TBitmap b;
          if (from == pfDevice) {
            b.SetSize(width, height);  // a size before any format gives the device format
            ASSERT_EQ(b.PixelFormat(), pfDevice);
            for (int y = 0; y < height; ++y)
              for (int i = 0; i < 4 * width; ++i) b.Scanline(y)[i] = static_cast<std::uint8_t>(random());
          } else {
            FillRandom(b, from, width, height, random);
          }
          const Bytes before = Pixels(b);
          int changes = 0;
          b.OnChange = [&changes] { ++changes; };
          b.SetPixelFormat(to);

          const int fromBpp = BytesPerPixel(from), toBpp = BytesPerPixel(to);
          Bytes expected;
          for (std::size_t p = 0; p < before.size() / fromBpp; ++p) {
            for (int k = 0; k < 3; ++k) expected.push_back(before[p * fromBpp + k]);
            if (toBpp == 4) expected.push_back(0);  // the fourth byte never survives a conversion
          }
          ASSERT_EQ(Pixels(b), expected) << width << "x" << height << " " << int(from) << " to " << int(to);
          ASSERT_EQ(changes, 1);
          ASSERT_EQ(b.RowBytes(), Graphics::RowLength(width, to));
          ASSERT_EQ(b.Width(), width);
          ASSERT_EQ(b.Height(), height);
        }
    }
}

// The packing on bare rows, as the X11 layer calls it on server images:
// every pixel carried, nothing written behind the row (guard bytes), and a
// row compacted in place.
TEST(SpeedPaths, PackingStopsAtTheRowEnd) {
  std::mt19937 random(7);
  constexpr std::size_t guard = 40;
  for (int width = 0; width <= 70; ++width) {
    Bytes src(static_cast<std::size_t>(width) * 4);
    for (auto& b : src) b = static_cast<std::uint8_t>(random());
    Bytes expected;
    for (int x = 0; x < width; ++x) expected.insert(expected.end(), src.begin() + 4 * x, src.begin() + 4 * x + 3);
    Bytes dst(static_cast<std::size_t>(width) * 3 + guard, 0xA5);
    PixelLoops::Pack32To24(dst.data(), src.data(), width);
    ASSERT_EQ(Bytes(dst.begin(), dst.begin() + 3 * width), expected) << "width " << width;
    ASSERT_EQ(Bytes(dst.begin() + 3 * width, dst.end()), Bytes(guard, 0xA5)) << "width " << width << " wrote past";

    Bytes row = src;
    row.insert(row.end(), guard, 0x5A);
    PixelLoops::Pack32To24(row.data(), row.data(), width);
    ASSERT_EQ(Bytes(row.begin(), row.begin() + 3 * width), expected) << "in place, width " << width;
    ASSERT_EQ(Bytes(row.begin() + 4 * width, row.end()), Bytes(guard, 0x5A)) << "in place, width " << width;
  }
}

TEST(SpeedPaths, ResizingKeepsTheOverlapAndAddsWhite) {
  std::mt19937 random(22);
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    const int bpp = BytesPerPixel(format);
    for (int round = 0; round < 300; ++round) {
      const int w = static_cast<int>(random() % 40), h = static_cast<int>(random() % 6);
      const int nw = static_cast<int>(random() % 40), nh = static_cast<int>(random() % 6);
      TBitmap b;
      FillRandom(b, format, w, h, random);
      const Bytes before = Pixels(b);
      b.SetSize(nw, nh);
      Bytes expected;
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
          for (int k = 0; k < bpp; ++k) {
            const bool kept = x < w && y < h;
            expected.push_back(kept ? before[(static_cast<std::size_t>(y) * w + x) * bpp + k] : (k < 3 ? 255 : 0));
          }
      ASSERT_EQ(Pixels(b), expected) << w << "x" << h << " to " << nw << "x" << nh << " bpp " << bpp;
    }
  }
}

// With a listener on the mask it sees the copy and the conversion; without
// one the mask is made directly. Both end the same.
TEST(SpeedPaths, AlphaMaskMatchesThePerPixelRecipe) {
  std::mt19937 random(23);
  for (bool listened : {true, false}) {
    for (int width : Widths())
      for (int height : {1, 3}) {
        const TColor key = (random() % 2) ? TestColors::kKeyColor : static_cast<TColor>(random() & 0xFFFFFF);
        TBitmap source, mask;
        FillRandom(source, pf32bit, width, height, random);
        const std::vector<std::uint8_t> alpha = AlphaRuns(random, static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) PixelAt(source, x, y)[3] = alpha[static_cast<std::size_t>(y) * width + x];
        const Bytes before = Pixels(source);
        // A mask of another size and format, holding noise.
        FillRandom(mask, (width % 2) ? pf32bit : pf24bit, 3 + width % 5, 7, random);
        int maskChanges = 0;
        if (listened) mask.OnChange = [&maskChanges] { ++maskChanges; };

        BuildAlphaMask(source, mask, key);

        Bytes expectedSource = before, expectedMask;
        for (std::size_t p = 0; p < alpha.size(); ++p) {
          for (int k = 0; k < 3; ++k) expectedMask.push_back(alpha[p]);
          if (alpha[p] == 0) {
            expectedSource[4 * p] = static_cast<std::uint8_t>(key >> 16);
            expectedSource[4 * p + 1] = static_cast<std::uint8_t>(key >> 8);
            expectedSource[4 * p + 2] = static_cast<std::uint8_t>(key);
          }
        }
        ASSERT_EQ(Pixels(source), expectedSource) << width << "x" << height;
        ASSERT_EQ(Pixels(mask), expectedMask) << width << "x" << height << (listened ? " listened" : "");
        ASSERT_EQ(mask.PixelFormat(), pf24bit);
        ASSERT_EQ(mask.RowBytes(), Graphics::RowLength(width, pf24bit));
        if (listened) {  // the copy of the picture, then its conversion
          ASSERT_EQ(maskChanges, 2);
        }

        // Once more into the same mask, which has the right shape already.
        FillRandom(source, pf32bit, width, height, random);
        expectedMask.clear();
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) expectedMask.insert(expectedMask.end(), 3, PixelAt(source, x, y)[3]);
        BuildAlphaMask(source, mask, key);
        ASSERT_EQ(Pixels(mask), expectedMask) << "again, " << width << "x" << height;
      }
  }
}

namespace {

struct TBlendCase {
  int width, height;       // picture
  int desktopW, desktopH;  // desktop; the background is a little larger
  int top, left;
};

// The blend written out pixel by pixel, as the toolkit's header states it.
Bytes ExpectedBlend(const TBlendCase& C, const Bytes& Source, const Bytes& Mask, const TBitmap& Background,
                    TColor Key) {
  const std::uint8_t kb = static_cast<std::uint8_t>(Key >> 16), kg = static_cast<std::uint8_t>(Key >> 8),
                     kr = static_cast<std::uint8_t>(Key);
  Bytes out = Source;
  for (int y = 0; y < C.height; ++y)
    for (int x = 0; x < C.width; ++x) {
      const std::size_t p = 3 * (static_cast<std::size_t>(y) * C.width + x);
      if (Source[p] == kb && Source[p + 1] == kg && Source[p + 2] == kr) continue;
      const int by = std::clamp(C.top + y, 0, C.desktopH - 1), bx = std::clamp(C.left + x, 0, C.desktopW - 1);
      const std::uint8_t* g = Background.Scanline(by) + 3 * bx;
      const int a = Mask[p];
      for (int k = 0; k < 3; ++k) out[p + k] = BlendByte(Source[p + k], g[k], a);
    }
  return out;
}

// A picture in runs: key pixels, pixels one byte off the key, flat colour
// and noise.
void FillPictureRuns(TBitmap& B, int Width, int Height, TColor Key, std::mt19937& Random) {
  B.SetPixelFormat(pf24bit);
  B.SetSize(Width, Height);
  const std::uint8_t key[3] = {static_cast<std::uint8_t>(Key >> 16), static_cast<std::uint8_t>(Key >> 8),
                               static_cast<std::uint8_t>(Key)};
  for (int y = 0; y < Height; ++y) {
    int x = 0;
    while (x < Width) {
      const int kind = static_cast<int>(Random() % 4);
      const int length = static_cast<int>(RunLength(Random));
      const std::uint8_t flat = static_cast<std::uint8_t>(Random());
      for (int i = 0; i < length && x < Width; ++i, ++x) {
        std::uint8_t* p = PixelAt(B, x, y);
        for (int k = 0; k < 3; ++k) p[k] = kind == 0 ? key[k] : kind == 2 ? flat : static_cast<std::uint8_t>(Random());
        if (kind == 1) {
          std::copy(key, key + 3, p);
          p[Random() % 3] ^= static_cast<std::uint8_t>(1u << (Random() % 8));
        }
      }
    }
  }
}

// A 24-bit mask whose first byte per pixel follows the alpha runs; the
// other two bytes are either the same (a grey mask) or noise, which the
// blend must ignore.
void FillMaskRuns(TBitmap& M, int Width, int Height, bool Grey, std::mt19937& Random) {
  M.SetPixelFormat(pf24bit);
  M.SetSize(Width, Height);
  const std::vector<std::uint8_t> alpha = AlphaRuns(Random, static_cast<std::size_t>(Width) * Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      std::uint8_t* p = PixelAt(M, x, y);
      p[0] = alpha[static_cast<std::size_t>(y) * Width + x];
      p[1] = Grey ? p[0] : static_cast<std::uint8_t>(Random());
      p[2] = Grey ? p[0] : static_cast<std::uint8_t>(Random());
    }
}

}  // namespace

TEST(SpeedPaths, BlendMatchesThePerPixelRecipe) {
  std::mt19937 random(24);
  std::vector<TBlendCase> cases;
  for (int width : Widths()) {
    const int height = width > 100 ? 2 : 3;
    // Inside the desktop; hanging over each edge; wholly beyond each edge;
    // a desktop narrower than the picture.
    cases.push_back({width, height, width + 9, height + 2, 1, 4});
    cases.push_back({width, height, width + 9, height + 2, -2, -5});
    cases.push_back({width, height, width + 9, height + 2, 1, 12});
    cases.push_back({width, height, width + 9, height + 2, 9, width + 20});
    cases.push_back({width, height, width + 9, height + 2, -9, -width - 30});
    cases.push_back({width, height, std::max(1, width / 3), 2, 0, 1});
  }
  for (const TBlendCase& c : cases)
    for (bool grey : {true, false}) {
      const TColor key = (random() % 2) ? TestColors::kKeyColor : static_cast<TColor>(random() & 0xFFFFFF);
      TBitmap source, mask, background, dest;
      FillPictureRuns(source, c.width, c.height, key, random);
      FillMaskRuns(mask, c.width, c.height, grey, random);
      FillRandom(background, pf24bit, c.desktopW + 3, c.desktopH + 1, random);
      TFixedDesktop desktop(c.desktopW, c.desktopH);
      const Bytes expected = ExpectedBlend(c, Pixels(source), Pixels(mask), background, key);

      BlendOverBackground(dest, source, &background, &mask, c.top, c.left, key, desktop);
      ASSERT_EQ(Pixels(dest), expected) << c.width << "x" << c.height << " at " << c.top << "," << c.left << " over "
                                        << c.desktopW << "x" << c.desktopH << (grey ? " grey" : "");

      // The picture as its own destination gives the same bytes.
      BlendOverBackground(source, source, &background, &mask, c.top, c.left, key, desktop);
      ASSERT_EQ(Pixels(source), expected) << "in place, " << c.width << "x" << c.height;
    }
}

TEST(SpeedPaths, BlendWithoutMaskKeepsThePictureAndNotifiesOnce) {
  std::mt19937 random(25);
  for (int width : Widths()) {
    TBitmap source, background, dest;
    FillPictureRuns(source, width, 2, TestColors::kKeyColor, random);
    FillRandom(background, pf24bit, 40, 4, random);
    TFixedDesktop desktop(40, 4);
    int changes = 0;
    dest.OnChange = [&changes] { ++changes; };
    BlendOverBackground(dest, source, &background, nullptr, -1, -3, TestColors::kKeyColor, desktop);
    ASSERT_EQ(Pixels(dest), Pixels(source)) << width;
    ASSERT_EQ(changes, 1);
  }
}

namespace {

// ResampleBitmap against ResampleBitmapReference for one size pair and
// filter on noise (which drives the negative lobes and both clamps hard),
// with a mask or without one; the fast loops in the order ResampleBitmap
// chooses and in both orders forced (rows first over whole rows and in
// strips).
void ExpectResamplersAgree(int SourceWidth, int SourceHeight, int DestWidth, int DestHeight, TResampleFilter Filter,
                           bool WithMask, std::mt19937& Random) {
  TBitmap source, slow, slowMask;
  FillRandom(source, pf32bit, SourceWidth, SourceHeight, Random);
  slow.SetPixelFormat(pf32bit);
  slow.SetSize(DestWidth, DestHeight);
  ResampleBitmapReference(source, slow, WithMask ? &slowMask : nullptr, Filter);
  for (TPassOrder order : {TPassOrder::Chosen, TPassOrder::ColumnSumsFirst, TPassOrder::RowsFirst,
                           TPassOrder::RowsFirstWhole, TPassOrder::RowsFirstStrips}) {
    TBitmap fast, fastMask;
    fast.SetPixelFormat(pf32bit);
    fast.SetSize(DestWidth, DestHeight);
    if (order == TPassOrder::Chosen)
      ResampleBitmap(source, fast, WithMask ? &fastMask : nullptr, Filter);
    else
      ResampleBitmapInOrder(source, fast, WithMask ? &fastMask : nullptr, Filter, order);
    ASSERT_EQ(Pixels(fast), Pixels(slow))
        << SourceWidth << "x" << SourceHeight << " to " << DestWidth << "x" << DestHeight << " filter " << int(Filter)
        << (WithMask ? " with mask" : "") << " order " << int(order);
    if (WithMask) {
      ASSERT_EQ(Pixels(fastMask), Pixels(slowMask));
    }
  }
}

}  // namespace

// The loops the resampler can take, whichever build runs: both orders of
// the passes (each case goes through both), byte runs of one to many groups of taps, runs that
// start early to stay inside a row and rows shorter than a run, destination
// rows ending in every way a block of sixteen, eight, two or one pixel can, and
// column sums ending inside a block of eight pixels.
TEST(SpeedPaths, ResamplerMatchesTheReferenceInEveryLoopShape) {
  std::mt19937 random(27);
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {
      {5, 60, 9, 3},       // rows first; rows shorter than a run (lanczos3: 8 taps from 5 pixels)
      {40, 200, 7, 13},    // rows first; long runs (many groups), early starts at the right edge
      {40, 200, 22, 11},   // rows first; three groups (lanczos3); 22 = 16 + 3 x 2 pixels
      {23, 90, 23, 11},    // rows first; one group; 23 = 16 + 3 x 2 + 1
      {27, 90, 27, 11},    // rows first; 27 = 16 + 8 + 2 + 1
      {30, 100, 64, 9},    // rows first; enlarged rows, two groups; 64 = 4 x 16
      {300, 40, 291, 19},  // rows first in strips of columns (lanczos3: 112, 112, 67 = 4 x 16 + 2 + 1)
      {37, 20, 74, 41},    // sums first; 148 bytes of sums = 4 blocks of 32 + 20; odd and even row counts
      {60, 20, 30, 41},    // sums first; runs of 4 to 7 pairs of taps
      {31, 20, 61, 39},    // sums first; runs of their own lengths (scale 2: one tap or several)
      {300, 9, 31, 17},    // sums first; runs of many pairs of taps
      {8, 8, 8, 8},        // sums first; identity, one block
      {1, 50, 3, 2},       // one source column: every run is one tap
      {70, 1, 12, 5},      // one source row
  };
  for (const auto& c : cases)
    for (int f = 0; f < ResampleFilterCount; ++f)
      for (bool mask : {true, false})
        ExpectResamplersAgree(c.sw, c.sh, c.dw, c.dh, static_cast<TResampleFilter>(f), mask, random);
}

// Random size pairs for every filter, on top of ResampleTest's fixed ones.
TEST(SpeedPaths, ResamplerMatchesTheReferenceOnRandomSizes) {
  std::mt19937 random(26);
  for (int round = 0; round < 60; ++round) {
    const int sw = 1 + static_cast<int>(random() % 90), sh = 1 + static_cast<int>(random() % 40);
    const int dw = 1 + static_cast<int>(random() % 180), dh = 1 + static_cast<int>(random() % 60);
    for (int f = 0; f < ResampleFilterCount; ++f)
      ExpectResamplersAgree(sw, sh, dw, dh, static_cast<TResampleFilter>(f), round % 4 != 0, random);
  }
}

// LUCENTA_SIMD=plain must reach every dispatched loop (ctest runs these
// tests a second time with it); otherwise the AVX2 build runs wherever the
// processor has it.
TEST(SpeedPaths, LoopPathFollowsTheSwitch) {
  const char* forced = std::getenv("LUCENTA_SIMD");
  if (forced && std::string(forced) == "plain") {
    EXPECT_EQ(PixelLoopPath(), TPixelLoopPath::Plain);
  } else {
#if defined(__x86_64__) && defined(__GNUC__)
    EXPECT_EQ(PixelLoopPath() == TPixelLoopPath::Avx2, __builtin_cpu_supports("avx2") != 0);
#else
    EXPECT_EQ(PixelLoopPath(), TPixelLoopPath::Plain);
#endif
  }
}
