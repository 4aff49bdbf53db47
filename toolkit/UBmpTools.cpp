// The alpha mask builder and the blend over a background.
#include "toolkit/UBmpTools.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "toolkit/UColorTools.h"

#if LUCENTA_AVX2_BUILD
#include <immintrin.h>
#endif

namespace UBmpTools {

using Graphics::EGraphicsError;
using Graphics::pf24bit;
using Graphics::pf32bit;
using UColorTools::SplitColor;
using UColorTools::TColorParts;

namespace {

// The pixel loops come twice: plain C++ one pixel at a time, and AVX2
// versions that do the bulk of a row and leave the rest to the plain ones.
// The AVX2 arithmetic is on integers whose true values fit its lanes, so
// both give the same bytes (SpeedPathsTest checks them on noise); which one
// runs depends on the processor and LUCENTA_SIMD (PixelLoopPath).
#if LUCENTA_AVX2_BUILD
bool HaveAvx2() { return PixelLoopPath() == TPixelLoopPath::Avx2; }
#endif

// The key colour's bytes as they sit in a pixel.
struct TKeyBytes {
  std::uint8_t Blue, Green, Red;
};

// BuildAlphaMask for pixels [From, Count) of a row: alpha into the three
// bytes of each mask pixel; a pixel of alpha 0 takes the key colour.
void AlphaMaskPixels(std::uint8_t* Pixels, std::uint8_t* MaskRow, int From, int Count, const TKeyBytes& Key) {
  for (int x = From; x < Count; ++x) {
    std::uint8_t* pixel = Pixels + 4 * x;
    const std::uint8_t a = pixel[3];
    MaskRow[3 * x] = MaskRow[3 * x + 1] = MaskRow[3 * x + 2] = a;
    if (a == 0) {
      pixel[0] = Key.Blue;
      pixel[1] = Key.Green;
      pixel[2] = Key.Red;
    }
  }
}

// One picture pixel F over background pixel G at alpha A, into O, which
// holds the picture already: key pixels and alpha 255 (where the formula
// gives the picture's byte) stay as they are.
inline void BlendPixel(std::uint8_t* O, const std::uint8_t* F, const std::uint8_t* G, int A, const TKeyBytes& Key) {
  if (A == 255 || (F[0] == Key.Blue && F[1] == Key.Green && F[2] == Key.Red)) return;
  for (int k = 0; k < 3; ++k) O[k] = BlendByte(F[k], G[k], A);
}

#if LUCENTA_AVX2_BUILD

// Eight pixels a step: the alphas are gathered into 24 mask bytes (the 32-
// byte store runs 8 bytes into the next pixels, written later), and key
// colour replaces the pixels of alpha 0 (their fourth byte is 0 already).
// Returns how many pixels it did; the store stays inside the row while
// eleven pixels remain.
LUCENTA_AVX2 int AlphaMaskRowAvx2(std::uint8_t* Pixels, std::uint8_t* MaskRow, int Count, const TKeyBytes& Key) {
  const __m256i gatherAlpha = _mm256_setr_epi8(3, 3, 3, 7, 7, 7, 11, 11, 11, 15, 15, 15, -1, -1, -1, -1,  //
                                               3, 3, 3, 7, 7, 7, 11, 11, 11, 15, 15, 15, -1, -1, -1, -1);
  const __m256i joinHalves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i key = _mm256_set1_epi32(Key.Blue | Key.Green << 8 | Key.Red << 16);
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 11 <= Count; x += 8) {
    std::uint8_t* pixels = Pixels + 4 * x;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    const __m256i alpha = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, gatherAlpha), joinHalves);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(MaskRow + 3 * x), alpha);
    const __m256i clear = _mm256_cmpeq_epi32(_mm256_srli_epi32(v, 24), zero);
    if (!_mm256_testz_si256(clear, clear))
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), _mm256_blendv_epi8(v, key, clear));
  }
  return x;
}

// 16 bytes from P into the low half and 16 from P + 15 into the high half.
LUCENTA_AVX2 inline __m256i LoadHalves(const std::uint8_t* P) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 15)), 1);
}

// BlendByte on sixteen 16-bit lanes: (255 g + (f - g) a + 127) div 255 =
// (f a + g (255 - a) + 127) div 255, at most 65152, so exact in 16 bits;
// x div 255 = (x * 0x8081) >> 23 for every 16-bit x.
LUCENTA_AVX2 inline __m256i BlendLanes(__m256i F, __m256i G, __m256i A) {
  const __m256i otherShare = _mm256_sub_epi16(_mm256_set1_epi16(255), A);
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(F, A), _mm256_mullo_epi16(G, otherShare)),
                                       _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

LUCENTA_AVX2 inline bool AllBytesEqual(const std::uint8_t* P, const __m256i& Value) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, Value)) == -1;
}

