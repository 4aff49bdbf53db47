/*
 * Starts a program in its own process group with redirected output, follows its exit and clears
 * away the group. The constructor prepares arguments, environment and files, forks, and then waits
 * on a pipe to learn whether exec succeeded, so a program that cannot start shows up as an
 * exception. The status queries go through pollExit(), which caches the result in status_ but
 * leaves the child a zombie. terminate(), also run by the destructor, reaps it and sets reaped_;
 * from then on pid_ is no longer signalled or waited for.
 */
#include "ChildProcess.h"

#include "StrayProcesses.h"
#include "WaitUntil.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace x11test {
namespace {

// A name with a slash is taken as it stands, without checking that it exists; a failure then comes
// from exec.
std::filesystem::path resolveProgram(const std::filesystem::path& program) {
  if (program.empty()) throw std::invalid_argument("ChildProcess: no program given");
  if (program.string().find('/') != std::string::npos) return program;
  const char* pathVariable = std::getenv("PATH");
  std::stringstream dirs(pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("ChildProcess: " + program.string() + " not found in PATH");
}

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // The tag lets the sweeper find anything a crashed test left behind.
  merged.emplace(kTagVariable, currentTag());
  // Without a session bus, a program would have one started for it
  // (dbus-launch), outside the child's process group and beyond its end.
  merged.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  // Assignment, unlike emplace above, replaces existing values, so a caller's override beats both
  // the inherited environment and the two defaults.
  for (const auto& [key, value] : overrides) merged[key] = value;
  std::vector<std::string> result;
  for (const auto& [key, value] : merged) result.push_back(key + "=" + value);
  return result;
}

// The result points into the strings' own buffers, so they must outlive it and stay unchanged;
// exec needs the closing null.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// With app.stdout and app-2.stdout present the answer is app-3; the name is not reserved until the
// constructor creates the file.
std::filesystem::path unusedOutputStem(const std::filesystem::path& dir, const std::string& name) {
  for (int n = 1;; ++n) {
    std::string stem = n == 1 ? name : name + "-" + std::to_string(n);
    if (!std::filesystem::exists(dir / (stem + ".stdout"))) return dir / stem;
  }
}

int openOrThrow(const std::filesystem::path& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  return fd;
}

class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Waiting with WEXITED reports only ended children, so anything but CLD_EXITED is a death by
// signal, with or without a core dump, and si_status is the signal number.
ExitStatus statusFromSiginfo(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus::exited(info.si_status);
  return ExitStatus::signaled(info.si_status);
}

}  // namespace

std::string ExitStatus::describe() const {
  if (kind == Kind::Exited) return "exited with " + std::to_string(value);
  return std::string("killed by signal ") + std::to_string(value) + " (" + strsignal(value) + ")";
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) { return out << status.describe(); }

