// The real-X test programs run their cases on one private Xvfb with Qt's
// xcb platform (see TestMain.h for --compositor and --window-manager).
#include "RealX.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

LUCENTA_TEST_MAIN(Options) { Options.PrivateX = true; }

namespace X11SupportTest {

PictureWindow::PictureWindow(const QImage& Picture, QPoint Position) : picture_(Picture) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(QRect(Position, Picture.size()));
}

void PictureWindow::ShowAndWait() {
  show();
  WaitUntil([this] { return painted_ && windowHandle() && windowHandle()->isExposed(); });
  XConnection Probe(Env().Display);
  Probe.sync();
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

}  // namespace X11SupportTest
