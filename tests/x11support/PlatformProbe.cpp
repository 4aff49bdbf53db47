// Prints what X11Support reports about the display in DISPLAY, for the
// platform detection test.
//   x11support_probe            -> "alpha=B compositor=B"
//   x11support_probe --then-own -> the same, then takes _NET_WM_CM_S0 with a
//                                  connection of its own and prints again
//   x11support_probe --watch    -> the same as --then-own, but prints from
//                                  the compositor watch ("changed: ..."),
//                                  then once more after the connection that
//                                  took the selection has closed
#include "X11Probes.h"
#include "x11/X11Support.h"

#include <xcb/xcb.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Print() {
  const bool perPixelAlpha = X11Support::PerPixelAlphaAvailable();
  const bool compositor = X11Support::HasCompositor();
  std::printf("alpha=%d compositor=%d\n", perPixelAlpha ? 1 : 0, compositor ? 1 : 0);
  std::fflush(stdout);
}

void OwnCompositorSelection(xcb_connection_t* C) {
  const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
  auto* Atom = xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, 13, "_NET_WM_CM_S0"), nullptr);
  const xcb_window_t Owner = xcb_generate_id(C);
  xcb_create_window(C, XCB_COPY_FROM_PARENT, Owner, Screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(C, Owner, Atom->atom, XCB_CURRENT_TIME);
  std::free(Atom);
  std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));
}

// Runs the event loop until the watch has called once more, at most 5 s.
bool WaitForWatch(int& Calls) {
  const int Before = Calls;
  QEventLoop Loop;
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (Calls != Before) Loop.quit();
  });
  Poll.start(1);
  QTimer::singleShot(5000, &Loop, &QEventLoop::quit);
  Loop.exec();
  return Calls != Before;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ThenOwn = argc > 1 && std::strcmp(argv[1], "--then-own") == 0;
  const bool Watch = argc > 1 && std::strcmp(argv[1], "--watch") == 0;
  QGuiApplication App(argc, argv);
  Print();
  int Calls = 0;
  if (Watch) {
    X11Support::WatchCompositor([&] {
      ++Calls;
      // What the watch's own events have said, before a query tells it.
      std::printf("changed: seen=%d ", X11Support::HasCompositor() ? 1 : 0);
      Print();
    });
    // Asked once while watched: from here on the answer is the watch's.
    std::printf("watching: ");
    Print();
  }
  if (ThenOwn || Watch) {
    xcb_connection_t* Own = xcb_connect(nullptr, nullptr);
    OwnCompositorSelection(Own);
    if (ThenOwn) Print();
    if (Watch && !WaitForWatch(Calls)) return 3;
    xcb_disconnect(Own);
    if (Watch && !WaitForWatch(Calls)) return 4;
  }
  // Nothing more comes (a burst is one call).
  if (Watch && WaitForWatch(Calls)) return 5;
  X11Support::WatchCompositor(nullptr);
  return 0;
}
