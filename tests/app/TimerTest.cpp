// The timer's ticks. Setting Interval to the value it has must not restart
// the countdown; another value must. Only the order of events is checked,
// never how many milliseconds passed: a busy machine that holds the process
// up changes no outcome.
#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "platform/ExtCtrls.h"

using namespace Platform;

namespace {

// What comes first once Interval is set to newInterval halfway through a
// countdown of 600 ms: the timer's "tick", or "reference", a countdown of
// 450 ms started at that moment. A countdown that goes on has 300 ms left
// and ticks first; one started afresh ends after the reference. A change
// that comes late (the process held up) keeps this order: a tick overdue by
// then still comes at once, unless a fresh countdown replaced it.
std::string FirstAfterSettingInterval(int newInterval) {
  TTimer timer(nullptr);
  timer.SetInterval(600);
  std::string first;
  const auto see = [&](const char* what) {
    if (first.empty()) first = what;
  };
  timer.OnTimer = [&](TObject*) { see("tick before the change"); };
  QTimer reference;
  reference.setSingleShot(true);
  QObject::connect(&reference, &QTimer::timeout, [&] { see("reference"); });
  QTimer::singleShot(300, &reference, [&] {
    timer.SetInterval(newInterval);
    timer.OnTimer = [&](TObject*) { see("tick"); };
    reference.start(450);
  });
  ProcessEventsUntil([&] { return !first.empty(); }, 10000);
  return first;
}

}  // namespace

TEST(Timer, TicksAtItsIntervalUntilDisabled) {
  TTimer Timer(nullptr);
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 1000);
  Timer.SetInterval(40);
  int Ticks = 0;
  Timer.OnTimer = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &Timer);
    ++Ticks;
  };
  EXPECT_TRUE(ProcessEventsUntil([&] { return Ticks >= 3; }, 2000));
  Timer.SetEnabled(false);
  const int Before = Ticks;
  ProcessEventsFor(150);
  EXPECT_EQ(Ticks, Before);
}

TEST(Timer, SettingTheSameIntervalKeepsTheCountdownAndAnotherRestartsIt) {
  EXPECT_EQ(FirstAfterSettingInterval(600), "tick") << "the countdown was restarted";
  EXPECT_EQ(FirstAfterSettingInterval(601), "reference") << "the countdown went on from the old start";
}

TEST(Timer, DoesNotRunWhileADescriptionIsBeingRead) {
  TTimer Timer(nullptr);
  Timer.BeginLoading();
  Timer.SetInterval(20);
  int Ticks = 0;
  Timer.OnTimer = [&](TObject*) { ++Ticks; };
  ProcessEventsFor(120);
  EXPECT_EQ(Ticks, 0);
  EXPECT_FALSE(Timer.Active());
  Timer.EndLoading();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Ticks > 0; }, 1000));
}

TEST(Timer, AnErrorInOnTimerIsReportedAndTheTimerGoesOn) {
  TErrorBoxes Boxes;
  TTimer Timer(nullptr);
  Timer.SetInterval(20);
  int Ticks = 0;
  Timer.OnTimer = [&](TObject*) {
    if (++Ticks == 1) throw std::runtime_error("Tick failed");
  };
  EXPECT_TRUE(ProcessEventsUntil([&] { return Ticks >= 3; }, 2000));
  EXPECT_EQ(Boxes.Messages, std::vector<std::string>{"Tick failed"});
}
