// DesktopHost.h - a private Xvfb and the helpers that make a desktop on it
// (window managers, compositors, tools), each started with the Xvfb as its
// display and a runtime folder of the desktop's own; the helpers end before
// the server does.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "X11Harness.h"

// What the screen shows once it has stayed the same for a second (20 s at
// the most).
inline x11test::Image SettledScreen(x11test::XConnection& screen) {
  using namespace std::chrono_literals;
  x11test::Image previous = x11test::captureScreen(screen);
  int same = 0;
  x11test::waitUntil(
      [&] {
        x11test::Image now = x11test::captureScreen(screen);
        same = now.pixels == previous.pixels ? same + 1 : 0;
        previous = std::move(now);
        return same >= 5;
      },
      20s, 200ms);
  return previous;
}

class TDesktopHost {
 public:
  // Logs go to dir; the server takes options with its log folder set to it.
  TDesktopHost(TScratchFolder& dir, x11test::XServerOptions options)
      : dir_(dir), server_(std::make_unique<x11test::XServer>(WithLogs(std::move(options), dir))) {
    // A Wayland socket's path must fit in 108 bytes: a short folder of its own.
    std::filesystem::permissions(runtimeDir_.Path(), std::filesystem::perms::owner_all);
  }

  x11test::XServer& Server() { return *server_; }
  const std::filesystem::path& Runtime() const { return runtimeDir_.Path(); }

  // Starts command (its program first) with environment added to the
  // desktop's DISPLAY and XDG_RUNTIME_DIR; it runs as long as the desktop.
  x11test::ChildProcess& Start(const std::string& name, std::vector<std::string> command,
                               std::map<std::string, std::string> environment = {}) {
    environment.emplace("DISPLAY", server_->displayName());
    environment.emplace("XDG_RUNTIME_DIR", Runtime().string());
    x11test::ChildProcessOptions options{.program = command.front(),
                                         .arguments = {command.begin() + 1, command.end()},
                                         .environment = environment,
                                         .outputDirectory = dir_.Path(),
                                         .name = name};
    helpers_.push_back(std::make_unique<x11test::ChildProcess>(options));
    return *helpers_.back();
  }

 protected:
  TScratchFolder& dir_;

 private:
  static x11test::XServerOptions WithLogs(x11test::XServerOptions options, const TScratchFolder& dir) {
    options.logDirectory = dir.Path();
    return options;
  }

  std::unique_ptr<x11test::XServer> server_;
  TScratchFolder runtimeDir_{"xdg"};
  std::vector<std::unique_ptr<x11test::ChildProcess>> helpers_;
};
