// The stub library file on a real X server (a private Xvfb, no window
// manager): written to the current directory while the program runs without
// a compositing manager and removed at exit; the error box and the
// unprepared form when it cannot be written; a file of that name that the
// program did not write is never changed; with a compositing manager no
// file is touched at all.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <csignal>
#include <thread>

#include "ExpectedLooks.h"
#include "FolderContents.h"
#include "ProgramSession.h"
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

const std::string& StubImage() {
  static const std::string Image = ReadFileBytes(STUB_IMAGE_PATH);
  return Image;
}

Point Origin(const Rect& R) { return {R.x, R.y}; }

// True if Condition holds at every look during Span (and at its end).
bool HoldsFor(const std::function<bool()>& Condition, std::chrono::milliseconds Span) {
  const auto End = std::chrono::steady_clock::now() + Span;
  while (std::chrono::steady_clock::now() < End) {
    if (!Condition()) return false;
    std::this_thread::sleep_for(50ms);
  }
  return Condition();
}

// Pixels of the form whose client area is at FormOrigin that differ from
// Look, outside the button and the memo; the first few described.
struct TLookDifference {
  int Count = 0;
  std::string FirstFew;
};
TLookDifference CompareFormLook(const Image& Screen, Point FormOrigin, const QImage& Look) {
  TLookDifference Difference;
  std::ostringstream Text;
  for (int Y = 0; Y < FormBounds.height; ++Y)
    for (int X = 0; X < FormBounds.width; ++X) {
      if (ButtonArea.contains({X, Y}) || MemoArea.contains({X, Y})) continue;
      const Rgb Shown = Screen.atScreen({FormOrigin.x + X, FormOrigin.y + Y});
      const Rgb Expected = PixelOf(Look, X, Y);
      if (Shown == Expected) continue;
      if (++Difference.Count <= 5) Text << " (" << X << "," << Y << ") " << Shown << " instead of " << Expected;
    }
  Difference.FirstFew = Text.str();
  return Difference;
}

// Whether the box window shows Look's icon and text: the same width and
// the same pixels in every row above the buttons.
bool BoxShows(const Image& Shown, const TErrorBoxLook& Look) {
  if (Shown.width != Look.Image.width() || Shown.height < Look.MessageHeight) return false;
  for (int Y = 0; Y < Look.MessageHeight; ++Y)
    for (int X = 0; X < Shown.width; ++X)
      if (Shown.at(X, Y) != PixelOf(Look.Image, X, Y)) return false;
  return true;
}

// The box the program shows when it cannot create the file: found by its
// caption, the application's title, before the form is shown; then its
// icon and text compared with a box drawn here with the expected text.
xcb_window_t ExpectCreationErrorBoxFirst(TProgramSession& Session) {
  std::optional<xcb_window_t> Box;
  const bool Shown = waitUntil([&] { return (Box = Session.ViewableWindowTitled(ApplicationTitle)).has_value(); },
                               TProgramSession::Patience);
  if (!Shown) {
    ADD_FAILURE() << "no box titled \"" << ApplicationTitle << "\" appeared";
    return XCB_NONE;
  }
  EXPECT_FALSE(Session.FormViewable()) << "the form was shown before the box";

  const TErrorBoxLook Expected = ErrorBoxLook(ApplicationTitle, QString::fromUtf8(CreationError) + ".");
  // The comparison must be able to tell the full stop: without it the
  // drawing differs.
  const TErrorBoxLook WithoutFullStop = ErrorBoxLook(ApplicationTitle, QString::fromUtf8(CreationError));
  EXPECT_FALSE(WithoutFullStop.Image == Expected.Image);

  Image Capture;
  const bool Matches = waitUntil(
      [&] {
        const auto Frame = Session.Windows().geometry(*Box);
        if (!Frame) return false;
        Capture = captureRect(Session.X(), *Frame);
        return BoxShows(Capture, Expected);
      },
      TProgramSession::Patience, 50ms);
  EXPECT_TRUE(Matches) << "the box does not show the error icon and \"" << CreationError << ".\"; it is "
                       << Capture.width << "x" << Capture.height << ", expected width " << Expected.Image.width()
                       << " (see box.ppm and expected-box.png)";
  if (!Matches) {
    savePpm(Capture, Session.LogFolder() / "box.ppm");
    Expected.Image.save(QString::fromStdString((Session.LogFolder() / "expected-box.png").string()));
  }
  EXPECT_FALSE(BoxShows(Capture, WithoutFullStop));
  EXPECT_FALSE(Session.FormViewable()) << "the form was shown while the box was open";
  return *Box;
}

