/*
 * Starts child programs cut off from the test's own descriptors and process group, and follows
 * each one until it has been reaped. Running() is the polling step: it collects the exit status
 * without blocking, and both Wait() and Stop() repeat it until a deadline. Once reaped_ is set,
 * pid_ is not signalled or waited for again, because the system may give that number to another
 * process. RunToEnd() adds a pipe for stdout and relies on the destructor to end a child that
 * outlasts its time.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace x11s_test {

Process::Process(const std::vector<std::string>& Argv, const std::map<std::string, std::string>& Extra, int KeepFd,
                 int StdoutFd) {
  const pid_t Parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, in which case no death signal would come.
    // The child then has a new parent, which this comparison with the pid taken before the fork
    // detects.
    if (getppid() != Parent) _exit(127);
    setpgid(0, 0);
    const int Null = open("/dev/null", O_RDWR);
    dup2(Null, 0);
    // The copy made by dup2 does not inherit close-on-exec, so stdout survives the exec even when
    // StdoutFd was opened with O_CLOEXEC.
    dup2(StdoutFd >= 0 ? StdoutFd : Null, 1);
    if (!std::getenv("X11S_TEST_VERBOSE")) dup2(Null, 2);
    for (int Fd = 3; Fd < 1024; ++Fd)
      if (Fd != KeepFd) close(Fd);
    for (const auto& [Name, Value] : Extra) setenv(Name.c_str(), Value.c_str(), 1);
    std::vector<char*> Args;
    for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    execvp(Args[0], Args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stream buffers copied from
    // the parent, and the parent sees exit code 127.
    _exit(127);
  }
}

Process::~Process() { Stop(std::chrono::milliseconds(1000)); }

bool Process::Running() {
  if (reaped_) return false;
  int Status = 0;
  if (waitpid(pid_, &Status, WNOHANG) == pid_) {
    reaped_ = true;
    exitCode_ = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return false;
  }
  return true;
}

int Process::Wait(std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  // Running() is asked before the clock, so even a Timeout of 0 notices a child that has already
  // ended.
  while (Running() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return reaped_ ? exitCode_ : -1;
}

void Process::Stop(std::chrono::milliseconds Grace) {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  const auto Deadline = std::chrono::steady_clock::now() + Grace;
  while (Running() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!reaped_) {
    kill(pid_, SIGKILL);
    // May block without a limit because SIGKILL cannot be caught. exitCode_ stays -1 here.
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
}

ProcessResult RunToEnd(const std::vector<std::string>& Argv, const std::map<std::string, std::string>& Extra,
                       std::chrono::milliseconds Timeout) {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ProcessResult Result;
  Process Child(Argv, Extra, -1, Pipe[1]);
  // The parent must drop its copy of the write end, or read would never report the end of the
  // output.
  close(Pipe[1]);
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    // Worked out anew each round so that the limit covers the whole run: with 5000 ms allowed and
    // output after 3000 ms, the next poll waits at most 2000 ms.
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) break;
    pollfd P{Pipe[0], POLLIN, 0};
    if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) break;
    char Buffer[4096];
    const ssize_t N = read(Pipe[0], Buffer, sizeof Buffer);
    if (N <= 0) break;  // end of output: the child has closed stdout
    Result.Stdout.append(Buffer, static_cast<std::size_t>(N));
  }
  close(Pipe[0]);
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
  Result.ExitCode = Child.Wait(std::max(Left, std::chrono::milliseconds(0)));
  return Result;  // a child still running is killed by the destructor
}

}  // namespace x11s_test
