// The stub library file on a real X server (a private Xvfb, no window
// manager): written to the current directory while the program runs without
// a compositing manager and removed at exit, also from a folder renamed
// meanwhile; where it cannot be written, the error box with the folder and
// the reason and then the whole form; a file of that name that the program
// did not write (another user's, a FIFO) is never changed; with a
// compositing manager no file is touched at all. The end of the X server at
// each point of start-up ends the program with status 1, the file gone.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ExpectedLook.h"
#include "ExpectedLooks.h"
#include "FolderContents.h"
#include "FormSession.h"
#include "TestMain.h"

// The expected looks are drawn by Qt in this process, on its offscreen
// platform chosen on the command line (the program the tests start inherits
// the environment and runs on their private X servers). The program draws
// text at 96 dots per inch, unscaled; so does this.
LUCENTA_TEST_MAIN(Options) {
  Options.PlatformOnCommandLine = true;
  Options.Environment = {{"QT_FONT_DPI", "96"}, {"QT_ENABLE_HIGHDPI_SCALING", "0"}, {"QT_SCALE_FACTOR", "1"}};
}

using namespace x11test;
using namespace DeployTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* StubFileName = "user32.dll";
constexpr const char* ApplicationTitle = "Lucenta12";
constexpr const char* CreationError = "Impossible de créer le fichier user32.dll";
// The private servers' screen.
const x11test::XServerOptions ScreenSize;

const std::string& StubImage() {
  static const std::string Image = ReadFileBytes(STUB_IMAGE_PATH);
  return Image;
}

Point Origin(const Rect& R) { return {R.x, R.y}; }

// Whether the box window shows Look's icon and text: the same width and
// the same pixels in every row above the buttons.
bool BoxShows(const Image& Shown, const TErrorBoxLook& Look) {
  if (Shown.width != Look.Image.width() || Shown.height < Look.MessageHeight) return false;
  for (int Y = 0; Y < Look.MessageHeight; ++Y)
    for (int X = 0; X < Shown.width; ++X)
      if (Shown.at(X, Y) != PixelOf(Look.Image, X, Y)) return false;
  return true;
}

// The text of the box the program shows when it cannot create the file in
// Folder for Reason: the creation error, and the folder and the reason on a
// second line.
std::string CreationErrorText(const fs::path& Folder, const std::string& Reason) {
  return std::string(CreationError) + ".\n" + Folder.string() + ": " + Reason + ".";
}

// The box the program shows when it cannot create the file: found by its
// caption, the application's title, before the form is shown; then its
// icon and text compared with a box drawn here with the expected text.
xcb_window_t ExpectCreationErrorBoxFirst(TFormSession& Session, const fs::path& Folder, const std::string& Reason) {
  std::optional<xcb_window_t> Box;
  const bool Shown = waitUntil([&] { return (Box = Session.ViewableWindowTitled(ApplicationTitle)).has_value(); },
                               TFormSession::Patience);
  if (!Shown) {
    ADD_FAILURE() << "no box titled \"" << ApplicationTitle << "\" appeared";
    return XCB_NONE;
  }
  EXPECT_FALSE(Session.FormViewable()) << "the form was shown before the box";

  const std::string Text = CreationErrorText(Folder, Reason);
  const TErrorBoxLook Expected = ErrorBoxLook(ApplicationTitle, QString::fromStdString(Text));
  // The comparison must be able to tell the second line: without it the
  // drawing differs.
  const TErrorBoxLook FirstLineOnly = ErrorBoxLook(ApplicationTitle, QString::fromUtf8(CreationError) + ".");
  EXPECT_FALSE(FirstLineOnly.Image == Expected.Image);

  Image Capture;
  const bool Matches = waitUntil(
      [&] {
        const auto Frame = Session.Windows().geometry(*Box);
        if (!Frame) return false;
        Capture = captureRect(Session.X(), *Frame);
        return BoxShows(Capture, Expected);
      },
      TFormSession::Patience, 50ms);
  EXPECT_TRUE(Matches) << "the box does not show the error icon and \"" << Text << "\"; it is " << Capture.width << "x"
                       << Capture.height << ", expected width " << Expected.Image.width()
                       << " (see box.ppm and expected-box.png)";
  if (!Matches) {
    savePpm(Capture, Session.LogFolder() / "box.ppm");
    Expected.Image.save(QString::fromStdString((Session.LogFolder() / "expected-box.png").string()));
  }
  EXPECT_FALSE(BoxShows(Capture, FirstLineOnly));
  EXPECT_FALSE(Session.FormViewable()) << "the form was shown while the box was open";
  return *Box;
}

