/*
 * Checks how ChildProcess starts, watches and ends a program, mostly with short sh scripts built
 * by shell(). Construction launches the program or throws, waitForExit gives a status or nothing
 * at the timeout, the output is read back from files in the artifacts folder, and terminate or
 * destruction ends the whole process group. Several tests have the script print the pid of a
 * background sleep, so that they can tell whether a grandchild survived.
 */
#include "TestSupport.h"

#include <unistd.h>
#include <csignal>
#include <thread>

namespace x11test {
namespace {

using ChildProcessTest = X11Test;

ChildProcessOptions shell(const std::string& script, const std::filesystem::path& outputDirectory) {
  return {.program = "sh", .arguments = {"-c", script}, .outputDirectory = outputDirectory};
}

TEST_F(ChildProcessTest, ReportsHowTheProgramEnded) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  // $$ is the shell's own pid, so the shell itself dies of the signal and no exit code stands in
  // for it; 255 is the largest code an exit can carry.
  const Case cases[] = {
      {"exit 0", ExitStatus::exited(0)},
      {"exit 7", ExitStatus::exited(7)},
      {"exit 255", ExitStatus::exited(255)},
      {"kill -TERM $$", ExitStatus::signaled(SIGTERM)},
      {"kill -KILL $$", ExitStatus::signaled(SIGKILL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess child(shell(c.script, artifacts()));
    const auto status = child.waitForExit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.expected);
    EXPECT_FALSE(child.running());
    // Destruction after the end must report the same status, not a kill.
    EXPECT_EQ(child.terminate(), c.expected);
  }
}

TEST_F(ChildProcessTest, KeepsStdoutAndStderrApartInFilesNamedAfterIt) {
  ChildProcessOptions options = shell("echo to-out; echo to-err >&2", artifacts());
  options.name = "talker";
  ChildProcess first(options);
  // Both use the same name in the same folder, so the second must move to talker-2 instead of
  // overwriting the first one's files.
  ChildProcess second(options);
  ASSERT_TRUE(first.waitForExit(5s));
  ASSERT_TRUE(second.waitForExit(5s));
  EXPECT_EQ(first.stdoutPath(), artifacts() / "talker.stdout");
  EXPECT_EQ(first.stderrPath(), artifacts() / "talker.stderr");
  EXPECT_EQ(second.stdoutPath(), artifacts() / "talker-2.stdout");
  for (ChildProcess* child : {&first, &second}) {
    EXPECT_EQ(child->readStdout(), "to-out\n");
    EXPECT_EQ(child->readStderr(), "to-err\n");
  }
}

TEST_F(ChildProcessTest, RunsInItsWorkingDirectoryWithTheExtraEnvironmentAndTheTag) {
  const auto workDir = artifacts() / "work";
  std::filesystem::create_directory(workDir);
  ChildProcessOptions options =
      shell("pwd; echo \"$GREETING\"; echo \"$HOME\"; echo \"$X11TEST_TAG\"; cat", artifacts());
  options.workingDirectory = workDir;
  options.environment = {{"GREETING", "hello there"}, {"HOME", "/nowhere"}};
  ChildProcess child(options);
  // An empty optional does not equal a status, so a timeout fails here as well. Output is read
  // only after the exit, when it is complete.
  ASSERT_EQ(child.waitForExit(5s), ExitStatus::exited(0));
  // stdin is /dev/null: cat ends at once and adds nothing.
  EXPECT_EQ(lines(child.readStdout()),
            (std::vector<std::string>{workDir.string(), "hello there", "/nowhere", currentTag()}));
}

TEST_F(ChildProcessTest, InheritsTheTestsEnvironment) {
  setenv("X11TEST_PROBE", "inherited", 1);
  ChildProcess child(shell("echo \"$X11TEST_PROBE\"", artifacts()));
  // Taken away right after construction: the child must already have its copy of the environment
  // by then.
  unsetenv("X11TEST_PROBE");
  ASSERT_EQ(child.waitForExit(5s), ExitStatus::exited(0));
  EXPECT_EQ(child.readStdout(), "inherited\n");
}

TEST_F(ChildProcessTest, FailsToStartWithAReason) {
  struct Case {
    const char* what;
    ChildProcessOptions options;
  };
  const Case cases[] = {
      {"missing path", {.program = "/nonexistent/program", .outputDirectory = artifacts()}},
      {"name not in PATH", {.program = "x11test-no-such-program", .outputDirectory = artifacts()}},
      {"not executable", {.program = "/etc/hostname", .outputDirectory = artifacts()}},
      {"missing working directory",
       {.program = "true", .workingDirectory = artifacts() / "absent", .outputDirectory = artifacts()}},
      {"no output directory", {.program = "true"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The constructor itself has to report the failure; a child that starts and then exits with an
    // error would not pass.
    EXPECT_ANY_THROW(ChildProcess child(c.options));
  }
}

TEST_F(ChildProcessTest, WaitForExitGivesUpAfterTheTimeout) {
  ChildProcess child(shell("sleep 30", artifacts()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.waitForExit(150ms).has_value());
  const auto waited = millisecondsSince(start);
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 1500);
  EXPECT_TRUE(child.running());
}

TEST_F(ChildProcessTest, LeadsItsOwnProcessGroup) {
  ChildProcess child(shell("sleep 30", artifacts()));
  EXPECT_EQ(getpgid(child.pid()), child.pid());
  // A signal to the child's group must not hit the test runner, so the two groups have to differ.
  EXPECT_NE(getpgid(child.pid()), getpgid(0));
}

// The program and a grandchild it left in the background; the script prints
// the grandchild's pid once both run.
struct Family {
  pid_t parent;
  pid_t grandchild;
};

Family startFamily(std::unique_ptr<ChildProcess>& child, const std::string& prelude, const std::filesystem::path& dir) {
  // wait keeps the shell alive as the parent. The prelude goes in front as it is and must end in a
  // separator.
  child = std::make_unique<ChildProcess>(shell(prelude + "sleep 60 & echo $!; wait", dir));
  std::string out;
  // The newline tells that the pid is complete; without it stoi could read 12 of 1234. If nothing
  // arrives, stoi throws on the empty text.
  EXPECT_TRUE(waitUntil([&] { return !(out = child->readStdout()).empty() && out.back() == '\n'; }, 5s));
  return {child->pid(), static_cast<pid_t>(std::stoi(out))};
}

TEST_F(ChildProcessTest, DestructionKillsTheWholeGroup) {
  struct Case {
    const char* what;
    // Put before the script. An ignored signal stays ignored in programs the shell starts, so the
    // trap shields the sleep too.
    const char* prelude;
  };
  // A group that ignores SIGTERM must still go (SIGKILL after the grace).
  const Case cases[] = {{"obeys SIGTERM", ""}, {"ignores SIGTERM", "trap '' TERM; "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ChildProcess> child;
    const Family family = startFamily(child, c.prelude, artifacts());
    ASSERT_TRUE(processAlive(family.grandchild));
    const auto start = std::chrono::steady_clock::now();
    child.reset();
    // Has to leave room for the default grace, which the second case uses up in full.
    EXPECT_LT(millisecondsSince(start), 4000);
    EXPECT_FALSE(processAlive(family.parent));
    EXPECT_FALSE(processAlive(family.grandchild));
  }
}

TEST_F(ChildProcessTest, TerminateEscalatesToSigkillAfterTheGrace) {
  std::unique_ptr<ChildProcess> child;
  const Family family = startFamily(child, "trap '' TERM; ", artifacts());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(child->terminate(300ms), ExitStatus::signaled(SIGKILL));
  EXPECT_GE(millisecondsSince(start), 300);
  EXPECT_FALSE(processAlive(family.grandchild));
}

TEST_F(ChildProcessTest, KillsTheRestOfTheGroupEvenAfterTheLeaderExited) {
  // Without wait the shell ends at once and the sleep lives on in its group, since sh -c runs
  // background jobs without job control.
  ChildProcess child(shell("sleep 60 & echo $!", artifacts()));
  ASSERT_EQ(child.waitForExit(5s), ExitStatus::exited(0));
  const pid_t grandchild = static_cast<pid_t>(std::stoi(child.readStdout()));
  ASSERT_TRUE(processAlive(grandchild));
  child.terminate();
  EXPECT_FALSE(processAlive(grandchild));
}

// The death signal is tied to the thread that forks, not to the whole process. A ChildProcess must
// therefore be made on a thread that lives as long as the child is needed.
TEST_F(ChildProcessTest, DiesWithTheThreadThatStartedIt) {
  // The object is deliberately left alive: only PR_SET_PDEATHSIG can end
  // the child when its starting thread goes.
  std::unique_ptr<ChildProcess> child;
  std::thread starter([&] { child = std::make_unique<ChildProcess>(shell("sleep 60", artifacts())); });
  starter.join();
  ASSERT_TRUE(child);
  const auto status = child->waitForExit(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::signaled(SIGKILL));
}

TEST_F(ChildProcessTest, TaggedProcessesAreFoundBySweep) {
  ChildProcess child(shell("sleep 30", artifacts()));
  auto tagged = findTaggedProcesses(currentTag());
  EXPECT_NE(std::find(tagged.begin(), tagged.end(), child.pid()), tagged.end());
  EXPECT_TRUE(processCommandLine(child.pid()).ends_with("sh -c sleep 30")) << processCommandLine(child.pid());
  // The child's tag is only a prefix of this one and must not count as a match.
  tagged = findTaggedProcesses(currentTag() + "-other");
  EXPECT_EQ(std::find(tagged.begin(), tagged.end(), child.pid()), tagged.end());
  child.terminate();
  tagged = findTaggedProcesses(currentTag());
  EXPECT_EQ(std::find(tagged.begin(), tagged.end(), child.pid()), tagged.end());
}

}  // namespace
}  // namespace x11test
