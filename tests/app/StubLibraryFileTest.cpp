#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "WorkingDirectory.h"
#include "app/StubLibraryFile.h"

namespace fs = std::filesystem;
using StubLibrary::EFCreateError;
using StubLibrary::TStubLibraryFile;

namespace {

const std::uint8_t kImage[] = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0xFF, 0xFF, 0};

class StubLibraryFile : public ::testing::Test {
 protected:
  static std::string Read(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Write(const fs::path& Path, const std::string& Bytes) { std::ofstream(Path, std::ios::binary) << Bytes; }
  static std::string Image() { return {reinterpret_cast<const char*>(kImage), sizeof kImage}; }

  TWorkingDirectory folder_{"stubfile"};
  const fs::path dir_ = folder_.Path();
};

}  // namespace

TEST_F(StubLibraryFile, WritesTheImageAndRemovesItAtExit) {
  TStubLibraryFile file(kImage, sizeof kImage);
  file.Create("user32.dll");
  EXPECT_EQ(Read(dir_ / "user32.dll"), Image());
  file.Remove();
  EXPECT_FALSE(fs::exists(dir_ / "user32.dll"));
}

TEST_F(StubLibraryFile, AForeignFileIsNeverReplacedNorRemoved) {
  Write(dir_ / "user32.dll", "the user's own library");
  TStubLibraryFile file(kImage, sizeof kImage);
  try {
    file.Create("user32.dll");
    FAIL() << "a foreign file was taken over";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.what(), "Impossible de créer le fichier user32.dll.\n" + dir_.string() + ": File exists");
  }
  file.Remove();
  EXPECT_EQ(Read(dir_ / "user32.dll"), "the user's own library");
}

TEST_F(StubLibraryFile, AnIdenticalLeftoverIsAdoptedAndRemoved) {
  Write(dir_ / "user32.dll", Image());
  TStubLibraryFile file(kImage, sizeof kImage);
  file.Create("user32.dll");
  EXPECT_TRUE(file.Owned());
  file.Remove();
  EXPECT_FALSE(fs::exists(dir_ / "user32.dll"));
}

TEST_F(StubLibraryFile, AFileChangedSinceCreationIsLeftAlone) {
  TStubLibraryFile file(kImage, sizeof kImage);
  file.Create("user32.dll");
  Write(dir_ / "user32.dll", "replaced meanwhile");
  file.Remove();
  EXPECT_EQ(Read(dir_ / "user32.dll"), "replaced meanwhile");
}

TEST_F(StubLibraryFile, AnUnwritableDirectoryFailsWithTheFolderAndTheReason) {
  fs::current_path("/proc");  // not even root can create files here
  TStubLibraryFile file(kImage, sizeof kImage);
  try {
    file.Create("user32.dll");
    FAIL() << "created in /proc";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.what(), std::string("Impossible de créer le fichier user32.dll.\n/proc: No such file or directory"));
    EXPECT_EQ(e.Path(), "/proc/user32.dll");
    EXPECT_EQ(e.Reason(), "No such file or directory");
  }
  EXPECT_FALSE(file.Owned());
}

// Entries under the name that are not this user's regular file: never
// opened for reading (a FIFO would wait for a writer for ever), never
// adopted, never removed, even when they hold the image.
struct TForeignEntry {
  const char* Name;
  std::function<void(const fs::path& Path)> Make;
};
void PrintTo(const TForeignEntry& Entry, std::ostream* Out) { *Out << Entry.Name; }

class ForeignStubEntry : public StubLibraryFile, public ::testing::WithParamInterface<TForeignEntry> {};

