#pragma once

#include "XConnection.h"

#include <string>

namespace x11test {

// Owns a selection (e.g. _NET_WM_CM_S0, standing in for a compositing
// manager that does nothing else) with a window on a connection of its own,
// for as long as the object lives.
class SelectionHolder {
 public:
  SelectionHolder(const std::string& displayName, const std::string& selection);
  SelectionHolder(const SelectionHolder&) = delete;
  SelectionHolder& operator=(const SelectionHolder&) = delete;

  xcb_window_t owner() const { return owner_; }

 private:
  XConnection connection_;
  xcb_window_t owner_ = XCB_NONE;
};

}  // namespace x11test