// Pixels [0, Count) of a row whose background pixels lie side by side in
// Back; returns how many it did, leaving the rest to BlendPixel. Out holds
// the picture already and may be Src itself.
//
// Runs of 30 pixels (90 bytes, checked as three overlapping 32-byte loads)
// that are all alpha 255 or all key colour are skipped whole. Other runs go
// ten pixels a step, five in each 128-bit half: a half holds its five
// pixels' 15 bytes and the next pixel's first byte, which is stored back
// unchanged (the low half first, then the high half, which rewrites that
// byte with its own result). A step reads 31 bytes, so runs are done while
// 31 pixels remain.
LUCENTA_AVX2 int BlendSpanAvx2(std::uint8_t* Out, const std::uint8_t* Src, const std::uint8_t* Mask,
                               const std::uint8_t* Back, std::ptrdiff_t NextBackRow, int Count, const TKeyBytes& Key) {
  const std::uint8_t kb = Key.Blue, kg = Key.Green, kr = Key.Red;
  // The key repeated from a pixel's first byte, and from its second and third.
  const __m256i key0 = _mm256_setr_epi8(kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg,
                                        kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg);
  const __m256i key1 = _mm256_setr_epi8(kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr,
                                        kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr);
  const __m256i key2 = _mm256_setr_epi8(kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb,
                                        kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb);
  // Each half of a step starts on a pixel: key0 in both halves.
  const __m256i keyHalves = _mm256_setr_epi8(kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, 0, kb, kg, kr,
                                             kb, kg, kr, kb, kg, kr, kb, kg, kr, kb, kg, kr, 0);
  const __m256i opaque = _mm256_set1_epi8(-1);
  const __m256i firstBytes = _mm256_setr_epi8(0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 12,  //
                                              0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 12);
  const __m256i secondBytes = _mm256_add_epi8(firstBytes, _mm256_set1_epi8(1));
  const __m256i thirdBytes = _mm256_add_epi8(firstBytes, _mm256_set1_epi8(2));
  // Byte 15 of each half belongs to the next pixel: always kept.
  const __m256i keepLast = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1,  //
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
  // Mask bits of the first byte of each pixel of a step, in a movemask.
  constexpr std::uint32_t kPixelStarts = 0x12491249u;
  const __m256i zero = _mm256_setzero_si256();

  int x = 0;
  for (; x + 31 <= Count; x += 30) {
    const std::size_t run = 3 * static_cast<std::size_t>(x);
    if (AllBytesEqual(Mask + run, opaque) && AllBytesEqual(Mask + run + 32, opaque) &&
        AllBytesEqual(Mask + run + 58, opaque))
      continue;
    if (AllBytesEqual(Src + run, key0) && AllBytesEqual(Src + run + 32, key2) && AllBytesEqual(Src + run + 58, key1))
      continue;
    for (std::size_t at = run; at < run + 90; at += 30) {
      const __m256i m = LoadHalves(Mask + at);
      const __m256i f = LoadHalves(Src + at);
      const __m256i isKey = _mm256_cmpeq_epi8(f, keyHalves);
      const auto opaqueBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, opaque)));
      const auto keyBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(isKey));
      if (((opaqueBits | (keyBits & keyBits >> 1 & keyBits >> 2)) & kPixelStarts) == kPixelStarts) continue;
      const __m256i g = LoadHalves(Back + at);
      // The blended pixels sit in columns that the next row mostly blends
      // too: fetch its background early, as these reads come too scattered
      // for the processor to foresee.
      _mm_prefetch(reinterpret_cast<const char*>(Back + NextBackRow + at), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(Back + NextBackRow + at + 30), _MM_HINT_T0);
      const __m256i alpha = _mm256_shuffle_epi8(m, firstBytes);
      // Per byte: its pixel is the key colour (all three bytes equal it).
      const __m256i keyPixel = _mm256_and_si256(
          _mm256_and_si256(_mm256_shuffle_epi8(isKey, firstBytes), _mm256_shuffle_epi8(isKey, secondBytes)),
          _mm256_shuffle_epi8(isKey, thirdBytes));
      const __m256i keep = _mm256_or_si256(keyPixel, keepLast);
      const __m256i low =
          BlendLanes(_mm256_unpacklo_epi8(f, zero), _mm256_unpacklo_epi8(g, zero), _mm256_unpacklo_epi8(alpha, zero));
      const __m256i high =
          BlendLanes(_mm256_unpackhi_epi8(f, zero), _mm256_unpackhi_epi8(g, zero), _mm256_unpackhi_epi8(alpha, zero));
      const __m256i result = _mm256_blendv_epi8(_mm256_packus_epi16(low, high), f, keep);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + at), _mm256_castsi256_si128(result));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + at + 15), _mm256_extracti128_si256(result, 1));
    }
  }
  return x;
}

