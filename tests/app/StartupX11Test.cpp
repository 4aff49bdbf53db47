// The program's start on a real X server (a private Xvfb, no window
// manager): where its window appears and how, what it draws, and that
// "EXIT" ends it with status 0.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "BitmapImage.h"
#include "BmpFile.h"
#include "X11Harness.h"

using namespace x11test;
using namespace std::chrono_literals;

namespace {

constexpr Rect FormBounds{133, 100, 260, 127};
constexpr const char* FormCaption = " Lucenta - Quillan - 28/06/06 ";
constexpr Rect LabelText{29, 39, 120, 13};  // the caption is wider; its first 120 pixels surely hold text
constexpr Rect ButtonArea{143, 58, 42, 20};
constexpr Rect MemoArea{39, 59, 100, 20};

// The form as the picture alone would make it: the artwork stretched to
// the client size, nearest pixel, opaque (drawn by the same Qt code).
QImage PlainPicture() {
  Graphics::TBitmap Picture;
  Graphics::LoadBmpFile(Picture, ARTWORK_DIR "/Final.bmp");
  QImage Plain(FormBounds.width, FormBounds.height, QImage::Format_RGB32);
  QPainter Painter(&Plain);
  Painter.drawImage(QRect(0, 0, FormBounds.width, FormBounds.height), Platform::OpaqueImage(Picture));
  return Plain;
}

Rgb PlainAt(const QImage& Plain, Point FormPoint) {
  const QRgb Pixel = Plain.pixel(FormPoint.x, FormPoint.y);
  return {static_cast<std::uint8_t>(qRed(Pixel)), static_cast<std::uint8_t>(qGreen(Pixel)),
          static_cast<std::uint8_t>(qBlue(Pixel))};
}

Point OnScreen(Point FormPoint) { return {FormBounds.x + FormPoint.x, FormBounds.y + FormPoint.y}; }

class Startup : public testing::Test {
 protected:
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    Artifacts = std::make_unique<ScratchDir>(std::string("startup-") + Info->name());
    XServerOptions Options;
    Options.logDirectory = Artifacts->path();
    Server = std::make_unique<XServer>(Options);
    Background = std::make_unique<BackgroundWindow>(Server->displayName());
    X = std::make_unique<XConnection>(Server->displayName());
    Windows = std::make_unique<WindowInspector>(*X);
    Program = std::make_unique<ChildProcess>(ChildProcessOptions{
        .program = LUCENTA12_PATH,
        .environment = Server->environment(),
        .outputDirectory = Artifacts->path(),
    });
  }

  void TearDown() override {
    if (HasFailure()) {
      Artifacts->keep();
      savePpm(captureScreen(*X), Artifacts->path() / "screen.ppm");
      std::cout << "logs and a capture kept in " << Artifacts->path() << std::endl;
    }
  }

  // The program's window once it is viewable.
  xcb_window_t FormWindow() {
    auto Window = Windows->findByName(FormCaption, 10s);
    if (!Window) throw std::runtime_error("the form's window never appeared");
    if (!waitUntil([&] { return Windows->isViewable(*Window); }, 10s))
      throw std::runtime_error("the form's window was never mapped");
    return *Window;
  }

  std::unique_ptr<ScratchDir> Artifacts;
  std::unique_ptr<XServer> Server;
  std::unique_ptr<BackgroundWindow> Background;
  std::unique_ptr<XConnection> X;
  std::unique_ptr<WindowInspector> Windows;
  std::unique_ptr<ChildProcess> Program;
};

}  // namespace

TEST_F(Startup, WindowAppearsBorderlessAt133By100WithItsClientSize) {
  const xcb_window_t Window = FormWindow();
  EXPECT_EQ(Windows->geometry(Window), std::optional<Rect>(FormBounds));
  EXPECT_EQ(Windows->topLevelAncestor(Window), Window);
  EXPECT_EQ(Windows->pid(Window), std::optional<pid_t>(Program->pid()));

  // Motif hints: flags with "decorations" (bit 1) set, and no decorations.
  xcb_get_property_cookie_t Cookie =
      xcb_get_property(X->get(), 0, Window, X->atom("_MOTIF_WM_HINTS"), XCB_ATOM_ANY, 0, 5);
  XcbReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(X->get(), Cookie, nullptr));
  ASSERT_TRUE(Reply);
  ASSERT_EQ(Reply->format, 32);
  ASSERT_GE(xcb_get_property_value_length(Reply.get()), 3 * 4);
  const auto* Hints = static_cast<const std::uint32_t*>(xcb_get_property_value(Reply.get()));
  EXPECT_TRUE(Hints[0] & 2u) << "flags " << Hints[0];
  EXPECT_EQ(Hints[2], 0u) << "decorations";
}

