// FakeWindowManager.h - just enough of an EWMH window manager to test the
// move loop's window-manager path: it announces itself and
// _NET_WM_MOVERESIZE, and on that message moves the window the way real
// ones do: it grabs the pointer and places the window at its start position
// plus the pointer's movement since the point given in the message.
// It does not reparent, decorate or redirect anything.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace x11s_test {

class FakeWindowManager {
 public:
  explicit FakeWindowManager(const std::string& Display);
  ~FakeWindowManager();

  struct Report {
    int MovesStarted = 0;
    int GrabFailures = 0;   // the pointer was still grabbed by someone else
    int WindowMoves = 0;
  };
  Report Counts();

 private:
  void Serve();
  void HandleClientMessage(const xcb_client_message_event_t& Message);
  void MoveTo(int RootX, int RootY);

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t moveResize_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Report report_;
  // The move in progress.
  xcb_window_t moving_ = XCB_NONE;
  int startPointerX_ = 0, startPointerY_ = 0, startWindowX_ = 0, startWindowY_ = 0;
};

}  // namespace x11s_test
