/*
 * Runs Xvfb as a child process, learns its display number through a pipe, and can put xcompmgr on
 * that display. The constructor settles the log folder first because both children write there,
 * then starts the server, then the compositor, which needs the display name. If Xvfb reports no
 * display or xcompmgr does not take its selection, the resulting exception carries the child's
 * stderr. Checks use short-lived connections, so none stays open between calls.
 */
#include "XServer.h"

#include "WaitUntil.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace x11test {
namespace {

// Reads the display number Xvfb writes to -displayfd when it is ready;
// nullopt if it exits (EOF) or the deadline passes first.
std::optional<int> readDisplayNumber(int fd, std::chrono::milliseconds timeout) {
  // One fixed deadline covers all rounds; the time left is worked out anew each time, so
  // interrupted or partial reads do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string text;
  // The number may arrive in pieces, such as "1" and then "23\n"; only the newline shows that it
  // is complete.
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[32];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    text.append(buffer, static_cast<size_t>(got));
  }
  // Conversion stops at the newline, so "99\n" gives 99.
  return std::stoi(text);
}

}  // namespace

XServer::XServer(XServerOptions options) : options_(std::move(options)) {
  if (options_.logDirectory.empty()) {
    ownLogs_ = std::make_unique<TScratchFolder>("x11test-xserver");
    logDirectory_ = ownLogs_->Path();
  } else {
    logDirectory_ = options_.logDirectory;
    std::filesystem::create_directories(logDirectory_);
  }
  startServer();
  if (options_.compositor) startCompositor();
}

void XServer::startServer() {
  int ends[2];
  // Close-on-exec keeps both ends out of programs started meanwhile; the write end is handed to
  // Xvfb by name through inheritedFds.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  const int reader = ends[0], writer = ends[1];
  const std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x" + std::to_string(options_.depth);
  std::vector<std::string> arguments = {
      "-displayfd", std::to_string(writer), "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
  arguments.insert(arguments.end(), options_.extraArguments.begin(), options_.extraArguments.end());
  try {
    server_ = std::make_unique<ChildProcess>(ChildProcessOptions{
        .program = "Xvfb",
        .arguments = arguments,
        .outputDirectory = logDirectory_,
        .name = "Xvfb",
        .inheritedFds = {writer},
    });
  } catch (...) {
    // Raw descriptors have no owner that would close them when the launch throws.
    close(reader);
    close(writer);
    throw;
  }
  // While this copy is open, the pipe cannot reach end of file, and an Xvfb that died at once
  // would be noticed only at the timeout.
  close(writer);
  auto number = readDisplayNumber(reader, options_.startTimeout);
  close(reader);
  if (!number)
    failStart("Xvfb did not report a display within " + std::to_string(options_.startTimeout.count()) + " ms");
  // Must be set before the probe, because displayName() is built from it.
  displayNumber_ = *number;
  XConnection probe(displayName());  // throws if it does not accept clients after all
}

void XServer::failStart(const std::string& what) {
  std::string log;
  if (server_) {
    // Status and stderr are collected before the reset, which destroys the object they come from.
    if (auto status = server_->exitStatus()) log += " (Xvfb " + status->describe() + ")";
    log += "\n" + server_->readStderr();
    server_.reset();
  }
  throw std::runtime_error(what + log);
}

XServer::~XServer() {
  // An exception must not leave a destructor. If the orderly stop fails, the reset below still
  // drops the compositor, and it does so before the server it is connected to.
  try {
    stopCompositor();
  } catch (...) {
  }
  compositor_.reset();
  server_.reset();  // SIGTERM: Xvfb removes its socket file on the way out
}

void XServer::startCompositor() {
  if (compositor_) return;
  // Plain xcompmgr: -c would add shadows, -a owns the selection but does
  // not blend.
  compositor_ = std::make_unique<ChildProcess>(ChildProcessOptions{
      .program = "xcompmgr",
      .environment = environment(),
      .outputDirectory = logDirectory_,
      .name = "xcompmgr",
  });
  XConnection watcher(displayName());
  // Also ends when xcompmgr exits, so an early crash does not use up the whole timeout. A true
  // result therefore does not prove ownership, and the selection is asked again below.
  const bool owned = waitUntil([&] { return compositingManagerOwner(watcher) != XCB_NONE || !compositor_->running(); },
                               options_.startTimeout);
  if (!owned || compositingManagerOwner(watcher) == XCB_NONE) {
    std::string why = compositor_->running()
                          ? "xcompmgr did not take _NET_WM_CM_S" + std::to_string(watcher.screenNumber())
                          : "xcompmgr " + compositor_->exitStatus()->describe();
    why += "\n" + compositor_->readStderr();
    // Cleared so that compositorRunning() turns false and a later call can try again.
    compositor_.reset();
    throw std::runtime_error(why);
  }
}

void XServer::stopCompositor() {
  if (!compositor_) return;
  compositor_->terminate();
  compositor_.reset();
  // With the server gone there is no selection left to wait for, and connecting would throw.
  if (server_->running()) {
    XConnection watcher(displayName());
    waitUntil([&] { return compositingManagerOwner(watcher) == XCB_NONE; }, options_.startTimeout);
  }
}

std::optional<pid_t> XServer::compositorPid() const {
  if (!compositor_) return std::nullopt;
  return compositor_->pid();
}

}  // namespace x11test
