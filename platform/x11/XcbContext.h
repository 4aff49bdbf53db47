// XcbContext.h - Qt's own xcb connection, the default screen and an atom
// cache, shared by the pieces of X11Support.
#pragma once

#include <xcb/xcb.h>

#include <QPoint>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace X11Support::Detail {

// Owns a reply (or error) that libxcb allocated with malloc.
struct FreeDeleter {
  void operator()(void* Block) const { std::free(Block); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

class XcbContext {
 public:
  // The context of the running QGuiApplication, or nullptr when Qt has no X11
  // connection. The object lives until the application object is destroyed.
  static XcbContext* Current();

  xcb_connection_t* Connection() const { return connection_; }
  const xcb_screen_t* Screen() const { return screen_; }
  int ScreenNumber() const { return screenNumber_; }
  xcb_window_t Root() const { return screen_->root; }
  // Differs between any two contexts of one process, so state kept for one
  // connection is never used with another that happens to reuse its address.
  unsigned long long Generation() const { return generation_; }

  // Interned on first use; 0 (None) when the server refuses. The atoms the
  // program uses are asked for together when the context is made, so that
  // their first uses wait for one round trip instead of one each.
  xcb_atom_t Atom(const std::string& Name);
  // Whether a property of Window holding atoms (format 32, type ATOM) lists Wanted.
  bool PropertyListsAtom(xcb_window_t Window, xcb_atom_t Property, xcb_atom_t Wanted);
  // First 32-bit value of a WINDOW property, or XCB_NONE.
  xcb_window_t WindowProperty(xcb_window_t Window, xcb_atom_t Property);
  // The child of the root that holds Window (a window manager's frame, or
  // the window itself).
  xcb_window_t ChildOfRootHolding(xcb_window_t Window);
  // Whether another connection reaches this connection's server (one of
  // the program's own, made for events Qt's connection must not see).
  bool SameServerAs(xcb_connection_t* Other);

  // Where the connection last delivered a button press (release), on the
  // root in native pixels (core or XInput 2 events alike). Qt rounds the
  // positions it reports to its device-independent pixels, which at a scale
  // above 1 cannot name every device pixel; the event Qt is handling now is
  // the last one seen.
  std::optional<QPoint> LastPressRoot() const;
  std::optional<QPoint> LastReleaseRoot() const;

  XcbContext(xcb_connection_t* Connection, int ScreenNumber);
  ~XcbContext();
  XcbContext(const XcbContext&) = delete;
  XcbContext& operator=(const XcbContext&) = delete;

 private:
  class PressRecorder;
  xcb_intern_atom_cookie_t InternRequest(const std::string& Name);
  void AskForAtom(std::string Name);
  std::unique_ptr<PressRecorder> presses_;
  xcb_connection_t* connection_;
  const xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
  unsigned long long generation_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
  std::unordered_map<std::string, xcb_intern_atom_cookie_t> pendingAtoms_;
};

}  // namespace X11Support::Detail
