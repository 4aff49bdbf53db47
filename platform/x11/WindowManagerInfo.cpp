/*
 * Asks the server, through root and window properties, whether a window manager runs and whether
 * it can take over moving a window.
 */
#include "WindowManagerInfo.h"

namespace X11Support::Detail {

bool WindowManagerRunning(XcbContext& Context) {
  const xcb_atom_t Check = Context.Atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_window_t Child = Context.WindowProperty(Context.Root(), Check);
  // The XCB_NONE test comes first, so that the second lookup is made on a named window.
  return Child != XCB_NONE && Context.WindowProperty(Child, Check) == Child;
}

bool WindowManagerCanMove(XcbContext& Context, xcb_window_t Window) {
  if (!WindowManagerRunning(Context)) return false;
  if (!Context.PropertyListsAtom(Context.Root(), Context.Atom("_NET_SUPPORTED"), Context.Atom("_NET_WM_MOVERESIZE")))
    return false;
  xcb_connection_t* C = Context.Connection();
  XcbReply<xcb_get_window_attributes_reply_t> Attributes(
      xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, Window), nullptr));
  // A window that no longer exists gives no reply and counts as not movable.
  return Attributes && !Attributes->override_redirect;
}

}  // namespace X11Support::Detail
