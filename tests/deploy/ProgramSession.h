// ProgramSession.h - one run of the program on a private X server (no
// window manager), from a copy of the executable in a folder of its own, so
// that the executable's folder is known to hold nothing else and what the
// program writes there shows.
//
// Scratch layout: bin/ (the copy), work/ (a spare current directory) and
// logs/ (server and program output, captures; kept when the test fails).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "X11Harness.h"

namespace DeployTest {

class TProgramSession {
 public:
  TProgramSession(const std::string& Name, bool Compositor);
  ~TProgramSession();

  const std::filesystem::path& ExecutableFolder() const { return executableFolder_; }
  const std::filesystem::path& SpareFolder() const { return spareFolder_; }
  // Kept with the rest when the test fails.
  const std::filesystem::path& LogFolder() const { return logs_; }

  // Starts the program with WorkingDirectory as its current directory and
  // Environment added to the server's.
  void Start(const std::filesystem::path& WorkingDirectory, const std::map<std::string, std::string>& Environment = {});
  // Whether the program has stopped itself (SIGSTOP), waiting up to Timeout.
  bool WaitUntilStopped(std::chrono::milliseconds Timeout);
  x11test::ChildProcess& Program() { return *program_; }

  // The form's window, once it is viewable; throws if it never is.
  xcb_window_t WaitForForm();
  bool FormViewable();
  // The program's viewable top-levels titled Caption.
  std::optional<xcb_window_t> ViewableWindowTitled(const std::string& Caption);
  int ViewableWindowCount();
  // Depth of the form's window (0 while it is not viewable).
  int FormDepth();

  // Return to Window as the keyboard does it, then the key's release: the
  // press closes the box, so the release sent to it is lost and would leave
  // the key held down on the server.
  void PressReturnIn(xcb_window_t Window);
  // "EXIT" of the form whose client area is at FormOrigin, held 100 ms.
  void ClickExit(x11test::Point FormOrigin);
  // The exit status once the program has ended; throws if it does not.
  x11test::ExitStatus WaitForExit();

  x11test::XConnection& X() { return *x_; }
  x11test::WindowInspector& Windows() { return *windows_; }
  x11test::Pointer& Mouse() { return *mouse_; }
  x11test::BackgroundWindow& Background() { return *background_; }

  // Ends the X server at once (SIGKILL), as a crash would.
  void KillServer();
  // Stops the X server (SIGSTOP): it answers nothing until thawed (SIGCONT).
  void FreezeServer(bool Frozen);
  std::string DisplayName() const;

  // Keeps the scratch folder with a capture of the screen.
  void KeepForInspection();

  static constexpr std::chrono::seconds Patience{20};

 private:
  void RunXdotool(const std::vector<std::string>& Arguments);

  TScratchFolder scratch_;
  std::filesystem::path executableFolder_;
  std::filesystem::path spareFolder_;
  std::filesystem::path logs_;
  std::unique_ptr<x11test::XServer> server_;
  std::unique_ptr<x11test::BackgroundWindow> background_;
  std::unique_ptr<x11test::XConnection> x_;
  std::unique_ptr<x11test::WindowInspector> windows_;
  std::unique_ptr<x11test::Pointer> mouse_;
  std::unique_ptr<x11test::ChildProcess> program_;
};

}  // namespace DeployTest