// A folder with a short path, so that the box's second line is short too:
// a message box wraps a long line at a width that depends on the screen's,
// which differs between the box drawn here (Qt's offscreen screen) and the
// program's.
TScratchFolder ShortFolder() { return TScratchFolder("u32", "/tmp"); }

// The one line on stderr that says which file could not be created and why.
void ExpectCreationErrorLine(TFormSession& Session, const fs::path& Folder, const std::string& Reason) {
  const std::string Line =
      std::string(ApplicationTitle) + ": cannot create " + (Folder / StubFileName).string() + ": " + Reason + "\n";
  const std::string Errors = Session.Program().readStderr();
  EXPECT_NE(Errors.find(Line), std::string::npos) << "no \"" << Line << "\" in:\n" << Errors;
}

void DismissBox(TFormSession& Session, xcb_window_t Box) {
  Session.PressReturnIn(Box);
  EXPECT_TRUE(waitUntil([&] { return !Session.ViewableWindowTitled(ApplicationTitle); }, TFormSession::Patience))
      << "the box is still open after Return";
}

// The folder as before, with the stub file added.
void ExpectHoldsOnlyTheStubBesides(const fs::path& Folder, const TFolderContents& Before) {
  TFolderContents Now = ReadFolder(Folder);
  const auto Stub = Now.find(StubFileName);
  ASSERT_NE(Stub, Now.end()) << Folder << " holds no " << StubFileName;
  EXPECT_EQ(Stub->second.Kind, TFolderEntry::TKind::File);
  EXPECT_EQ(Stub->second.Content.size(), StubImage().size());
  EXPECT_TRUE(Stub->second.Content == StubImage()) << StubFileName << " differs from the committed image";
  Now.erase(Stub);
  EXPECT_EQ(Now, Before) << "other entries of " << Folder << " changed";
}

// Keeps the scratch folder of a failed test.
class DeploymentTest {
 protected:
  void KeepIfFailed() {
    if (Session && testing::Test::HasFailure()) Session->KeepForInspection();
  }
  void Open(bool Compositor) {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    Session = std::make_unique<TFormSession>(Info->name(), Compositor);
  }
  std::unique_ptr<TFormSession> Session;
};

}  // namespace

// ---------------------------------------------------------------------------
// Without a compositing manager: written to the current directory, and only
// there, while the program runs; gone after EXIT.

struct TCurrentDirectoryCase {
  const char* Name;
  bool IsExecutableFolder;
};
void PrintTo(const TCurrentDirectoryCase& Case, std::ostream* Out) { *Out << Case.Name; }

class StubFileInCurrentDirectory : public DeploymentTest, public testing::TestWithParam<TCurrentDirectoryCase> {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_P(StubFileInCurrentDirectory, HoldsTheImageWhileRunningAndIsGoneAfterExit) {
  Open(false);
  const fs::path Current = GetParam().IsExecutableFolder ? Session->ExecutableFolder() : Session->WorkFolder();
  const fs::path Other = GetParam().IsExecutableFolder ? Session->WorkFolder() : Session->ExecutableFolder();
  const TFolderContents CurrentBefore = ReadFolder(Current);
  const TFolderContents OtherBefore = ReadFolder(Other);

  Session->Start(Current);
  const xcb_window_t Form = Session->WaitForForm();
  EXPECT_FALSE(Session->ViewableWindowTitled(ApplicationTitle)) << "an error box is open";
  ExpectHoldsOnlyTheStubBesides(Current, CurrentBefore);
  EXPECT_EQ(ReadFolder(Other), OtherBefore);

