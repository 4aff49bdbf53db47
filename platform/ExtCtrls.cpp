#include "platform/ExtCtrls.h"

#include <QPainter>
#include <QWidget>

#include "BitmapImage.h"
#include "ControlWidget.h"
#include "HandlerGuard.h"

namespace Platform {

namespace {

class TImageWidget : public TPressForwardingWidget<QWidget> {
 public:
  using TPressForwardingWidget::TPressForwardingWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    static_cast<const TImage*>(control_)->PaintOn(Painter);
  }
};

class TPaintBoxWidget : public TPressForwardingWidget<QWidget> {
 public:
  using TPressForwardingWidget::TPressForwardingWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    auto* Box = static_cast<TPaintBox*>(control_);
    CallHandler(Box->OnPaint, Box);
  }
};

}  // namespace

TImage::TImage(TComponent* AOwner) : TControl(AOwner, new TImageWidget(this)) {
  picture_.OnChange = [this] { Invalidate(); };
}

void TImage::SetStretch(bool Value) {
  if (Value == stretch_) return;
  stretch_ = Value;
  Invalidate();
}

namespace {

// The picture with every pixel of the key colour fully transparent.
QImage WithKeyCleared(const QImage& Opaque, TColor Key) {
  // Premultiplied, the format Qt copies without converting (every pixel is
  // either opaque or nothing, so the values are the same).
  QImage Keyed = Opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRgb KeyRgb = ColorToRgb(Key) & 0xFFFFFFu;
  for (int Y = 0; Y < Keyed.height(); ++Y) {
    auto* Row = reinterpret_cast<QRgb*>(Keyed.scanLine(Y));
    for (int X = 0; X < Keyed.width(); ++X)
      if ((Row[X] & 0xFFFFFFu) == KeyRgb) Row[X] = 0;
  }
  return Keyed;
}

}  // namespace

void TImage::PaintOn(QPainter& Painter) const {
  if (picture_.Empty()) return;
  QImage Image = OpaqueImage(picture_);
  if (const std::optional<TColor> Key = SurfaceKey()) Image = WithKeyCleared(Image, *Key);
  // No smoothing: a stretched picture repeats or drops whole pixels. One
  // that is not stretched shows each of its pixels on one device pixel, so
  // a picture made for the screen's scale is never resampled again.
  if (stretch_) {
    Painter.drawImage(Widget()->rect(), Image);
  } else {
    Image.setDevicePixelRatio(Widget()->devicePixelRatioF());
    Painter.drawImage(0, 0, Image);
  }
}

TPaintBox::TPaintBox(TComponent* AOwner) : TControl(AOwner, new TPaintBoxWidget(this)) {}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { CallHandler(OnTimer, this); });
}

void TTimer::SetEnabled(bool Value) {
  if (Value == enabled_) return;
  enabled_ = Value;
  UpdateTimer();
}

void TTimer::SetInterval(int Value) {
  if (Value == interval_) return;
  interval_ = Value;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  timer_.stop();
  if (enabled_ && interval_ > 0 && !Loading()) timer_.start(interval_);
}

}  // namespace Platform
