#include "XcbContext.h"

#include <xcb/xinput.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>

#include <algorithm>
#include <string>

#include <unistd.h>

namespace X11Support::Detail {

namespace {

// The atoms the program uses, besides the compositing manager's selection
// (_NET_WM_CM_S<screen>).
constexpr const char* ProgramAtoms[] = {
    "_MOTIF_WM_HINTS",          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_COMPTON_SHADOW",
    "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",      "_NET_WM_MOVERESIZE",         "_XROOTPMAP_ID"};

// The context belongs to one application object; a later QGuiApplication in
// the same process (tests) gets a fresh one.
struct ContextSlot {
  std::unique_ptr<XcbContext> Context;
  const QObject* Application = nullptr;
  xcb_connection_t* Connection = nullptr;
};

ContextSlot& Slot() {
  static ContextSlot TheSlot;
  return TheSlot;
}

// Qt opens its connection on the screen that DISPLAY names; it exposes no
// accessor for the number, so read it the same way.
int DefaultScreenNumber() {
  int Screen = 0;
  char* Host = nullptr;
  int Display = 0;
  if (xcb_parse_display(nullptr, &Host, &Display, &Screen) == 0) Screen = 0;
  std::free(Host);
  return Screen;
}

}  // namespace

class XcbContext::PressRecorder : public QAbstractNativeEventFilter {
 public:
  // Qt's X11 plugin carries its own copy of the input extension's client
  // code, so its answer about the extension is not in this one's cache: it
  // is asked for here and read at the first extension event, which comes
  // after the answer, instead of waiting a round trip at start.
  explicit PressRecorder(xcb_connection_t* Connection) : connection_(Connection) {
    xcb_prefetch_extension_data(Connection, &xcb_input_id);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~PressRecorder() override {
    if (QCoreApplication* App = QCoreApplication::instance()) App->removeNativeEventFilter(this);
  }
  PressRecorder(const PressRecorder&) = delete;
  PressRecorder& operator=(const PressRecorder&) = delete;

  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override {
    if (EventType != "xcb_generic_event_t") return false;
    const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
    const uint8_t Type = Event->response_type & 0x7F;
    if (Type == XCB_BUTTON_PRESS || Type == XCB_BUTTON_RELEASE) {
      // A release has the press's layout.
      const auto* Button = reinterpret_cast<const xcb_button_press_event_t*>(Event);
      (Type == XCB_BUTTON_PRESS ? press_ : release_) = QPoint(Button->root_x, Button->root_y);
    } else if (Type == XCB_GE_GENERIC && InputOpcode()) {
      const auto* Generic = reinterpret_cast<const xcb_ge_generic_event_t*>(Event);
      const bool Press = Generic->event_type == XCB_INPUT_BUTTON_PRESS;
      if (Generic->extension == *inputOpcode_ && (Press || Generic->event_type == XCB_INPUT_BUTTON_RELEASE)) {
        const auto* Button = reinterpret_cast<const xcb_input_button_press_event_t*>(Event);
        (Press ? press_ : release_) = QPoint(Button->root_x >> 16, Button->root_y >> 16);
      }
    }
    return false;
  }

  std::optional<QPoint> Press() const { return press_; }
  std::optional<QPoint> Release() const { return release_; }

 private:
  const std::optional<uint8_t>& InputOpcode() {
    if (!inputLooked_) {
      inputLooked_ = true;
      const xcb_query_extension_reply_t* Input = xcb_get_extension_data(connection_, &xcb_input_id);
      if (Input && Input->present) inputOpcode_ = Input->major_opcode;
    }
    return inputOpcode_;
  }

  xcb_connection_t* connection_;
  bool inputLooked_ = false;
  std::optional<uint8_t> inputOpcode_;
  std::optional<QPoint> press_, release_;
};

std::optional<QPoint> XcbContext::LastPressRoot() const { return presses_->Press(); }
std::optional<QPoint> XcbContext::LastReleaseRoot() const { return presses_->Release(); }

// Nothing goes to the connection, which may have broken by then; answers
// to atoms never used are dropped with it.
XcbContext::~XcbContext() = default;

XcbContext* XcbContext::Current() {
  auto* App = qGuiApp;
  ContextSlot& S = Slot();
  if (!App) return nullptr;
  // An application keeps its connection for life, and its end empties the
  // slot; looking the connection up again costs more than a poll tick's own
  // work.
  if (S.Context && S.Application == App) return xcb_connection_has_error(S.Connection) ? nullptr : S.Context.get();
  auto* X11 = App->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* Connection = X11 ? X11->connection() : nullptr;
  if (!Connection || xcb_connection_has_error(Connection)) return nullptr;

  S.Context = std::make_unique<XcbContext>(Connection, DefaultScreenNumber());
  S.Application = App;
  S.Connection = Connection;
  QObject::connect(App, &QObject::destroyed, [] {
    ContextSlot& Gone = Slot();
    Gone.Context.reset();
    Gone.Application = nullptr;
    Gone.Connection = nullptr;
  });
  return S.Context.get();
}

XcbContext::XcbContext(xcb_connection_t* Connection, int ScreenNumber) : connection_(Connection) {
  static unsigned long long LastGeneration = 0;
  generation_ = ++LastGeneration;
  xcb_screen_iterator_t It = xcb_setup_roots_iterator(xcb_get_setup(Connection));
  const int Count = It.rem;
  screenNumber_ = (ScreenNumber >= 0 && ScreenNumber < Count) ? ScreenNumber : 0;
  for (int I = 0; I < screenNumber_; ++I) xcb_screen_next(&It);
  screen_ = It.data;
  presses_ = std::make_unique<PressRecorder>(Connection);
  AskForAtom("_NET_WM_CM_S" + std::to_string(screenNumber_));
  for (const char* Name : ProgramAtoms) AskForAtom(Name);
}

xcb_intern_atom_cookie_t XcbContext::InternRequest(const std::string& Name) {
  // The length excludes the terminating NUL: a name with it is another atom.
  return xcb_intern_atom(connection_, 0, static_cast<uint16_t>(Name.size()), Name.data());
}

void XcbContext::AskForAtom(std::string Name) {
  const auto Cookie = InternRequest(Name);
  pendingAtoms_.emplace(std::move(Name), Cookie);
}

xcb_atom_t XcbContext::Atom(const std::string& Name) {
  if (auto Found = atoms_.find(Name); Found != atoms_.end()) return Found->second;
  xcb_intern_atom_cookie_t Cookie;
  if (auto Pending = pendingAtoms_.find(Name); Pending != pendingAtoms_.end()) {
    Cookie = Pending->second;
    pendingAtoms_.erase(Pending);
  } else {
    Cookie = InternRequest(Name);
  }
  XcbReply<xcb_intern_atom_reply_t> Reply(xcb_intern_atom_reply(connection_, Cookie, nullptr));
  const xcb_atom_t Atom = Reply ? Reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  if (Atom != XCB_ATOM_NONE) atoms_.emplace(Name, Atom);
  return Atom;
}

bool XcbContext::PropertyListsAtom(xcb_window_t Window, xcb_atom_t Property, xcb_atom_t Wanted) {
  if (Window == XCB_NONE || Property == XCB_ATOM_NONE || Wanted == XCB_ATOM_NONE) return false;
  // _NET_SUPPORTED lists a few hundred atoms at most.
  const auto Cookie = xcb_get_property(connection_, 0, Window, Property, XCB_ATOM_ATOM, 0, 4096);
  XcbReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(connection_, Cookie, nullptr));
  if (!Reply || Reply->format != 32 || Reply->type != XCB_ATOM_ATOM) return false;
  const auto* Atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(Reply.get()));
  const int Count = xcb_get_property_value_length(Reply.get()) / 4;
  return std::find(Atoms, Atoms + Count, Wanted) != Atoms + Count;
}