  const auto Frame = Session->Windows().geometry(Form);
  ASSERT_TRUE(Frame);
  Session->ClickExit(Origin(*Frame));
  EXPECT_EQ(Session->WaitForExit(), ExitStatus::exited(0));
  EXPECT_EQ(ReadFolder(Current), CurrentBefore);
  EXPECT_EQ(ReadFolder(Other), OtherBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, StubFileInCurrentDirectory,
                         testing::Values(TCurrentDirectoryCase{"TheExecutablesFolder", true},
                                         TCurrentDirectoryCase{"AnotherFolder", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// A current directory where nothing can be created: the error box first,
// with the folder and the reason, the same on stderr; then the whole form,
// the snapshot presentation exactly as elsewhere, without the file.

// A read-only file system mounted on a folder for the test's length.
class TReadOnlyMount {
 public:
  explicit TReadOnlyMount(const fs::path& Folder) : folder_(Folder) {
    fs::create_directory(Folder);
    mounted_ = ::mount("lucenta-test", Folder.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TReadOnlyMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

struct TUnwritableCase {
  const char* Name;
  bool ReadOnlyMount;  // else /proc, where not even root creates files
  const char* Reason;
};
void PrintTo(const TUnwritableCase& Case, std::ostream* Out) { *Out << Case.Name; }

class UnwritableCurrentDirectory : public DeploymentTest, public testing::TestWithParam<TUnwritableCase> {
 protected:
  void TearDown() override { KeepIfFailed(); }
  const TScratchFolder Short = ShortFolder();
  std::unique_ptr<TReadOnlyMount> Mount;
};

TEST_P(UnwritableCurrentDirectory, BoxWithFolderAndReasonThenTheWholeFormBlendedOverTheDisplay) {
  Open(false);
  fs::path Unwritable = "/proc";
  if (GetParam().ReadOnlyMount) {
    Unwritable = Short.Path() / "ro";
    Mount = std::make_unique<TReadOnlyMount>(Unwritable);
    if (!Mount->Mounted()) GTEST_SKIP() << "no read-only file system can be mounted here: " << Mount->Error();
  }
  ASSERT_FALSE(fs::exists(Unwritable / StubFileName));
  const TFolderContents ExecutableFolderBefore = ReadFolder(Session->ExecutableFolder());

  Session->Start(Unwritable);
  const xcb_window_t Box = ExpectCreationErrorBoxFirst(*Session, Unwritable, GetParam().Reason);
  ASSERT_NE(Box, XCB_NONE);
  ExpectCreationErrorLine(*Session, Unwritable, GetParam().Reason);
  DismissBox(*Session, Box);

  // At rest the form shows what it shows where the file can be written: the
  // picture blended over the display under it, to the byte.
  const xcb_window_t Form = Session->WaitForForm();
  EXPECT_EQ(Session->Windows().geometry(Form), std::optional<Rect>(FormBounds));
  const Point Start = Origin(FormBounds);
  const SnapshotTest::TExpectedComposite Expected(Start, ScreenSize.width, ScreenSize.height);
  int Differing = 0;
  std::ostringstream FirstFew;
  const bool ShowsBlend = waitUntil(
      [&] {
        const Image Screen = captureRect(Session->X(), FormBounds);
        Differing = 0;
        FirstFew.str("");
        for (int Y = 0; Y < FormBounds.height; ++Y)
          for (int X = 0; X < FormBounds.width; ++X) {
            if (SnapshotTest::InControl({X, Y})) continue;
            const Rgb Shown = Screen.atScreen({Start.x + X, Start.y + Y});
            const Rgb Want = Expected.ScreenAt({X, Y});
            if (Shown != Want && ++Differing <= 5)
              FirstFew << " (" << X << "," << Y << ") " << Shown << " instead of " << Want;
          }
        return Differing == 0;
      },
      TFormSession::Patience, 50ms);
  EXPECT_TRUE(ShowsBlend) << Differing << " pixels differ from the snapshot blend:" << FirstFew.str();

  Session->ClickExit(Start);
  EXPECT_EQ(Session->WaitForExit(), ExitStatus::exited(0));
  EXPECT_FALSE(fs::exists(Unwritable / StubFileName));
  EXPECT_EQ(ReadFolder(Session->ExecutableFolder()), ExecutableFolderBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableCurrentDirectory,
                         testing::Values(TUnwritableCase{"Proc", false, "No such file or directory"},
                                         TUnwritableCase{"ReadOnlyFileSystem", true, "Read-only file system"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Something named "user32.dll" is already in the current directory. Unless
// it is exactly the image (a leftover of an earlier run, taken as this run's
// own), creation fails with the box and the entry is left as it was.

struct TExistingEntryCase {
  const char* Name;
  std::function<void(const fs::path& Folder)> Make;
  bool Adopted;
};
void PrintTo(const TExistingEntryCase& Case, std::ostream* Out) { *Out << Case.Name; }

namespace {

std::function<void(const fs::path&)> FileHolding(std::function<std::string()> Bytes) {
  return [Bytes](const fs::path& Folder) {
    std::ofstream(Folder / StubFileName, std::ios::binary) << Bytes();
    fs::permissions(Folder / StubFileName, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  };
}

std::string ImageWith(const std::function<void(std::string&)>& Change) {
  std::string Bytes = StubImage();
  Change(Bytes);
  return Bytes;
}

const TExistingEntryCase ExistingEntryCases[] = {
    {"ForeignFile", FileHolding([] { return std::string("the user's own library\n"); }), false},
    {"EmptyFile", FileHolding([] { return std::string(); }), false},
    {"ImageWithItsLastByteChanged",
     FileHolding([] { return ImageWith([](std::string& B) { B.back() = static_cast<char>(B.back() ^ 0x5A); }); }),
     false},
    {"ImageWithoutItsLastByte", FileHolding([] { return ImageWith([](std::string& B) { B.pop_back(); }); }), false},
    {"ImageWithOneMoreByte", FileHolding([] { return ImageWith([](std::string& B) { B.push_back('\0'); }); }), false},
    {"Folder",
     [](const fs::path& Folder) {
       fs::create_directory(Folder / StubFileName);
       std::ofstream(Folder / StubFileName / "inside.txt") << "kept\n";
     },
     false},
    {"LinkToACopyOfTheImage",
     [](const fs::path& Folder) {
       std::ofstream(Folder / "stub-copy.dll", std::ios::binary) << StubImage();
       fs::create_symlink("stub-copy.dll", Folder / StubFileName);
     },
     false},
    {"AnotherUsersOldReadOnlyCopyOfTheImage",
     [](const fs::path& Folder) {
       const fs::path Path = Folder / StubFileName;
       std::ofstream(Path, std::ios::binary) << StubImage();
       fs::permissions(Path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       fs::last_write_time(Path, fs::last_write_time(Path) - std::chrono::hours(24 * 400));
       // The tests run as root; where they do not, no file can be given away.
       if (::chown(Path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file to another user here";
     },
     false},
    {"LeftoverCopyOfTheImage", FileHolding([] { return StubImage(); }), true},
};

}  // namespace

class ExistingStubFileName : public DeploymentTest, public testing::TestWithParam<TExistingEntryCase> {
 protected:
  void TearDown() override { KeepIfFailed(); }
  const TScratchFolder Short = ShortFolder();
};

TEST_P(ExistingStubFileName, ForeignEntriesAreLeftAsTheyWereAndOnlyTheImageIsAdopted) {
  Open(false);
  const fs::path Current = Short.Path();
  GetParam().Make(Current);
  if (IsSkipped()) return;
  const TFolderContents Before = ReadFolder(Current);
  const TFolderContents ExecutableFolderBefore = ReadFolder(Session->ExecutableFolder());

  Session->Start(Current);
  if (!GetParam().Adopted) {
    const xcb_window_t Box = ExpectCreationErrorBoxFirst(*Session, Current, "File exists");
    ASSERT_NE(Box, XCB_NONE);
    EXPECT_EQ(ReadFolder(Current), Before) << "changed while the box was open";
    DismissBox(*Session, Box);
  }
  Session->WaitForForm();
  EXPECT_FALSE(Session->ViewableWindowTitled(ApplicationTitle)) << "an error box is open";
  EXPECT_EQ(ReadFolder(Current), Before) << "changed while the program runs";

  Session->ClickExit(Origin(FormBounds));
  EXPECT_EQ(Session->WaitForExit(), ExitStatus::exited(0));
  TFolderContents Expected = Before;
  if (GetParam().Adopted) Expected.erase(StubFileName);
  EXPECT_EQ(ReadFolder(Current), Expected) << "after exit";
  EXPECT_EQ(ReadFolder(Session->ExecutableFolder()), ExecutableFolderBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExistingStubFileName, testing::ValuesIn(ExistingEntryCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// With a compositing manager the program takes the layered path: no file is
// created or removed, not even a copy of the image it would otherwise adopt.

struct TCompositedCase {
  const char* Name;
  bool HoldsImage;
};
void PrintTo(const TCompositedCase& Case, std::ostream* Out) { *Out << Case.Name; }

class StubFileUnderCompositor : public DeploymentTest, public testing::TestWithParam<TCompositedCase> {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_P(StubFileUnderCompositor, TheCurrentDirectoryIsNeverTouched) {
  Open(true);
  const fs::path Current = Session->WorkFolder();
  if (GetParam().HoldsImage) std::ofstream(Current / StubFileName, std::ios::binary) << StubImage();
  const TFolderContents Before = ReadFolder(Current);
  const TFolderContents ExecutableFolderBefore = ReadFolder(Session->ExecutableFolder());

  Session->Start(Current);
  Session->WaitForForm();
  // One window with an alpha channel: the layered path was taken.
  EXPECT_TRUE(waitUntil([&] { return Session->FormDepth() == 32; }, TFormSession::Patience))
      << Session->ViewableWindowCount() << " windows viewable";
  EXPECT_FALSE(Session->ViewableWindowTitled(ApplicationTitle)) << "an error box is open";
  EXPECT_EQ(ReadFolder(Current), Before) << "changed while the program runs";

  Session->ClickExit(Origin(FormBounds));
  EXPECT_EQ(Session->WaitForExit(), ExitStatus::exited(0));
  EXPECT_EQ(ReadFolder(Current), Before) << "after exit";
  EXPECT_EQ(ReadFolder(Session->ExecutableFolder()), ExecutableFolderBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, StubFileUnderCompositor,
                         testing::Values(TCompositedCase{"EmptyFolder", false},
                                         TCompositedCase{"FolderHoldingTheImage", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Ended from outside: by a signal, or by the X server going away. The forms
// go as after EXIT (the stub library with them) and the process ends as
// such an end says.

struct TOutsideEnd {
  const char* Name;
  bool Compositor;
  int Signal;          // sent to the program; 0: the X connection breaks
  bool KillTheServer;  // else the client is killed (xdotool windowkill)
};
void PrintTo(const TOutsideEnd& Case, std::ostream* Out) { *Out << Case.Name; }

class EndedFromOutside : public DeploymentTest, public testing::TestWithParam<TOutsideEnd> {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

class EndedFromOutsideWithTheServerFrozen : public DeploymentTest, public testing::Test {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_P(EndedFromOutside, LeavesNoFileAndEndsAsTheCauseSays) {
  const TOutsideEnd Case = GetParam();
  Open(Case.Compositor);
  const fs::path Current = Session->WorkFolder();
  const TFolderContents Before = ReadFolder(Current);
  Session->Start(Current);
  const xcb_window_t Form = Session->WaitForForm();
  const auto Frame = Session->Windows().geometry(Form);
  ASSERT_TRUE(Frame);
  // The pointer over the form: leaving the window system used to crash
  // the program here.
  Session->Mouse().moveTo({Frame->x + 60, Frame->y + 95});
  ASSERT_TRUE(waitUntil([&] { return ReadFolder(Current) != Before || Case.Compositor; }, 5s));

  if (Case.Signal) {
    Session->Program().sendSignal(Case.Signal);
    const auto Status = Session->Program().waitForExit(10s);
    ASSERT_TRUE(Status) << "still running after the signal";
    EXPECT_EQ(*Status, ExitStatus::signaled(Case.Signal));
  } else {
    if (Case.KillTheServer) {
      Session->KillServer();
    } else {
      ChildProcess Kill(ChildProcessOptions{.program = "xdotool",
                                            .arguments = {"windowkill", std::to_string(Form)},
                                            .environment = {{"DISPLAY", Session->DisplayName()}},
                                            .outputDirectory = Session->LogFolder()});
      ASSERT_TRUE(Kill.waitForExit(10s));
    }
    const auto Status = Session->Program().waitForExit(10s);
    ASSERT_TRUE(Status) << "still running without its X connection";
    EXPECT_EQ(*Status, ExitStatus::exited(1));
    // One line: the X11 plugin's own.
    const std::string Errors = Session->Program().readStderr();
    EXPECT_NE(Errors.find("X11 connection broke"), std::string::npos) << Errors;
  }
  EXPECT_EQ(ReadFolder(Current), Before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndedFromOutside,
                         testing::Values(TOutsideEnd{"Sigterm", false, SIGTERM, false},
                                         TOutsideEnd{"Sigint", false, SIGINT, false},
                                         TOutsideEnd{"Sighup", false, SIGHUP, false},
                                         TOutsideEnd{"ServerKilledSnapshot", false, 0, true},
                                         TOutsideEnd{"ServerKilledLayered", true, 0, true},
                                         TOutsideEnd{"WindowKilledSnapshot", false, 0, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The X server stops answering (frozen, not gone) while the program waits
// for it: a termination signal ends the program all the same, by that
// signal and within seconds, and the stub library goes with it.
TEST_F(EndedFromOutsideWithTheServerFrozen, BySigtermWithinSecondsLeavingNoFile) {
  Open(false);
  const fs::path Current = Session->WorkFolder();
  const TFolderContents Before = ReadFolder(Current);
  Session->Start(Current);
  Session->WaitForForm();
  ASSERT_TRUE(fs::exists(Current / StubFileName));
  // Inactive, the form composites every half second: each time it waits
  // for the server's capture.
  XConnection& X = Session->X();
  xcb_set_input_focus(X.get(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
  X.sync();
  std::this_thread::sleep_for(300ms);
  Session->FreezeServer(true);
  std::this_thread::sleep_for(1500ms);
  Session->Program().sendSignal(SIGTERM);
  const auto Status = Session->Program().waitForExit(10s);
  Session->FreezeServer(false);
  ASSERT_TRUE(Status) << "still running 10 s after SIGTERM";
  EXPECT_EQ(*Status, ExitStatus::signaled(SIGTERM));
  EXPECT_EQ(ReadFolder(Current), Before);
}

// Two instances in one directory share the stub library: it outlives the
// first one's exit and goes with the second.
class TwoInstances : public DeploymentTest, public testing::Test {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_F(TwoInstances, TheStubLibraryGoesWithTheLast) {
  Open(false);
  const fs::path Current = Session->WorkFolder();
  const TFolderContents Before = ReadFolder(Current);
  Session->Start(Current);
  Session->WaitForForm();
  ChildProcess Second(ChildProcessOptions{.program = Session->ExecutableFolder() / "Lucenta12",
                                          .workingDirectory = Current,
                                          .environment = {{"DISPLAY", Session->DisplayName()}},
                                          .outputDirectory = Session->LogFolder(),
                                          .name = "second"});
  ASSERT_TRUE(waitUntil([&] { return Session->Windows().windowsOfProcess(Second.pid()).size() > 0; }, 20s));
  std::this_thread::sleep_for(500ms);
  Session->Program().sendSignal(SIGTERM);
  ASSERT_TRUE(Session->Program().waitForExit(10s));
  EXPECT_TRUE(fs::exists(Current / StubFileName)) << "removed while the second instance uses it";
  Second.sendSignal(SIGTERM);
  ASSERT_TRUE(Second.waitForExit(10s));
  EXPECT_EQ(ReadFolder(Current), Before);
}

// A FIFO under the name: nothing opens it for reading (that would wait for
// a writer for ever). The box comes at once, SIGTERM ends the program, and
// the FIFO stays as it was.
class FifoUnderTheName : public DeploymentTest, public testing::Test {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_F(FifoUnderTheName, TheBoxComesSigtermEndsItAndTheFifoStays) {
  Open(false);
  const fs::path Current = Session->WorkFolder();
  ASSERT_EQ(::mkfifo((Current / StubFileName).c_str(), 0644), 0);
  const TFolderContents Before = ReadFolder(Current);
  Session->Start(Current);
  EXPECT_TRUE(waitUntil([&] { return Session->ViewableWindowTitled(ApplicationTitle).has_value(); }, 5s))
      << "no window within 5 s";
  Session->Program().sendSignal(SIGTERM);
  const auto Status = Session->Program().waitForExit(10s);
  ASSERT_TRUE(Status) << "still running after SIGTERM";
  EXPECT_EQ(*Status, ExitStatus::signaled(SIGTERM));
  EXPECT_EQ(ReadFolder(Current), Before);
}

// The folder is renamed while the program runs: the file goes from it all
// the same.
class RenamedFolder : public DeploymentTest, public testing::Test {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_F(RenamedFolder, IsCleanedAtTheEnd) {
  Open(false);
  const fs::path Current = Session->WorkFolder();
  const fs::path Renamed = Current.string() + "-renamed";
  Session->Start(Current);
  Session->WaitForForm();
  ASSERT_TRUE(fs::exists(Current / StubFileName));
  fs::rename(Current, Renamed);
  fs::create_directory(Current);  // another folder under the old name
  Session->Program().sendSignal(SIGTERM);
  const auto Status = Session->Program().waitForExit(10s);
  ASSERT_TRUE(Status) << "still running after SIGTERM";
  EXPECT_EQ(*Status, ExitStatus::signaled(SIGTERM));
  EXPECT_EQ(ReadFolder(Renamed), TFolderContents{}) << "left in the renamed folder";
  EXPECT_EQ(ReadFolder(Current), TFolderContents{});
}

// ---------------------------------------------------------------------------
// The X server ends at a point of start-up: the program stops itself at a
// mark of its start-up trace, the server is killed, and the program goes
// on; or the server is killed a while after the stub file appeared. Every
// time: status 1, one line, and the folder as it was (the file gone, a
// foreign one kept).

struct TFaultPoint {
  const char* Name;
  const char* StopAt;                 // a start-up mark; null: by time
  std::chrono::milliseconds After{};  // by time: after the file appeared
  bool ForeignFile = false;           // the folder holds a file of that name
};
void PrintTo(const TFaultPoint& Point, std::ostream* Out) { *Out << Point.Name; }

class ServerGoneDuringStartup : public DeploymentTest, public testing::TestWithParam<TFaultPoint> {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_P(ServerGoneDuringStartup, EndsWithStatusOneAndOneLineAndTheFolderAsItWas) {
  const TFaultPoint Point = GetParam();
  Open(false);
  const fs::path Current = Session->WorkFolder();
  if (Point.ForeignFile) std::ofstream(Current / StubFileName) << "the user's own library\n";
  const TFolderContents Before = ReadFolder(Current);

  // A runtime folder of its own: without one Qt warns on stderr.
  const fs::path Runtime = Session->LogFolder() / "runtime";
  fs::create_directory(Runtime);
  fs::permissions(Runtime, fs::perms::owner_all);
  std::map<std::string, std::string> Environment{{"LUCENTA_TRACE_STARTUP", "1"}, {"XDG_RUNTIME_DIR", Runtime}};
  if (Point.StopAt) Environment["LUCENTA_TRACE_STOP"] = Point.StopAt;
  Session->Start(Current, Environment);
  if (Point.StopAt) {
    ASSERT_TRUE(Session->WaitUntilStopped(TFormSession::Patience)) << "never reached \"" << Point.StopAt << "\"";
  } else {
    ASSERT_TRUE(waitUntil([&] { return fs::exists(Current / StubFileName); }, TFormSession::Patience, 1ms));
    std::this_thread::sleep_for(Point.After);
  }
  Session->KillServer();
  if (Point.StopAt) Session->Program().sendSignal(SIGCONT);

  const auto Status = Session->Program().waitForExit(10s);
  ASSERT_TRUE(Status) << "still running without its X server";
  EXPECT_EQ(*Status, ExitStatus::exited(1));
  std::istringstream Errors(Session->Program().readStderr());
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(Errors, Line);)
    if (Line.rfind("lucenta-trace ", 0) != 0) Lines.push_back(Line);
  // The box's reason, where there was a box, then the end.
  const std::size_t Expected = Point.ForeignFile ? 2 : 1;
  ASSERT_EQ(Lines.size(), Expected) << testing::PrintToString(Lines);
  if (Point.ForeignFile) {
    EXPECT_EQ(Lines[0].rfind("Lucenta12: cannot create ", 0), 0u) << Lines[0];
  }
  EXPECT_EQ(Lines.back().rfind("Lucenta12: The X11 connection broke", 0), 0u) << Lines.back();
  EXPECT_EQ(ReadFolder(Current), Before);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ServerGoneDuringStartup,
    testing::Values(TFaultPoint{"QtUp", "qt up"}, TFaultPoint{"ResourcesLoaded", "resources loaded"},
                    TFaultPoint{"BeforeFormCreate", "description read"},
                    TFaultPoint{"InFormCreateWithTheFileWritten", "messages processed"},
                    TFaultPoint{"FormCreated", "form created"}, TFaultPoint{"EventLoop", "event loop"},
                    TFaultPoint{"FirstPaint", "first paint"}, TFaultPoint{"ErrorBoxOpen", "error box open", {}, true},
                    TFaultPoint{"FileThere0ms", nullptr, 0ms}, TFaultPoint{"FileThere5ms", nullptr, 5ms},
                    TFaultPoint{"FileThere15ms", nullptr, 15ms}, TFaultPoint{"FileThere35ms", nullptr, 35ms}),
    [](const auto& Info) { return std::string(Info.param.Name); });
