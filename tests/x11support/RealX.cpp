// Runs the GoogleTest cases of a real-X test program on a private Xvfb with
// Qt's xcb platform. Options (before GoogleTest's own):
//   --compositor       start plain xcompmgr first
//   --window-manager   start the test's minimal window manager first
#include "RealX.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QMouseEvent>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace x11s_test {

namespace {
RealXSetup TheSetup;
}

const RealXSetup& Env() { return TheSetup; }

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    if (Clock.elapsed() > Timeout.count()) return Done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Dispatch(std::chrono::milliseconds For) {
  WaitUntil([] { return false; }, For);
}

PictureWindow::PictureWindow(const QImage& Picture, QPoint Position) : picture_(Picture) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(QRect(Position, Picture.size()));
}

void PictureWindow::ShowAndWait() {
  show();
  WaitUntil([this] { return painted_ && windowHandle() && windowHandle()->isExposed(); });
  TestClient Probe(Env().Display);
  Probe.Sync();
}

void PictureWindow::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setCompositionMode(QPainter::CompositionMode_Source);
  Painter.drawImage(0, 0, picture_);
  painted_ = true;
}

void PictureWindow::mousePressEvent(QMouseEvent* Event) {
  Presses.push_back(Event->position().toPoint());
  if (Event->button() == Qt::LeftButton && OnLeftPress) OnLeftPress();
}

}  // namespace x11s_test

int main(int argc, char** argv) {
  using namespace x11s_test;
  bool WantCompositor = false, WantWindowManager = false;
  std::vector<char*> Rest;
  for (int I = 0; I < argc; ++I) {
    if (std::strcmp(argv[I], "--compositor") == 0)
      WantCompositor = true;
    else if (std::strcmp(argv[I], "--window-manager") == 0)
      WantWindowManager = true;
    else
      Rest.push_back(argv[I]);
  }
  int RestCount = static_cast<int>(Rest.size());
  testing::InitGoogleTest(&RestCount, Rest.data());

  XvfbOptions Options;
  XvfbDisplay Server(Options);
  TheSetup.Display = Server.Name();
  TheSetup.Width = Options.Width;
  TheSetup.Height = Options.Height;
  setenv("DISPLAY", Server.Name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("QT_SCALE_FACTOR");
  unsetenv("LUCENTA_NO_SHM");

  std::unique_ptr<Compositor> Manager;
  if (WantCompositor) {
    Manager = std::make_unique<Compositor>(Server.Name());
    TheSetup.Compositor = true;
  }
  std::unique_ptr<FakeWindowManager> Wm;
  if (WantWindowManager) {
    Wm = std::make_unique<FakeWindowManager>(Server.Name());
    TheSetup.WindowManager = Wm.get();
  }

  int Result;
  {
    QApplication App(RestCount, Rest.data());
    Result = RUN_ALL_TESTS();
  }
  return Result;
}