#endif  // LUCENTA_AVX2_BUILD

}  // namespace

TColor TFixedDesktop::PointColor(int, int) {
  throw EGraphicsError("this desktop has no screen to read; pass a background snapshot");
}

void BuildAlphaMask(TBitmap& Source, TBitmap& Mask, TColor KeyColor) {
  if (&Source == &Mask) throw EGraphicsError("BuildAlphaMask needs two different bitmaps");
  Source.SetPixelFormat(pf32bit);
  if (Mask.OnChange) {
    // The listener sees the copy of the picture, then its conversion.
    Mask.Assign(Source);
    Mask.SetPixelFormat(pf24bit);
  } else {
    // Nobody can look at the mask between those two steps, and the loop
    // below writes every pixel, so only their outcome counts: a pf24bit
    // bitmap of Source's size. This skips a full copy and a conversion.
    if (Mask.PixelFormat() != pf24bit || Mask.Width() != Source.Width() || Mask.Height() != Source.Height()) {
      Mask.SetSize(0, 0);
      Mask.SetPixelFormat(pf24bit);
      Mask.SetSize(Source.Width(), Source.Height());
    }
  }
  TColorParts key;
  SplitColor(KeyColor, key);
  const TKeyBytes keyBytes{static_cast<std::uint8_t>(key.Blue), static_cast<std::uint8_t>(key.Green),
                           static_cast<std::uint8_t>(key.Red)};
#if LUCENTA_AVX2_BUILD
  const bool avx2 = HaveAvx2();
#endif
  for (int y = 0; y < Mask.Height(); ++y) {
    std::uint8_t* pixels = Source.Scanline(y);
    std::uint8_t* maskRow = Mask.Scanline(y);
    int done = 0;
#if LUCENTA_AVX2_BUILD
    if (avx2) done = AlphaMaskRowAvx2(pixels, maskRow, Mask.Width(), keyBytes);
#endif
    AlphaMaskPixels(pixels, maskRow, done, Mask.Width(), keyBytes);
  }
}

namespace {

// Holds the screen's point reads open for the length of one blend.
class TPointReads {
 public:
  explicit TPointReads(TScreenSource* Screen) : screen_(Screen) {
    if (screen_) screen_->BeginPointReads();
  }
  ~TPointReads() {
    if (screen_) screen_->EndPointReads();
  }
  TPointReads(const TPointReads&) = delete;
  TPointReads& operator=(const TPointReads&) = delete;

 private:
  TScreenSource* screen_;
};

std::string SizeText(int Width, int Height) { return std::to_string(Width) + " x " + std::to_string(Height); }

void CheckBlendArguments(const TBitmap& Dest, const TBitmap& Source, const TBitmap* Background, const TBitmap* Mask,
                         int DesktopWidth, int DesktopHeight) {
  if (&Dest == Background || &Dest == Mask)
    throw EGraphicsError("BlendOverBackground cannot write into its background or its mask");
  if (!Source.Empty() && (DesktopWidth < 1 || DesktopHeight < 1))
    throw EGraphicsError("desktop of " + SizeText(DesktopWidth, DesktopHeight) + " has no pixels");
  if (Background && (Background->Width() < DesktopWidth || Background->Height() < DesktopHeight))
    throw EGraphicsError("background of " + SizeText(Background->Width(), Background->Height()) +
                         " is smaller than the desktop of " + SizeText(DesktopWidth, DesktopHeight));
  if (Mask && (Mask->Width() < Source.Width() || Mask->Height() < Source.Height()))
    throw EGraphicsError("mask of " + SizeText(Mask->Width(), Mask->Height()) + " is smaller than the picture of " +
                         SizeText(Source.Width(), Source.Height()));
}

// The blend over screen points read one at a time: every pixel that is
// not key-coloured reads its point, in row order, as the screen source
// expects.
void BlendOverScreen(TBitmap& Dest, const TBitmap& Source, const TBitmap* Mask, int Top, int Left,
                     const TColorParts& Key, TScreenSource& Screen) {
  const int desktopWidth = Screen.DesktopWidth();
  const int desktopHeight = Screen.DesktopHeight();
  const int height = Dest.Height();
  const int width = Dest.Width();
  for (int y = 0; y < height; ++y) {
    const int by = static_cast<int>(std::clamp<long long>(static_cast<long long>(Top) + y, 0, desktopHeight - 1));
    std::uint8_t* out = Dest.Scanline(y);
    const std::uint8_t* src = Source.Scanline(y);
    const std::uint8_t* mask = Mask ? Mask->Scanline(y) : nullptr;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* f = src + 3 * x;
      std::uint8_t* o = out + 3 * x;
      if (f[0] == Key.Blue && f[1] == Key.Green && f[2] == Key.Red) continue;  // o holds the key already
      const int bx = static_cast<int>(std::clamp<long long>(static_cast<long long>(Left) + x, 0, desktopWidth - 1));
      const int a = mask ? mask[3 * x] : 255;
      TColorParts point;
      SplitColor(Screen.PointColor(bx, by), point);
      const std::uint8_t g[3] = {static_cast<std::uint8_t>(point.Blue), static_cast<std::uint8_t>(point.Green),
                                 static_cast<std::uint8_t>(point.Red)};
      for (int k = 0; k < 3; ++k) o[k] = BlendByte(f[k], g[k], a);
    }
  }
}

}  // namespace

