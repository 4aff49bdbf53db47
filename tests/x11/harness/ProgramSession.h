// ProgramSession.h - one run of a program on a private X server over the
// harness's background (unless asked not to), with a connection, a window inspector and a pointer
// on that server, and a scratch folder of the run's own:
//   work/  a spare current directory (the default one)
//   logs/  the server's and the program's output, a capture on failure
//   bin/   the copy of the program where it runs from one (OwnCopy), so that
//          its folder is known to hold nothing else and what it writes
//          beside itself shows
// The program ends before the server does.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackgroundWindow.h"
#include "ChildProcess.h"
#include "Pointer.h"
#include "ScratchFolder.h"
#include "WindowInspector.h"
#include "XConnection.h"
#include "XServer.h"

namespace x11test {

struct TProgramSessionOptions {
  // Begins the scratch folder's name.
  std::string Name = "program";
  // The server; its log folder is the session's.
  XServerOptions Server;
  bool OwnCopy = false;
  // The harness's patterned background over the root. A window manager may
  // stack what it manages under this override-redirect window: leave it out
  // under one.
  bool Background = true;
};

class TProgramSession {
 public:
  explicit TProgramSession(std::filesystem::path program, TProgramSessionOptions options = {});
  ~TProgramSession();
  TProgramSession(const TProgramSession&) = delete;
  TProgramSession& operator=(const TProgramSession&) = delete;

  // Starts the program in workingDirectory (empty: WorkFolder()), with
  // environment added to the server's.
  void Start(const std::filesystem::path& workingDirectory = {},
             const std::map<std::string, std::string>& environment = {},
             const std::vector<std::string>& arguments = {});
  bool Started() const { return program_ != nullptr; }
  ChildProcess& Program() const { return *program_; }

  XServer& Server() const { return *server_; }
  std::string DisplayName() const { return server_->displayName(); }
  XConnection& X() const { return *x_; }
  WindowInspector& Windows() const { return *windows_; }
  Pointer& Mouse() const { return *mouse_; }
  BackgroundWindow& Background() const { return *background_; }

  const std::filesystem::path& Folder() const { return scratch_.Path(); }
  const std::filesystem::path& ExecutableFolder() const { return executableFolder_; }
  const std::filesystem::path& WorkFolder() const { return workFolder_; }
  const std::filesystem::path& LogFolder() const { return logFolder_; }

  // The program's viewable top-level titled caption, if there is one.
  std::optional<xcb_window_t> ViewableWindowTitled(const std::string& caption);
  // The same, waiting up to timeout; throws if none shows.
  xcb_window_t WaitForWindowTitled(const std::string& caption, std::chrono::milliseconds timeout);
  int ViewableWindowCount();
  // The window's depth (0 when the server does not know it).
  int Depth(xcb_window_t window);

  // The exit status once the program has ended; throws if it does not
  // within timeout.
  ExitStatus WaitForExit(std::chrono::milliseconds timeout);
  // Whether the program has stopped itself (SIGSTOP), waiting up to timeout.
  bool WaitUntilStopped(std::chrono::milliseconds timeout);

  // Ends the X server at once (SIGKILL), as a crash would.
  void KillServer();
  // Stops the X server (SIGSTOP): it answers nothing until thawed (SIGCONT).
  void FreezeServer(bool frozen);

  // Keeps the scratch folder with a capture of the screen and says where.
  void KeepForInspection();

 private:
  TScratchFolder scratch_;
  std::filesystem::path programPath_;
  std::filesystem::path executableFolder_, workFolder_, logFolder_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<BackgroundWindow> background_;
  std::unique_ptr<XConnection> x_;
  std::unique_ptr<WindowInspector> windows_;
  std::unique_ptr<Pointer> mouse_;
  std::unique_ptr<ChildProcess> program_;
};

}  // namespace x11test
