/*
 * Starts an X server and a compositor as child processes and drives the server through an xcb
 * connection that draws windows, fakes input and reads state back. The display comes first,
 * because its name is what the client and the compositor connect to. Requests are only queued by
 * xcb, so methods that change something on the server finish with a round trip, while queries wait
 * for their own reply. A constructor that cannot reach its goal throws; a query without a reply
 * returns a neutral value. Events of a connection share one queue, which the waiting and dropping
 * methods both empty.
 */
#include "TestDisplay.h"

#include <xcb/xtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace x11s_test {

namespace {

// Owns a reply, which xcb allocates with malloc, hence free and not delete. The pointer is null
// when the request failed, so callers test it before using the arrow.
template <class T>
struct Reply {
  T* P;
  explicit Reply(T* Value) : P(Value) {}
  ~Reply() { std::free(P); }
  T* operator->() const { return P; }
  explicit operator bool() const { return P != nullptr; }
};

}  // namespace

XvfbDisplay::XvfbDisplay(const XvfbOptions& Options) {
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  // The read end must not leak into the server process; the write end stays inheritable because
  // the server writes its number there.
  fcntl(Pipe[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> Argv = {"Xvfb", "-displayfd", std::to_string(Pipe[1]), "-screen", "0",
                                   std::to_string(Options.Width) + "x" + std::to_string(Options.Height) + "x24",
                                   "-noreset", "-nolisten", "tcp"};
  if (!Options.Composite) {
    Argv.push_back("-extension");
    Argv.push_back("Composite");
  }
  server_ = std::make_unique<Process>(Argv, std::map<std::string, std::string>{}, Pipe[1]);
  // With this copy closed, the server holds the write end. If it exits early, read returns 0 and
  // the loop ends instead of waiting out the 15 seconds.
  close(Pipe[1]);
  std::string Number;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < Deadline) {
    pollfd P{Pipe[0], POLLIN, 0};
    // The short wait lets the loop look at the deadline again; a timeout and an interrupted call
    // both just go round.
    if (poll(&P, 1, 100) <= 0) continue;
    char Ch;
    if (read(Pipe[0], &Ch, 1) != 1) break;
    // The number ends with a newline: "99\n" becomes the display name ":99".
    if (Ch == '\n') break;
    Number += Ch;
  }
  close(Pipe[0]);
  if (Number.empty()) throw std::runtime_error("Xvfb did not report a display number");
  name_ = ":" + Number;
}

TestClient::TestClient(const std::string& Display) {
  c_ = xcb_connect(Display.c_str(), nullptr);
  // xcb_connect returns a connection object even on failure, so the error has to be asked for.
  if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + Display);
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
}

TestClient::~TestClient() { xcb_disconnect(c_); }

xcb_atom_t TestClient::Atom(const std::string& Name) {
  // The 0 is only_if_exists: an atom that does not exist yet is created, so NONE here means the
  // request failed.
  Reply R(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(Name.size()), Name.data()), nullptr));
  return R ? R->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The server handles a connection's requests in order, so the reply to this harmless query proves
// that the earlier ones are done.
void TestClient::Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