xcb_window_t XcbContext::WindowProperty(xcb_window_t Window, xcb_atom_t Property) {
  if (Window == XCB_NONE || Property == XCB_ATOM_NONE) return XCB_NONE;
  const auto Cookie = xcb_get_property(connection_, 0, Window, Property, XCB_ATOM_WINDOW, 0, 1);
  XcbReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(connection_, Cookie, nullptr));
  if (!Reply || Reply->format != 32 || Reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(Reply.get()) < 4)
    return XCB_NONE;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(Reply.get()));
}

xcb_window_t XcbContext::ChildOfRootHolding(xcb_window_t Window) {
  for (;;) {
    XcbReply<xcb_query_tree_reply_t> Tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, Window), nullptr));
    if (!Tree || Tree->parent == XCB_NONE || Tree->parent == Root()) return Window;
    Window = Tree->parent;
  }
}

bool XcbContext::SameServerAs(xcb_connection_t* Other) {
  // An atom made on one exists on the other (root window ids are alike on
  // every server, so they prove nothing).
  static unsigned long long Asked = 0;
  const std::string Name = "_LUCENTA_SAME_SERVER_" + std::to_string(getpid()) + "_" + std::to_string(generation_) +
                           "_" + std::to_string(++Asked);
  const auto Length = static_cast<std::uint16_t>(Name.size());
  XcbReply<xcb_intern_atom_reply_t> Made(
      xcb_intern_atom_reply(Other, xcb_intern_atom(Other, 0, Length, Name.data()), nullptr));
  if (!Made || Made->atom == XCB_ATOM_NONE) return false;
  XcbReply<xcb_intern_atom_reply_t> Seen(
      xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, Length, Name.data()), nullptr));
  return Seen && Seen->atom == Made->atom;
}

}  // namespace X11Support::Detail
