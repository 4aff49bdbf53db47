/*
 * Works out the pixels a test should find on the screen. The artwork is loaded, resampled to the
 * form's size and given a mask once, then shared by every composite. Each composite paints its
 * background into a screen-sized bitmap, blends the picture over it at the form's origin and keeps
 * the result as a flat list of colours. Lookups take form points and go back to the background
 * function where the picture holds the key colour.
 */
#include "ExpectedLook.h"

#include "FormGeometry.h"
#include "KeyColor.h"
#include "toolkit/BmpFile.h"
#include "toolkit/UBmpTools.h"

namespace SnapshotTest {

using namespace x11test;

namespace {

using TestColors::kKeyColor;

}  // namespace

TPreparedPicture::TPreparedPicture() {
  Graphics::TBitmap Loaded;
  Graphics::LoadBmpFile(Loaded, ARTWORK_DIR "/Final.bmp");
  Graphics::TBitmap Work;
  Work.Assign(Loaded);
  Work.SetSize(FormGeometry::MainForm().Bounds.width, FormGeometry::MainForm().Bounds.height);
  UBmpTools::ResampleBitmap(Loaded, Work, &Mask, UBmpTools::rfAuto);
  UBmpTools::BuildAlphaMask(Work, Mask, kKeyColor);
  Picture.Assign(Work);
  // IsKey and AlphaAt step three bytes per pixel, so both bitmaps must end up 24-bit.
  Picture.SetPixelFormat(Graphics::pf24bit);
  Mask.SetPixelFormat(Graphics::pf24bit);
}

bool TPreparedPicture::IsKey(Point FormPoint) const {
  return Graphics::PixelIsColor(Picture.Scanline(FormPoint.y) + 3 * FormPoint.x, kKeyColor);
}

const TPreparedPicture& PreparedPicture() {
  static const TPreparedPicture Prepared;
  return Prepared;
}

TExpectedComposite::TExpectedComposite(Point FormOrigin, int ScreenWidth, int ScreenHeight)
    : TExpectedComposite(FormOrigin, ScreenWidth, ScreenHeight, backgroundPattern) {}

// The background function is kept and called again by ScreenAt, so whatever it captures by
// reference must outlive this object.
TExpectedComposite::TExpectedComposite(Point FormOrigin, int ScreenWidth, int ScreenHeight, TBackground Under)
    : origin_(FormOrigin), background_(std::move(Under)) {
  Graphics::TBitmap Background;
  Background.SetPixelFormat(Graphics::pf24bit);
  Background.SetSize(ScreenWidth, ScreenHeight);
  for (int Y = 0; Y < ScreenHeight; ++Y) {
    std::uint8_t* Pixel = Background.Scanline(Y);
    for (int X = 0; X < ScreenWidth; ++X, Pixel += 3) {
      const Rgb C = background_({X, Y});
      // Rows store blue first, then green and red.
      Pixel[0] = C.b;
      Pixel[1] = C.g;
      Pixel[2] = C.r;
    }
  }
  // The toolkit converts its arguments in place: work on copies.
  Graphics::TBitmap Source, Mask, Dest;
  Source.Assign(PreparedPicture().Picture);
  Mask.Assign(PreparedPicture().Mask);
  UBmpTools::TFixedDesktop Screen(ScreenWidth, ScreenHeight);
  // The origin goes in as top, then left.
  UBmpTools::BlendOverBackground(Dest, Source, &Background, &Mask, FormOrigin.y, FormOrigin.x, kKeyColor, Screen);
  for (int Y = 0; Y < Dest.Height(); ++Y) {
    const std::uint8_t* Pixel = Dest.Scanline(Y);
    for (int X = 0; X < Dest.Width(); ++X, Pixel += 3) pixels_.push_back({Pixel[2], Pixel[1], Pixel[0]});
  }
}

Rgb TExpectedComposite::CompositeAt(Point FormPoint) const {
  // Rows lie end to end: with a width of 260, point (3, 2) is entry 2 * 260 + 3 = 523. The point
  // is not range-checked.
  return pixels_[static_cast<std::size_t>(FormPoint.y) * PreparedPicture().Width() + FormPoint.x];
}

Rgb TExpectedComposite::ScreenAt(Point FormPoint) const {
  // The background takes screen coordinates: with the origin at (100, 50), form point (3, 2) asks
  // for (103, 52).
  if (IsHole(FormPoint)) return background_({origin_.x + FormPoint.x, origin_.y + FormPoint.y});
  return CompositeAt(FormPoint);
}

const std::vector<Rect>& ControlAreas() {
  // The label's auto-sized caption is shorter than its designed 162 pixels;
  // the designed width covers it whatever the font.
  static const std::vector<Rect> Areas = {{29, 39, 162, 13}, {143, 58, 42, 20}, {39, 59, 100, 20}};
  return Areas;
}

bool InControl(Point FormPoint) {
  for (const Rect& Area : ControlAreas())
    if (Area.contains(FormPoint)) return true;
  return false;
}

}  // namespace SnapshotTest
