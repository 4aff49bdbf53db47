// Process.h - child processes for the tests: started with fork/exec, killed
// with their parent (PR_SET_PDEATHSIG) so an aborted test leaves nothing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace x11s_test {

struct ProcessResult {
  int ExitCode = -1;  // -1: killed or timed out
  std::string Stdout;
};

class Process {
 public:
  // Extra maps names to values added to the environment. KeepFd stays open
  // in the child under the same number (e.g. Xvfb's -displayfd); stdout goes
  // to StdoutFd when it is >= 0, otherwise to /dev/null.
  Process(const std::vector<std::string>& Argv, const std::map<std::string, std::string>& Extra, int KeepFd = -1,
          int StdoutFd = -1);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits up to Timeout for the end; its exit code, or -1 (killed by a
  // signal, or still running).
  int Wait(std::chrono::milliseconds Timeout);
  // SIGTERM, then SIGKILL after Grace; reaps the child.
  void Stop(std::chrono::milliseconds Grace = std::chrono::milliseconds(2000));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
};

// Runs a program to its end (or kills it at Timeout) and returns its stdout.
ProcessResult RunToEnd(const std::vector<std::string>& Argv, const std::map<std::string, std::string>& Extra,
                       std::chrono::milliseconds Timeout);

}  // namespace x11s_test
