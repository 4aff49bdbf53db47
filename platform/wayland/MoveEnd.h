// MoveEnd.h - when a compositor's interactive move of the window is over.
//
// A Wayland client hears nothing of the pointer while the compositor moves
// its window, and no release comes after it. Each compositor lets the end
// show another way, as events on the moved window:
//   - weston, sway: the pointer leaves the window as the move starts and
//     enters it again at the release;
//   - mutter: the window loses the keyboard focus as the move starts and
//     gets it back at the release (the pointer enters only at the next
//     motion);
//   - a press released before the compositor took over: the release itself.
// The first of these ends the move; so does a new press (the move is surely
// over) or the window going away. Where none ever comes, the move counts as
// over after a fixed time, so that the caller always gets control back.
#pragma once

#include <QEvent>
#include <QObject>
#include <chrono>

class QEventLoop;
class QWindow;

namespace WaylandSupport::Detail {

enum class TMoveEndSignal { None, Release, Press, Enter, FocusIn, Hidden, Timeout };
const char* SignalName(TMoveEndSignal Signal);

// The rule alone: fed the types of the moved window's events in order.
class TMoveEndRule {
 public:
  // The signal that ends the move, or None while it goes on.
  TMoveEndSignal See(QEvent::Type Type);

 private:
  bool left_ = false;
  bool unfocused_ = false;
};

// Runs a nested event loop until the rule sees the end of the move of
// Window, or Fallback has passed. Mouse presses and releases on Window are
// the move's and reach no widget; every other event goes on as usual.
class TMoveEndWait : public QObject {
 public:
  TMoveEndWait(QWindow* Window, std::chrono::milliseconds Fallback);
  ~TMoveEndWait() override;
  TMoveEndSignal Run();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void End(TMoveEndSignal Signal);

  QWindow* window_;
  std::chrono::milliseconds fallback_;
  TMoveEndRule rule_;
  TMoveEndSignal ended_ = TMoveEndSignal::None;
  QEventLoop* loop_ = nullptr;
};

}  // namespace WaylandSupport::Detail
