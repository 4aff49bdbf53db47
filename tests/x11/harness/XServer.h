#pragma once

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "XConnection.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x11test {

struct XServerOptions {
  int width = 1280;
  int height = 1024;
  int depth = 24;
  // Plain xcompmgr (no shadows, which would spoil pixel checks).
  bool compositor = false;
  std::chrono::milliseconds startTimeout{10000};
  // More Xvfb arguments, e.g. "+extension", "GLX" for a GL compositor.
  std::vector<std::string> extraArguments;
  // Where Xvfb.stdout/.stderr and xcompmgr.* go; empty: a scratch folder
  // removed with the server.
  std::filesystem::path logDirectory;
};

// A private Xvfb on a display number nobody uses (Xvfb picks it and reports
// it through -displayfd once it accepts connections), started with -noreset
// so that it survives its clients coming and going. Optionally a compositing
// manager on it. Destruction stops both and waits until they are gone. It
// keeps no connection of its own open between calls, so it does not hide a
// reset that would happen when a test's last client disconnects.
class XServer {
 public:
  explicit XServer(XServerOptions options = {});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  int displayNumber() const { return displayNumber_; }
  std::string displayName() const { return ":" + std::to_string(displayNumber_); }
  // DISPLAY, for ChildProcessOptions::environment.
  std::map<std::string, std::string> environment() const { return {{"DISPLAY", displayName()}}; }
  int width() const { return options_.width; }
  int height() const { return options_.height; }
  const std::filesystem::path& logDirectory() const { return logDirectory_; }

  pid_t serverPid() const { return server_->pid(); }
  ChildProcess& serverProcess() { return *server_; }

  // Returns once the manager owns _NET_WM_CM_S<screen>.
  void startCompositor();
  // Returns once the selection has no owner any more.
  void stopCompositor();
  bool compositorRunning() const { return compositor_ != nullptr; }
  std::optional<pid_t> compositorPid() const;

 private:
  void startServer();
  [[noreturn]] void failStart(const std::string& what);

  XServerOptions options_;
  std::unique_ptr<TScratchFolder> ownLogs_;
  std::filesystem::path logDirectory_;
  std::unique_ptr<ChildProcess> server_;
  int displayNumber_ = -1;
  std::unique_ptr<ChildProcess> compositor_;
};

}  // namespace x11test
