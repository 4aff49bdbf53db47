// The refresh poll and the activation handler as a table of event sequences:
// after each event, the timer's interval, the form's Tag (a composite is
// due), MouseWasDown and how many composites were made since creation.
#include <gtest/gtest.h>

#include <QWidget>
#include <ostream>
#include <string>
#include <vector>

#include "SnapshotFormFixture.h"

using namespace SnapshotTest;

namespace {

enum class TEvent {
  Tick,              // the poll, left button up
  TickButtonDown,    // the poll, left button held somewhere on the screen
  ActivationChange,  // the form was activated or deactivated
  FormDeactivated,   // from now on the form is not the active window (no event)
  FormActivated,     // from now on it is again
  PaintCall,         // PaintBox1Paint called directly
};

const char* Describe(TEvent Event) {
  switch (Event) {
    case TEvent::Tick:
      return "tick";
    case TEvent::TickButtonDown:
      return "tick, button down";
    case TEvent::ActivationChange:
      return "activation change";
    case TEvent::FormDeactivated:
      return "form no longer active";
    case TEvent::FormActivated:
      return "form active again";
    case TEvent::PaintCall:
      return "PaintBox1Paint";
  }
  return "?";
}

struct TState {
  int Interval;
  int Tag;
  bool MouseWasDown;
  int Composites;  // since creation
  friend bool operator==(const TState&, const TState&) = default;
};

std::ostream& operator<<(std::ostream& Out, const TState& S) {
  return Out << "{interval " << S.Interval << ", Tag " << S.Tag << ", MouseWasDown " << S.MouseWasDown
             << ", composites " << S.Composites << "}";
}

struct TStep {
  TEvent Event;
  TState After;
};

struct TRefreshCase {
  const char* Name;
  int Platform;
  std::vector<TStep> Steps;
};

void PrintTo(const TRefreshCase& Case, std::ostream* Out) { *Out << Case.Name; }

constexpr bool Up = false, Down = true;

const TRefreshCase RefreshCases[] = {
    {"ActiveFormAndNoButtonNothingHappensButTheIntervalBecomes10",
     1,
     {{TEvent::Tick, {10, 0, Up, 0}}, {TEvent::Tick, {10, 0, Up, 0}}, {TEvent::Tick, {10, 0, Up, 0}}}},
    {"ButtonHeldOverSeveralTicksPostponesTheCompositeUntilTheFirstTickAfterRelease",
     1,
     {{TEvent::Tick, {10, 0, Up, 0}},
      {TEvent::TickButtonDown, {10, 0, Down, 0}},
      {TEvent::TickButtonDown, {10, 0, Down, 0}},
      {TEvent::TickButtonDown, {10, 0, Down, 0}},
      {TEvent::Tick, {10, 0, Up, 1}},
      {TEvent::Tick, {10, 0, Up, 1}}}},
    {"AButtonSeenOnTheVeryFirstTickCountsToo",
     1,
     {{TEvent::TickButtonDown, {10, 0, Down, 0}}, {TEvent::Tick, {10, 0, Up, 1}}}},
    {"ActivationChangeMakesTheNextTickComposite",
     1,
     {{TEvent::ActivationChange, {500, 1, Up, 0}}, {TEvent::Tick, {10, 0, Up, 1}}, {TEvent::Tick, {10, 0, Up, 1}}}},
    {"ActivationChangeAfterTicksPutsTheIntervalBackTo500",
     1,
     {{TEvent::Tick, {10, 0, Up, 0}},
      {TEvent::Tick, {10, 0, Up, 0}},
      {TEvent::ActivationChange, {500, 1, Up, 0}},
      {TEvent::Tick, {10, 0, Up, 1}}}},
    {"TwoActivationChangesBeforeATickMakeOneComposite",
     1,
     {{TEvent::ActivationChange, {500, 1, Up, 0}},
      {TEvent::ActivationChange, {500, 1, Up, 0}},
      {TEvent::Tick, {10, 0, Up, 1}},
      {TEvent::Tick, {10, 0, Up, 1}}}},
    {"ActivationChangeWhileTheButtonIsHeldWaitsForTheRelease",
     1,
     {{TEvent::ActivationChange, {500, 1, Up, 0}},
      {TEvent::TickButtonDown, {10, 1, Down, 0}},
      {TEvent::TickButtonDown, {10, 1, Down, 0}},
      {TEvent::Tick, {10, 0, Up, 1}},
      {TEvent::Tick, {10, 0, Up, 1}}}},
    {"PressThenActivationChangeThenReleaseMakesOneComposite",
     1,
     {{TEvent::TickButtonDown, {10, 0, Down, 0}},
      {TEvent::ActivationChange, {500, 1, Down, 0}},
      {TEvent::Tick, {10, 0, Up, 1}},
      {TEvent::Tick, {10, 0, Up, 1}}}},
    // A composite no longer activates the form: while it stays inactive,
    // one composite every 500 ms.
    {"InactiveFormCompositesEveryHalfSecondUntilItIsActiveAgain",
     1,
     {{TEvent::FormDeactivated, {1000, 0, Up, 0}},
      {TEvent::Tick, {500, 0, Up, 1}},
      {TEvent::Tick, {500, 0, Up, 2}},
      {TEvent::Tick, {500, 0, Up, 3}},
      {TEvent::FormActivated, {500, 0, Up, 3}},
      {TEvent::Tick, {10, 0, Up, 3}},
      {TEvent::Tick, {10, 0, Up, 3}}}},
    {"InactiveFormWithTheButtonHeldWaitsForTheRelease",
     1,
     {{TEvent::FormDeactivated, {1000, 0, Up, 0}},
      {TEvent::TickButtonDown, {10, 0, Down, 0}},
      {TEvent::TickButtonDown, {10, 0, Down, 0}},
      {TEvent::Tick, {10, 0, Up, 1}},
      {TEvent::Tick, {500, 0, Up, 2}}}},
    {"EachPressAndReleaseMakesItsOwnComposite",
     1,
     {{TEvent::TickButtonDown, {10, 0, Down, 0}},
      {TEvent::Tick, {10, 0, Up, 1}},
      {TEvent::TickButtonDown, {10, 0, Down, 1}},
      {TEvent::Tick, {10, 0, Up, 2}},
      {TEvent::Tick, {10, 0, Up, 2}}}},
    {"ADirectPaintCompositesAndLeavesThePollAlone",
     1,
     {{TEvent::PaintCall, {1000, 0, Up, 1}},
      {TEvent::ActivationChange, {500, 1, Up, 1}},
      {TEvent::PaintCall, {500, 1, Up, 2}},
      {TEvent::Tick, {10, 0, Up, 3}}}},
    // Layered path: the poll only sets its interval; nothing composites.
    {"LayeredPathTicksOnlySetTheInterval",
     2,
     {{TEvent::TickButtonDown, {10, 0, Up, 0}},
      {TEvent::Tick, {10, 0, Up, 0}},
      {TEvent::FormDeactivated, {10, 0, Up, 0}},
      {TEvent::Tick, {10, 0, Up, 0}},
      {TEvent::ActivationChange, {500, 1, Up, 0}},
      {TEvent::Tick, {10, 1, Up, 0}},
      {TEvent::PaintCall, {10, 1, Up, 0}}}},
};

class RefreshLogic : public SnapshotForm, public testing::WithParamInterface<TRefreshCase> {
 protected:
  TState Now() {
    return {Form().Timer1->Interval(), Form().Tag(), Unit1::MouseWasDown, Desktop.Captures - CapturesAtCreation};
  }

