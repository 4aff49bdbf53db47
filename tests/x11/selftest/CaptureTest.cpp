/*
 * Checks the measuring tools of the harness: the colour pattern of the background window, the
 * screen capture, the pixel comparison and the PPM writer. The pattern test and the PPM test need
 * no server. The others start a server, put the background on it, open a connection and compare
 * captured pixels with what backgroundPattern computes for the same screen point. That order
 * matters, as window and connection need the server's display name, and the end of the scope takes
 * them down in reverse.
 */
#include "TestSupport.h"

#include <fstream>

namespace x11test {
namespace {

// Red and green are the low bytes of x and y; blue holds the rest, y / 256 in its high four bits
// and x / 256 in its low four. For (300, 700) that is 300 - 256 = 44 (0x2c), 700 - 512 = 188
// (0xbc), and 2 and 1 packed as 0x21.
TEST(BackgroundPattern, GivesEveryScreenPointItsOwnColour) {
  struct Case {
    Point at;
    Rgb expected;
  };
  const Case cases[] = {
      {{0, 0}, {0x00, 0x00, 0x00}},       {{1, 0}, {0x01, 0x00, 0x00}},     {{0, 1}, {0x00, 0x01, 0x00}},
      {{255, 255}, {0xff, 0xff, 0x00}},   {{256, 0}, {0x00, 0x00, 0x01}},   {{0, 256}, {0x00, 0x00, 0x10}},
      {{1279, 1023}, {0xff, 0xff, 0x34}}, {{300, 700}, {0x2c, 0xbc, 0x21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.at));
    EXPECT_EQ(backgroundPattern(c.at), c.expected);
  }
  // Unique over a 1280x1024 screen: a misplaced pixel never looks right.
  std::vector<bool> seen(1 << 24);
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1280; ++x) {
      const auto key = backgroundPattern({x, y}).hex();
      // Stops at the first repeat; going on could print a failure for more than a million points.
      ASSERT_FALSE(seen[key]) << "colour repeats at " << x << "," << y;
      seen[key] = true;
    }
}

using CaptureTest = X11Test;

TEST_F(CaptureTest, ShowsTheFullScreenBackgroundExactly) {
  XServer server(serverOptions());
  BackgroundWindow background(server.displayName());
  XConnection x(server.displayName());
  EXPECT_EQ(background.area(), (Rect{0, 0, 1280, 1024}));

  const Image screen = captureScreen(x);
  ASSERT_EQ(screen.width, 1280);
  ASSERT_EQ(screen.height, 1024);
  EXPECT_EQ(screen.origin, (Point{0, 0}));
  // 255 and 256 lie on the two sides of the step where x wraps in red and moves on into blue; the
  // corners catch an image shifted by one.
  for (Point p : {Point{0, 0}, Point{1, 0}, Point{0, 1}, Point{255, 255}, Point{256, 1}, Point{640, 512},
                  Point{300, 700}, Point{1279, 0}, Point{0, 1023}, Point{1279, 1023}}) {
    SCOPED_TRACE(::testing::PrintToString(p));
    EXPECT_EQ(screen.atScreen(p), background.expectedAt(p));
    EXPECT_EQ(screen.atScreen(p), backgroundPattern(p));
  }
  const auto wrong = findMismatches(screen, screen.bounds(), [&](Point p) { return background.expectedAt(p); });
  EXPECT_TRUE(wrong.empty()) << describe(wrong, screen, "screen");
}

TEST_F(CaptureTest, PartOfTheScreenKeepsScreenCoordinates) {
  XServer server(serverOptions());
  BackgroundWindow background(server.displayName());
  XConnection x(server.displayName());

  const Rect area{37, 91, 50, 40};
  const Image part = captureRect(x, area);
  ASSERT_EQ(part.width, 50);
  ASSERT_EQ(part.height, 40);
  EXPECT_EQ(part.bounds(), area);
  // at() counts from the corner of the image, atScreen() from that of the screen: at(49, 39) is
  // screen point (37 + 49, 91 + 39) = (86, 130).
  EXPECT_EQ(part.at(0, 0), backgroundPattern({37, 91}));
  EXPECT_EQ(part.at(49, 39), backgroundPattern({86, 130}));
  EXPECT_EQ(part.atScreen({60, 100}), backgroundPattern({60, 100}));
  const auto wrong = findMismatches(part, area, backgroundPattern);
  EXPECT_TRUE(wrong.empty()) << describe(wrong, part, "part");
}

TEST_F(CaptureTest, BackgroundCanCoverJustARectangle) {
  XServer server(serverOptions());
  const Rect area{100, 50, 300, 200};
  BackgroundWindow background(server.displayName(), area);
  XConnection x(server.displayName());
  const Image screen = captureScreen(x);

  EXPECT_TRUE(background.covers({100, 50}));
  EXPECT_TRUE(background.covers({399, 249}));
  // Right and bottom edges are exclusive: 100 + 300 = 400 and 50 + 200 = 250 are the first column
  // and row outside.
  EXPECT_FALSE(background.covers({400, 100}));
  EXPECT_FALSE(background.covers({99, 100}));
  EXPECT_THROW(background.expectedAt({99, 100}), std::out_of_range);
  EXPECT_THROW(background.expectedAt({100, 250}), std::out_of_range);

  const auto wrong = findMismatches(screen, area, [&](Point p) { return background.expectedAt(p); });
  EXPECT_TRUE(wrong.empty()) << describe(wrong, screen, "screen");
  // Just outside, the root shows whatever it shows, but not the pattern.
  for (Point p : {Point{99, 100}, Point{400, 100}, Point{200, 49}, Point{200, 250}}) {
    SCOPED_TRACE(::testing::PrintToString(p));
    EXPECT_NE(screen.atScreen(p), backgroundPattern(p));
  }
}

TEST_F(CaptureTest, MismatchesPointAtTheWindowThatCoversTheBackground) {
  XServer server(serverOptions());
  BackgroundWindow background(server.displayName());
  XConnection x(server.displayName());
  WindowInspector windows(x);
  auto client = startClient(server, {"--name", "cover", "--geometry", "30x20+200+100", "--colour", "ff0000"});
  const auto window = windows.findByName("cover");
  ASSERT_TRUE(window);
  // The window can be found before it is drawn, so wait for its first pixel to turn red before the
  // full capture.
  ASSERT_TRUE(waitUntil([&] { return captureRect(x, {200, 100, 1, 1}).at(0, 0) == Rgb{255, 0, 0}; }, 5s));

  const Image screen = captureScreen(x);
  // The limit of 1000 lies above the expected 600, so a stray wrong pixel elsewhere would raise
  // the count instead of being cut off.
  const auto wrong = findMismatches(screen, screen.bounds(), backgroundPattern, 0, 1000);
  ASSERT_EQ(wrong.size(), 600u);  // all 30x20 pixels of the window, nothing else
  EXPECT_EQ(wrong.front().at, (Point{200, 100}));
  EXPECT_EQ(wrong.front().expected, backgroundPattern({200, 100}));
  EXPECT_EQ(wrong.front().actual, (Rgb{255, 0, 0}));
  EXPECT_EQ(wrong.back().at, (Point{229, 119}));
  EXPECT_EQ(findMismatches(screen, screen.bounds(), backgroundPattern, 0, 5).size(), 5u);
  // The window's red differs from the pattern by 255 in red at most.
  EXPECT_TRUE(findMismatches(screen, screen.bounds(), backgroundPattern, 255).empty());

  // Once it is gone the server repaints the pattern by itself.
  client.reset();
  EXPECT_TRUE(waitUntil(
      [&] {
        return findMismatches(captureScreen(x), {200, 100, 30, 20}, backgroundPattern).empty();
      },
      5s));
}

TEST_F(CaptureTest, SavesAReadablePpm) {
  Image image{3, 2, {10, 20}, {}};
  for (int i = 0; i < 6; ++i)
    image.pixels.push_back(
        {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(10 * i), static_cast<std::uint8_t>(200 + i)});
  const auto path = artifacts() / "small.ppm";
  savePpm(image, path);
  const std::string bytes = readTextFile(path);
  const std::string header = "P6\n3 2\n255\n";
  // 3 x 2 pixels of three bytes each make 18.
  ASSERT_EQ(bytes.size(), header.size() + 18);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  // Last pixel: (5, 50, 205), row by row, R G B.
  EXPECT_EQ(static_cast<unsigned char>(bytes[header.size() + 15]), 5);
  EXPECT_EQ(static_cast<unsigned char>(bytes[header.size() + 16]), 50);
  // Plain char may be signed, and 205 would then compare as -51; hence the casts.
  EXPECT_EQ(static_cast<unsigned char>(bytes[header.size() + 17]), 205);
  EXPECT_THROW(savePpm(image, "/proc/x11test.ppm"), std::runtime_error);
}

}  // namespace
}  // namespace x11test
