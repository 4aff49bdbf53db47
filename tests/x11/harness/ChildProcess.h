#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace x11test {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  int value = 0;

  static ExitStatus exited(int code) { return {Kind::Exited, code}; }
  static ExitStatus signaled(int signal) { return {Kind::Signaled, signal}; }
  std::string describe() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

struct ChildProcessOptions {
  // A path, or a bare name looked up in $PATH before starting.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Empty: the test's own working directory.
  std::filesystem::path workingDirectory;
  // Added to (or replacing entries of) the test's own environment, e.g. DISPLAY.
  std::map<std::string, std::string> environment;
  // Receives NAME.stdout and NAME.stderr (NAME-2.stdout ... if taken).
  std::filesystem::path outputDirectory;
  // Default: the program's file name.
  std::string name;
  // Descriptors the child keeps open under the same number (all others are
  // closed on exec as long as they were opened with O_CLOEXEC).
  std::vector<int> inheritedFds;
};

// A program running in its own process group, its stdin from /dev/null and
// its output in two files. It gets SIGKILL if the thread that started it
// dies, and its whole group is terminated when the object is destroyed, so a
// failed or aborted test leaves nothing running. Create it on the thread that
// lives longest (the test's main thread).
class ChildProcess {
 public:
  explicit ChildProcess(ChildProcessOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }

  // The status once the program has ended; it is not reaped until the
  // object is destroyed, which keeps its process group id from being reused
  // while the group is still killed on destruction.
  std::optional<ExitStatus> exitStatus();
  std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout);
  bool running() { return !exitStatus(); }

  // SIGTERM to the group, SIGKILL after `grace`, then SIGKILL to whatever
  // remains of the group; returns how the leader ended.
  ExitStatus terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // To the leader only.
  void sendSignal(int signal);

  const std::filesystem::path& stdoutPath() const { return stdoutPath_; }
  const std::filesystem::path& stderrPath() const { return stderrPath_; }
  std::string readStdout() const;
  std::string readStderr() const;

 private:
  std::optional<ExitStatus> pollExit(bool block);

  std::string name_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  bool reaped_ = false;
  std::filesystem::path stdoutPath_;
  std::filesystem::path stderrPath_;
};

// Reads a whole file; empty if it cannot be read.
std::string readTextFile(const std::filesystem::path& path);

}  // namespace x11test
