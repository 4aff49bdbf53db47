// FormSession.h - the program's run on a private X server (no window
// manager) as the deployment tests drive it: from a copy of the executable
// in a folder of its own (bin/), so that what it writes there shows, and
// what they ask of its form.
#pragma once

#include <chrono>
#include <string>

#include "X11Harness.h"

namespace DeployTest {

class TFormSession : public x11test::TProgramSession {
 public:
  TFormSession(const std::string& name, bool compositor);

  static constexpr std::chrono::seconds Patience{20};

  // The form's window, once it is viewable; throws if it never is.
  xcb_window_t WaitForForm();
  bool FormViewable();
  // Depth of the form's window (0 while it is not viewable).
  int FormDepth();

  // Return to window as the keyboard does it, then the key's release: the
  // press closes the box, so the release sent to it is lost and would leave
  // the key held down on the server.
  void PressReturnIn(xcb_window_t window);
  // "EXIT" of the form whose client area is at formOrigin, held 100 ms.
  void ClickExit(x11test::Point formOrigin);
  // The exit status once the program has ended; throws if it does not.
  x11test::ExitStatus WaitForExit() { return TProgramSession::WaitForExit(Patience); }

 private:
  void RunXdotool(const std::vector<std::string>& arguments);
};

}  // namespace DeployTest
