// FormOnScreen.h - compares what the screen shows of the form with what the
// layered presentation must show there.
#pragma once

#include <array>
#include <functional>
#include <sstream>
#include <string>

#include "ExpectedPicture.h"
#include "FormGeometry.h"
#include "X11Harness.h"

namespace LayeredExpectation {

// From the form's description.
inline const x11test::Rect FormBounds = FormGeometry::MainForm().Bounds;
// The controls in form coordinates; their pixels are not the picture's.
inline const std::array<x11test::Rect, 3> Controls = {FormGeometry::MainForm().Label, FormGeometry::MainForm().Button,
                                                      FormGeometry::MainForm().Memo};
inline const x11test::Point ExitButton = FormGeometry::MainForm().ExitButton();

bool UnderAControl(x11test::Point FormPoint);
// The same at a screen scale, FormPoint in device pixels: a control covers
// every device pixel its scaled bounds touch.
bool UnderAControl(x11test::Point FormPoint, double Scale);
x11test::Rect ScaledControl(const x11test::Rect& Control, double Scale);

// Counts the compared pixels and keeps the first few differences.
class TFormComparison {
 public:
  void Check(x11test::Point At, x11test::Rgb Shown, const std::array<double, 3>& Want, double Tolerance);
  bool Passed() const { return wrong_ == 0 && checked_ > 0; }
  long Checked() const { return checked_; }
  std::string Report() const;

 private:
  long checked_ = 0, wrong_ = 0;
  std::ostringstream report_;
};

// The comparisons below take the screen's scale from the picture's width
// against FormBounds' (a picture made for 1.5 is 390 pixels wide).
//
// The form area of Shown (a capture holding at least FormBounds' size at
// Origin) against the picture composited over Background at ConstantAlpha;
// opaque picture pixels are the main form's, with the same values. Fully
// transparent pixels must show the background exactly, all others within
// Tolerance. Control pixels are left out, unless Resting (a capture of the
// form at rest at RestingOrigin) is given: then those over opaque picture
// must show Resting's pixel at ConstantAlpha (the drag image carries what
// the form showed there).
TFormComparison CompareForm(const TExpectedPicture& Picture, const x11test::Image& Shown, x11test::Point Origin,
                            const x11test::BackgroundWindow& Background, int ConstantAlpha, double Tolerance,
                            const x11test::Image* Resting = nullptr, x11test::Point RestingOrigin = {});
// The same over a background known point by point (screen coordinates),
// e.g. a capture of the screen made before the program started.
using TBackground = std::function<x11test::Rgb(x11test::Point)>;
// TransparentTolerance applies to the fully transparent pixels (a GL
// compositor may round the background by one there). Screen points in
// LeaveOut are not compared (where a compositor draws the pointer).
TFormComparison CompareForm(const TExpectedPicture& Picture, const x11test::Image& Shown, x11test::Point Origin,
                            const TBackground& Background, int ConstantAlpha, double Tolerance,
                            const x11test::Image* Resting = nullptr, x11test::Point RestingOrigin = {},
                            double TransparentTolerance = 0, const x11test::Rect& LeaveOut = {});

// Whether the main form has drawn its controls over the picture in Shown
// (the form at Origin): most of the button's and the memo's pixels, and some
// of the label's (its text), are far from the composited picture.
bool ControlsDrawn(const TExpectedPicture& Picture, const x11test::Image& Shown, x11test::Point Origin,
                   const x11test::BackgroundWindow& Background);
bool ControlsDrawn(const TExpectedPicture& Picture, const x11test::Image& Shown, x11test::Point Origin,
                   const TBackground& Background);

}  // namespace LayeredExpectation
