// Screen.h - the screen object: the program-wide cursor and the size of the
// whole X screen.
#pragma once

#include <cstdint>

#include "toolkit/Graphics.h"
#include "toolkit/UBmpTools.h"

namespace Platform {

enum TCursor : std::int8_t { crDefault, crArrow, crSizeAll, crHourGlass, crIBeam, crCross, crHandPoint };

class TScreen {
 public:
  // While not crDefault, this cursor shows over every window of the program.
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor Value);

  // The whole X screen (the root window), in pixels. Each asks the server.
  int DesktopWidth() const;
  int DesktopHeight() const;
  // Both with one question: (0, 0, DesktopWidth, DesktopHeight).
  Graphics::TRect DesktopRect() const;

 private:
  TCursor cursor_ = crDefault;
};

extern TScreen Screen;

// The screen as a source of single points for the blend: a device context
// for the whole screen, held from BeginPointReads to EndPointReads. It takes
// one copy of the display when the reads begin, so all points of one blend
// come from the same moment.
class TScreenPoints : public UBmpTools::TScreenSource {
 public:
  int DesktopWidth() const override { return Screen.DesktopWidth(); }
  int DesktopHeight() const override { return Screen.DesktopHeight(); }
  void BeginPointReads() override;
  void EndPointReads() override;
  Graphics::TColor PointColor(int X, int Y) override;

 private:
  Graphics::TBitmap display_;
};

}  // namespace Platform
