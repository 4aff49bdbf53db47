// The timer against the clock. Setting Interval to the value it has must not
// restart the countdown; another value must.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/ExtCtrls.h"

using namespace Platform;

namespace {

// Milliseconds from now until the timer's next tick (-1 if none in Limit).
int MillisecondsToNextTick(TTimer& Timer, int Limit) {
  bool Ticked = false;
  Timer.OnTimer = [&](TObject*) { Ticked = true; };
  QElapsedTimer Clock;
  Clock.start();
  if (!ProcessEventsUntil([&] { return Ticked; }, Limit)) return -1;
  return static_cast<int>(Clock.elapsed());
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

TEST(Timer, SettingTheSameIntervalKeepsTheCountdown) {
  TTimer Timer(nullptr);
  Timer.SetInterval(600);
  ProcessEventsFor(400);
  Timer.SetInterval(600);
  const int Next = MillisecondsToNextTick(Timer, 1500);
  ASSERT_GE(Next, 0);
  EXPECT_LT(Next, 450) << "the countdown was restarted";
}

TEST(Timer, SettingAnotherIntervalRestartsTheCountdown) {
  TTimer Timer(nullptr);
  Timer.SetInterval(600);
  ProcessEventsFor(400);
  Timer.SetInterval(601);
  const int Next = MillisecondsToNextTick(Timer, 1500);
  ASSERT_GE(Next, 0);
  EXPECT_GE(Next, 590) << "the countdown went on from the old start";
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