xcb_window_t TestClient::CreatePatternWindow(const ScreenRect& Area, const std::function<Rgb(int, int)>& Pattern,
                                             std::uint32_t EventMask) {
  const xcb_pixmap_t Pixmap = xcb_generate_id(c_);
  xcb_create_pixmap(c_, screen_->root_depth, Pixmap, screen_->root, static_cast<uint16_t>(Area.Width),
                    static_cast<uint16_t>(Area.Height));
  const xcb_gcontext_t Gc = xcb_generate_id(c_);
  xcb_create_gc(c_, Gc, Pixmap, 0, nullptr);
  // 32 bits a pixel, B G R x (the depth-24 layout of Xvfb on this machine),
  // sent a few rows at a time to stay below the request size limit.
  const int RowsPerRequest = std::max(1, 200000 / (Area.Width * 4));
  std::vector<std::uint8_t> Rows;
  // At width 320 a row takes 1280 bytes, so a request carries 200000 / 1280 = 156 rows and a
  // window 180 high needs two, of 156 and 24 rows. A row wider than the limit still goes alone.
  for (int Top = 0; Top < Area.Height; Top += RowsPerRequest) {
    const int Count = std::min(RowsPerRequest, Area.Height - Top);
    // Resizes the buffer for a shorter last strip and clears it, so the unused fourth byte of each
    // pixel is 0.
    Rows.assign(static_cast<std::size_t>(Area.Width) * Count * 4, 0);
    for (int Y = 0; Y < Count; ++Y)
      for (int X = 0; X < Area.Width; ++X) {
        // Pattern gets root coordinates, not window ones, so it can be compared directly with
        // positions on the screen.
        const Rgb P = Pattern(Area.X + X, Area.Y + Top + Y);
        std::uint8_t* Out = &Rows[(static_cast<std::size_t>(Y) * Area.Width + X) * 4];
        Out[0] = P.B;
        Out[1] = P.G;
        Out[2] = P.R;
      }
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, Pixmap, Gc, static_cast<uint16_t>(Area.Width),
                  static_cast<uint16_t>(Count), 0, static_cast<int16_t>(Top), 0, screen_->root_depth,
                  static_cast<uint32_t>(Rows.size()), Rows.data());
  }
  xcb_free_gc(c_, Gc);

  const xcb_window_t Window = xcb_generate_id(c_);
  // The values must stand in the order of their mask bits: background pixmap, override-redirect,
  // event mask.
  const uint32_t Values[] = {Pixmap, 1, EventMask};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, Window, screen_->root, static_cast<int16_t>(Area.X),
                    static_cast<int16_t>(Area.Y), static_cast<uint16_t>(Area.Width), static_cast<uint16_t>(Area.Height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, Values);
  xcb_free_pixmap(c_, Pixmap);  // the window keeps it as its background
  xcb_map_window(c_, Window);
  Sync();
  return Window;
}

xcb_window_t TestClient::CreateSolidWindow(const ScreenRect& Area, Rgb Colour, std::uint32_t EventMask) {
  return CreatePatternWindow(Area, [Colour](int, int) { return Colour; }, EventMask);
}

void TestClient::DestroyWindow(xcb_window_t Window) {
  xcb_destroy_window(c_, Window);
  Sync();
}

void TestClient::MovePointer(int X, int Y) {
  xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, static_cast<int16_t>(X),
                      static_cast<int16_t>(Y), 0);
  Sync();
}

void TestClient::Press(int Button) {
  // Without a root and coordinates the button acts where the pointer already is, so MovePointer
  // has to come first.
  xcb_test_fake_input(c_, XCB_BUTTON_PRESS, static_cast<uint8_t>(Button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  Sync();
}

void TestClient::Release(int Button) {
  xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, static_cast<uint8_t>(Button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  Sync();
}

// Each step returns only once the server has processed it, so the hold time starts after the press
// has taken effect.
void TestClient::Click(int X, int Y, int Button, std::chrono::milliseconds Hold) {
  MovePointer(X, Y);
  Press(Button);
  std::this_thread::sleep_for(Hold);
  Release(Button);
}

std::uint16_t TestClient::ButtonMask() {
  Reply R(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr));
  // The mask holds modifier keys as well as buttons; button 1 is 0x100. A failed query looks like
  // nothing pressed.
  return R ? R->mask : 0;
}

std::optional<xcb_button_press_event_t> TestClient::WaitForButtonEvent(xcb_window_t Window, std::uint8_t Type,
                                                                       std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    while (xcb_generic_event_t* Event = xcb_poll_for_event(c_)) {
      std::optional<xcb_button_press_event_t> Found;
      // The top bit only marks events sent by another client with SendEvent, so it is masked off
      // before comparing.
      if ((Event->response_type & 0x7F) == Type) {
        // Press and release events have the same layout, so one type serves both.
        const auto* Press = reinterpret_cast<xcb_button_press_event_t*>(Event);
        if (Press->event == Window) Found = *Press;
      }
      std::free(Event);
      // Found is a copy, so it outlives the freed event. Later events stay queued for the next
      // call.
      if (Found) return Found;
    }
    // Checked only after the queue has been emptied, so even a timeout of 0 finds an event that
    // has already arrived.
    if (std::chrono::steady_clock::now() >= Deadline) return std::nullopt;
    pollfd P{xcb_get_file_descriptor(c_), POLLIN, 0};
    poll(&P, 1, 5);
  }
}

void TestClient::DropPendingEvents() {
  // Events caused by earlier requests arrive before the reply of the round trip, so they are in
  // the queue when the loop empties it.
  Sync();
  while (xcb_generic_event_t* Event = xcb_poll_for_event(c_)) std::free(Event);
}

xcb_window_t TestClient::SelectionOwner(const std::string& Selection) {
  Reply R(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, Atom(Selection)), nullptr));
  return R ? R->owner : XCB_NONE;
}

