#include "KeyColorShaper.h"

#include <QChildEvent>
#include <QEvent>
#include <QImage>
#include <QWidget>

#include "WindowSystem.h"

namespace Platform {

TKeyColorShaper::TKeyColorShaper(QWidget* TopLevel) : topLevel_(TopLevel) {
  pending_.setSingleShot(true);
  pending_.setInterval(0);
  QObject::connect(&pending_, &QTimer::timeout, [this] { ApplyNow(); });
}

void TKeyColorShaper::SetKey(std::optional<QRgb> Key) {
  if (Key == key_) return;
  const bool WasOff = !key_;
  key_ = Key;
  if (WasOff && key_) Watch(topLevel_);
  if (!key_) {
    pending_.stop();
    if (NativeWindowExists()) WindowSystem::ClearShape(topLevel_);
    return;
  }
  ApplyNow();
}

void TKeyColorShaper::ApplyNow() {
  pending_.stop();
  if (!key_ || !NativeWindowExists()) return;
  // grab() paints the window once more off screen; those paints are ours.
  rendering_ = true;
  const QImage Look = topLevel_->grab().toImage();
  rendering_ = false;
  WindowSystem::ShapeFromKeyColor(topLevel_, Look, *key_);
}

bool TKeyColorShaper::eventFilter(QObject* Watched, QEvent* Event) {
  switch (Event->type()) {
    case QEvent::Paint:
      if (key_ && !rendering_ && !pending_.isActive()) pending_.start();
      break;
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:  // ChildAdded may come before the child is a whole widget
      if (auto* Child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(Event)->child())) Watch(Child);
      break;
    default:
      break;
  }
  return QObject::eventFilter(Watched, Event);
}

void TKeyColorShaper::Watch(QWidget* Widget) {
  // Installing twice moves the filter to the front without a duplicate.
  Widget->installEventFilter(this);
  for (QWidget* Child : Widget->findChildren<QWidget*>()) Child->installEventFilter(this);
}

bool TKeyColorShaper::NativeWindowExists() const { return topLevel_->testAttribute(Qt::WA_WState_Created); }

}  // namespace Platform
