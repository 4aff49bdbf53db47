/*
 * Sets the application-wide cursor through Qt's override cursor and reports the desktop's size.
 * Sizes are asked of WindowSystem at each call and not cached.
 */
#include "platform/Screen.h"

#include <QCursor>
#include <QGuiApplication>

#include "WindowSystem.h"

namespace Platform {

TScreen Screen;

namespace {

Qt::CursorShape ShapeOf(TCursor Cursor) {
  switch (Cursor) {
    case crSizeAll:
      return Qt::SizeAllCursor;
    case crHourGlass:
      return Qt::WaitCursor;
    case crIBeam:
      return Qt::IBeamCursor;
    case crCross:
      return Qt::CrossCursor;
    case crHandPoint:
      return Qt::PointingHandCursor;
    // Both give the arrow, though SetCursor removes the override for crDefault and does not ask
    // for its shape.
    case crArrow:
    case crDefault:
      break;
  }
  return Qt::ArrowCursor;
}

}  // namespace

void TScreen::SetCursor(TCursor Value) {
  // Keeps pushes and pops paired: a second crDefault would otherwise pop an override that this
  // object did not push.
  if (Value == cursor_) return;
  // Taken before cursor_ changes: crDefault to crHourGlass pushes, crHourGlass to crCross
  // replaces, and back to crDefault pops.
  const bool Overriding = cursor_ != crDefault;
  cursor_ = Value;
  // Qt keeps a stack of override cursors; this object keeps at most one on it.
  if (Value == crDefault)
    QGuiApplication::restoreOverrideCursor();
  else if (Overriding)
    QGuiApplication::changeOverrideCursor(QCursor(ShapeOf(Value)));
  else
    QGuiApplication::setOverrideCursor(QCursor(ShapeOf(Value)));
}

int TScreen::DesktopWidth() const { return WindowSystem::ScreenSize().width(); }
int TScreen::DesktopHeight() const { return WindowSystem::ScreenSize().height(); }

Graphics::TRect TScreen::DesktopRect() const {
  const QSize Size = WindowSystem::ScreenSize();
  return {0, 0, Size.width(), Size.height()};
}

}  // namespace Platform
