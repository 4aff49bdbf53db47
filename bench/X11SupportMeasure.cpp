// x11support_measure - figures of the X11 layer on a private 1920x1080x24 Xvfb:
//   capture time with MIT-SHM and with plain GetImage (median of 20),
//   shape building for a 260x127 look (and building plus sending),
//   the move loop under a synthetic 1000 Hz pointer.
#include "X11Harness.h"

#include "ShapeRegion.h"
#include "X11Probes.h"
#include "toolkit/Graphics.h"
#include "x11/X11Support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace x11test;
using Clock = std::chrono::steady_clock;

namespace {

struct Summary {
  double Median, Min, Max;
};

// Takes its own copy, so the sort leaves the caller's samples in the order they were taken. Values
// must hold at least one sample. An even count averages the two middle ones: for 20 samples, those
// at indexes 9 and 10.
Summary Summarize(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const std::size_t N = Values.size();
  const double Median = N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
  return {Median, Values.front(), Values.back()};
}

double Milliseconds(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// The environment variable is set or cleared before the first capture, and cleared again at the
// end so that it does not carry over into later measurements. The printed line gives the path
// asked for and, apart from it, what CaptureUsesShm reports, so a mismatch shows.
void MeasureCapture(bool Shm) {
  if (Shm)
    unsetenv("LUCENTA_NO_SHM");
  else
    setenv("LUCENTA_NO_SHM", "1", 1);
  Graphics::TBitmap Shot;
  for (int I = 0; I < 3; ++I) X11Support::CaptureScreen(Shot);  // segment and bitmap made
  std::vector<double> Times;
  for (int I = 0; I < 20; ++I) {
    const auto Start = Clock::now();
    X11Support::CaptureScreen(Shot);
    Times.push_back(Milliseconds(Clock::now() - Start));
  }
  const Summary S = Summarize(Times);
  std::printf("capture %dx%d %-14s median %.3f ms  (min %.3f, max %.3f)  shm used: %s\n", Shot.Width(), Shot.Height(),
              Shm ? "MIT-SHM" : "plain GetImage", S.Median, S.Min, S.Max, X11Support::CaptureUsesShm() ? "yes" : "no");
  unsetenv("LUCENTA_NO_SHM");
}

// Without antialiasing a pixel is either exactly Key or exactly the panel's blue, with no blended
// edge between them. The ellipse in Key cuts a hole in the panel. Shift moves the panel but not
// the hole: columns 6 to 251 for 0, 7 to 252 for 1.
QImage PanelLook(QRgb Key, int Shift) {
  QImage Look(260, 127, QImage::Format_RGB32);
  Look.fill(Key);
  QPainter P(&Look);
  P.setRenderHint(QPainter::Antialiasing, false);
  P.setBrush(QColor(70, 110, 180));
  P.setPen(Qt::NoPen);
  P.drawRoundedRect(QRect(6 + Shift, 5, 246, 112), 18, 18);
  P.setBrush(QColor(Key));
  P.drawEllipse(QRect(40, 30, 30, 30));
  return Look;
}

void MeasureShape() {
  const QRgb Key = qRgb(16, 0, 16);
  const QImage Looks[2] = {PanelLook(Key, 0), PanelLook(Key, 1)};
  std::vector<double> Build, Apply;
  std::size_t Rects = 0;
  for (int I = 0; I < 300; ++I) {
    const auto Start = Clock::now();
    Rects = X11Support::Detail::KeyColorShape(Looks[0], Key).size();
    Build.push_back(Milliseconds(Clock::now() - Start) * 1000);
  }
  QWidget Window;
  Window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  Window.setGeometry(100, 100, 260, 127);
  Window.show();
  QApplication::processEvents();
  for (int I = 0; I < 100; ++I) {
    const auto Start = Clock::now();
    X11Support::ShapeFromKeyColor(&Window, Looks[I % 2], Key);  // alternating: never skipped
    (void)X11Support::ScreenSize();                             // round trip: the server has applied it
    Apply.push_back(Milliseconds(Clock::now() - Start) * 1000);
  }
  const Summary B = Summarize(Build), A = Summarize(Apply);
  std::printf(
      "shape 260x127: %zu rectangles; build median %.1f us (min %.1f, max %.1f); "
      "build + send + round trip median %.1f us (max %.1f)\n",
      Rects, B.Median, B.Min, B.Max, A.Median, A.Max);
}

class DragWindow : public QWidget {
 public:
  // Called inside mousePressEvent, so a move loop started here is nested in the handling of the
  // press.
  std::function<void()> OnPress;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(200, 80, 40)); }
  void mousePressEvent(QMouseEvent*) override {
    if (OnPress) OnPress();
  }
};