void BlendOverBackground(TBitmap& Dest, TBitmap& Source, TBitmap* Background, TBitmap* Mask, int Top, int Left,
                         TColor KeyColor, TScreenSource& Screen) {
  const int desktopWidth = Screen.DesktopWidth();
  const int desktopHeight = Screen.DesktopHeight();
  CheckBlendArguments(Dest, Source, Background, Mask, desktopWidth, desktopHeight);

  TPointReads reads(Background ? nullptr : &Screen);
  if (Background) Background->SetPixelFormat(pf24bit);
  TColorParts key;
  SplitColor(KeyColor, key);
  Source.SetPixelFormat(pf24bit);
  Dest.Assign(Source);
  if (Mask) Mask->SetPixelFormat(pf24bit);

  if (Dest.Width() == 0) return;
  if (!Background) {
    BlendOverScreen(Dest, Source, Mask, Top, Left, key, Screen);
    return;
  }
  // Without a mask every pixel keeps the picture, which Dest holds already.
  if (!Mask) return;

  const TKeyBytes keyBytes{static_cast<std::uint8_t>(key.Blue), static_cast<std::uint8_t>(key.Green),
                           static_cast<std::uint8_t>(key.Red)};
  const int height = Dest.Height();
  const int width = Dest.Width();
  // Columns [middleBegin, middleEnd) lie over background column Left + x;
  // those before read column 0 and those after the desktop's last column.
  const int middleBegin = static_cast<int>(std::clamp<long long>(-static_cast<long long>(Left), 0, width));
  const int middleEnd =
      static_cast<int>(std::clamp<long long>(static_cast<long long>(desktopWidth) - Left, middleBegin, width));
#if LUCENTA_AVX2_BUILD
  const bool avx2 = HaveAvx2();
#endif
  for (int y = 0; y < height; ++y) {
    const int by = static_cast<int>(std::clamp<long long>(static_cast<long long>(Top) + y, 0, desktopHeight - 1));
    std::uint8_t* out = Dest.Scanline(y);
    const std::uint8_t* back = Background->Scanline(by);
    const std::uint8_t* src = Source.Scanline(y);
    const std::uint8_t* mask = Mask->Scanline(y);
    const std::uint8_t* firstColumn = back;
    const std::uint8_t* lastColumn = back + 3 * static_cast<std::size_t>(desktopWidth - 1);
    int x = 0;
    for (; x < middleBegin; ++x) BlendPixel(out + 3 * x, src + 3 * x, firstColumn, mask[3 * x], keyBytes);
    // Background pixel of column x in the middle part.
    auto under = [back, Left](int X) { return back + 3 * (static_cast<std::ptrdiff_t>(Left) + X); };
#if LUCENTA_AVX2_BUILD
    if (avx2) {
      const std::ptrdiff_t nextRow = Background->Scanline(std::min(by + 1, desktopHeight - 1)) - back;
      x += BlendSpanAvx2(out + 3 * x, src + 3 * x, mask + 3 * x, under(x), nextRow, middleEnd - x, keyBytes);
    }
#endif
    for (; x < middleEnd; ++x) BlendPixel(out + 3 * x, src + 3 * x, under(x), mask[3 * x], keyBytes);
    for (; x < width; ++x) BlendPixel(out + 3 * x, src + 3 * x, lastColumn, mask[3 * x], keyBytes);
  }
}

TRect BackgroundArea(int Top, int Left, int Width, int Height, int DesktopWidth, int DesktopHeight) {
  if (Width < 1 || Height < 1 || DesktopWidth < 1 || DesktopHeight < 1) return {};
  // Computed in 64 bits: Left + Width - 1 may pass the int range.
  auto onto = [](long long Point, int Size) { return static_cast<int>(std::clamp<long long>(Point, 0, Size - 1)); };
  const int left = onto(Left, DesktopWidth);
  const int right = onto(static_cast<long long>(Left) + Width - 1, DesktopWidth);
  const int top = onto(Top, DesktopHeight);
  const int bottom = onto(static_cast<long long>(Top) + Height - 1, DesktopHeight);
  return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace UBmpTools