bool TestClient::WaitForSelectionOwner(const std::string& Selection, bool Owned, std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  do {
    // With Owned false this waits for the selection to become free. The state is tested at least
    // once, whatever the timeout.
    if ((SelectionOwner(Selection) != XCB_NONE) == Owned) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < Deadline);
  return false;
}

void TestClient::OwnSelection(const std::string& Selection) {
  const xcb_window_t Owner = xcb_generate_id(c_);
  // A tiny input-only window that is never mapped; it exists just to be the owner. Its id is not
  // handed out, so the selection stays taken until another client claims it or this connection
  // closes.
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, Owner, screen_->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(c_, Owner, Atom(Selection), XCB_CURRENT_TIME);
  Sync();
}

std::vector<xcb_rectangle_t> TestClient::ShapeRectangles(xcb_window_t Window, xcb_shape_kind_t Kind) {
  Reply R(xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, Window, Kind), nullptr));
  if (!R) return {};
  // The rectangles lie inside the reply, so they are copied into the result before R frees it.
  const xcb_rectangle_t* First = xcb_shape_get_rectangles_rectangles(R.P);
  return {First, First + xcb_shape_get_rectangles_rectangles_length(R.P)};
}

bool TestClient::IsShaped(xcb_window_t Window, xcb_shape_kind_t Kind) {
  Reply R(xcb_shape_query_extents_reply(c_, xcb_shape_query_extents(c_, Window), nullptr));
  // A window that no longer exists counts as unshaped.
  if (!R) return false;
  if (Kind == XCB_SHAPE_SK_BOUNDING) return R->bounding_shaped;
  // Input shapes are not reported by QueryExtents: compare with the window.
  const auto Rects = ShapeRectangles(Window, Kind);
  Reply G(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, Window), nullptr));
  // A single rectangle at 0,0 of the window's own size counts as unshaped. An empty input shape,
  // which lets all presses through, counts as shaped.
  return !(Rects.size() == 1 && Rects[0].x == 0 && Rects[0].y == 0 && G && Rects[0].width == G->width &&
           Rects[0].height == G->height);
}

// Replaces both shapes, with the rectangles in any order. An empty list makes the shapes empty; it
// does not remove them.
void TestClient::SetShape(xcb_window_t Window, const std::vector<xcb_rectangle_t>& Rects) {
  for (xcb_shape_kind_t Kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, Kind, XCB_CLIP_ORDERING_UNSORTED, Window, 0, 0,
                         static_cast<uint32_t>(Rects.size()), Rects.data());
  Sync();
}

std::pair<int, int> TestClient::Origin(xcb_window_t Window) {
  Reply R(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, Window, screen_->root, 0, 0), nullptr));
  // The fallback lies outside the 16-bit range of protocol coordinates, so it cannot be mistaken
  // for a real position.
  return R ? std::pair<int, int>{R->dst_x, R->dst_y} : std::pair<int, int>{-100000, -100000};
}

Compositor::Compositor(const std::string& Display) {
  process_ = std::make_unique<Process>(std::vector<std::string>{"xcompmgr"},
                                       std::map<std::string, std::string>{{"DISPLAY", Display}});
  TestClient Client(Display);
  // Owning this selection is how a compositing manager announces itself for screen 0, so a
  // constructed object means that compositing has been claimed. The client is only needed for this
  // wait and disconnects afterwards.
  if (!Client.WaitForSelectionOwner("_NET_WM_CM_S0", true, std::chrono::seconds(10)))
    throw std::runtime_error("xcompmgr did not take _NET_WM_CM_S0");
}

}  // namespace x11s_test
