/*
 * Runs the program through the base session, from its own copy, and adds what the tests do with
 * its form. The form is found by its exact caption, spaces included; keys go through xdotool and
 * the click through the session's pointer.
 */
#include "FormSession.h"

#include <stdexcept>

#include "ExpectedLooks.h"

namespace DeployTest {

using namespace x11test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFormCaption = " Lucenta - Quillan - 28/06/06 ";

}  // namespace

TFormSession::TFormSession(const std::string& name, bool compositor)
    : TProgramSession(LUCENTA12_PATH,
                      {.Name = "deploy-" + name, .Server = {.compositor = compositor}, .OwnCopy = true}) {}

int TFormSession::FormDepth() {
  const std::optional<xcb_window_t> form = ViewableWindowTitled(kFormCaption);
  // 0 stands for "no viewable form", so callers can poll this without handling an error.
  return form ? Depth(*form) : 0;
}

bool TFormSession::FormViewable() { return ViewableWindowTitled(kFormCaption).has_value(); }

xcb_window_t TFormSession::WaitForForm() { return WaitForWindowTitled(kFormCaption, Patience); }

void TFormSession::RunXdotool(const std::vector<std::string>& arguments) {
  // The server's environment points xdotool at the private display. Its exit status is not looked
  // at, since PressReturnIn expects an error from its first run.
  ChildProcess tool({.program = "xdotool",
                     .arguments = arguments,
                     .environment = Server().environment(),
                     .outputDirectory = LogFolder()});
  if (!tool.waitForExit(Patience)) throw std::runtime_error("xdotool did not finish");
}

void TFormSession::PressReturnIn(xcb_window_t window) {
  // The first run reports the lost release to a window that is gone as an
  // error; the press has been delivered all the same.
  RunXdotool({"key", "--window", std::to_string(window), "Return"});
  RunXdotool({"keyup", "Return"});
}

void TFormSession::ClickExit(Point formOrigin) {
  Mouse().click(
      {formOrigin.x + ButtonArea.x + ButtonArea.width / 2, formOrigin.y + ButtonArea.y + ButtonArea.height / 2}, 1,
      100ms);
}

}  // namespace DeployTest
