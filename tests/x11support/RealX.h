// RealX.h - what the real-X test programs share: the private display they
// run on, its set-up, and small Qt helpers.
#pragma once

#include "FakeWindowManager.h"
#include "TestDisplay.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

// Readable positions in failure messages (found through QPoint's namespace).
inline void PrintTo(const QPoint& P, std::ostream* Out) { *Out << "(" << P.x() << "," << P.y() << ")"; }

namespace x11s_test {

struct RealXSetup {
  std::string Display;
  int Width = 0, Height = 0;
  bool Compositor = false;
  FakeWindowManager* WindowManager = nullptr;
};
const RealXSetup& Env();

// Dispatches Qt's events until Done() holds or Timeout passes; Done()'s last value.
bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = std::chrono::seconds(3));
// Dispatches Qt's events for a while.
void Dispatch(std::chrono::milliseconds For);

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

}  // namespace x11s_test
