// Window shapes on the server: the bounding and input shapes hold exactly
// the kept pixels, presses on cut-away pixels reach the window below, and a
// repeated shape is not sent again.
#include "RealX.h"

#include "X11Probes.h"
#include "x11/X11Support.h"

#include <gtest/gtest.h>

#include <QWindow>

#include <xcb/shape.h>

#include <sstream>

namespace X11SupportTest {
namespace {

// Red and blue differ, so a key compared with its channels swapped shows.
constexpr QRgb Key = qRgb(0x10, 0x00, 0x20);
constexpr QRgb SwappedKey = qRgb(0x20, 0x00, 0x10);
constexpr int LookWidth = 260, LookHeight = 127;

bool InsideBody(int X, int Y) {
  const double Dx = (X - 130) / 118.0, Dy = (Y - 63) / 56.0;
  return Dx * Dx + Dy * Dy <= 1.0;
}

// The colour-keyed look: an opaque body on the key colour, a key-coloured
// square hole, a single key pixel, the key with its channels swapped, and
// the key's colour with another alpha.
QImage KeyedLook() {
  QImage Look(LookWidth, LookHeight, QImage::Format_ARGB32);
  for (int Y = 0; Y < LookHeight; ++Y)
    for (int X = 0; X < LookWidth; ++X) Look.setPixel(X, Y, InsideBody(X, Y) ? qRgb(40 + X % 200, 90, 160) : Key);
  for (int Y = 50; Y < 70; ++Y)
    for (int X = 100; X < 120; ++X) Look.setPixel(X, Y, Key);
  Look.setPixel(60, 60, Key);
  Look.setPixel(61, 60, SwappedKey);
  Look.setPixel(62, 60, qRgba(0x10, 0x00, 0x20, 0x80));
  return Look;
}

bool KeyedLookKeeps(const QImage& Look, int X, int Y) {
  const QRgb P = Look.pixel(X, Y);
  return qRed(P) != qRed(Key) || qGreen(P) != qGreen(Key) || qBlue(P) != qBlue(Key);
}

// The per-pixel-alpha look: a body of alpha 255, a soft rim fading to alpha
// 1, nothing outside; one pixel of alpha 0 inside the body and a faint pixel
// of alpha 1 outside it.
QImage AlphaLook() {
  QImage Look(LookWidth, LookHeight, QImage::Format_ARGB32_Premultiplied);
  Look.fill(Qt::transparent);
  for (int Y = 0; Y < LookHeight; ++Y)
    for (int X = 0; X < LookWidth; ++X) {
      const double Dx = (X - 130) / 118.0, Dy = (Y - 63) / 56.0;
      const double R = Dx * Dx + Dy * Dy;
      if (R <= 1.0)
        Look.setPixel(X, Y, qRgba(50, 100, 150, 255));
      else if (R <= 1.12)
        Look.setPixel(X, Y, qRgba(0, 0, 0, std::max(1, int((1.12 - R) / 0.12 * 120))));
    }
  Look.setPixel(130, 63, qRgba(0, 0, 0, 0));
  Look.setPixel(3, 3, qRgba(0, 0, 0, 1));
  return Look;
}

bool AlphaLookKeeps(const QImage& Look, int X, int Y) { return qAlpha(Look.pixel(X, Y)) > 0; }

struct ShapeCase {
  const char* Name;
  QImage (*MakeLook)();
  bool (*Keeps)(const QImage&, int, int);
  void (*Apply)(QWidget*, const QImage&);
  // Window points where a press must reach the window below / the window.
  std::vector<QPoint> Holes;
  std::vector<QPoint> Solid;
  // Under a compositor only the input shape follows the look; the window
  // shows all its pixels.
  bool InputOnly = false;
};
void PrintTo(const ShapeCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::string CompareShape(const std::vector<Rect>& Rects, const QImage& Look, bool (*Keeps)(const QImage&, int, int)) {
  std::vector<int> Cover(static_cast<std::size_t>(LookWidth * LookHeight), 0);
  for (const auto& R : Rects)
    for (int Y = R.y; Y < R.y + R.height; ++Y)
      for (int X = R.x; X < R.x + R.width; ++X) {
        if (X < 0 || Y < 0 || X >= LookWidth || Y >= LookHeight) return "a rectangle leaves the window";
        ++Cover[static_cast<std::size_t>(Y * LookWidth + X)];
      }
  for (int Y = 0; Y < LookHeight; ++Y)
    for (int X = 0; X < LookWidth; ++X) {
      const int Count = Cover[static_cast<std::size_t>(Y * LookWidth + X)];
      if (Count != (Keeps(Look, X, Y) ? 1 : 0)) {
        std::ostringstream Out;
        Out << "pixel (" << X << "," << Y << ") covered " << Count << " times";
        return Out.str();
      }
    }
  return {};
}

// Another client sets Window's bounding and input shapes to Rects.
void SetShapeFromOutside(XConnection& Client, xcb_window_t Window, const std::vector<xcb_rectangle_t>& Rects) {
  for (xcb_shape_kind_t Kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
    xcb_shape_rectangles(Client.get(), XCB_SHAPE_SO_SET, Kind, XCB_CLIP_ORDERING_UNSORTED, Window, 0, 0,
                         static_cast<uint32_t>(Rects.size()), Rects.data());
  Client.sync();
}

class ShapeTest : public testing::TestWithParam<ShapeCase> {
 protected:
  void SetUp() override {
    Client = std::make_unique<XConnection>(Env().Display);
    Windows = std::make_unique<WindowInspector>(*Client);
    Mouse = std::make_unique<Pointer>(*Client);
    Below = std::make_unique<PatternWindow>(Env().Display, Rect{20, 20, 320, 180}, Rgb{30, 160, 60},
                                            XCB_EVENT_MASK_BUTTON_PRESS);
    Look = GetParam().MakeLook();
    Upper = std::make_unique<PictureWindow>(Look, Origin);
    Upper->ShowAndWait();
    Native = static_cast<xcb_window_t>(Upper->winId());
  }
  void TearDown() override {
    Upper.reset();
    Below.reset();
  }
  // A click held 60 ms at a window point of the shaped window.
  void ClickAt(QPoint WindowPoint) {
    const QPoint At = Origin + WindowPoint;
    Mouse->click({At.x(), At.y()}, 1, std::chrono::milliseconds(60));
  }
  // Makes sure the server has handled what Qt's connection sent (a round
  // trip on it).
  void SyncQt() { (void)X11Support::NativeBounds(Upper.get()); }

  const QPoint Origin{40, 40};
  std::unique_ptr<XConnection> Client;
  std::unique_ptr<WindowInspector> Windows;
  std::unique_ptr<Pointer> Mouse;
  std::unique_ptr<PatternWindow> Below;
  QImage Look;
  std::unique_ptr<PictureWindow> Upper;
  xcb_window_t Native = XCB_NONE;
};

TEST_P(ShapeTest, TheShapesAreTheKeptPixels) {
  GetParam().Apply(Upper.get(), Look);
  SyncQt();
  // Without a compositor transparent pixels would show black: those are cut
  // away too.
  if (GetParam().InputOnly && X11Support::HasCompositor())
    EXPECT_FALSE(Windows->isShaped(Native, ShapeKind::Bounding));
  else
    EXPECT_EQ(CompareShape(Windows->shapeRectangles(Native, ShapeKind::Bounding), Look, GetParam().Keeps), "");
  EXPECT_EQ(CompareShape(Windows->shapeRectangles(Native, ShapeKind::Input), Look, GetParam().Keeps), "");
}

TEST_P(ShapeTest, PressesOnCutAwayPixelsReachTheWindowBelow) {
  GetParam().Apply(Upper.get(), Look);
  SyncQt();
  for (const QPoint& Hole : GetParam().Holes) {
    SCOPED_TRACE("hole at " + std::to_string(Hole.x()) + "," + std::to_string(Hole.y()));
    Below->dropPendingEvents();
    Upper->Presses.clear();
    ClickAt(Hole);
    const auto Press = Below->waitForButtonPress(std::chrono::seconds(2));
    ASSERT_TRUE(Press.has_value()) << "the window below got no press";
    EXPECT_EQ(QPoint(Press->root_x, Press->root_y), Origin + Hole);
    Dispatch(std::chrono::milliseconds(50));
    EXPECT_TRUE(Upper->Presses.empty()) << "the shaped window got the press too";
  }
  for (const QPoint& Spot : GetParam().Solid) {
    SCOPED_TRACE("solid at " + std::to_string(Spot.x()) + "," + std::to_string(Spot.y()));
    Below->dropPendingEvents();
    Upper->Presses.clear();
    ClickAt(Spot);
    ASSERT_TRUE(WaitUntil([&] { return !Upper->Presses.empty(); })) << "the shaped window got no press";
    EXPECT_EQ(Upper->Presses.front(), Spot);
    EXPECT_FALSE(Below->waitForButtonPress(std::chrono::milliseconds(50)).has_value())
        << "the window below got the press too";
  }
}

// The same shape twice sends nothing the second time: a shape another
// client set in between survives. After ClearShape the shape is sent again.
TEST_P(ShapeTest, RepeatedShapeIsNotSentAgainButIsAfterClearing) {
  GetParam().Apply(Upper.get(), Look);
  SyncQt();
  const std::vector<xcb_rectangle_t> Foreign = {{0, 0, 7, 5}};
  SetShapeFromOutside(*Client, Native, Foreign);

  GetParam().Apply(Upper.get(), Look);
  SyncQt();
  const auto Kept = Windows->shapeRectangles(Native, ShapeKind::Input);
  ASSERT_EQ(Kept.size(), 1u);
  EXPECT_EQ(Kept[0].width, 7);
  EXPECT_EQ(Kept[0].height, 5);

  X11Support::ClearShape(Upper.get());
  SyncQt();
  EXPECT_FALSE(Windows->isShaped(Native, ShapeKind::Bounding));
  EXPECT_FALSE(Windows->isShaped(Native, ShapeKind::Input));

  GetParam().Apply(Upper.get(), Look);
  SyncQt();
  EXPECT_EQ(CompareShape(Windows->shapeRectangles(Native, ShapeKind::Input), Look, GetParam().Keeps), "");
}

void ApplyKeyColor(QWidget* Window, const QImage& Look) { X11Support::ShapeFromKeyColor(Window, Look, Key); }
void ApplyAlpha(QWidget* Window, const QImage& Look) { X11Support::ShapeFromAlpha(Window, Look); }

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest,
                         testing::Values(ShapeCase{"KeyColor", KeyedLook, KeyedLookKeeps, ApplyKeyColor,
                                                   /*Holes*/ {{2, 2}, {110, 60}, {60, 60}, {62, 60}, {257, 124}},
                                                   /*Solid*/ {{61, 60}, {30, 63}, {99, 60}, {120, 69}}},
                                         ShapeCase{"Alpha", AlphaLook, AlphaLookKeeps, ApplyAlpha,
                                                   /*Holes*/ {{130, 63}, {1, 1}, {258, 3}},
                                                   /*Solid*/ {{3, 3}, {131, 63}, {12, 63}}, /*InputOnly*/ true}),
                         [](const testing::TestParamInfo<ShapeCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace X11SupportTest
