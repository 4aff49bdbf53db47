// The alpha mask builder and the blend over a background.
#include "UBmpTools.h"

#include <algorithm>
#include <string>

#include "UColorTools.h"

namespace UBmpTools {

using Graphics::EGraphicsError;
using Graphics::pf24bit;
using Graphics::pf32bit;
using UColorTools::SplitColor;
using UColorTools::TColorParts;

TColor TFixedDesktop::PointColor(int, int) {
  throw EGraphicsError("this desktop has no screen to read; pass a background snapshot");
}

void BuildAlphaMask(TBitmap& Source, TBitmap& Mask, TColor KeyColor) {
  if (&Source == &Mask) throw EGraphicsError("BuildAlphaMask needs two different bitmaps");
  Source.SetPixelFormat(pf32bit);
  Mask.Assign(Source);
  Mask.SetPixelFormat(pf24bit);
  TColorParts key;
  SplitColor(KeyColor, key);
  const auto keyBlue = static_cast<std::uint8_t>(key.Blue);
  const auto keyGreen = static_cast<std::uint8_t>(key.Green);
  const auto keyRed = static_cast<std::uint8_t>(key.Red);

  for (int y = 0; y < Mask.Height(); ++y) {
    std::uint8_t* src = Source.Scanline(y);
    std::uint8_t* mask = Mask.Scanline(y);
    const int width = Mask.Width();
    for (int x = 0; x < width; ++x, src += 4, mask += 3) {
      const std::uint8_t a = src[3];
      mask[0] = mask[1] = mask[2] = a;
      if (a == 0) {
        src[0] = keyBlue;
        src[1] = keyGreen;
        src[2] = keyRed;
      }
    }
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

void CheckBlendArguments(const TBitmap& Dest, const TBitmap& Source, const TBitmap* Background,
                         const TBitmap* Mask, int DesktopWidth, int DesktopHeight) {
  if (&Dest == Background || &Dest == Mask)
    throw EGraphicsError("BlendOverBackground cannot write into its background or its mask");
  if (!Source.Empty() && (DesktopWidth < 1 || DesktopHeight < 1))
    throw EGraphicsError("desktop of " + SizeText(DesktopWidth, DesktopHeight) + " has no pixels");
  if (Background && (Background->Width() < DesktopWidth || Background->Height() < DesktopHeight))
    throw EGraphicsError("background of " + SizeText(Background->Width(), Background->Height()) +
                         " is smaller than the desktop of " + SizeText(DesktopWidth, DesktopHeight));
  if (Mask && (Mask->Width() < Source.Width() || Mask->Height() < Source.Height()))
    throw EGraphicsError("mask of " + SizeText(Mask->Width(), Mask->Height()) +
                         " is smaller than the picture of " + SizeText(Source.Width(), Source.Height()));
}

}  // namespace

void BlendOverBackground(TBitmap& Dest, TBitmap& Source, TBitmap* Background, TBitmap* Mask, int Top,
                         int Left, TColor KeyColor, TScreenSource& Screen) {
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

  const int height = Dest.Height();
  const int width = Dest.Width();
  for (int y = 0; y < height; ++y) {
    const int by =
        static_cast<int>(std::clamp<long long>(static_cast<long long>(Top) + y, 0, desktopHeight - 1));
    std::uint8_t* out = Dest.Scanline(y);
    const std::uint8_t* back = Background ? Background->Scanline(by) : nullptr;
    const std::uint8_t* src = Source.Scanline(y);
    const std::uint8_t* mask = Mask ? Mask->Scanline(y) : nullptr;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* f = src + 3 * x;
      std::uint8_t* o = out + 3 * x;
      if (f[0] == key.Blue && f[1] == key.Green && f[2] == key.Red) {
        o[0] = static_cast<std::uint8_t>(key.Blue);
        o[1] = static_cast<std::uint8_t>(key.Green);
        o[2] = static_cast<std::uint8_t>(key.Red);
        continue;
      }
      const int bx =
          static_cast<int>(std::clamp<long long>(static_cast<long long>(Left) + x, 0, desktopWidth - 1));
      const int a = mask ? mask[3 * x] : 255;
      std::uint8_t g[3];
      if (back) {
        g[0] = back[3 * bx];
        g[1] = back[3 * bx + 1];
        g[2] = back[3 * bx + 2];
      } else {
        TColorParts point;
        SplitColor(Screen.PointColor(bx, by), point);
        g[0] = static_cast<std::uint8_t>(point.Blue);
        g[1] = static_cast<std::uint8_t>(point.Green);
        g[2] = static_cast<std::uint8_t>(point.Red);
      }
      if (a == 255) continue;
      if (a == 0) {
        o[0] = g[0];
        o[1] = g[1];
        o[2] = g[2];
        continue;
      }
      for (int k = 0; k < 3; ++k) o[k] = BlendByte(f[k], g[k], a);
    }
  }
}

}  // namespace UBmpTools
