// ExpectedLooks.h - what the program should show, drawn in this process by
// the same toolkit on Qt's offscreen platform (the test's main brings it
// up), from the texts the program must show.
#pragma once

#include <QImage>
#include <QString>

#include "FormGeometry.h"
#include "Geometry.h"

namespace DeployTest {

// The form's client area and, in it, the controls whose own drawing
// (frames, focus, caret) is not predicted here; from the form's description.
inline const x11test::Rect FormBounds = FormGeometry::MainForm().Bounds;
inline const x11test::Rect ButtonArea = FormGeometry::MainForm().Button;
inline const x11test::Rect MemoArea = FormGeometry::MainForm().Memo;

// An error message box with Caption and Text: Image is the whole box; the
// rows above MessageHeight hold the icon and the text and nothing that
// depends on the icon theme (the OK button's icon does).
struct TErrorBoxLook {
  QImage Image;
  int MessageHeight = 0;
};
TErrorBoxLook ErrorBoxLook(const QString& Caption, const QString& Text);

x11test::Rgb PixelOf(const QImage& Image, int X, int Y);

}  // namespace DeployTest
