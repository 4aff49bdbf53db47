// KeyColorShaper.h - keeps a top-level window's shape (what it shows and where
// it takes the pointer) equal to the pixels of its look that differ from a
// key colour, as the look changes.
#pragma once

#include <QObject>
#include <QRgb>
#include <QTimer>
#include <optional>

class QWidget;

namespace Platform {

class TKeyColorShaper : public QObject {
 public:
  explicit TKeyColorShaper(QWidget* TopLevel);

  // nullopt: no keying; the window gets its plain rectangle back.
  void SetKey(std::optional<QRgb> Key);
  std::optional<QRgb> Key() const { return key_; }

  // Shapes the window from its look now. Needs the native window; does
  // nothing before it exists (it is applied again once it does).
  void ApplyNow();

 protected:
  // Any painting in the window (the form itself or a control) schedules one
  // reshaping once the event loop is idle again.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Watch(QWidget* Widget);
  bool NativeWindowExists() const;

  QWidget* topLevel_;
  std::optional<QRgb> key_;
  bool rendering_ = false;
  QTimer pending_;
};

}  // namespace Platform
