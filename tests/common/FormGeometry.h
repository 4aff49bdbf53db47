// FormGeometry.h - where the main form and its controls are, as its
// description (app/Unit1.dfm) says: for tests that look for them on a
// screen. Tests of the description reader itself compare with the numbers
// instead.
#pragma once

#include "Geometry.h"

namespace FormGeometry {

struct TFormGeometry {
  // The client area on the screen: Left, Top, ClientWidth, ClientHeight.
  x11test::Rect Bounds;
  // In form coordinates.
  x11test::Rect Label, Button, Memo;
  // The middle of the "EXIT" button, in form coordinates.
  x11test::Point ExitButton() const { return Button.center(); }
};

// Read from the description the first time; throws if it cannot be read or
// lacks one of the values.
const TFormGeometry& MainForm();

}  // namespace FormGeometry
