// The region that takes the pointer, in the window's units, from device
// pixels: at scale 1 exactly the pixels; at a whole scale every unit with
// one such device pixel; at a fractional scale the unit holding each pixel's
// top-left corner.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "InputRegion.h"
#include "KeyColor.h"

using namespace WaylandSupport::Detail;

namespace {

// The same units, however either region splits them into rectangles.
::testing::AssertionResult SameUnits(const QRegion& Got, const QRegion& Want) {
  if (Got.xored(Want).isEmpty()) return ::testing::AssertionSuccess();
  auto Out = ::testing::AssertionFailure() << "got";
  for (const QRect& R : Got) Out << " (" << R.x() << "," << R.y() << " " << R.width() << "x" << R.height() << ")";
  Out << ", want";
  for (const QRect& R : Want) Out << " (" << R.x() << "," << R.y() << " " << R.width() << "x" << R.height() << ")";
  return Out;
}

QImage Transparent(int Width, int Height) {
  QImage Image(Width, Height, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  return Image;
}

struct TCase {
  const char* Name;
  double Scale;
  QSize Size;
  std::vector<QPoint> Faint;  // alpha 1 pixels
  std::vector<QRect> Want;    // the region's rectangles, in units
};

class AlphaRegionCases : public testing::TestWithParam<TCase> {};

TEST_P(AlphaRegionCases, TakesTheUnitsOfEveryPixelAboveZero) {
  QImage Image = Transparent(GetParam().Size.width(), GetParam().Size.height());
  for (QPoint P : GetParam().Faint) Image.setPixel(P, qRgba(0, 0, 0, 1));
  QRegion Want;
  for (const QRect& R : GetParam().Want) Want += R;
  EXPECT_TRUE(SameUnits(AlphaRegion(Image, GetParam().Scale), Want));
}

INSTANTIATE_TEST_SUITE_P(
    Scales, AlphaRegionCases,
    testing::Values(TCase{"OnePixelAtScaleOne", 1, {6, 4}, {{5, 3}}, {{5, 3, 1, 1}}},
                    TCase{"RowRunsAtScaleOne", 1, {6, 4}, {{1, 0}, {2, 0}, {4, 0}}, {{1, 0, 2, 1}, {4, 0, 1, 1}}},
                    // The last device pixel of an odd width still has its unit.
                    TCase{"OddEdgeAtScaleTwo", 2, {5, 3}, {{4, 2}}, {{2, 1, 1, 1}}},
                    TCase{"AnyPixelOfAUnitAtScaleTwo", 2, {8, 8}, {{3, 3}, {4, 4}}, {{1, 1, 1, 1}, {2, 2, 1, 1}}},
                    TCase{"ScaleThree", 3, {9, 9}, {{8, 0}}, {{2, 0, 1, 1}}},
                    // 1.5: device pixels 0,1 | 2 | 3,4 | 5 fall in units 0 | 1 | 2 | 3.
                    TCase{"FractionalScale", 1.5, {6, 3}, {{2, 0}, {4, 2}}, {{1, 0, 1, 1}, {2, 1, 1, 1}}},
                    TCase{"NothingTakes", 2, {4, 4}, {}, {}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(InputRegion, AFullyOpaqueImageTakesEveryUnitAndNoMore) {
  QImage Image(10, 6, QImage::Format_ARGB32);
  Image.fill(qRgba(10, 20, 30, 255));
  EXPECT_TRUE(SameUnits(AlphaRegion(Image, 2), QRegion(0, 0, 5, 3)));
  EXPECT_TRUE(SameUnits(AlphaRegion(Image, 1), QRegion(0, 0, 10, 6)));
}

TEST(InputRegion, KeyColourRegionLeavesOutPixelsOfTheKeyWhateverTheirAlpha) {
  using namespace TestColors;
  const QRgb Key = kKeyRgb;
  QImage Look(4, 2, QImage::Format_RGB32);
  Look.fill(Key);
  Look.setPixel(1, 0, qRgb(kKeyRed, kKeyGreen, kKeyBlue + 1));  // one byte off the key takes
  Look.setPixel(3, 1, qRgba(kKeyRed, kKeyGreen, kKeyBlue, 0) | 0xFF000000u);
  EXPECT_TRUE(SameUnits(KeyColorRegion(Look, Key, 1), QRegion(1, 0, 1, 1)));
}

}  // namespace
