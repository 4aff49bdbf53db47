#include "x11/X11Support.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>

// After Qt's headers: Xlib's macros (Bool, Status) break them.
#include <X11/Xlib.h>

namespace X11Support {

namespace {

void (*LostHandler)(int Error) = nullptr;
xcb_connection_t* Watched = nullptr;

xcb_connection_t* QtConnection() {
  auto* App = qGuiApp;
  if (!App) return nullptr;
  auto* X11 = App->nativeInterface<QNativeInterface::QX11Application>();
  return X11 ? X11->connection() : nullptr;
}

// Replaces Xlib's own handler (and Qt's, which ends in it): that one prints
// several lines and calls exit(), whose exit hooks and static destructors
// would reach for the window system that is gone.
int XlibConnectionLost(Display*) {
  const int Error = Watched ? xcb_connection_has_error(Watched) : 0;
  if (LostHandler) LostHandler(Error > 0 ? Error : XCB_CONN_ERROR);
  _exit(1);
}

}  // namespace

int ConnectionError() {
  xcb_connection_t* Connection = Watched ? Watched : QtConnection();
  return Connection ? xcb_connection_has_error(Connection) : 0;
}

void OnConnectionLoss(void (*Lost)(int Error)) {
  Watched = QtConnection();
  if (!Watched) return;
  LostHandler = Lost;
  XSetIOErrorHandler(XlibConnectionLost);
}

}  // namespace X11Support
