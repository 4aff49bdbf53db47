// The shape rectangles built from images, without a server: exact pixel
// coverage, merged bands, and the YX-banded order the server would check.
#include "ShapeRegion.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace X11Support::Detail {
namespace {

// Red and blue differ, so a comparison that mixes up the two channels gives a different shape. The
// grey 90 of a kept pixel differs from the key in all three channels.
constexpr QRgb Key = qRgb(0x10, 0x00, 0x20);

// '#' a kept pixel (opaque grey), '.' the key colour.
QImage FromRows(const std::vector<std::string>& Rows) {
  // The first row sets the width and every row is indexed up to it, so no row may be shorter. An
  // empty list gives a 0 x 0 image, for which neither loop runs.
  QImage Image(static_cast<int>(Rows.empty() ? 0 : Rows[0].size()), static_cast<int>(Rows.size()),
               QImage::Format_RGB32);
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X) Image.setPixel(X, Y, Rows[Y][X] == '#' ? qRgb(90, 90, 90) : Key);
  return Image;
}

// Writes "x,y WxH;" for each rectangle in list order, so comparing the text also compares the
// order. An empty list gives an empty string.
std::string Describe(const ShapeRects& Rects) {
  std::ostringstream Out;
  for (const auto& R : Rects) Out << R.x << "," << R.y << " " << R.width << "x" << R.height << ";";
  return Out.str();
}

// The conditions of YXBanded: rectangles sorted by y then x, a band shares y
// and height, bands do not overlap, rectangles of a band neither touch the
// wrong way nor overlap.
std::string BandingFault(const ShapeRects& Rects) {
  // Comparing neighbours is enough: within a band each rectangle starts no earlier than the
  // previous one ends, and a new band starts no higher than the previous one's bottom, so the
  // order carries along the list.
  for (std::size_t I = 1; I < Rects.size(); ++I) {
    const auto& A = Rects[I - 1];
    const auto& B = Rects[I];
    if (A.width == 0 || A.height == 0) return "empty rectangle";
    if (B.y == A.y) {
      if (B.height != A.height) return "band with two heights";
      // Starting exactly where the left neighbour ends is accepted: after x 0 and width 2, x 2
      // passes and x 1 fails.
      if (B.x < A.x + A.width) return "overlap or wrong order in a band";
    } else if (B.y < A.y + A.height) {
      // A smaller y ends up here too. After a band at y 0 of height 2, the next may start at 2,
      // but not at 1.
      return "bands overlap or are out of order";
    }
  }
  return {};
}

// Paints the rectangles back into rows of the FromRows alphabet. A pixel covered more than once
// becomes '2', which no source row contains, so one comparison finds missing, surplus and doubled
// pixels. The rectangles must lie inside Width x Height.
std::vector<std::string> Raster(const ShapeRects& Rects, int Width, int Height) {
  std::vector<std::string> Rows(static_cast<std::size_t>(Height), std::string(static_cast<std::size_t>(Width), '.'));
  for (const auto& R : Rects)
    for (int Y = R.y; Y < R.y + R.height; ++Y)
      for (int X = R.x; X < R.x + R.width; ++X) Rows[Y][X] = Rows[Y][X] == '.' ? '#' : '2';
  return Rows;
}

struct RowsCase {
  const char* Name;
  std::vector<std::string> Rows;
  std::string Expected;  // Describe() of the rectangles
};
// googletest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of a dump of the struct.
void PrintTo(const RowsCase& Case, std::ostream* Out) { *Out << Case.Name; }

class KeyColorRowsTest : public testing::TestWithParam<RowsCase> {};

TEST_P(KeyColorRowsTest, BuildsTheExpectedRectangles) {
  const ShapeRects Rects = KeyColorShape(FromRows(GetParam().Rows), Key);
  EXPECT_EQ(Describe(Rects), GetParam().Expected);
  // The list has just been compared with the hand-written text, so this also checks that the text
  // itself describes a banded list.
  EXPECT_EQ(BandingFault(Rects), "");
}

