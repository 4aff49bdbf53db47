// RunMoveLoop called from a press handler, as the program does: the window
// follows a synthetic pointer, the call returns only after the release, and
// the position Qt reports right afterwards is the final one.
#include "RealX.h"

#include "X11Probes.h"
#include "x11/X11Support.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace X11SupportTest {
namespace {

using Clock = std::chrono::steady_clock;

struct DragCase {
  const char* Name;
  QPoint Delta;
  int Steps;                          // pointer moves between press and release
  std::chrono::microseconds StepGap;  // 1 ms: a 1000 Hz mouse
  bool ReleaseBeforeLoop;             // the handler starts the loop only after the release
  std::chrono::milliseconds PauseBeforeRelease{30};
  // The GUI thread is busy (a long repaint, say) while the last move and the
  // release arrive, so both reach the loop in one batch.
  bool BusyAtTheEnd = false;
  // As in the program's layered drag: the pressed window hides itself and
  // the loop moves another window lying under it, which never saw a press.
  bool MovesWindowBelow = false;
};
void PrintTo(const DragCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Presses, moves and releases the pointer from its own thread and connection
// while the GUI thread sits in the move loop.
class PointerScript {
 public:
  PointerScript(const DragCase& Case, QPoint Start) : case_(Case), start_(Start) {}
  void Begin() {
    thread_ = std::thread([this] { Play(); });
  }
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  ~PointerScript() { Finish(); }
  Clock::time_point ReleaseSent() const { return releaseSent_.load(); }
  bool NearTheEnd() const { return nearTheEnd_.load(); }

 private:
  void Play() {
    XConnection Client(Env().Display);
    Pointer Mouse(Client);
    Mouse.moveTo({start_.x(), start_.y()});
    Mouse.press(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (case_.ReleaseBeforeLoop) Release(Mouse);
    for (int I = 1; I <= case_.Steps; ++I) {
      if (I == case_.Steps) {
        nearTheEnd_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the GUI thread is asleep now
      }
      const QPoint At = start_ + case_.Delta * I / case_.Steps;
      Mouse.moveTo({At.x(), At.y()});
      std::this_thread::sleep_for(case_.StepGap);
    }
    if (!case_.ReleaseBeforeLoop) {
      std::this_thread::sleep_for(case_.PauseBeforeRelease);
      Release(Mouse);
    }
  }
  void Release(Pointer& Mouse) {
    releaseSent_ = Clock::now();
    Mouse.release(1);
  }

  DragCase case_;
  QPoint start_;
  std::thread thread_;
  std::atomic<Clock::time_point> releaseSent_{Clock::time_point::max()};
  std::atomic<bool> nearTheEnd_{false};
};

class MoveLoopTest : public testing::TestWithParam<DragCase> {};

TEST_P(MoveLoopTest, WindowFollowsThePointerUntilTheRelease) {
  const DragCase& Case = GetParam();
  XConnection Client(Env().Display);
  WindowInspector Windows(Client);
  Pointer Mouse(Client);
  const QPoint WindowStart(240, 260), Grip(30, 20);
  const QPoint PressAt = WindowStart + Grip;
  const QPoint ReleaseAt = PressAt + Case.Delta;

  QImage Look(120, 80, QImage::Format_RGB32);
  Look.fill(qRgb(90, 60, 200));
  std::unique_ptr<PictureWindow> Below;
  if (Case.MovesWindowBelow) {
    QImage Other = Look;
    Other.fill(qRgb(20, 180, 90));
    Below = std::make_unique<PictureWindow>(Other, WindowStart);
    Below->ShowAndWait();
  }
  PictureWindow Pressed(Look, WindowStart);
  Pressed.ShowAndWait();
  PictureWindow& Moved = Below ? *Below : Pressed;
  // Another program's window on top of ours where the drag ends (when that
  // is clear of the press): the pointer moves onto it and is released there.
  std::unique_ptr<PatternWindow> Foreign;
  if (Case.Delta.manhattanLength() >= 100)
    Foreign =
        std::make_unique<PatternWindow>(Env().Display, Rect{ReleaseAt.x() - 20, ReleaseAt.y() - 20, 40, 40},
                                        Rgb{1, 2, 3}, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE);

  bool Returned = false;
  Clock::time_point ReturnedAt;
  QPoint PosOnReturn, GeometryOnReturn;
  Pressed.OnLeftPress = [&] {
    if (Case.ReleaseBeforeLoop) QThread::msleep(250);
    if (Below) Pressed.hide();
    X11Support::RunMoveLoop(&Moved);
    ReturnedAt = Clock::now();
    PosOnReturn = Moved.pos();
    GeometryOnReturn = Moved.geometry().topLeft();
    Returned = true;
  };

  PointerScript Script(Case, PressAt);
  QTimer Busy;
  QObject::connect(&Busy, &QTimer::timeout, [&] {
    if (!Case.BusyAtTheEnd || !Script.NearTheEnd()) return;
    Busy.stop();
    QThread::msleep(80);
  });
  Busy.start(1);
  Script.Begin();
  ASSERT_TRUE(WaitUntil([&] { return Returned; }, std::chrono::seconds(15))) << "the move loop never returned";
  Script.Finish();

  const X11Support::MoveLoopStats Stats = X11Support::LastMoveLoopStats();
  const QPoint Expected = Case.ReleaseBeforeLoop ? WindowStart : WindowStart + Case.Delta;
  EXPECT_EQ(PosOnReturn, Expected);
  EXPECT_EQ(GeometryOnReturn, Expected);
  const auto OnServer = Windows.geometry(static_cast<xcb_window_t>(Moved.winId()));
  ASSERT_TRUE(OnServer.has_value()) << "the window is gone from the server";
  EXPECT_EQ(QPoint(OnServer->x, OnServer->y), Expected) << "position on the server";

  if (Case.ReleaseBeforeLoop) {
    EXPECT_FALSE(Stats.ButtonWasDown);
    EXPECT_LT(Stats.Seconds, 0.05) << "the loop must not wait for a release that has happened";
  } else {
    EXPECT_TRUE(Stats.ButtonWasDown);
    EXPECT_GE(ReturnedAt, Script.ReleaseSent()) << "returned before the button was released";
    EXPECT_EQ(Stats.UsedWindowManager, Env().WindowManager != nullptr);
    if (!Stats.UsedWindowManager && Case.Steps > 0) {
      EXPECT_GE(Stats.Moves, 1);
    }
  }
  if (Env().WindowManager) {
    EXPECT_EQ(Env().WindowManager->counts().grabFailures, 0);
  }

  if (Foreign) {
    // The loop (or the window manager) holds the pointer: the other program
    // sees neither the motion nor the release.
    EXPECT_FALSE(Foreign->waitForButtonEvent(XCB_BUTTON_RELEASE, std::chrono::milliseconds(20)).has_value())
        << "the release reached the other program's window";
    Foreign.reset();
  }
  // Qt gets no stray release or motion afterwards, and presses work again.
  Dispatch(std::chrono::milliseconds(30));
  Moved.Presses.clear();
  Pressed.OnLeftPress = nullptr;
  Mouse.click({Expected.x() + 5, Expected.y() + 5}, 1, std::chrono::milliseconds(60));
  EXPECT_TRUE(WaitUntil([&] { return Moved.Presses.size() == 1; })) << "the window takes presses after the loop";
}

using namespace std::chrono_literals;
INSTANTIATE_TEST_SUITE_P(
    Drags, MoveLoopTest,
    testing::Values(DragCase{"Plus100Plus50At1000Hz", {100, 50}, 100, 1000us, false},
                    DragCase{"MinusInFourJumps", {-120, -80}, 4, 20000us, false},
                    // The last move and the release arrive together: the final
                    // position comes from the step that sees the release.
                    DragCase{"ReleaseRightAfterTheLastMove", {70, -60}, 35, 1000us, false, 0ms, true},
                    DragCase{"PressAndReleaseInPlace", {0, 0}, 0, 0us, false},
                    DragCase{"MovesTheWindowBelowThePressedOne", {90, 45}, 30, 1000us, false, 30ms, false, true},
                    DragCase{"ReleasedBeforeTheLoopStarts", {40, 40}, 5, 1000us, true}),
    [](const testing::TestParamInfo<DragCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace X11SupportTest
