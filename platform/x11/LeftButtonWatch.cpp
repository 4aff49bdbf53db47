#include "LeftButtonWatch.h"

#include "XcbContext.h"

#include <xcb/xinput.h>

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <string>

#include <unistd.h>

namespace X11Support::Detail {

namespace {

struct WatchSlot {
  QPointer<LeftButtonWatch> Watch;
  unsigned long long Generation = 0;
  bool Unavailable = false;
};

WatchSlot& Slot() {
  static WatchSlot TheSlot;
  return TheSlot;
}

}  // namespace

LeftButtonWatch* LeftButtonWatch::For(XcbContext& Context) {
  WatchSlot& S = Slot();
  if (S.Generation != Context.Generation()) {
    delete S.Watch.data();
    S = WatchSlot{};
    S.Generation = Context.Generation();
  }
  if (S.Watch && xcb_connection_has_error(S.Watch->connection_)) {
    delete S.Watch.data();
    S.Unavailable = true;  // the server went away: asking it directly fails just as well
  }
  if (S.Watch || S.Unavailable) return S.Watch.data();

  xcb_connection_t* Own = xcb_connect(nullptr, nullptr);
  auto* Watch = new LeftButtonWatch(Own);  // takes the connection, also a failed one
  if (!Watch->Start(Context)) {
    delete Watch;
    S.Unavailable = true;
    return nullptr;
  }
  // The application object owns it: it goes before Qt's event dispatcher.
  Watch->setParent(QCoreApplication::instance());
  S.Watch = Watch;
  return Watch;
}

LeftButtonWatch::LeftButtonWatch(xcb_connection_t* Connection) : connection_(Connection) {}

LeftButtonWatch::~LeftButtonWatch() {
  notifier_.reset();
  xcb_disconnect(connection_);
}

bool LeftButtonWatch::Start(XcbContext& Context) {
  if (xcb_connection_has_error(connection_) || !Context.SameServerAs(connection_)) return false;
  const xcb_query_extension_reply_t* Extension = xcb_get_extension_data(connection_, &xcb_input_id);
  if (!Extension || !Extension->present) return false;
  xinputOpcode_ = Extension->major_opcode;
  // Raw events reach the root's selectors whatever grab is active from 2.1 on.
  XcbReply<xcb_input_xi_query_version_reply_t> Version(
      xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
  if (!Version || Version->major_version < 2 || (Version->major_version == 2 && Version->minor_version < 1))
    return false;

  const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  if (!SelectEvents(false)) return false;

  ReadButtonMapping();
  // After the selection: whatever changes from here on comes as an event.
  XcbReply<xcb_query_pointer_reply_t> Pointer(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, Root), nullptr));
  heldAtStart_ = Pointer && (Pointer->mask & XCB_BUTTON_MASK_1);

  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadEvents(); });
  ReadEvents();
  return true;
}

bool LeftButtonWatch::SelectEvents(bool Motion) {
  const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  struct {
    xcb_input_event_mask_t Head;
    std::uint32_t Bits;
  } Selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                  (Motion ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_MOTION} : 0u)};
  XcbReply<xcb_generic_error_t> Refused(
      xcb_request_check(connection_, xcb_input_xi_select_events_checked(connection_, Root, 1, &Selection.Head)));
  return !Refused;
}

void LeftButtonWatch::FollowMotion(std::function<void()> Moved) {
  const bool Was = static_cast<bool>(moved_), Now = static_cast<bool>(Moved);
  moved_ = std::move(Moved);
  if (Was != Now) SelectEvents(Now);
}

bool LeftButtonWatch::Down() {
  ReadEvents();
  if (!heldAtStart_ && held_.empty()) return false;
  // Held, as far as the events tell: the server confirms, at the first call
  // after a press and then at most every kConfirmEvery, so that a release
  // that never came (a device unplugged meanwhile) cannot keep the button
  // down for long, while a poll that runs every 10 ms during a long press
  // does not wait for the server each time.
  const auto Now = std::chrono::steady_clock::now();
  if (confirmed_ && Now - confirmedAt_ < kConfirmEvery) return true;
  const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  XcbReply<xcb_query_pointer_reply_t> Pointer(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, Root), nullptr));
  if (Pointer && (Pointer->mask & XCB_BUTTON_MASK_1)) {
    confirmed_ = true;
    confirmedAt_ = Now;
    return true;
  }
  // Events still on their way describe the past: a release erases nothing,
  // a press is confirmed or dropped again at the next call.
  held_.clear();
  heldAtStart_ = false;
  confirmed_ = false;
  return false;
}

void LeftButtonWatch::ReadEvents() {
  bool Released = false, Moved = false, Changed = false;
  while (xcb_generic_event_t* Event = xcb_poll_for_event(connection_)) {
    const std::uint8_t Type = Event->response_type & 0x7F;
    if (Type == XCB_MAPPING_NOTIFY) {
      if (reinterpret_cast<xcb_mapping_notify_event_t*>(Event)->request == XCB_MAPPING_POINTER) ReadButtonMapping();
    } else if (Type == XCB_GE_GENERIC) {
      const auto* Generic = reinterpret_cast<xcb_ge_generic_event_t*>(Event);
      Moved = Moved || (Generic->extension == xinputOpcode_ && Generic->event_type == XCB_INPUT_RAW_MOTION);
      const bool Press = Generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
      const bool Release = Generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE;
      if (Generic->extension == xinputOpcode_ && (Press || Release)) {
        const auto* Raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(Event);
        if (IsLeft(Raw->detail)) {
          const std::pair<std::uint16_t, std::uint32_t> Key{Raw->sourceid, Raw->detail};
          confirmed_ = false;
          Changed = true;
          if (Press) {
            held_.insert(Key);
          } else {
            held_.erase(Key);
            heldAtStart_ = false;
            Released = true;
          }
        }
      }
    }
    std::free(Event);
  }
  xcb_flush(connection_);
  // One call for a burst of motion.
  if (Moved && moved_) moved_();
  if (Released && OnLeftReleased) OnLeftReleased();
  if (Changed && OnLeftChanged) OnLeftChanged();
}

void LeftButtonWatch::ReadButtonMapping() {
  leftButtons_.clear();
  XcbReply<xcb_get_pointer_mapping_reply_t> Mapping(
      xcb_get_pointer_mapping_reply(connection_, xcb_get_pointer_mapping(connection_), nullptr));
  if (!Mapping) {
    leftButtons_.push_back(1);
    return;
  }
  const std::uint8_t* Map = xcb_get_pointer_mapping_map(Mapping.get());
  const int Count = xcb_get_pointer_mapping_map_length(Mapping.get());
  for (int Physical = 1; Physical <= Count; ++Physical)
    if (Map[Physical - 1] == 1) leftButtons_.push_back(static_cast<std::uint32_t>(Physical));
}

bool LeftButtonWatch::IsLeft(std::uint32_t PhysicalButton) const {
  return std::find(leftButtons_.begin(), leftButtons_.end(), PhysicalButton) != leftButtons_.end();
}

}  // namespace X11Support::Detail
