#pragma once

#include "XConnection.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace x11test {

// Just enough of an EWMH window manager to test a program's hand-over of a
// drag: it announces itself and _NET_WM_MOVERESIZE, and on that message
// moves the window the way real ones do: it grabs the pointer and places the
// window at its start position plus the pointer's movement since the point
// given in the message, until button 1 is released. It does not reparent,
// decorate or redirect anything. It serves on a thread and a connection of
// its own for as long as the object lives.
class FakeWindowManager {
 public:
  explicit FakeWindowManager(const std::string& displayName);
  ~FakeWindowManager();
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

  struct Counts {
    int movesStarted = 0;
    int grabFailures = 0;  // the pointer was still grabbed by someone else
    int windowMoves = 0;
  };
  Counts counts();

 private:
  void serve();
  void handleClientMessage(const xcb_client_message_event_t& message);
  void moveTo(int rootX, int rootY);

  XConnection connection_;
  xcb_atom_t moveResize_ = XCB_NONE;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Counts counts_;
  // The move in progress.
  xcb_window_t moving_ = XCB_NONE;
  int startPointerX_ = 0, startPointerY_ = 0, startWindowX_ = 0, startWindowY_ = 0;
};

}  // namespace x11test
