// Prints what X11Support reports about the display in DISPLAY, for the
// platform detection test (QueryWin32Platform is read once per process, so
// every set-up needs a process of its own).
//   x11support_probe            -> "platform=N compositor=B"
//   x11support_probe --then-own -> the same, then takes _NET_WM_CM_S0 with a
//                                  connection of its own and prints again
#include "X11Support.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Print() {
  std::printf("platform=%d compositor=%d\n", X11Support::QueryWin32Platform(), X11Support::HasCompositor() ? 1 : 0);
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

}  // namespace

int main(int argc, char** argv) {
  const bool ThenOwn = argc > 1 && std::strcmp(argv[1], "--then-own") == 0;
  QGuiApplication App(argc, argv);
  Print();
  if (ThenOwn) {
    xcb_connection_t* Own = xcb_connect(nullptr, nullptr);
    OwnCompositorSelection(Own);
    Print();
    xcb_disconnect(Own);
  }
  return 0;
}