// In Hole the first and last rows are equal but not adjacent, so they stay two bands.
// SameCountOtherPlace has two one-pixel runs in both rows at different x, which merging by run
// count alone would get wrong. The names become part of the test names, so they must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyColorRowsTest,
    testing::Values(RowsCase{"AllKey", {"....", "...."}, ""}, RowsCase{"AllKept", {"###", "###"}, "0,0 3x2;"},
                    RowsCase{"SinglePixel", {"...", ".#.", "..."}, "1,1 1x1;"},
                    RowsCase{"RunsAtBothEdges", {"#..#"}, "0,0 1x1;3,0 1x1;"},
                    RowsCase{"EqualRowsMergeIntoOneBand", {"#.##", "#.##", "#.##"}, "0,0 1x3;2,0 2x3;"},
                    RowsCase{"ChangedRowStartsNewBand", {"##..", "##..", ".##."}, "0,0 2x2;1,2 2x1;"},
                    RowsCase{"GapBreaksTheBand", {".##.", "....", ".##."}, "1,0 2x1;1,2 2x1;"},
                    RowsCase{"SameCountOtherPlace", {"#.#.", ".#.#"}, "0,0 1x1;2,0 1x1;1,1 1x1;3,1 1x1;"},
                    RowsCase{"Hole", {"#####", "##.##", "#####"}, "0,0 5x1;0,1 2x1;3,1 2x1;0,2 5x1;"},
                    RowsCase{"EmptyImage", {}, ""}),
    [](const testing::TestParamInfo<RowsCase>& Info) { return std::string(Info.param.Name); });

TEST(KeyColorShape, ComparesEachChannelWithItsOwnAndIgnoresAlpha) {
  // ARGB32 keeps the alpha that is set; the RGB32 images of FromRows could not hold the values
  // 0x00 and 0x80 used here.
  QImage Image(5, 1, QImage::Format_ARGB32);
  Image.setPixel(0, 0, Key);                            // the key: cut
  Image.setPixel(1, 0, qRgb(0x20, 0x00, 0x10));         // red and blue swapped: kept
  Image.setPixel(2, 0, qRgba(0x10, 0x00, 0x20, 0x00));  // the key at alpha 0: cut
  Image.setPixel(3, 0, qRgb(0x10, 0x01, 0x20));         // green off by one: kept
  Image.setPixel(4, 0, qRgba(0x10, 0x00, 0x20, 0x80));  // the key at alpha 128: cut
  EXPECT_EQ(Describe(KeyColorShape(Image, Key)), "1,0 1x1;3,0 1x1;");
  // The key's own alpha does not matter either.
  EXPECT_EQ(Describe(KeyColorShape(Image, qRgba(0x10, 0x00, 0x20, 0x00))), "1,0 1x1;3,0 1x1;");
}

TEST(KeyColorShape, ReadsOtherImageFormats) {
  // Pixels take three bytes here, so reading the row as 32-bit pixels would misplace the kept one
  // between the two key pixels.
  QImage Image(3, 1, QImage::Format_RGB888);
  Image.setPixel(0, 0, Key);
  Image.setPixel(1, 0, qRgb(1, 2, 3));
  Image.setPixel(2, 0, Key);
  EXPECT_EQ(Describe(KeyColorShape(Image, Key)), "1,0 1x1;");
}

struct AlphaCase {
  const char* Name;
  QImage::Format Format;
  std::vector<int> Alphas;  // one row
  std::string Expected;
};
void PrintTo(const AlphaCase& Case, std::ostream* Out) { *Out << Case.Name; }

class AlphaShapeTest : public testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaShapeTest, KeepsPixelsWithAlphaAboveZero) {
  const AlphaCase& Case = GetParam();
  // Two equal rows make every expected rectangle 2 high, so the merging of rows is checked along
  // with the alpha test.
  QImage Image(static_cast<int>(Case.Alphas.size()), 2, Case.Format);
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < Image.width(); ++X) Image.setPixelColor(X, Y, QColor(0, 0, 0, Case.Alphas[X]));
  EXPECT_EQ(Describe(AlphaShape(Image)), Case.Expected);
}