// Driver moves the pointer over an X connection of its own, while this thread runs Qt's events
// and, from the press on, the move loop. Lags is filled by Driver alone and read only after the
// join; Rate and ReleaseAt are atomic.
void MeasureMoveLoop(const std::string& Display) {
  DragWindow Window;
  Window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  const QPoint Start(200, 200), Delta(1000, 500);  // the pointer moves every step
  Window.setGeometry(QRect(Start, QSize(260, 127)));
  Window.show();
  QElapsedTimer Wait;
  Wait.start();
  while (Wait.elapsed() < 300) QApplication::processEvents();

  constexpr int Steps = 1000;  // one second at 1000 Hz
  std::atomic<Clock::time_point> ReleaseAt{Clock::time_point::max()};
  std::atomic<double> Rate{0};
  std::vector<double> Lags;  // pixels between where the window should be and where it is
  std::thread Driver([&] {
    XConnection Client(Display);
    Pointer Mouse(Client);
    WindowInspector Windows(Client);
    const auto Native = static_cast<xcb_window_t>(Window.winId());
    const QPoint Press = Start + QPoint(50, 50);
    Mouse.moveTo({Press.x(), Press.y()});
    Mouse.press(1);
    // Gives the press time to reach the window and start the move loop before the first move.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    const auto Begin = Clock::now();
    for (int I = 1; I <= Steps; ++I) {
      // QPoint's division rounds: step 5 gives (5000, 2500) / 1000, which becomes (5, 3). The
      // expected window place below uses the same expression, so rounding adds no lag.
      const QPoint At = Press + Delta * I / Steps;
      Mouse.moveTo({At.x(), At.y()});
      if (I % 10 == 5) {  // the window's place half a millisecond after the pointer's move
        // Step 5 is sent at about 4 ms, when step 4's wait ends, so waking at 4.5 ms samples half
        // a millisecond later. Steps 5, 15 and so on to 995 give 100 samples.
        std::this_thread::sleep_until(Begin + std::chrono::microseconds(1000 * I - 500));
        // A failed query counts as a huge lag instead of quietly dropping the sample.
        const Point Origin = Windows.geometry(Native).value_or(Rect{-100000, -100000, 0, 0}).topLeft();
        const QPoint Off = QPoint(Origin.x, Origin.y) - (Start + Delta * I / Steps);
        Lags.push_back(std::hypot(Off.x(), Off.y()));
      }
      // Deadlines count from Begin, so one late step does not push back those after it.
      std::this_thread::sleep_until(Begin + std::chrono::microseconds(1000 * I));
    }
    Rate = Steps / std::chrono::duration<double>(Clock::now() - Begin).count();
    // Taken before the release is sent, so the reported delay includes the sending.
    ReleaseAt = Clock::now();
    Mouse.release(1);
  });

  bool Returned = false;
  Clock::time_point ReturnedAt;
  QPoint Final;
  // Set after Driver has started, yet in time: the press reaches the window only through
  // processEvents below.
  Window.OnPress = [&] {
    X11Support::RunMoveLoop(&Window);
    ReturnedAt = Clock::now();
    Final = Window.pos();
    Returned = true;
  };
  Wait.restart();
  // The limit ends the wait when no press arrives; it is not checked while the move loop runs
  // inside processEvents.
  while (!Returned && Wait.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  Driver.join();
  const auto Stats = X11Support::LastMoveLoopStats();
  const Summary Lag = Summarize(Lags);
  std::printf(
      "move loop: pointer at %.0f Hz for %d steps; loop %.3f s, %d pointer events (%.0f/s), %d moves (%.0f/s); "
      "final position %s (%d,%d, expected %d,%d); returned %.2f ms after the release\n",
      Rate.load(), Steps, Stats.Seconds, Stats.PointerEvents, Stats.PointerEvents / Stats.Seconds, Stats.Moves,
      Stats.Moves / Stats.Seconds, Final == Start + Delta ? "exact" : "WRONG", Final.x(), Final.y(),
      (Start + Delta).x(), (Start + Delta).y(), Milliseconds(ReturnedAt - ReleaseAt.load()));
  std::printf("           window behind the pointer 0.5 ms after a move: median %.1f px, max %.1f px (%zu samples)\n",
              Lag.Median, Lag.Max, Lags.size());
}

}  // namespace

// Qt reads both variables when QApplication is made, so they are set first. Server is declared
// before App and so outlives it.
int main(int argc, char** argv) {
  XServer Server({.width = 1920, .height = 1080});
  setenv("DISPLAY", Server.displayName().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication App(argc, argv);
  MeasureCapture(true);
  MeasureCapture(false);
  MeasureShape();
  for (int Run = 0; Run < 3; ++Run) MeasureMoveLoop(Server.displayName());
  return 0;
}
