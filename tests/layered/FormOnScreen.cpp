/*
 * Walks the expected picture pixel by pixel, adds Origin to reach the screen point, and compares
 * the capture there with a colour computed from picture and background. CompareForm feeds each
 * difference to a TFormComparison, treating control pixels separately. ControlsDrawn turns the
 * same arithmetic round and counts the pixels that do not look like the bare picture.
 */
#include "FormOnScreen.h"

#include <algorithm>
#include <cmath>

namespace LayeredExpectation {

using x11test::Image;
using x11test::Point;
using x11test::Rgb;

bool UnderAControl(Point FormPoint) { return UnderAControl(FormPoint, 1.0); }

// Near edges round down and far edges up, so partly covered pixels count. At scale 1.5, x 11 with
// width 5 spans 16.5 to 24 and becomes 16 to 24, width 8.
x11test::Rect ScaledControl(const x11test::Rect& Control, double Scale) {
  const int Left = static_cast<int>(std::floor(Control.x * Scale));
  const int Top = static_cast<int>(std::floor(Control.y * Scale));
  const int Right = static_cast<int>(std::ceil((Control.x + Control.width) * Scale));
  const int Bottom = static_cast<int>(std::ceil((Control.y + Control.height) * Scale));
  return {Left, Top, Right - Left, Bottom - Top};
}

bool UnderAControl(Point FormPoint, double Scale) {
  return std::any_of(std::begin(Controls), std::end(Controls),
                     [&](const x11test::Rect& Control) { return ScaledControl(Control, Scale).contains(FormPoint); });
}

namespace {

// The cast keeps the fraction: 390 / 260 must give 1.5, not 1. Only the width is consulted, so the
// picture must be scaled equally on both axes.
double ScaleOf(const TExpectedPicture& Picture) { return Picture.Width() / static_cast<double>(FormBounds.width); }

}  // namespace

// The worst channel decides, and a difference equal to Tolerance still passes. After eight
// reported pixels the count goes on but the text stops growing.
void TFormComparison::Check(Point At, Rgb Shown, const std::array<double, 3>& Want, double Tolerance) {
  ++checked_;
  const int Got[3] = {Shown.r, Shown.g, Shown.b};
  double Worst = 0;
  for (int C = 0; C < 3; ++C) Worst = std::max(Worst, std::abs(Got[C] - Want[C]));
  if (Worst <= Tolerance) return;
  if (++wrong_ <= 8)
    report_ << "\n  " << At << ": shown " << Shown << ", expected (" << Want[0] << ", " << Want[1] << ", " << Want[2]
            << ") +-" << Tolerance;
}

std::string TFormComparison::Report() const {
  std::ostringstream Out;
  Out << wrong_ << " of " << checked_ << " pixels differ" << report_.str();
  return Out.str();
}

TFormComparison CompareForm(const TExpectedPicture& Picture, const Image& Shown, Point Origin,
                            const x11test::BackgroundWindow& Background, int ConstantAlpha, double Tolerance,
                            const Image* Resting, Point RestingOrigin) {
  return CompareForm(
      Picture, Shown, Origin, [&](Point At) { return Background.expectedAt(At); }, ConstantAlpha, Tolerance, Resting,
      RestingOrigin);
}

TFormComparison CompareForm(const TExpectedPicture& Picture, const Image& Shown, Point Origin,
                            const TBackground& Background, int ConstantAlpha, double Tolerance, const Image* Resting,
                            Point RestingOrigin, double TransparentTolerance, const x11test::Rect& LeaveOut) {
  TFormComparison Result;
  const double Scale = ScaleOf(Picture);
  for (int Y = 0; Y < Picture.Height(); ++Y)
    for (int X = 0; X < Picture.Width(); ++X) {
      const Point At{Origin.x + X, Origin.y + Y};
      // LeaveOut is in screen coordinates, hence the test on At and not on X, Y.
      if (LeaveOut.contains(At)) continue;
      const Rgb Bg = Background(At);
      if (UnderAControl({X, Y}, Scale)) {
        // Where the picture under a control is not fully opaque, the pixel is skipped even with
        // Resting given.
        if (!Resting || Picture.Alpha(X, Y) != 255) continue;
        const Rgb Was = Resting->atScreen({RestingOrigin.x + X, RestingOrigin.y + Y});
        // Resting's pixel is blended as an opaque colour: at ConstantAlpha 200, a 255 over black
        // is expected as 200.
        const double C = ConstantAlpha / 255.0, G = 1 - C;
        Result.Check(At, Shown.atScreen(At), {Was.r * C + Bg.r * G, Was.g * C + Bg.g * G, Was.b * C + Bg.b * G},
                     Tolerance);
        continue;
      }
      const bool Transparent = Picture.Alpha(X, Y) == 0;
      Result.Check(At, Shown.atScreen(At), Picture.Composited(X, Y, {Bg.r, Bg.g, Bg.b}, ConstantAlpha),
                   Transparent ? TransparentTolerance : Tolerance);
    }
  return Result;
}

bool ControlsDrawn(const TExpectedPicture& Picture, const Image& Shown, Point Origin,
                   const x11test::BackgroundWindow& Background) {
  return ControlsDrawn(Picture, Shown, Origin, [&](Point At) { return Background.expectedAt(At); });
}

bool ControlsDrawn(const TExpectedPicture& Picture, const Image& Shown, Point Origin, const TBackground& Background) {
  const auto FarFromPicture = [&](const x11test::Rect& Area) {
    int Count = 0;
    for (int Y = Area.y; Y < Area.y + Area.height; ++Y)
      for (int X = Area.x; X < Area.x + Area.width; ++X) {
        const Point At{Origin.x + X, Origin.y + Y};
        const Rgb Bg = Background(At);
        const auto Want = Picture.Composited(X, Y, {Bg.r, Bg.g, Bg.b});
        const Rgb Got = Shown.atScreen(At);
        // Sums the differences of all three channels: 16 in each makes 48 and does not count, 17
        // in each makes 51 and does.
        Count += std::abs(Got.r - Want[0]) + std::abs(Got.g - Want[1]) + std::abs(Got.b - Want[2]) > 48;
      }
    return Count;
  };
  const double Scale = ScaleOf(Picture);
  const x11test::Rect Label = ScaledControl(Controls[0], Scale), Button = ScaledControl(Controls[1], Scale),
                      Memo = ScaledControl(Controls[2], Scale);
  // Button and memo need more than half their pixels changed, while the label needs a fixed 20 at
  // any scale.
  return FarFromPicture(Label) >= 20 && FarFromPicture(Button) * 2 > Button.area() &&
         FarFromPicture(Memo) * 2 > Memo.area();
}

}  // namespace LayeredExpectation