  void Apply(TEvent Event) {
    switch (Event) {
      case TEvent::Tick:
      case TEvent::TickButtonDown:
        Desktop.ButtonDown = Event == TEvent::TickButtonDown;
        Form().Timer1Timer(Form().Timer1);
        break;
      case TEvent::ActivationChange: {
        Platform::TWMNCActivate Message{!Desktop.Active};
        Form().FormWMNCActivateApp(Message);
        EXPECT_EQ(Message.Result, 1) << "the inherited handling supplies the result";
        break;
      }
      case TEvent::FormDeactivated:
        Desktop.Active = false;
        break;
      case TEvent::FormActivated:
        Desktop.Active = true;
        break;
      case TEvent::PaintCall:
        Form().PaintBox1Paint(nullptr);
        break;
    }
  }
};

}  // namespace

TEST_P(RefreshLogic, EachEventHasItsEffect) {
  const TRefreshCase& Case = GetParam();
  CreateForm(Case.Platform);
  const bool Snapshot = Case.Platform == 1;
  EXPECT_EQ(CapturesAtCreation, Snapshot ? 1 : 0) << "the first composite is made during creation";
  EXPECT_EQ(TimerEnabledAtCreation, Snapshot);
  ASSERT_EQ(IntervalAtCreation, 1000);
  ASSERT_EQ(Now(), (TState{1000, 0, false, 0})) << "after creation";

  std::string History;
  for (const TStep& Step : Case.Steps) {
    History += std::string(History.empty() ? "" : ", ") + Describe(Step.Event);
    Apply(Step.Event);
    ASSERT_EQ(Now(), Step.After) << "after: " << History;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, RefreshLogic, testing::ValuesIn(RefreshCases),
                         [](const testing::TestParamInfo<TRefreshCase>& Info) { return std::string(Info.param.Name); });

// The flags are cleared before the composite is made, so an activation
// change that the composite itself causes (it activates the form) is kept
// and brings the next composite.
TEST_F(SnapshotForm, TheFlagsAreClearedBeforeTheCompositeIsMade) {
  CreateForm(1);
  struct TSeen {
    int Tag;
    bool MouseWasDown;
  };
  std::vector<TSeen> Seen;
  Desktop.OnCapture = [&] { Seen.push_back({Form().Tag(), Unit1::MouseWasDown}); };
  Desktop.ButtonDown = true;
  Form().Timer1Timer(nullptr);
  Desktop.ButtonDown = false;
  Platform::TWMNCActivate Message{true};
  Form().FormWMNCActivateApp(Message);
  Form().Timer1Timer(nullptr);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Tag, 0);
  EXPECT_FALSE(Seen[0].MouseWasDown);

  // An activation change arriving while the composite runs survives it.
  Desktop.OnCapture = [&] {
    Platform::TWMNCActivate During{true};
    Form().FormWMNCActivateApp(During);
  };
  Desktop.Active = false;
  Form().Timer1Timer(nullptr);
  EXPECT_EQ(Form().Tag(), 1);
  EXPECT_EQ(Form().Timer1->Interval(), 500);
}