void DismissBox(TProgramSession& Session, xcb_window_t Box) {
  Session.PressReturnIn(Box);
  EXPECT_TRUE(waitUntil([&] { return !Session.ViewableWindowTitled(ApplicationTitle); }, TProgramSession::Patience))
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

// Motif hints: flags with "decorations" (bit 1) set, and no decorations.
void ExpectNoFrame(TProgramSession& Session, xcb_window_t Window) {
  XConnection& X = Session.X();
  const xcb_get_property_cookie_t Cookie =
      xcb_get_property(X.get(), 0, Window, X.atom("_MOTIF_WM_HINTS"), XCB_ATOM_ANY, 0, 5);
  XcbReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(X.get(), Cookie, nullptr));
  ASSERT_TRUE(Reply);
  ASSERT_EQ(Reply->format, 32);
  ASSERT_GE(xcb_get_property_value_length(Reply.get()), 3 * 4);
  const auto* Hints = static_cast<const std::uint32_t*>(xcb_get_property_value(Reply.get()));
  EXPECT_TRUE(Hints[0] & 2u) << "flags " << Hints[0];
  EXPECT_EQ(Hints[2], 0u) << "decorations";
}

// Keeps the scratch folder of a failed test.
class DeploymentTest {
 protected:
  void KeepIfFailed() {
    if (Session && testing::Test::HasFailure()) Session->KeepForInspection();
  }
  void Open(bool Compositor) {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    Session = std::make_unique<TProgramSession>(Info->name(), Compositor);
  }
  std::unique_ptr<TProgramSession> Session;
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
  const fs::path Current = GetParam().IsExecutableFolder ? Session->ExecutableFolder() : Session->SpareFolder();
  const fs::path Other = GetParam().IsExecutableFolder ? Session->SpareFolder() : Session->ExecutableFolder();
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
// then the form as its description makes it, unprepared but draggable.

class UnwritableCurrentDirectory : public DeploymentTest, public testing::Test {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_F(UnwritableCurrentDirectory, BoxFirstThenTheDescribedFormWhichStillDragsAndExits) {
  Open(false);
  const fs::path Unwritable = "/proc";  // not even root creates files there
  ASSERT_FALSE(fs::exists(Unwritable / StubFileName));
  const TFolderContents ExecutableFolderBefore = ReadFolder(Session->ExecutableFolder());
  const TFolderContents SpareBefore = ReadFolder(Session->SpareFolder());

  Session->Start(Unwritable);
  const xcb_window_t Box = ExpectCreationErrorBoxFirst(*Session);
  ASSERT_NE(Box, XCB_NONE);
  DismissBox(*Session, Box);

  // The described look: no frame, the picture opaque and stretched (black
  // where the artwork is transparent), Label1's described caption.
  const xcb_window_t Form = Session->WaitForForm();
  EXPECT_EQ(Session->Windows().geometry(Form), std::optional<Rect>(FormBounds));
  ExpectNoFrame(*Session, Form);
  const QImage Look = UnpreparedFormLook();
  const Point Start = Origin(FormBounds);
  Image Screen;
  TLookDifference Difference;
  const bool ShowsLook = waitUntil(
      [&] {
        Screen = captureRect(Session->X(), FormBounds);
        Difference = CompareFormLook(Screen, Start, Look);
        return Difference.Count == 0;
      },
      TProgramSession::Patience, 50ms);
  EXPECT_TRUE(ShowsLook) << Difference.Count
                         << " pixels differ from the described look (see expected-form.png):" << Difference.FirstFew;
  if (!ShowsLook) Look.save(QString::fromStdString((Session->LogFolder() / "expected-form.png").string()));
  EXPECT_EQ(Screen.atScreen(Start), (Rgb{0, 0, 0}));
  EXPECT_NE(Session->Background().expectedAt(Start), (Rgb{0, 0, 0}));

  // Button and memo lie over the picture: they cover their areas, with
  // dark text ("EXIT", "Memo1") on their faces.
  const auto Differing = [&](const Rect& Area) {
    int Count = 0;
    for (int Y = Area.y; Y < Area.y + Area.height; ++Y)
      for (int X = Area.x; X < Area.x + Area.width; ++X)
        Count += Screen.atScreen({Start.x + X, Start.y + Y}) != PixelOf(Look, X, Y);
    return Count;
  };
  const auto Dark = [&](const Rect& Area) {
    int Count = 0;
    for (int Y = Area.y; Y < Area.y + Area.height; ++Y)
      for (int X = Area.x; X < Area.x + Area.width; ++X) {
        const Rgb C = Screen.atScreen({Start.x + X, Start.y + Y});
        Count += std::max({C.r, C.g, C.b}) < 100;
      }
    return Count;
  };
  EXPECT_GE(Differing(ButtonArea), ButtonArea.width * ButtonArea.height / 2);
  EXPECT_GE(Dark({ButtonArea.x + 8, ButtonArea.y + 4, 26, 12}), 10);
  EXPECT_GE(Differing(MemoArea), MemoArea.width * MemoArea.height / 2);
  EXPECT_GE(Dark({MemoArea.x + 2, MemoArea.y + 2, 40, 16}), 10);

