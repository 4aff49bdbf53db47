// CompositorWatch.h - told when a compositing manager comes or goes: the
// owner of the screen's selection _NET_WM_CM_S<screen> changes (XFixes
// selection events on Qt's connection).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QTimer>
#include <functional>
#include <optional>

#include "XcbContext.h"

namespace X11Support::Detail {

// Calls Changed from the event loop, once things have settled, whenever the
// selection gets a new owner or loses its owner, for as long as it lives:
// 20 ms after a manager has gone, 300 ms after one has come (it is still
// setting itself up before). A manager that is replaced, or restarts at
// once, gives one call.
class CompositorWatch : public QAbstractNativeEventFilter {
 public:
  CompositorWatch(XcbContext& Context, std::function<void()> Changed);
  ~CompositorWatch() override;
  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

  // False where the server lacks XFixes: then Changed is never called.
  bool Watching() const { return firstEvent_ != 0; }
  bool Follows(const XcbContext& Context) const { return Watching() && generation_ == Context.Generation(); }

  // Whether the selection has an owner, as the last selection event or the
  // last Learn said; empty before either. While the watch follows the
  // selection that stays current: every change after it comes as an event.
  std::optional<bool> Owned() const { return owned_; }
  // What a query of the selection's owner answered.
  void Learn(bool Owned) { owned_ = Owned; }

 private:
  xcb_atom_t selection_;
  unsigned long long generation_;
  std::uint8_t firstEvent_ = 0;
  std::optional<bool> owned_;
  std::function<void()> changed_;
  // The events come in bursts (a new owner first makes the old one go); the
  // call waits until they are over. It runs from a timer, never inside
  // Qt's handling of an X event, so it may create and destroy windows.
  QTimer settle_;
};

}  // namespace X11Support::Detail