// With the form's own activation wired as in the program: another window
// taking the activation reaches the handler through the platform.
TEST_F(SnapshotForm, TheFormsOwnActivationChangesReachTheHandler) {
  CreateForm(1, /*KeepRealActivation=*/true);
  QWidget Other;
  Other.setWindowTitle("another window");
  Other.resize(50, 50);
  Other.show();
  // Whatever the form's state after its first showing, settle first.
  Form().Widget()->activateWindow();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Form().IsActive(); }, 5000));
  Form().SetTag(0);
  Form().Timer1->SetInterval(10);

  Other.activateWindow();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !Form().IsActive(); }, 5000));
  EXPECT_EQ(Form().Tag(), 1);
  EXPECT_EQ(Form().Timer1->Interval(), 500);

  Form().SetTag(0);
  Form().Timer1->SetInterval(10);
  Form().Widget()->activateWindow();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Form().IsActive(); }, 5000));
  EXPECT_EQ(Form().Tag(), 1);
  EXPECT_EQ(Form().Timer1->Interval(), 500);
}

// The poll's own countdown: an activation change is followed by a composite
// from the timer; then the poll runs every 10 ms and, with the form active
// and no button held, makes no composite, until a press and release.
TEST_F(SnapshotForm, TheRunningTimerCompositesAfterAnActivationChangeThenIdles) {
  CreateForm(1);
  Form().Timer1->SetEnabled(true);
  Platform::TWMNCActivate Message{true};
  Form().FormWMNCActivateApp(Message);
  EXPECT_TRUE(Form().Timer1->Active());
  EXPECT_EQ(Form().Timer1->Interval(), 500);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.Captures > CapturesAtCreation; }, 5000));
  EXPECT_EQ(Form().Timer1->Interval(), 10);
  EXPECT_EQ(Form().Tag(), 0);

  const int Composites = Desktop.Captures;
  const int Queries = Desktop.ButtonQueries;
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.ButtonQueries >= Queries + 20; }, 10000)) << "the poll stopped";
  EXPECT_EQ(Desktop.Captures, Composites) << "ticks with nothing to do made a composite";

  Desktop.ButtonDown = true;
  const int QueriesWhileDown = Desktop.ButtonQueries;
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.ButtonQueries >= QueriesWhileDown + 5; }, 10000));
  EXPECT_EQ(Desktop.Captures, Composites) << "a composite while the button was held";
  Desktop.ButtonDown = false;
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.Captures > Composites; }, 5000));
  EXPECT_EQ(Desktop.Captures, Composites + 1);
}

