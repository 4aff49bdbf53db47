/*
 * Waits in a nested event loop for a window move to end. The wait filters the window's events and
 * feeds their types to the rule; the first that counts, or the timer, goes through End, which
 * stores it and stops the loop for Run to return.
 */
#include "MoveEnd.h"

#include <QEventLoop>
#include <QTimer>
#include <QWindow>

namespace WaylandSupport::Detail {

const char* SignalName(TMoveEndSignal Signal) {
  switch (Signal) {
    case TMoveEndSignal::None:
      return "none";
    case TMoveEndSignal::Release:
      return "release";
    case TMoveEndSignal::Press:
      return "press";
    case TMoveEndSignal::Enter:
      return "enter";
    case TMoveEndSignal::FocusIn:
      return "focus";
    case TMoveEndSignal::Hidden:
      return "hidden";
    case TMoveEndSignal::Timeout:
      return "timeout";
  }
  return "none";
}

// The flags are never reset, so one rule serves one move. Enter, Leave, Enter gives None, None,
// Enter.
TMoveEndSignal TMoveEndRule::See(QEvent::Type Type) {
  switch (Type) {
    case QEvent::MouseButtonRelease:
      return TMoveEndSignal::Release;
    case QEvent::MouseButtonPress:
      return TMoveEndSignal::Press;
    case QEvent::Hide:
      return TMoveEndSignal::Hidden;
    // An enter or a focus that was there before the move began (the press
    // may have activated the window just now) says nothing of its end.
    case QEvent::Leave:
      left_ = true;
      break;
    case QEvent::Enter:
      if (left_) return TMoveEndSignal::Enter;
      break;
    case QEvent::FocusOut:
      unfocused_ = true;
      break;
    case QEvent::FocusIn:
      if (unfocused_) return TMoveEndSignal::FocusIn;
      break;
    default:
      break;
  }
  return TMoveEndSignal::None;
}

// Window must not be null and must outlive this object, whose destructor uses it again. Filtering
// starts here, so an end seen before Run makes Run skip the loop.
TMoveEndWait::TMoveEndWait(QWindow* Window, std::chrono::milliseconds Fallback) : window_(Window), fallback_(Fallback) {
  window_->installEventFilter(this);
}

TMoveEndWait::~TMoveEndWait() { window_->removeEventFilter(this); }

TMoveEndSignal TMoveEndWait::Run() {
  QEventLoop Loop;
  loop_ = &Loop;
  QTimer Fallback;
  Fallback.setSingleShot(true);
  QObject::connect(&Fallback, &QTimer::timeout, &Loop, [this] { End(TMoveEndSignal::Timeout); });
  Fallback.start(fallback_);
  // The application's end (EXIT from a signal) ends every nested loop, this
  // one too.
  if (ended_ == TMoveEndSignal::None) Loop.exec();
  // Loop dies with this call, while the filter stays installed and could still reach End.
  loop_ = nullptr;
  return ended_;
}

void TMoveEndWait::End(TMoveEndSignal Signal) {
  // The first signal wins; later ones cannot overwrite it.
  if (ended_ != TMoveEndSignal::None) return;
  ended_ = Signal;
  if (loop_) loop_->exit();
}

bool TMoveEndWait::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != window_) return false;
  const TMoveEndSignal Signal = rule_.See(Event->type());
  if (Signal != TMoveEndSignal::None) End(Signal);
  const QEvent::Type Type = Event->type();
  // True withholds the event from the window, even the one that has just ended the move.
  return Type == QEvent::MouseButtonPress || Type == QEvent::MouseButtonRelease;
}

}  // namespace WaylandSupport::Detail
