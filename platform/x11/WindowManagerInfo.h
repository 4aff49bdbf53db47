// WindowManagerInfo.h - what the running window manager (if any) offers.
#pragma once

#include "XcbContext.h"

namespace X11Support::Detail {

// An EWMH window manager runs: the root's _NET_SUPPORTING_WM_CHECK names a
// window whose own property names itself (a stale property left by a window
// manager that has quit does not count).
bool WindowManagerRunning(XcbContext& Context);

// The window manager will move Window on _NET_WM_MOVERESIZE: it runs, it
// lists the message in _NET_SUPPORTED, and Window is not override-redirect.
bool WindowManagerCanMove(XcbContext& Context, xcb_window_t Window);

}  // namespace X11Support::Detail
