// ExpectedLook.h - what the program must show on a screen without a
// compositor, worked out with the image toolkit from the committed picture:
// the picture prepared as the form prepares it, blended over the harness's
// background pattern (or another known display) at the form's place.
#pragma once

#include <functional>
#include <vector>

#include "X11Harness.h"
#include "toolkit/Graphics.h"

namespace SnapshotTest {

// The prepared picture (24-bit; fully transparent pixels in the key colour)
// and its grey alpha mask, both 260 x 127.
struct TPreparedPicture {
  TPreparedPicture();

  Graphics::TBitmap Picture;
  Graphics::TBitmap Mask;

  int Width() const { return Picture.Width(); }
  int Height() const { return Picture.Height(); }
  int AlphaAt(x11test::Point FormPoint) const { return Mask.Scanline(FormPoint.y)[3 * FormPoint.x]; }
  bool IsKey(x11test::Point FormPoint) const;
};

const TPreparedPicture& PreparedPicture();

// The composite of the picture over a screen of the given size showing the
// background pattern everywhere, with the form's top-left at FormOrigin
// (BlendOverBackground, as the program calls it). Pixel (x, y) of the result
// is form point (x, y).
class TExpectedComposite {
 public:
  TExpectedComposite(x11test::Point FormOrigin, int ScreenWidth, int ScreenHeight);
  // The same over a display known point by point (screen coordinates), e.g.
  // a capture made before the program started.
  using TBackground = std::function<x11test::Rgb(x11test::Point)>;
  TExpectedComposite(x11test::Point FormOrigin, int ScreenWidth, int ScreenHeight, TBackground Background);

  x11test::Point Origin() const { return origin_; }
  // What the composite holds at a form point (the key colour in the holes).
  x11test::Rgb CompositeAt(x11test::Point FormPoint) const;
  // What the screen shows there: the composite, or the background through
  // a hole.
  x11test::Rgb ScreenAt(x11test::Point FormPoint) const;
  bool IsHole(x11test::Point FormPoint) const { return PreparedPicture().IsKey(FormPoint); }

 private:
  x11test::Point origin_;
  TBackground background_;
  std::vector<x11test::Rgb> pixels_;
};

// Control areas of the form (form coordinates) whose pixels are not the
// picture's: the label's text, the button and the memo.
const std::vector<x11test::Rect>& ControlAreas();
bool InControl(x11test::Point FormPoint);

}  // namespace SnapshotTest
