// MinimalQt.cpp - the floor for start-up figures: the least a Qt Widgets
// program with a window of the form's size, a label and a button costs.
// It writes the same first-paint mark as the program's start-up trace
// (LUCENTA_TRACE_STARTUP=1), so bench/startup.py can set the two side by
// side.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void Mark(const char* What) {
  const char* Trace = std::getenv("LUCENTA_TRACE_STARTUP");
  if (!Trace || std::strcmp(Trace, "1") != 0) return;
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  std::fprintf(stderr, "lucenta-trace %lld %s\n", static_cast<long long>(Now.tv_sec) * 1000000000LL + Now.tv_nsec,
               What);
}

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent* Event) override {
    QWidget::paintEvent(Event);
    if (painted_) return;
    painted_ = true;
    Mark("first paint of Window");
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Mark("initialize");
  QApplication App(argc, argv);
  Mark("qt up");
  Window W;
  W.setWindowFlags(Qt::FramelessWindowHint);
  W.setGeometry(133, 100, 260, 127);
  QLabel Label(" -> Win95/98 ", &W);
  Label.move(29, 39);
  QPushButton Button("EXIT", &W);
  Button.setGeometry(143, 58, 75, 25);
  QObject::connect(&Button, &QPushButton::clicked, &App, &QApplication::quit);
  Mark("widgets made");
  W.show();
  return App.exec();
}