// Where presses and releases are reported, the poll (its own countdown
// running) sleeps while the form is active and nothing is due, and every
// event that can change what lies under the form wakes it: a press or
// release anywhere (a click however short), an activation change, a new
// screen size. While the form
// is inactive it refreshes every 500 ms as before.
TEST_F(SnapshotForm, ThePollSleepsAtRestAndWakesForWhatCanChangeTheDisplay) {
  Desktop.ReportsButtons = true;
  CreateForm(1);
  ASSERT_TRUE(Desktop.ButtonWatch) << "the snapshot path follows the button";
  auto& Timer = *Form().Timer1;
  const auto Asleep = [&] { return !Timer.Enabled(); };
  // Asleep, it asks nothing: no button query in a while.
  const auto StaysAsleep = [&] {
    const int Queries = Desktop.ButtonQueries;
    ProcessEventsUntil([] { return false; }, 200);
    return Asleep() && Desktop.ButtonQueries == Queries;
  };

  Timer.SetEnabled(true);
  Platform::TWMNCActivate Message{true};
  Form().FormWMNCActivateApp(Message);
  int Composites = Desktop.Captures;
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.Captures > Composites; }, 5000));
  ASSERT_TRUE(ProcessEventsUntil(Asleep, 1000)) << "no sleep after the composite of an activation change";
  EXPECT_TRUE(StaysAsleep());

  // A click elsewhere: the press wakes the poll, which follows the button
  // while it is held; the release brings a composite, then sleep.
  Composites = Desktop.Captures;
  Desktop.ButtonDown = true;
  Desktop.ButtonWatch();
  EXPECT_FALSE(Asleep());
  const int Queries = Desktop.ButtonQueries;
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.ButtonQueries >= Queries + 5; }, 5000));
  EXPECT_FALSE(Asleep()) << "asleep while the button is held";
  EXPECT_EQ(Desktop.Captures, Composites);
  Desktop.ButtonDown = false;
  Desktop.ButtonWatch();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.Captures > Composites; }, 5000));
  EXPECT_EQ(Desktop.Captures, Composites + 1);
  ASSERT_TRUE(ProcessEventsUntil(Asleep, 1000));
  EXPECT_TRUE(StaysAsleep());

  // A click shorter than a tick: press and release come before the poll
  // looks at the button, and still bring a composite.
  Composites = Desktop.Captures;
  Desktop.ButtonWatch();
  Desktop.ButtonWatch();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.Captures > Composites; }, 5000));
  EXPECT_EQ(Desktop.Captures, Composites + 1);
  ASSERT_TRUE(ProcessEventsUntil(Asleep, 1000));

  // A screen of another size.
  Composites = Desktop.Captures;
  Form().OnDisplayChange(nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.Captures > Composites; }, 5000));
  ASSERT_TRUE(ProcessEventsUntil(Asleep, 1000));

  // Inactive: a composite every 500 ms, never asleep; active again, the
  // poll sleeps at its first idle tick.
  Composites = Desktop.Captures;
  Desktop.Active = false;
  Desktop.ButtonWatch();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.Captures >= Composites + 3; }, 5000));
  EXPECT_FALSE(Asleep());
  EXPECT_EQ(Timer.Interval(), 500);
  Desktop.Active = true;
  ASSERT_TRUE(ProcessEventsUntil(Asleep, 1000));
  EXPECT_TRUE(StaysAsleep());
}
