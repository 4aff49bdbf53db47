#pragma once

#include <xcb/xcb.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace x11test {

// Frees what xcb hands out with malloc (replies, errors).
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// An open xcb connection to one display, closed on destruction.
class XConnection {
 public:
  explicit XConnection(const std::string& displayName);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  int screenNumber() const { return screenNumber_; }
  xcb_window_t root() const { return screen_->root; }
  const std::string& displayName() const { return displayName_; }

  // Interned on first use, then cached.
  xcb_atom_t atom(std::string_view name);
  std::string atomName(xcb_atom_t atom) const;

  // Flushes and waits for a reply: every request sent before has been
  // processed by the server when this returns.
  void sync() const;
  // Throws if the connection has broken (e.g. the server went away).
  void checkAlive() const;

 private:
  std::string displayName_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// The owner of _NET_WM_CM_S<screen>, or XCB_NONE when no compositing
// manager runs.
xcb_window_t compositingManagerOwner(XConnection& connection);

}  // namespace x11test
