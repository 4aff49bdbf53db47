#include "CompositorWatch.h"

#include <xcb/xfixes.h>

#include <QCoreApplication>

#include <string>

namespace X11Support::Detail {

namespace {

// Time for a burst of selection events to end.
constexpr int SettleMilliseconds = 20;
// A compositing manager that has just taken the selection is still setting
// itself up: picom draws a window that appears in that time without its
// alpha channel (a black box around the picture) for up to a few hundred
// milliseconds. Windows that appear after this long are drawn right at once.
constexpr int ArrivalMilliseconds = 300;

}  // namespace

CompositorWatch::CompositorWatch(XcbContext& Context, std::function<void()> Changed)
    : selection_(Context.Atom("_NET_WM_CM_S" + std::to_string(Context.ScreenNumber()))),
      generation_(Context.Generation()),
      changed_(std::move(Changed)) {
  settle_.setSingleShot(true);
  QObject::connect(&settle_, &QTimer::timeout, [this] {
    if (changed_) changed_();
  });
  xcb_connection_t* C = Context.Connection();
  const xcb_query_extension_reply_t* Extension = xcb_get_extension_data(C, &xcb_xfixes_id);
  if (!Extension || !Extension->present || selection_ == XCB_ATOM_NONE) return;
  // The server answers selection requests only to a client that has told it
  // the version it speaks (Qt has, on this connection; once more is
  // harmless). Requests are handled in order, so the selection request may
  // follow at once; the answer is not waited for (every server with the
  // extension speaks version 1, which brought selection events).
  xcb_discard_reply(C, xcb_xfixes_query_version(C, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION).sequence);
  firstEvent_ = Extension->first_event;
  xcb_xfixes_select_selection_input(C, Context.Root(), selection_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(C);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

CompositorWatch::~CompositorWatch() {
  // Nothing goes to the server: this may run after the connection broke.
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CompositorWatch::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) {
  if (EventType != "xcb_generic_event_t" || !firstEvent_) return false;
  const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
  if ((Event->response_type & 0x7F) != firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return false;
  const auto* Notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(Event);
  // Qt may follow the same selection through a window of its own: the event
  // is left to it too.
  if (Notify->selection == selection_) {
    owned_ = Notify->owner != XCB_NONE;
    settle_.start(*owned_ ? ArrivalMilliseconds : SettleMilliseconds);
  }
  return false;
}

}  // namespace X11Support::Detail