std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildProcess::ChildProcess(ChildProcessOptions options) {
  const auto program = resolveProgram(options.program);
  name_ = options.name.empty() ? program.filename().string() : options.name;
  if (options.outputDirectory.empty()) throw std::invalid_argument("ChildProcess " + name_ + ": no output directory");
  const auto stem = unusedOutputStem(options.outputDirectory, name_);
  stdoutPath_ = stem.string() + ".stdout";
  stderrPath_ = stem.string() + ".stderr";

  // Everything the child needs is built before fork(): after it only
  // async-signal-safe calls are allowed (the test may have threads).
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
  auto argv = pointersTo(argvStrings);
  auto envStrings = mergedEnvironment(options.environment);
  auto envp = pointersTo(envStrings);
  const std::string workDir = options.workingDirectory.string();

  OwnedFd stdinFile(openOrThrow("/dev/null", O_RDONLY));
  OwnedFd stdoutFile(openOrThrow(stdoutPath_, O_WRONLY | O_CREAT | O_TRUNC));
  OwnedFd stderrFile(openOrThrow(stderrPath_, O_WRONLY | O_CREAT | O_TRUNC));
  int pipeEnds[2] = {-1, -1};
  // Exec closes the child's write end through O_CLOEXEC, so the parent reads end of file on
  // success and an errno value on failure.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  OwnedFd errorReader(pipeEnds[0]);
  OwnedFd errorWriter(pipeEnds[1]);
  const int stdinFd = stdinFile.get(), stdoutFd = stdoutFile.get(), stderrFd = stderrFile.get();
  const int errorFd = errorWriter.get();

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no death signal will come; the changed parent
    // pid gives that away.
    if (getppid() != parent) _exit(127);
    // A blocked signal mask survives both fork and exec; with SIGTERM left blocked, terminate()
    // would have to wait out its grace period.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Copies made by dup2() do not carry close-on-exec, so they survive into the program while the
    // originals are closed.
    dup2(stdinFd, 0);
    dup2(stdoutFd, 1);
    dup2(stderrFd, 2);
    for (int fd : options.inheritedFds) fcntl(fd, F_SETFD, 0);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
      int error = errno;
      (void)!write(errorFd, &error, sizeof error);
      // _exit() skips the exit handlers and stdio buffers copied from the test, which must not be
      // run or written out twice.
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    int error = errno;
    (void)!write(errorFd, &error, sizeof error);
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before we return
  pid_ = pid;

  errorWriter.reset();  // so the read below sees EOF once exec succeeded
  int childErrno = 0;
  ssize_t got;
  do got = read(errorReader.get(), &childErrno, sizeof childErrno);
  while (got < 0 && errno == EINTR);
  // No bytes means exec went through. The destructor does not run for a constructor that throws,
  // so the failed child is reaped here.
  if (got == sizeof childErrno) {
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
    throw std::system_error(childErrno, std::generic_category(),
                            "cannot start " + program.string() + (workDir.empty() ? "" : " in " + workDir));
  }
}

ChildProcess::~ChildProcess() {
  try {
    terminate();
  } catch (...) {
  }
}

std::optional<ExitStatus> ChildProcess::pollExit(bool block) {
  if (status_ || reaped_) return status_;
  siginfo_t info{};
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  int rc;
  do rc = waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
  while (rc != 0 && errno == EINTR);
  // With WNOHANG and a child still running, waitid() also returns 0 but leaves si_pid at 0, hence
  // the second test.
  if (rc == 0 && info.si_pid == pid_) status_ = statusFromSiginfo(info);
  return status_;
}

std::optional<ExitStatus> ChildProcess::exitStatus() { return pollExit(false); }

std::optional<ExitStatus> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pollExit(false)) {
    // One last look, for a child that ended between the poll and the deadline check.
    if (std::chrono::steady_clock::now() >= deadline) return pollExit(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

void ChildProcess::sendSignal(int signal) {
  if (!reaped_ && !status_) kill(pid_, signal);
}

ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  // A second call, such as the destructor's after an explicit terminate(), must not signal a group
  // id that may belong to others by now.
  if (reaped_) return status_.value_or(ExitStatus::signaled(SIGKILL));
  if (!exitStatus()) {
    kill(-pid_, SIGTERM);
    if (!waitForExit(grace)) {
      kill(-pid_, SIGKILL);
      pollExit(true);
    }
  }
  // The leader is a zombie now and still holds the group id: whatever else
  // runs in the group can be killed without hitting a stranger. Signals
  // land asynchronously; wait until they have, so that nothing of the
  // group is still running when this returns.
  kill(-pid_, SIGKILL);
  waitUntil([&] { return liveMembersOfGroup(pid_).empty(); }, std::chrono::milliseconds(2000),
            std::chrono::milliseconds(1));
  // Reaping comes last because it frees the pid and the group id for reuse.
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
  return status_.value_or(ExitStatus::signaled(SIGKILL));
}

std::string ChildProcess::readStdout() const { return readTextFile(stdoutPath_); }

std::string ChildProcess::readStderr() const { return readTextFile(stderrPath_); }

}  // namespace x11test
