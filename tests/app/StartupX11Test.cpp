// The program's start on a real X server (a private Xvfb, no window
// manager): where its window appears and how, and that "EXIT" ends it
// with status 0. What the form looks like before its picture is prepared
// is checked where that look shows: tests/deploy, unwritable directory.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <map>

#include "FormGeometry.h"
#include "X11Harness.h"

using namespace x11test;
using namespace std::chrono_literals;

namespace {

const Rect FormBounds = FormGeometry::MainForm().Bounds;
constexpr const char* kFormCaption = " Lucenta - Quillan - 28/06/06 ";
const Rect ButtonArea = FormGeometry::MainForm().Button;

Point OnScreen(Point formPoint) { return {FormBounds.x + formPoint.x, FormBounds.y + formPoint.y}; }

class Startup : public testing::Test {
 protected:
  Startup() { Session.Start(); }

  void TearDown() override {
    if (HasFailure()) Session.KeepForInspection();
  }

  // The program's window once it is viewable.
  xcb_window_t FormWindow() { return Session.WaitForWindowTitled(kFormCaption, 10s); }

  TProgramSession Session{
      LUCENTA12_PATH,
      {.Name = std::string("startup-") + testing::UnitTest::GetInstance()->current_test_info()->name()}};
};

}  // namespace

TEST_F(Startup, WindowAppearsBorderlessAt133By100WithItsClientSize) {
  const xcb_window_t window = FormWindow();
  WindowInspector& windows = Session.Windows();
  EXPECT_EQ(windows.geometry(window), std::optional<Rect>(FormBounds));
  EXPECT_EQ(windows.topLevelAncestor(window), window);
  EXPECT_EQ(windows.pid(window), std::optional<pid_t>(Session.Program().pid()));

  // Motif hints: flags with "decorations" (bit 1) set, and no decorations.
  XConnection& x = Session.X();
  xcb_get_property_cookie_t cookie =
      xcb_get_property(x.get(), 0, window, x.atom("_MOTIF_WM_HINTS"), XCB_ATOM_ANY, 0, 5);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x.get(), cookie, nullptr));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->format, 32);
  ASSERT_GE(xcb_get_property_value_length(reply.get()), 3 * 4);
  const auto* hints = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  EXPECT_TRUE(hints[0] & 2u) << "flags " << hints[0];
  EXPECT_EQ(hints[2], 0u) << "decorations";
}

namespace {

// _NET_WM_ICON: width, height, then that many ARGB pixels, again for each
// size; by width, premultiplied.
std::map<int, QImage> WindowIcons(XConnection& connection, xcb_window_t window) {
  std::map<int, QImage> icons;
  xcb_get_property_cookie_t cookie =
      xcb_get_property(connection.get(), 0, window, connection.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, 1u << 24);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection.get(), cookie, nullptr));
  if (!reply || reply->format != 32) return icons;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const std::size_t length = xcb_get_property_value_length(reply.get()) / 4;
  for (std::size_t at = 0; at + 2 <= length;) {
    const int width = static_cast<int>(data[at]), height = static_cast<int>(data[at + 1]);
    at += 2;
    if (width <= 0 || height <= 0 || at + std::size_t(width) * height > length) break;
    QImage icon(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) icon.setPixel(x, y, data[at + std::size_t(y) * width + x]);
    at += std::size_t(width) * height;
    icons[width] = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  return icons;
}

}  // namespace

// Task bars and switchers pick the size of the window icon they show: every
// size installed for the menu is there, each the installed picture (within
// 1 per premultiplied byte: the way through a pixmap rounds).
TEST_F(Startup, TheWindowIconCarriesEveryInstalledSize) {
  const xcb_window_t window = FormWindow();
  const std::vector<int> installed{16, 22, 24, 32, 48, 64, 128, 256};
  std::map<int, QImage> icons;
  // The larger sizes may come a moment after the window shows.
  waitUntil(
      [&] {
        icons = WindowIcons(Session.X(), window);
        return icons.size() >= installed.size();
      },
      5s);
  for (const int size : installed) {
    SCOPED_TRACE(size);
    const std::string path =
        std::string(ARTWORK_DIR "/icons/") + std::to_string(size) + "x" + std::to_string(size) + "/Lucenta12.png";
    const QImage want = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(want.size(), QSize(size, size));
    ASSERT_TRUE(icons.count(size)) << "no icon of that size";
    const QImage& got = icons[size];
    ASSERT_EQ(got.size(), want.size());
    int wrong = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
        wrong += std::abs(qAlpha(a) - qAlpha(b)) > 1 || std::abs(qRed(a) - qRed(b)) > 1 ||
                 std::abs(qGreen(a) - qGreen(b)) > 1 || std::abs(qBlue(a) - qBlue(b)) > 1;
      }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(icons.size(), installed.size());
}

TEST_F(Startup, AClickOnExitEndsTheProgramWithStatusZero) {
  const xcb_window_t window = FormWindow();
  Session.Mouse().click(OnScreen({ButtonArea.x + 21, ButtonArea.y + 10}), 1, 100ms);
  EXPECT_EQ(Session.WaitForExit(5s), ExitStatus::exited(0));
  EXPECT_FALSE(Session.Windows().exists(window));
}

struct TNoDisplayCase {
  const char* Display;
  const char* Expected;
};
void PrintTo(const TNoDisplayCase& noDisplay, std::ostream* out) {
  *out << "DISPLAY " << (*noDisplay.Display ? noDisplay.Display : "empty");
}

class NoDisplay : public testing::TestWithParam<TNoDisplayCase> {};

TEST_P(NoDisplay, OneLineOnStderrAndAFailureStatus) {
  TScratchFolder output("startup-no-display");
  ChildProcess program(
      {.program = LUCENTA12_PATH, .environment = {{"DISPLAY", GetParam().Display}}, .outputDirectory = output.Path()});
  const auto status = program.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(1));
  EXPECT_EQ(program.readStderr(), std::string(GetParam().Expected) + "\n");
  EXPECT_EQ(program.readStdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay,
                         testing::Values(TNoDisplayCase{":5999", "Lucenta12: cannot open the X display \":5999\""},
                                         TNoDisplayCase{"",
                                                        "Lucenta12: cannot open the X display (DISPLAY is not set)"}));