// Alpha 1 already counts as kept. In Premultiplied, x 1 and 2 form one run and x 4 another, giving
// "1,0 2x2;4,0 1x2;". RGB32 has no alpha to store, so its pixels read as opaque and the zeros
// still give the full 3x2.
INSTANTIATE_TEST_SUITE_P(
    Formats, AlphaShapeTest,
    testing::Values(
        AlphaCase{"Premultiplied", QImage::Format_ARGB32_Premultiplied, {0, 1, 255, 0, 128}, "1,0 2x2;4,0 1x2;"},
        AlphaCase{"Straight", QImage::Format_ARGB32, {1, 0, 0, 254}, "0,0 1x2;3,0 1x2;"},
        AlphaCase{"Rgba8888", QImage::Format_RGBA8888, {0, 0, 7}, "2,0 1x2;"},
        AlphaCase{"NoAlphaChannelKeepsAll", QImage::Format_RGB32, {0, 0, 0}, "0,0 3x2;"}),
    [](const testing::TestParamInfo<AlphaCase>& Info) { return std::string(Info.param.Name); });

// Random images: coverage is exactly the kept pixels (each once) and the
// order is banded, whatever the pattern.
TEST(KeyColorShape, RandomImagesAreCoveredExactlyAndBanded) {
  // The fixed seed and plain remainders give the same images on every run, so the round number in
  // a failure is enough to find its image again.
  std::mt19937 Random(12345);
  for (int Round = 0; Round < 200; ++Round) {
    const int Width = 1 + static_cast<int>(Random() % 40), Height = 1 + static_cast<int>(Random() % 30);
    // Ranges from 0 to 100 inclusive: 0 keeps no pixel and 100 keeps all of them, so both extremes
    // can occur.
    const int KeepPercent = static_cast<int>(Random() % 101);
    // All rows exist before the loop, so the address of the row above stays valid while rows are
    // filled.
    std::vector<std::string> Rows(static_cast<std::size_t>(Height));
    for (auto& Row : Rows) {
      for (int X = 0; X < Width; ++X) Row += static_cast<int>(Random() % 100) < KeepPercent ? '#' : '.';
      // Repeat the row above now and then, so bands get merged.
      if (&Row != &Rows.front() && Random() % 3 == 0) Row = *(&Row - 1);
    }
    const ShapeRects Rects = KeyColorShape(FromRows(Rows), Key);
    ASSERT_EQ(Raster(Rects, Width, Height), Rows) << "round " << Round;
    ASSERT_EQ(BandingFault(Rects), "") << "round " << Round;
  }
}

TEST(SameShape, ComparesEveryField) {
  const ShapeRects A = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  EXPECT_TRUE(SameShape(A, A));
  // A list that is only the beginning of the other must not count as equal.
  EXPECT_FALSE(SameShape(A, {{1, 2, 3, 4}}));
  // Only the last field of the last rectangle differs, which a comparison that stops early would
  // miss.
  EXPECT_FALSE(SameShape(A, {{1, 2, 3, 4}, {5, 6, 7, 9}}));
  EXPECT_FALSE(SameShape(A, {{1, 2, 3, 4}, {5, 6, 8, 8}}));
  EXPECT_TRUE(SameShape({}, {}));
}

TEST(ShapeToRegion, CoversTheRectangles) {
  // Right and bottom edges are exclusive: the first rectangle covers x 0 and 1 but not 2. The
  // third covers x 1 to 4 and y 3 to 4, so (4,4) is its last pixel and (0,3) lies just left of it.
  const QRegion Region = ShapeToRegion({{0, 0, 2, 1}, {5, 0, 1, 1}, {1, 3, 4, 2}});
  EXPECT_TRUE(Region.contains(QPoint(1, 0)));
  EXPECT_FALSE(Region.contains(QPoint(2, 0)));
  EXPECT_TRUE(Region.contains(QPoint(5, 0)));
  EXPECT_TRUE(Region.contains(QPoint(4, 4)));
  EXPECT_FALSE(Region.contains(QPoint(0, 3)));
}

}  // namespace
}  // namespace X11Support::Detail
