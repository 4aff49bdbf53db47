// Without an X connection (Qt's offscreen platform) every function falls
// back to a Qt-level equivalent instead of touching xcb.
#include "KeyColor.h"
#include "TestMain.h"
#include "X11Probes.h"
#include "toolkit/Graphics.h"
#include "x11/X11Support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace {

TEST(WithoutX, PlatformIsOneAndNoCompositor) {
  EXPECT_FALSE(X11Support::PerPixelAlphaAvailable());
  EXPECT_FALSE(X11Support::HasCompositor());
}

// Other programs' buttons cannot be asked about without a server, so the answer has to be a plain
// false rather than a failure.
TEST(WithoutX, NoButtonIsDown) { EXPECT_FALSE(X11Support::LeftButtonDown()); }

TEST(WithoutX, CaptureHasTheScreensSizeIn24Bits) {
  Graphics::TBitmap Shot;
  // Starts in a different format on purpose: the pf24bit check below then proves that the capture
  // sets the format itself.
  Shot.SetPixelFormat(Graphics::pf32bit);
  X11Support::CaptureScreen(Shot);
  const QSize Screen = QGuiApplication::primaryScreen()->size();
  EXPECT_EQ(X11Support::ScreenSize(), Screen);
  EXPECT_EQ(Shot.PixelFormat(), Graphics::pf24bit);
  EXPECT_EQ(Shot.Width(), Screen.width());
  EXPECT_EQ(Shot.Height(), Screen.height());
  EXPECT_FALSE(X11Support::CaptureUsesShm());
}

TEST(WithoutX, ShapesBecomeQtMasks) {
  QWidget Window;
  Window.resize(4, 2);
  QImage Look(4, 2, QImage::Format_RGB32);
  // Only the two pixels that differ from the key, (1, 0) and (3, 1), may stay in the mask; the
  // other six of the 4 by 2 image drop out.
  const QRgb Key = TestColors::kKeyRgb;
  Look.fill(Key);
  Look.setPixel(1, 0, qRgb(1, 1, 1));
  Look.setPixel(3, 1, qRgb(1, 1, 1));
  X11Support::ShapeFromKeyColor(&Window, Look, Key);
  EXPECT_EQ(Window.mask(), QRegion(1, 0, 1, 1) + QRegion(3, 1, 1, 1));

  // With every pixel transparent nothing of the window should remain. Qt reads an empty region as
  // "no mask", so the mask must hold some area that lies outside the 4 by 2 widget.
  QImage Clear(4, 2, QImage::Format_ARGB32_Premultiplied);
  Clear.fill(Qt::transparent);
  X11Support::ShapeFromAlpha(&Window, Clear);
  EXPECT_FALSE(Window.mask().isEmpty()) << "an empty mask would mean no mask at all";
  EXPECT_FALSE(Window.mask().intersects(QRect(0, 0, 4, 2)));

  X11Support::ClearShape(&Window);
  EXPECT_TRUE(Window.mask().isEmpty());
}

// With no button down there is no release to wait for, so the loop must return without moving the
// window, and its statistics must say so.
TEST(WithoutX, MoveLoopReturnsAtOnce) {
  QWidget Window;
  Window.setGeometry(30, 40, 50, 20);
  Window.show();
  const QPoint Before = Window.pos();
  X11Support::RunMoveLoop(&Window);
  EXPECT_EQ(Window.pos(), Before);
  EXPECT_EQ(Window.geometry().topLeft(), QPoint(30, 40));
  EXPECT_FALSE(X11Support::LastMoveLoopStats().ButtonWasDown);
  EXPECT_LT(X11Support::LastMoveLoopStats().Seconds, 0.05);
}

}  // namespace

// The empty body leaves Options at its defaults, where the real-X programs set PrivateX here.
LUCENTA_TEST_MAIN(Options) {}
