/*
 * Plays just enough of a window manager to carry out _NET_WM_MOVERESIZE moves. The constructor
 * announces the support on the root window, then starts a thread that runs serve() until the
 * destructor sets stop_ and joins it. A move request reaches handleClientMessage(), which notes
 * the starting positions and grabs the pointer; from then on motion events go through moveTo()
 * until button 1 is released. moving_ holds the window being moved and goes back to XCB_NONE when
 * the move ends. The counters are read from outside the thread, so they are touched under mutex_.
 */
#include "FakeWindowManager.h"

#include <poll.h>
#include <cstdlib>

namespace x11test {

FakeWindowManager::FakeWindowManager(const std::string& displayName) : connection_(displayName) {
  xcb_connection_t* c = connection_.get();
  const xcb_window_t root = connection_.root();
  moveResize_ = connection_.atom("_NET_WM_MOVERESIZE");
  const xcb_atom_t check = connection_.atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t supported = connection_.atom("_NET_SUPPORTED");

  // By the EWMH convention the check window carries the same property as the root, pointing to
  // itself, so clients can tell a live manager from a stale property.
  const xcb_window_t checkWindow = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, checkWindow, root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  for (xcb_window_t on : {root, checkWindow})
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, check, XCB_ATOM_WINDOW, 32, 1, &checkWindow);
  const xcb_atom_t offered[] = {check, moveResize_};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, supported, XCB_ATOM_ATOM, 32, 2, offered);
  // Client messages sent to the root with the substructure masks reach
  // every client selecting either; SubstructureNotify redirects nothing.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  connection_.sync();
  thread_ = std::thread([this] { serve(); });
}

FakeWindowManager::~FakeWindowManager() {
  stop_ = true;
  thread_.join();
}

FakeWindowManager::Counts FakeWindowManager::counts() {
  std::lock_guard lock(mutex_);
  return counts_;
}

void FakeWindowManager::serve() {
  xcb_connection_t* c = connection_.get();
  while (!stop_) {
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    // The timeout lets the loop notice stop_ without traffic, and get to events that xcb queued
    // while a reply was awaited, which poll() would not report.
    poll(&p, 1, 20);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // Masks off the bit that marks events sent by another client: such a client message arrives
      // as 128 + 33 = 161 and is matched as 33.
      switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE:
          handleClientMessage(*reinterpret_cast<xcb_client_message_event_t*>(event));
          break;
        case XCB_MOTION_NOTIFY: {
          const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
          if (moving_) moveTo(motion->root_x, motion->root_y);
          break;
        }
        case XCB_BUTTON_RELEASE: {
          const auto* release = reinterpret_cast<xcb_button_release_event_t*>(event);
          if (moving_ && release->detail == 1) {
            moveTo(release->root_x, release->root_y);
            moving_ = XCB_NONE;
            xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
            xcb_flush(c);
          }
          break;
        }
        default:
          break;
      }
      std::free(event);
    }
  }
}

void FakeWindowManager::handleClientMessage(const xcb_client_message_event_t& message) {
  // 8: _NET_WM_MOVERESIZE_MOVE.
  if (message.type != moveResize_ || message.data.data32[2] != 8) return;
  {
    std::lock_guard lock(mutex_);
    ++counts_.movesStarted;
  }
  xcb_connection_t* c = connection_.get();
  const xcb_window_t root = connection_.root();
  XcbReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, message.window, root, 0, 0), nullptr));
  if (!origin) return;
  startWindowX_ = origin->dst_x;
  startWindowY_ = origin->dst_y;
  startPointerX_ = static_cast<int32_t>(message.data.data32[0]);
  startPointerY_ = static_cast<int32_t>(message.data.data32[1]);

  // The grab fails while another client holds the pointer, so the requester has to let go of its
  // own grab before asking.
  XcbReply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
      c,
      xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
                       XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
      nullptr));
  if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) {
    std::lock_guard lock(mutex_);
    ++counts_.grabFailures;
    return;
  }
  moving_ = message.window;
  // The pointer may have moved, or even been released, before the grab.
  XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  if (pointer) {
    moveTo(pointer->root_x, pointer->root_y);
    // With the button already up no release event will come, and the move would not end.
    if (!(pointer->mask & XCB_BUTTON_MASK_1)) {
      moving_ = XCB_NONE;
      xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    }
  }
  xcb_flush(c);
}

void FakeWindowManager::moveTo(int rootX, int rootY) {
  xcb_connection_t* c = connection_.get();
  // The window keeps its offset to the pointer: starting at (100, 50), with the pointer going from
  // (120, 60) to (150, 55), it lands at (130, 45).
  const uint32_t position[] = {static_cast<uint32_t>(startWindowX_ + rootX - startPointerX_),
                               static_cast<uint32_t>(startWindowY_ + rootY - startPointerY_)};
  xcb_configure_window(c, moving_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
  xcb_flush(c);
  std::lock_guard lock(mutex_);
  ++counts_.windowMoves;
}

}  // namespace x11test
