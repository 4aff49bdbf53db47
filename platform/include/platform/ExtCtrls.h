// ExtCtrls.h - the image, the paint box and the timer.
#pragma once

#include <QTimer>

#include "platform/Controls.h"
#include "toolkit/Graphics.h"

class QPainter;

namespace Platform {

// Shows the bitmap it owns, opaque (a pf32bit picture's fourth byte plays no
// part), at its natural size or stretched to the control (nearest pixel).
// It repaints whenever the bitmap reports a change (assignment, conversion,
// resizing); after writing pixels through Scanline, call Invalidate.
class TImage : public TControl {
 public:
  explicit TImage(TComponent* AOwner);

  Graphics::TBitmap& Picture() { return picture_; }
  const Graphics::TBitmap& Picture() const { return picture_; }

  bool Stretch() const { return stretch_; }
  void SetStretch(bool Value);
  // Kept for the descriptions' sake: pictures are always shown whole.
  bool IncrementalDisplay() const { return incrementalDisplay_; }
  void SetIncrementalDisplay(bool Value) { incrementalDisplay_ = Value; }

  void PaintOn(QPainter& Painter) const;

 private:
  Graphics::TBitmap picture_;
  bool stretch_ = false;
  bool incrementalDisplay_ = false;
};

// A see-through area whose OnPaint draws, or does something, whenever the
// area is painted.
class TPaintBox : public TControl {
 public:
  explicit TPaintBox(TComponent* AOwner);

  TNotifyEvent OnPaint;
};

// Calls OnTimer every Interval milliseconds while Enabled. Setting Interval
// to another value restarts the countdown; setting the value it has changes
// nothing. Nothing runs while a description is being read into it.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  int Interval() const { return interval_; }
  void SetInterval(int Value);
  // Whether a countdown is running.
  bool Active() const { return timer_.isActive(); }

  TNotifyEvent OnTimer;

 protected:
  void Loaded() override { UpdateTimer(); }

 private:
  void UpdateTimer();

  QTimer timer_;
  bool enabled_ = true;
  int interval_ = 1000;
};

}  // namespace Platform
