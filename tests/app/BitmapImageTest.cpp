/*
 * Writes known bytes on one side of the conversion between the toolkit's TBitmap and Qt's QImage,
 * then reads pixels back on the other. A bitmap stores blue, green, red and, at 32 bits, a fourth
 * byte, while Qt packs a pixel as alpha, red, green, blue, so unequal channel values reveal a
 * swap. OpaqueImage and OpaqueBitmap must give full alpha whatever the fourth byte held.
 * PremultipliedImage must keep the alpha, scale all four channels by a constant, and crop or pad
 * to the asked size.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "BitmapImage.h"

using namespace Platform;
using Graphics::TBitmap;

namespace {

void SetPixel(TBitmap& Bitmap, int X, int Y, std::uint8_t B, std::uint8_t G, std::uint8_t R, std::uint8_t A = 0) {
  std::uint8_t* P = Bitmap.Scanline(Y) + X * Graphics::BytesPerPixel(Bitmap.PixelFormat());
  P[0] = B;
  P[1] = G;
  P[2] = R;
  // At 24 bits A is dropped: a fourth byte would land on the next pixel's blue or in the row's
  // padding.
  if (Graphics::BytesPerPixel(Bitmap.PixelFormat()) == 4) P[3] = A;
}

}  // namespace

TEST(OpaqueImage, Ignores32BitAlphaAndKeepsColours) {
  TBitmap Bitmap;
  Bitmap.SetPixelFormat(Graphics::pf32bit);
  Bitmap.SetSize(2, 1);
  SetPixel(Bitmap, 0, 0, 30, 20, 10, 0);  // fully transparent, coloured
  SetPixel(Bitmap, 1, 0, 3, 2, 1, 128);
  const QImage Image = OpaqueImage(Bitmap);
  // qRgb packs an alpha of 255, so these comparisons check the opacity as well as the colour.
  EXPECT_EQ(Image.pixel(0, 0), qRgb(10, 20, 30));
  EXPECT_EQ(Image.pixel(1, 0), qRgb(1, 2, 3));
  EXPECT_EQ(qAlpha(Image.pixel(0, 0)), 255);
}

TEST(OpaqueBitmap, TakesTheColoursInBlueGreenRedOrderWithFullAlpha) {
  QImage Image(3, 2, QImage::Format_RGB32);
  // Pixel (0,0) becomes red 1, green 2, blue 3 and pixel (2,0) becomes 21, 2, 17, so swapped
  // channels or misplaced pixels show up.
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 3; ++X) Image.setPixel(X, Y, qRgb(10 * X + 1, 20 * Y + 2, 7 * X + 5 * Y + 3));
  TBitmap Bitmap;
  OpaqueBitmap(Image, Bitmap);
  ASSERT_EQ(Bitmap.PixelFormat(), Graphics::pf32bit);
  ASSERT_EQ(Bitmap.Width(), 3);
  ASSERT_EQ(Bitmap.Height(), 2);
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 3; ++X) {
      const std::uint8_t* Pixel = Bitmap.Scanline(Y) + 4 * X;
      EXPECT_EQ(Pixel[0], 7 * X + 5 * Y + 3);
      EXPECT_EQ(Pixel[1], 20 * Y + 2);
      EXPECT_EQ(Pixel[2], 10 * X + 1);
      EXPECT_EQ(Pixel[3], 255);
    }
}

TEST(OpaqueImage, Reads24BitRowsPastTheirPadding) {
  TBitmap Bitmap;
  Bitmap.SetPixelFormat(Graphics::pf24bit);
  Bitmap.SetSize(3, 2);  // 9 bytes of pixels in a 12-byte row
  // Blue counts 0 to 5 across both rows. A reader that took rows as 9 bytes long would start row 1
  // inside the padding of row 0 and miss the 3.
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 3; ++X) SetPixel(Bitmap, X, Y, static_cast<std::uint8_t>(Y * 3 + X), 0, 0);
  const QImage Image = OpaqueImage(Bitmap);
  ASSERT_EQ(Image.size(), QSize(3, 2));
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 3; ++X) EXPECT_EQ(Image.pixel(X, Y), qRgb(0, 0, Y * 3 + X)) << X << "," << Y;
}

struct TScaleCase {
  int Byte;
  int ConstantAlpha;
  int Expected;
};
// GoogleTest finds this overload by argument type and uses it to describe the case when a test
// fails.
void PrintTo(const TScaleCase& Case, std::ostream* Out) {
  *Out << Case.Byte << " at " << Case.ConstantAlpha << " gives " << Case.Expected;
}

class ConstantAlphaScaling : public testing::TestWithParam<TScaleCase> {};

// The byte fills alpha as well as the colours, which keeps the pixel validly premultiplied. For
// 200 at 200 the sum is 40127 / 255, giving 157, where plain truncation of 40000 / 255 would give
// 156.
TEST_P(ConstantAlphaScaling, IsRoundedIntegerDivision) {
  const TScaleCase& Case = GetParam();
  TBitmap Bitmap;
  Bitmap.SetPixelFormat(Graphics::pf32bit);
  Bitmap.SetSize(1, 1);
  const auto B = static_cast<std::uint8_t>(Case.Byte);
  SetPixel(Bitmap, 0, 0, B, B, B, B);
  const QRgb Pixel = PremultipliedImage(Bitmap, 1, 1, static_cast<std::uint8_t>(Case.ConstantAlpha)).pixel(0, 0);
  EXPECT_EQ(qAlpha(Pixel), Case.Expected);
  EXPECT_EQ(qRed(Pixel), Case.Expected);
  EXPECT_EQ(qGreen(Pixel), Case.Expected);
  EXPECT_EQ(qBlue(Pixel), Case.Expected);
}

// (b * a + 127) / 255: 1*127 -> 0, 1*128 -> 1, 128*200 -> 100, 255*200 -> 200.
INSTANTIATE_TEST_SUITE_P(Cases, ConstantAlphaScaling,
                         testing::Values(TScaleCase{255, 255, 255}, TScaleCase{37, 255, 37}, TScaleCase{1, 127, 0},
                                         TScaleCase{1, 128, 1}, TScaleCase{128, 200, 100}, TScaleCase{255, 200, 200},
                                         TScaleCase{200, 200, 157}, TScaleCase{255, 0, 0}));

TEST(PremultipliedImage, KeepsEachChannelApartAndShowsOnlyTheTopLeftPart) {
  TBitmap Bitmap;
  Bitmap.SetPixelFormat(Graphics::pf32bit);
  Bitmap.SetSize(3, 3);
  SetPixel(Bitmap, 0, 0, 10, 20, 30, 40);
  SetPixel(Bitmap, 1, 1, 1, 2, 3, 4);
  SetPixel(Bitmap, 2, 2, 9, 9, 9, 9);  // outside the 2x2 part
  const QImage Image = PremultipliedImage(Bitmap, 2, 2, 255);
  ASSERT_EQ(Image.size(), QSize(2, 2));
  // A constant alpha of 255 changes nothing, so the premultiplied bytes come back as written, only
  // reordered from blue-first to red-first.
  EXPECT_EQ(Image.pixel(0, 0), qRgba(30, 20, 10, 40));
  EXPECT_EQ(Image.pixel(1, 1), qRgba(3, 2, 1, 4));
}

TEST(PremultipliedImage, IsTransparentBeyondTheBitmap) {
  TBitmap Bitmap;
  Bitmap.SetPixelFormat(Graphics::pf32bit);
  Bitmap.SetSize(1, 1);
  SetPixel(Bitmap, 0, 0, 255, 255, 255, 255);
  const QImage Image = PremultipliedImage(Bitmap, 2, 2, 255);
  EXPECT_EQ(Image.pixel(0, 0), qRgba(255, 255, 255, 255));
  // The asked size exceeds the 1x1 bitmap, so the extra pixels must be zero in every channel, not
  // a repeat of the edge.
  EXPECT_EQ(Image.pixel(1, 0), 0u);
  EXPECT_EQ(Image.pixel(0, 1), 0u);
}

TEST(PremultipliedImage, Refuses24BitBitmaps) {
  TBitmap Bitmap;
  Bitmap.SetPixelFormat(Graphics::pf24bit);
  Bitmap.SetSize(1, 1);
  EXPECT_THROW(PremultipliedImage(Bitmap, 1, 1, 255), EInvalidOperation);
}
