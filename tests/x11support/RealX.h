// RealX.h - what the real-X test programs share: the private display they
// run on (the test main's), and small Qt helpers.
#pragma once

#include "TestMain.h"
#include "X11Harness.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

// Readable positions in failure messages (found through QPoint's namespace).
inline void PrintTo(const QPoint& P, std::ostream* Out) { *Out << "(" << P.x() << "," << P.y() << ")"; }

namespace X11SupportTest {

using namespace x11test;

inline const TestMain::TPrivateX& Env() { return TestMain::PrivateX(); }

// Dispatches Qt's events until Done() holds or Timeout passes; Done()'s last
// value. A millisecond's pause between rounds leaves the processor to the X
// server and the threads driving the pointer.
inline bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = std::chrono::seconds(3)) {
  return TestMain::ProcessEventsUntil(Done, static_cast<int>(Timeout.count()), 1);
}
// Dispatches Qt's events for a while.
inline void Dispatch(std::chrono::milliseconds For) { TestMain::ProcessEventsFor(static_cast<int>(For.count()), 1); }

// A frameless top-level that shows an image and records the presses it gets.
class PictureWindow : public QWidget {
 public:
  PictureWindow(const QImage& Picture, QPoint Position);
  // Shows it and waits until the server has it mapped and painted.
  void ShowAndWait();
  std::vector<QPoint> Presses;
  std::function<void()> OnLeftPress;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* Event) override;

 private:
  QImage picture_;
  bool painted_ = false;
};

}  // namespace X11SupportTest
