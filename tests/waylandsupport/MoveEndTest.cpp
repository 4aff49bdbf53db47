// The end of a compositor's move, told from the moved window's events as
// each compositor sends them, and the wait that always comes back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <vector>

#include "MoveEnd.h"
#include "TestMain.h"

LUCENTA_TEST_MAIN(Options) { Options.QuietOffscreenLimits = true; }

using namespace WaylandSupport::Detail;

namespace {

struct TSequence {
  const char* Name;
  std::vector<QEvent::Type> Events;
  TMoveEndSignal Want;
  std::size_t EndsAt;  // index of the event that ends it (Events.size() when none does)
};

class MoveEndRuleCases : public testing::TestWithParam<TSequence> {};

TEST_P(MoveEndRuleCases, EndsAtTheFirstSignOfTheRelease) {
  TMoveEndRule Rule;
  const auto& Events = GetParam().Events;
  std::size_t At = 0;
  TMoveEndSignal Got = TMoveEndSignal::None;
  for (; At < Events.size(); ++At)
    if ((Got = Rule.See(Events[At])) != TMoveEndSignal::None) break;
  EXPECT_EQ(Got, GetParam().Want);
  EXPECT_EQ(At, GetParam().EndsAt);
}

using E = QEvent;
INSTANTIATE_TEST_SUITE_P(
    Compositors, MoveEndRuleCases,
    testing::Values(
        // weston and sway: the pointer leaves as the move starts, enters at the release.
        TSequence{"WestonAndSway", {E::Leave, E::UpdateRequest, E::Enter, E::MouseMove}, TMoveEndSignal::Enter, 2},
        // mutter: the focus goes as the move starts and comes back at the release.
        TSequence{"Mutter", {E::FocusOut, E::Expose, E::FocusIn, E::Enter}, TMoveEndSignal::FocusIn, 2},
        // A press activates the window just before the move: that focus and
        // an enter before any leave are not the end.
        TSequence{"FocusAndEnterFromBeforeTheMove",
                  {E::FocusIn, E::Enter, E::FocusOut, E::FocusIn},
                  TMoveEndSignal::FocusIn,
                  3},
        TSequence{"AClickWithoutMotion", {E::MouseButtonRelease}, TMoveEndSignal::Release, 0},
        TSequence{"ANewPress", {E::Leave, E::MouseButtonPress}, TMoveEndSignal::Press, 1},
        TSequence{"TheWindowGoes", {E::Hide}, TMoveEndSignal::Hidden, 0},
        TSequence{"NothingYet", {E::Leave, E::FocusOut, E::UpdateRequest}, TMoveEndSignal::None, 3}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Counts the releases that get through to a window's other filters.
struct TReleaseCounter : QObject {
  int Releases = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) ++Releases;
    return false;
  }
};

void SendRelease(QWindow& window) {
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &release);
}

class MoveEndWait : public testing::Test {
 protected:
  void SetUp() override {
    Window.resize(40, 30);
    Window.show();
  }
  QWindow Window;
};

TEST_F(MoveEndWait, EndsOnTheEventsOfTheWindowAndSwallowsTheRelease) {
  TReleaseCounter Counter;
  Window.installEventFilter(&Counter);
  TMoveEndWait Wait(&Window, std::chrono::milliseconds(5000));
  QTimer::singleShot(20, &Window, [&] { SendRelease(Window); });
  EXPECT_EQ(Wait.Run(), TMoveEndSignal::Release);  // not the fallback's Timeout
  EXPECT_EQ(Counter.Releases, 0) << "the move's release reached the window";
  Window.removeEventFilter(&Counter);
}

TEST_F(MoveEndWait, LeaveThenEnterEndsIt) {
  TMoveEndWait Wait(&Window, std::chrono::milliseconds(5000));
  QTimer::singleShot(10, &Window, [&] {
    QEvent Leave(QEvent::Leave);
    QCoreApplication::sendEvent(&Window, &Leave);
  });
  QTimer::singleShot(30, &Window, [&] {
    QEnterEvent Enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&Window, &Enter);
  });
  EXPECT_EQ(Wait.Run(), TMoveEndSignal::Enter);
}

TEST_F(MoveEndWait, WithoutAnySignTheFallbackEndsItAndLaterEventsAreLeftAlone) {
  {
    TMoveEndWait Wait(&Window, std::chrono::milliseconds(60));
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_EQ(Wait.Run(), TMoveEndSignal::Timeout);
    EXPECT_GE(Clock.elapsed(), 55);
  }
  // Once the wait is gone a release reaches the window again.
  TReleaseCounter Counter;
  Window.installEventFilter(&Counter);
  SendRelease(Window);
  EXPECT_EQ(Counter.Releases, 1);
  Window.removeEventFilter(&Counter);
}

TEST_F(MoveEndWait, TheApplicationsEndEndsIt) {
  TMoveEndWait Wait(&Window, std::chrono::milliseconds(5000));
  // What Terminate does: every running loop ends.
  QTimer::singleShot(20, &Window, [] { QCoreApplication::exit(0); });
  EXPECT_EQ(Wait.Run(), TMoveEndSignal::None);
  // The main loop starts afresh after an exit; later loops here must run.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

}  // namespace
