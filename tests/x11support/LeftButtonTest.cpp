// LeftButtonDown reads the global button state: true while button 1 is held
// wherever the pointer is, false for other buttons and after the release.
#include "RealX.h"

#include "x11/X11Support.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace X11SupportTest {
namespace {

// Where the pointer rests during the press, which decides whose window is under it: another
// client's, the root, or one belonging to this Qt program.
enum class Over { ForeignWindow, BareRoot, OwnWindow };

struct ButtonCase {
  const char* Name;
  int Button;
  Over Where;
  bool ExpectDown;
};
void PrintTo(const ButtonCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LeftButtonTest : public testing::TestWithParam<ButtonCase> {};

// Takes four readings of the button: before the press, while held, still held after Qt has
// dispatched events, and after the release. A right or middle button has to read false throughout,
// so an answer of "some button is down" would fail.
TEST_P(LeftButtonTest, ReportsTheButtonWhileHeld) {
  const ButtonCase& Case = GetParam();
  XConnection Client(Env().Display);
  Pointer Mouse(Client);
  // The foreign window takes presses itself (the press grabs the pointer for it).
  auto Foreign = std::make_unique<PatternWindow>(Env().Display, Rect{400, 40, 120, 100}, Rgb{10, 120, 10},
                                                 XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE);
  QImage Grey(120, 100, QImage::Format_RGB32);
  Grey.fill(qRgb(128, 128, 128));
  PictureWindow Own(Grey, QPoint(400, 300));
  Own.ShowAndWait();

  // The foreign window spans x 400 to 520 and y 40 to 140, so (460, 90) is its centre; the own
  // window starts at (400, 300) with the same size, so (460, 350) is its centre. (200, 450) lies
  // outside both.
  const QPoint Spot = Case.Where == Over::ForeignWindow ? QPoint(460, 90)
                      : Case.Where == Over::OwnWindow   ? QPoint(460, 350)
                                                        : QPoint(200, 450);
  Mouse.moveTo({Spot.x(), Spot.y()});
  ASSERT_FALSE(X11Support::LeftButtonDown()) << "nothing is pressed yet";

  Mouse.press(Case.Button);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // No Qt events are dispatched between the press and this reading, so a true result cannot depend
  // on Qt having handled the press.
  const bool WhileHeld = X11Support::LeftButtonDown();
  Dispatch(std::chrono::milliseconds(20));  // also after Qt has seen the press, if it did
  const bool StillHeld = X11Support::LeftButtonDown();
  Mouse.release(Case.Button);
  // Read before Qt dispatches anything more, so a release still queued for Qt must not leave the
  // answer at true.
  const bool AfterRelease = X11Support::LeftButtonDown();

  EXPECT_EQ(WhileHeld, Case.ExpectDown);
  EXPECT_EQ(StillHeld, Case.ExpectDown);
  EXPECT_FALSE(AfterRelease);
  Dispatch(std::chrono::milliseconds(20));
  Foreign.reset();
}

INSTANTIATE_TEST_SUITE_P(Buttons, LeftButtonTest,
                         testing::Values(ButtonCase{"LeftOverForeignWindow", 1, Over::ForeignWindow, true},
                                         ButtonCase{"LeftOverBareRoot", 1, Over::BareRoot, true},
                                         ButtonCase{"LeftOverOwnWindow", 1, Over::OwnWindow, true},
                                         ButtonCase{"RightOverForeignWindow", 3, Over::ForeignWindow, false},
                                         ButtonCase{"MiddleOverBareRoot", 2, Over::BareRoot, false}),
                         [](const testing::TestParamInfo<ButtonCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace X11SupportTest
