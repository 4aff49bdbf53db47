/*
 * Moves the pointer and works its buttons with XTEST events, and asks the server where it is and
 * which buttons are down. Moves, presses and releases all go through fake(); click and drag are
 * built from them with pauses between.
 */
#include "Pointer.h"

#include <xcb/xtest.h>
#include <stdexcept>
#include <thread>

namespace x11test {

Pointer::Pointer(XConnection& connection) : connection_(connection) {
  // xcb shuts the connection down when a request needs an extension the server lacks, so this is
  // checked before fake() can run.
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_.get(), &xcb_test_id);
  if (!xtest || !xtest->present) throw std::runtime_error("the X server has no XTEST extension");
}

void Pointer::fake(uint8_t type, uint8_t detail, Point p) {
  // The position counts for motion only; presses and releases act where the pointer is.
  xcb_test_fake_input(connection_.get(), type, detail, XCB_CURRENT_TIME, connection_.root(), static_cast<int16_t>(p.x),
                      static_cast<int16_t>(p.y), 0);
  connection_.sync();
}

void Pointer::moveTo(Point p) { fake(XCB_MOTION_NOTIFY, 0 /* absolute */, p); }

void Pointer::press(int button) { fake(XCB_BUTTON_PRESS, static_cast<uint8_t>(button)); }

void Pointer::release(int button) { fake(XCB_BUTTON_RELEASE, static_cast<uint8_t>(button)); }

void Pointer::click(Point p, int button, std::chrono::milliseconds hold) {
  moveTo(p);
  press(button);
  std::this_thread::sleep_for(hold);
  release(button);
}

void Pointer::drag(Point from, Point to, const DragOptions& options) {
  if (options.steps < 1) throw std::invalid_argument("Pointer::drag needs at least one step");
  moveTo(from);
  press(1);
  std::this_thread::sleep_for(options.holdBeforeMove);
  for (int i = 1; i <= options.steps; ++i) {
    // Multiplying before dividing makes the last step land exactly on the target: from 0 to 25 in
    // 10 steps, step 3 is at 7 and step 10 at 25.
    moveTo({from.x + (to.x - from.x) * i / options.steps, from.y + (to.y - from.y) * i / options.steps});
    if (i < options.steps) std::this_thread::sleep_for(options.stepDelay);
  }
  std::this_thread::sleep_for(options.holdBeforeRelease);
  release(1);
}

Point Pointer::position() const {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_.root()), nullptr));
  if (!reply) throw std::runtime_error("xcb_query_pointer failed");
  return {reply->root_x, reply->root_y};
}

uint16_t Pointer::buttonMask() const {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_.root()), nullptr));
  if (!reply) throw std::runtime_error("xcb_query_pointer failed");
  // The mask also carries modifier keys such as Shift, which are cut out here.
  return reply->mask &
         (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5);
}

}  // namespace x11test