TEST_P(ForeignStubEntry, FailsAtOnceAndIsKept) {
  const fs::path Path = dir_ / "user32.dll";
  GetParam().Make(Path);
  if (IsSkipped() || HasFatalFailure()) return;
  struct stat Before {};
  ASSERT_EQ(::lstat(Path.c_str(), &Before), 0);
  TStubLibraryFile file(kImage, sizeof kImage);
  try {
    file.Create("user32.dll");
    FAIL() << "taken as this run's";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Reason(), "File exists");
  }
  file.Close();
  struct stat After {};
  ASSERT_EQ(::lstat(Path.c_str(), &After), 0) << "removed";
  EXPECT_EQ(After.st_ino, Before.st_ino);
  EXPECT_EQ(After.st_mode, Before.st_mode);
  EXPECT_EQ(After.st_uid, Before.st_uid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignStubEntry,
    ::testing::Values(TForeignEntry{"Fifo", [](const fs::path& Path) { ASSERT_EQ(::mkfifo(Path.c_str(), 0644), 0); }},
                      TForeignEntry{"AnotherUsersCopyOfTheImage",
                                    [](const fs::path& Path) {
                                      std::ofstream(Path, std::ios::binary)
                                          << std::string(reinterpret_cast<const char*>(kImage), sizeof kImage);
                                      fs::permissions(
                                          Path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                                      // The tests run as root; elsewhere no one can give a file away.
                                      if (::chown(Path.c_str(), 65534, 65534) != 0)
                                        GTEST_SKIP() << "cannot give a file to another user here";
                                    }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The folder is renamed while the file is this run's: the file goes from
// the folder, wherever it is now.
TEST_F(StubLibraryFile, RemovedFromItsFolderAfterTheFolderWasRenamed) {
  TStubLibraryFile file(kImage, sizeof kImage);
  file.Create("user32.dll");
  const fs::path Moved = dir_.string() + "-moved";
  fs::remove_all(Moved);
  fs::rename(dir_, Moved);
  fs::create_directories(dir_);  // a new folder under the old name
  file.Remove();
  EXPECT_FALSE(fs::exists(Moved / "user32.dll")) << "left in the renamed folder";
  EXPECT_FALSE(fs::exists(dir_ / "user32.dll"));
  fs::remove_all(Moved);
}

// Two instances in one directory: the file outlives the first one's exit,
// whichever exits first, and goes with the last.
TEST_F(StubLibraryFile, TheFileGoesWithTheLastInstanceThatUsesIt) {
  for (const bool CreatorLeavesFirst : {true, false}) {
    SCOPED_TRACE(CreatorLeavesFirst ? "the creator leaves first" : "the adopter leaves first");
    TStubLibraryFile Creator(kImage, sizeof kImage), Adopter(kImage, sizeof kImage);
    Creator.Create("user32.dll");
    Adopter.Create("user32.dll");
    ASSERT_TRUE(Adopter.Owned());
    TStubLibraryFile& First = CreatorLeavesFirst ? Creator : Adopter;
    TStubLibraryFile& Last = CreatorLeavesFirst ? Adopter : Creator;
    First.Remove();
    EXPECT_EQ(Read(dir_ / "user32.dll"), Image()) << "removed while another instance uses it";
    Last.Remove();
    EXPECT_FALSE(fs::exists(dir_ / "user32.dll"));
  }
}

// The presentation changes back and forth while the program runs: the file
// comes and goes with it, and a second Create while the file is this run's
// leaves no lock behind that would keep the file from going.
TEST_F(StubLibraryFile, CreatedAgainAfterRemovalAndOnlyOnceWhileOwned) {
  TStubLibraryFile file(kImage, sizeof kImage);
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    file.Create("user32.dll");
    file.Create("user32.dll");
    EXPECT_EQ(Read(dir_ / "user32.dll"), Image());
    file.Remove();
    EXPECT_FALSE(fs::exists(dir_ / "user32.dll"));
  }
}

// Instances that start and stop in one directory at the same moments: each
// start succeeds, and while any instance runs the file is there, whole;
// when the last has gone, so has the file.
TEST_F(StubLibraryFile, InstancesStartingAndStoppingTogetherEachHaveTheWholeFile) {
  constexpr int kInstances = 4, kRounds = 300;
  std::atomic<int> Failures{0}, Missing{0};
  std::vector<std::thread> Instances;
  for (int I = 0; I < kInstances; ++I)
    Instances.emplace_back([&] {
      for (int Round = 0; Round < kRounds; ++Round) {
        TStubLibraryFile file(kImage, sizeof kImage);
        try {
          file.Create("user32.dll");
        } catch (const EFCreateError&) {
          ++Failures;
          continue;
        }
        if (Read(dir_ / "user32.dll") != Image()) ++Missing;
        file.Remove();
      }
    });
  for (std::thread& Instance : Instances) Instance.join();
  EXPECT_EQ(Failures.load(), 0) << "starts that failed";
  EXPECT_EQ(Missing.load(), 0) << "times the file was gone or partial while an instance ran";
  EXPECT_FALSE(fs::exists(dir_ / "user32.dll"));
}
