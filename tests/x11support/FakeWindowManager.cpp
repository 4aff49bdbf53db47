/*
 * Acts as a minimal window manager on its own X connection, carrying out _NET_WM_MOVERESIZE moves
 * and counting what happened. The constructor announces support on the root window, then leaves
 * event handling to a thread running Serve. A client message records where window and pointer
 * started and grabs the pointer; motion events then drag the window until button 1 is released.
 * The counters in report_ are shared with callers of Counts, so mutex_ guards them.
 */
#include "FakeWindowManager.h"

#include <poll.h>

#include <cstdlib>
#include <stdexcept>

namespace x11s_test {

namespace {

xcb_atom_t Intern(xcb_connection_t* C, const std::string& Name) {
  auto* R = xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, static_cast<uint16_t>(Name.size()), Name.data()), nullptr);
  const xcb_atom_t Atom = R ? R->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(R);
  return Atom;
}

}  // namespace

FakeWindowManager::FakeWindowManager(const std::string& Display) {
  c_ = xcb_connect(Display.c_str(), nullptr);
  if (xcb_connection_has_error(c_)) throw std::runtime_error("fake window manager: no connection");
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  moveResize_ = Intern(c_, "_NET_WM_MOVERESIZE");
  const xcb_atom_t Check = Intern(c_, "_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t Supported = Intern(c_, "_NET_SUPPORTED");

  const xcb_window_t CheckWindow = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, CheckWindow, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // By the EWMH convention the root names the check window and that window names itself, which
  // lets clients tell a running manager from a stale root property.
  for (xcb_window_t On : {root_, CheckWindow})
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, On, Check, XCB_ATOM_WINDOW, 32, 1, &CheckWindow);
  const xcb_atom_t Offered[] = {Check, moveResize_};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, Supported, XCB_ATOM_ATOM, 32, 2, Offered);
  // Client messages sent to the root with the substructure masks reach every
  // client selecting either; SubstructureNotify redirects nothing.
  const uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &Mask);
  // The reply is discarded; waiting for it ensures the server has processed the setup requests
  // above before the constructor returns.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  thread_ = std::thread([this] { Serve(); });
}

FakeWindowManager::~FakeWindowManager() {
  stop_ = true;
  // Join before disconnecting, since the thread uses c_ until it leaves Serve.
  thread_.join();
  xcb_disconnect(c_);
}

FakeWindowManager::Report FakeWindowManager::Counts() {
  std::lock_guard Lock(mutex_);
  return report_;
}

void FakeWindowManager::Serve() {
  while (!stop_) {
    pollfd P{xcb_get_file_descriptor(c_), POLLIN, 0};
    // The 20 ms timeout lets the loop notice stop_ on an idle display, and pick up events xcb
    // already queued while waiting for a reply.
    poll(&P, 1, 20);
    while (xcb_generic_event_t* Event = xcb_poll_for_event(c_)) {
      // The top bit marks events sent by another client, as these client messages are, so it is
      // masked off.
      switch (Event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE:
          HandleClientMessage(*reinterpret_cast<xcb_client_message_event_t*>(Event));
          break;
        case XCB_MOTION_NOTIFY: {
          const auto* Motion = reinterpret_cast<xcb_motion_notify_event_t*>(Event);
          if (moving_) MoveTo(Motion->root_x, Motion->root_y);
          break;
        }
        case XCB_BUTTON_RELEASE: {
          const auto* Release = reinterpret_cast<xcb_button_release_event_t*>(Event);
          if (moving_ && Release->detail == 1) {
            MoveTo(Release->root_x, Release->root_y);
            moving_ = XCB_NONE;
            xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
            xcb_flush(c_);
          }
          break;
        }
        default:
          break;
      }
      std::free(Event);
    }
  }
}

void FakeWindowManager::HandleClientMessage(const xcb_client_message_event_t& Message) {
  // Direction 8 is a move by pointer; other directions are ignored and not counted.
  if (Message.type != moveResize_ || Message.data.data32[2] != 8) return;
  {
    std::lock_guard Lock(mutex_);
    ++report_.MovesStarted;
  }
  auto* Origin = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, Message.window, root_, 0, 0), nullptr);
  if (!Origin) return;
  startWindowX_ = Origin->dst_x;
  startWindowY_ = Origin->dst_y;
  std::free(Origin);
  startPointerX_ = static_cast<int32_t>(Message.data.data32[0]);
  startPointerY_ = static_cast<int32_t>(Message.data.data32[1]);

  auto* Grab = xcb_grab_pointer_reply(
      c_,
      xcb_grab_pointer(c_, 0, root_, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_RELEASE,
                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
      nullptr);
  const bool Grabbed = Grab && Grab->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(Grab);
  if (!Grabbed) {
    std::lock_guard Lock(mutex_);
    ++report_.GrabFailures;
    return;
  }
  moving_ = Message.window;
  // The pointer may have moved, or even been released, before the grab.
  auto* Pointer = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
  // moving_ must already be set for this catch-up move. If button 1 is already up, its release
  // came before the grab and will not arrive here, so the move ends now.
  if (Pointer) {
    MoveTo(Pointer->root_x, Pointer->root_y);
    if (!(Pointer->mask & XCB_BUTTON_MASK_1)) {
      moving_ = XCB_NONE;
      xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    }
  }
  std::free(Pointer);
  xcb_flush(c_);
}

void FakeWindowManager::MoveTo(int RootX, int RootY) {
  // Keeps the grab offset: window at 100, pointer from 130 to 150, gives 100 + 150 - 130 = 120.
  const uint32_t Position[] = {static_cast<uint32_t>(startWindowX_ + RootX - startPointerX_),
                               static_cast<uint32_t>(startWindowY_ + RootY - startPointerY_)};
  xcb_configure_window(c_, moving_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, Position);
  xcb_flush(c_);
  std::lock_guard Lock(mutex_);
  ++report_.WindowMoves;
}

}  // namespace x11s_test