TEST_F(Startup, DISABLED_DrawsThePictureStretchedAndOpaqueWithTheLabelButtonAndMemoOverIt) {
  FormWindow();
  const QImage Plain = PlainPicture();
  // Rows with no control on them show the plain picture exactly, black
  // where the artwork is fully transparent.
  const auto PictureOnlyRowsMatch = [&](const Image& Screen) {
    for (int Y = 0; Y < FormBounds.height; ++Y) {
      if (Y >= LabelText.y && Y < MemoArea.y + MemoArea.height) continue;
      for (int X = 0; X < FormBounds.width; ++X)
        if (Screen.atScreen(OnScreen({X, Y})) != PlainAt(Plain, {X, Y})) return false;
    }
    return true;
  };
  Image Screen;
  ASSERT_TRUE(waitUntil(
      [&] {
        Screen = captureRect(*X, FormBounds);
        return PictureOnlyRowsMatch(Screen);
      },
      10s))
      << "the picture never showed";
  EXPECT_EQ(Screen.atScreen(OnScreen({0, 0})), (Rgb{0, 0, 0}));

  const auto Differing = [&](const Rect& Area) {
    int Count = 0;
    for (int Y = Area.y; Y < Area.y + Area.height; ++Y)
      for (int X = Area.x; X < Area.x + Area.width; ++X)
        Count += Screen.atScreen(OnScreen({X, Y})) != PlainAt(Plain, {X, Y});
    return Count;
  };
  const auto Dark = [&](const Rect& Area) {
    int Count = 0;
    for (int Y = Area.y; Y < Area.y + Area.height; ++Y)
      for (int X = Area.x; X < Area.x + Area.width; ++X) {
        const Rgb C = Screen.atScreen(OnScreen({X, Y}));
        Count += std::max({C.r, C.g, C.b}) < 100;
      }
    return Count;
  };
  // The label's white text over the picture.
  EXPECT_GE(Differing(LabelText), 60);
  // The button covers its area; "EXIT" is dark text on its face.
  EXPECT_GE(Differing(ButtonArea), ButtonArea.width * ButtonArea.height / 2);
  EXPECT_GE(Dark({ButtonArea.x + 8, ButtonArea.y + 4, 26, 12}), 10);
  // The memo covers its area and shows "Memo1".
  EXPECT_GE(Differing(MemoArea), MemoArea.width * MemoArea.height / 2);
  EXPECT_GE(Dark({MemoArea.x + 2, MemoArea.y + 2, 40, 16}), 10);
}

TEST_F(Startup, AClickOnExitEndsTheProgramWithStatusZero) {
  const xcb_window_t Window = FormWindow();
  Pointer Mouse(*X);
  Mouse.click(OnScreen({ButtonArea.x + 21, ButtonArea.y + 10}), 1, 100ms);
  const auto Status = Program->waitForExit(5s);
  ASSERT_TRUE(Status) << "still running 5 s after the click";
  EXPECT_EQ(*Status, ExitStatus::exited(0));
  EXPECT_FALSE(Windows->exists(Window));
}

struct TNoDisplayCase {
  const char* Display;
  const char* Expected;
};
void PrintTo(const TNoDisplayCase& Case, std::ostream* Out) { *Out << "DISPLAY " << (*Case.Display ? Case.Display : "empty"); }

class NoDisplay : public testing::TestWithParam<TNoDisplayCase> {};

TEST_P(NoDisplay, OneLineOnStderrAndAFailureStatus) {
  ScratchDir Output("startup-no-display");
  ChildProcess Program({.program = LUCENTA12_PATH,
                        .environment = {{"DISPLAY", GetParam().Display}},
                        .outputDirectory = Output.path()});
  const auto Status = Program.waitForExit(10s);
  ASSERT_TRUE(Status);
  EXPECT_EQ(*Status, ExitStatus::exited(1));
  EXPECT_EQ(Program.readStderr(), std::string(GetParam().Expected) + "\n");
  EXPECT_EQ(Program.readStdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDisplay,
    testing::Values(TNoDisplayCase{":5999", "Lucenta12: cannot open the X display \":5999\""},
                    TNoDisplayCase{"", "Lucenta12: cannot open the X display (DISPLAY is not set)"}));