  // Pressed on the picture, where only PaintBox1 can take the press, the
  // form follows the pointer.
  const Point Grip{Start.x + 220, Start.y + 20};
  const Point Moved{Start.x + 100, Start.y + 50};
  Session->Mouse().drag(Grip, {Grip.x + 100, Grip.y + 50}, {.holdBeforeMove = 500ms});
  const Rect MovedBounds{Moved.x, Moved.y, FormBounds.width, FormBounds.height};
  EXPECT_TRUE(waitUntil([&] { return Session->Windows().geometry(Form) == std::optional<Rect>(MovedBounds); },
                        TProgramSession::Patience))
      << "the form is at " << Session->Windows().geometry(Form).value_or(Rect{});

  // Still the described look there, and it stays: no refresh poll runs (a
  // running timer would repaint after the drag, with nothing prepared).
  const auto ShowsLookAtMovedPlace = [&] {
    Difference = CompareFormLook(captureRect(Session->X(), MovedBounds), Moved, Look);
    return Difference.Count == 0;
  };
  EXPECT_TRUE(waitUntil(ShowsLookAtMovedPlace, TProgramSession::Patience, 50ms))
      << Difference.Count << " pixels differ after the drag:" << Difference.FirstFew;
  EXPECT_TRUE(HoldsFor([&] { return Session->Program().running() && ShowsLookAtMovedPlace(); }, 1500ms))
      << (Session->Program().running() ? "the look changed after the drag:" + Difference.FirstFew
                                       : "the program ended: " + Session->Program().exitStatus()->describe());

  Session->ClickExit(Moved);
  EXPECT_EQ(Session->WaitForExit(), ExitStatus::exited(0));
  EXPECT_FALSE(fs::exists(Unwritable / StubFileName));
  EXPECT_EQ(ReadFolder(Session->ExecutableFolder()), ExecutableFolderBefore);
  EXPECT_EQ(ReadFolder(Session->SpareFolder()), SpareBefore);
}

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
    {"LeftoverCopyOfTheImage", FileHolding([] { return StubImage(); }), true},
};

}  // namespace

class ExistingStubFileName : public DeploymentTest, public testing::TestWithParam<TExistingEntryCase> {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_P(ExistingStubFileName, ForeignEntriesAreLeftAsTheyWereAndOnlyTheImageIsAdopted) {
  Open(false);
  const fs::path Current = Session->SpareFolder();
  GetParam().Make(Current);
  const TFolderContents Before = ReadFolder(Current);
  const TFolderContents ExecutableFolderBefore = ReadFolder(Session->ExecutableFolder());

  Session->Start(Current);
  if (!GetParam().Adopted) {
    const xcb_window_t Box = ExpectCreationErrorBoxFirst(*Session);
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
  const fs::path Current = Session->SpareFolder();
  if (GetParam().HoldsImage) std::ofstream(Current / StubFileName, std::ios::binary) << StubImage();
  const TFolderContents Before = ReadFolder(Current);
  const TFolderContents ExecutableFolderBefore = ReadFolder(Session->ExecutableFolder());

  Session->Start(Current);
  Session->WaitForForm();
  // One window with an alpha channel: the layered path was taken.
  EXPECT_TRUE(waitUntil([&] { return Session->FormDepth() == 32; }, TProgramSession::Patience))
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

TEST_P(EndedFromOutside, LeavesNoFileAndEndsAsTheCauseSays) {
  const TOutsideEnd Case = GetParam();
  Open(Case.Compositor);
  const fs::path Current = Session->SpareFolder();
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

// Two instances in one directory share the stub library: it outlives the
// first one's exit and goes with the second.
class TwoInstances : public DeploymentTest, public testing::Test {
 protected:
  void TearDown() override { KeepIfFailed(); }
};

TEST_F(TwoInstances, TheStubLibraryGoesWithTheLast) {
  Open(false);
  const fs::path Current = Session->SpareFolder();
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
