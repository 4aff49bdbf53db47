#pragma once

#include "Geometry.h"
#include "XConnection.h"

#include <chrono>

namespace x11test {

struct DragOptions {
  int steps = 10;
  // Before the first move, so a program polling the button sees the press.
  std::chrono::milliseconds holdBeforeMove{80};
  std::chrono::milliseconds stepDelay{20};
  // At the end point, before the release.
  std::chrono::milliseconds holdBeforeRelease{80};
};

// Drives the core pointer through XTEST on the given connection. Every call
// returns once the server has processed the fake event (flush + round trip),
// so what follows sees the pointer where it was put.
class Pointer {
 public:
  // A program that polls the button state every 10 ms needs the button
  // held well past one poll; xdotool's microsecond clicks are never seen.
  static constexpr std::chrono::milliseconds kDefaultHold{80};

  explicit Pointer(XConnection& connection);

  void moveTo(Point screenPoint);
  void press(int button = 1);
  void release(int button = 1);
  void click(Point screenPoint, int button = 1, std::chrono::milliseconds hold = kDefaultHold);
  // Press at `from`, move to `to` in `steps` equal steps (the last one
  // exactly on `to`), release there.
  void drag(Point from, Point to, const DragOptions& options = {});

  Point position() const;
  // XCB_BUTTON_MASK_1 etc. as xcb_query_pointer reports them.
  uint16_t buttonMask() const;

 private:
  void fake(uint8_t type, uint8_t detail, Point p = {});

  XConnection& connection_;
};

}  // namespace x11test
