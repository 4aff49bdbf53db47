// Commits that fail half-way. bmptool's own tests cover the failures a
// command line can bring about; these break a commit between its plan and
// its end, which only a caller of the class can do.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "OutputFiles.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;
using bmptool::EOutputError;
using bmptool::TContent;
using bmptool::TOutputFiles;

namespace {

TContent Text(const std::string& Value) {
  return [Value](const bmptool::TByteSink& Write) {
    Write(reinterpret_cast<const std::uint8_t*>(Value.data()), Value.size());
  };
}

std::string Read(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries of a folder: name -> content ("<dir>" for a folder), without
// the commit's temporaries when asked.
std::map<std::string, std::string> Listing(const fs::path& Dir, bool WithTemporaries = true) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(Dir)) {
    const std::string name = entry.path().filename().string();
    if (!WithTemporaries && name.find(".bmptool-") != std::string::npos) continue;
    entries[name] = entry.is_directory() ? "<dir>" : Read(entry.path());
  }
  return entries;
}

ino_t Inode(const fs::path& Path) {
  struct stat st {};
  stat(Path.c_str(), &st);
  return st.st_ino;
}

}  // namespace

TEST(OutputFiles, AFailureHalfWayPutsBackWhatWasReplaced) {
  const TScratchFolder scratch("output-files-test");
  const fs::path dir = scratch.Path();
  const struct {
    const char* name;
    // Breaks the second output after the plan; returns its content.
    std::function<TContent(const fs::path& Second)> sabotage;
    const char* reason;
  } cases[] = {
      {"the second name became a folder",
       [](const fs::path& Second) {
         fs::remove(Second);
         fs::create_directory(Second);
         std::ofstream(Second / "kept.txt") << "kept";
         return Text("new b");
       },
       "b.bmp\": "},
      {"the second content fails",
       [](const fs::path&) {
         return TContent([](const bmptool::TByteSink&) { throw std::runtime_error("no picture"); });
       },
       "no picture"},
  };
  for (const auto& c : cases)
    for (bool firstExisted : {true, false}) {
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
      const fs::path first = dir / "a.bmp", second = dir / "b.bmp";
      if (firstExisted) std::ofstream(first) << "old a";
      std::ofstream(second) << "old b";
      const ino_t firstInode = Inode(first);
      TOutputFiles outputs({first.string(), second.string()});
      const TContent secondContent = c.sabotage(second);
      const auto before = Listing(dir, false);
      try {
        outputs.Commit({Text("new a"), secondContent});
        ADD_FAILURE() << c.name << ": committed";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
      }
      const std::string context = std::string(c.name) + (firstExisted ? ", first existed" : ", first new");
      if (firstExisted) {
        EXPECT_EQ(Inode(first), firstInode) << context << ": not the old file";
      }
      // What the sabotage left is all there is: the first output as it was
      // (or absent), no temporary, no second name of an old file.
      EXPECT_EQ(Listing(dir), before) << context;
      EXPECT_EQ(firstExisted ? Read(first) : "", firstExisted ? "old a" : "") << context;
      EXPECT_EQ(fs::exists(first), firstExisted) << context;
    }
}

// Where the file system cannot make unnamed files the temporaries have
// names; a signal that ends the run removes them, and the run still ends
// by that signal.
TEST(OutputFiles, NamedTemporariesGoWithTheSignalThatEndsTheRun) {
  const TScratchFolder scratch("output-files-signals");
  const fs::path dir = scratch.Path();
  std::ofstream(dir / "old.bmp") << "old";
  const auto before = Listing(dir);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const struct rlimit noCore = {0, 0};  // SIGQUIT's core stays out of the build
      setrlimit(RLIMIT_CORE, &noCore);
      close(ready[0]);
      TOutputFiles outputs({(dir / "old.bmp").string(), (dir / "new.bmp").string()}, bmptool::TTemporaries::Named);
      outputs.Commit({Text("replaced"), [&](const bmptool::TByteSink& Write) {
                        Write(reinterpret_cast<const std::uint8_t*>("half"), 4);
                        if (write(ready[1], "x", 1) != 1) _exit(3);
                        pause();  // the work goes on until the signal
                      }});
      _exit(0);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << strsignal(signal);
    close(ready[0]);
    std::size_t named = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      named += entry.path().filename().string().find(".bmptool-new-") != std::string::npos;
    EXPECT_EQ(named, 2u) << strsignal(signal) << ": the temporaries were not named ones";
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << ": status " << status;
    EXPECT_EQ(Listing(dir), before) << strsignal(signal);
  }
}
