// X11Probes.h - what the tests and the benchmarks ask of the X11 layer
// beyond the program's own needs: which way the last capture and the last
// move loop went, whether a compositing manager runs, the whole screen in
// one call.
#pragma once

#include "x11/X11Support.h"

namespace X11Support {

// Whether a compositing manager owns the screen's selection right now.
bool HasCompositor();

// The whole screen: CaptureScreen(dest, QRect(QPoint(), ScreenSize())).
void CaptureScreen(Graphics::TBitmap& dest);

// Whether the last CaptureScreen went through MIT-SHM.
bool CaptureUsesShm();

// What the last RunMoveLoop did.
struct MoveLoopStats {
  bool ButtonWasDown = false;      // false: returned at once
  bool UsedWindowManager = false;  // the window manager moved the window
  int PointerEvents = 0;           // mouse events the loop consumed
  int Moves = 0;                   // window moves the loop itself requested
  double Seconds = 0;              // from entry to return
};
MoveLoopStats LastMoveLoopStats();

}  // namespace X11Support
