// LeftButtonWatch.h - the global state of the left button, kept up to date
// from the server's raw button events (XInput 2.2) on a connection of its
// own, so that reading it costs no round trip. A program that polls the
// button every 10 ms would otherwise wait for the server 100 times a second,
// which costs more CPU than everything else it does while idle.
#pragma once

#include <xcb/xcb.h>

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace X11Support::Detail {

class XcbContext;

class LeftButtonWatch : public QObject {
 public:
  // The watch for the server of Context, made on first use and owned by the
  // application object; nullptr where it cannot work (no XInput 2.2, or no
  // second connection to the same server), and then for the rest of
  // Context's life.
  static LeftButtonWatch* For(XcbContext& Context);

  ~LeftButtonWatch() override;

  // Whether the left button is held now. Handles the events that have
  // arrived first, so a change the server has already sent is never missed
  // for want of a turn of the event loop; asks the server only when they
  // say a left button is held, and during a long press at most every
  // kConfirmEvery.
  bool Down();
  static constexpr std::chrono::milliseconds kConfirmEvery{100};

  // Runs when the events report the release of a left button, as soon as
  // the event loop sees them (also inside a nested loop waiting for it).
  std::function<void()> OnLeftReleased;
  // Runs when the events report a press or a release of a left button (once
  // for a burst), after OnLeftReleased; also from inside Down().
  std::function<void()> OnLeftChanged;
  // While set, runs whenever the pointer moves, wherever it is and whoever
  // grabs it (raw motion events; they carry no position). Setting it starts
  // the selection of those events, clearing it ends it: they come with every
  // movement of every pointer, so only for as long as someone follows them.
  void FollowMotion(std::function<void()> Moved);

 private:
  explicit LeftButtonWatch(xcb_connection_t* Connection);
  bool Start(XcbContext& Context);
  void ReadEvents();
  void ReadButtonMapping();
  bool IsLeft(std::uint32_t PhysicalButton) const;
  bool SelectEvents(bool Motion);
  std::function<void()> moved_;

  xcb_connection_t* connection_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::uint8_t xinputOpcode_ = 0;
  // Physical buttons (raw events report those) that act as the left one.
  std::vector<std::uint32_t> leftButtons_;
  // (source device, physical button) of every left button held now.
  std::set<std::pair<std::uint16_t, std::uint32_t>> held_;
  // Down when the watch started, by a device not known: up at the next
  // release of a left button.
  bool heldAtStart_ = false;
  // Whether the server confirmed the press that the events report now, and
  // when; any left button event since clears it.
  bool confirmed_ = false;
  std::chrono::steady_clock::time_point confirmedAt_;
};

}  // namespace X11Support::Detail
