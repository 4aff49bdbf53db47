// Checks the committed artwork in app/art: the panel picture's BMP layout,
// its alpha rules, shape and shadow, the executable's icon, the desktop icons
// at every size, and that the generator still produces the committed bytes.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KeyColor.h"
#include "ScratchFolder.h"
#include "toolkit/BmpFile.h"
#include "toolkit/Graphics.h"
#include "toolkit/LittleEndian.h"

#ifndef ARTWORK_DIR
#error "ARTWORK_DIR must name the folder of the committed artwork"
#endif
#ifndef MAKE_ARTWORK
#error "MAKE_ARTWORK must name the generator executable"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The little-endian number of size bytes (1, 2 or 4) at offset.
std::uint32_t StoredNumber(const Bytes& data, std::size_t offset, int size) {
  const std::uint8_t* at = &data.at(offset + static_cast<std::size_t>(size) - 1) - (size - 1);
  return size == 4 ? LittleEndian::ReadU32(at) : size == 2 ? LittleEndian::ReadU16(at) : *at;
}

struct Pixel {
  int b, g, r, a;
  bool IsZero() const { return b == 0 && g == 0 && r == 0 && a == 0; }
  bool IsBlack() const { return b == 0 && g == 0 && r == 0; }
};

// The form's picture size.
constexpr int kWidth = 261;
constexpr int kHeight = 114;

// The committed picture as the program reads it, through the toolkit; rows
// addressed top-down (row 0 on top). Its bytes are pinned by the generator's
// byte-exact check below.
class CommittedPicture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    info_ = Graphics::LoadBmpFile(picture_, (std::filesystem::path(ARTWORK_DIR) / "Final.bmp").string());
  }

  static Pixel At(int x, int y) {
    const std::uint8_t* p = picture_.Scanline(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
  }

  template <typename Visit>
  static void ForEachPixel(Visit visit) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) visit(x, y, At(x, y));
  }

  static inline Graphics::TBitmap picture_;
  static inline Graphics::TBmpInfo info_;
};

// The program takes it as a 32-bit picture of the form's size whose fourth
// byte is alpha (every check below reads it so).
TEST_F(CommittedPicture, ReadsAsA32BitPictureWithAlphaOfTheFormsSize) {
  EXPECT_EQ(info_.BitsPerPixel, 32);
  EXPECT_TRUE(info_.HasAlpha);
  EXPECT_EQ(picture_.PixelFormat(), Graphics::pf32bit);
  EXPECT_EQ(picture_.Width(), kWidth);
  EXPECT_EQ(picture_.Height(), kHeight);
}

TEST_F(CommittedPicture, ColoursObeyTheAlphaAndKeyRules) {
  int aboveAlpha = 0, dirtyTransparent = 0, opaqueBlack = 0, keyColoured = 0;
  ForEachPixel([&](int, int, Pixel p) {
    aboveAlpha += p.b > p.a || p.g > p.a || p.r > p.a;
    dirtyTransparent += p.a == 0 && !p.IsZero();
    opaqueBlack += p.a == 255 && p.IsBlack();
    keyColoured += p.r == TestColors::kKeyRed && p.g == TestColors::kKeyGreen && p.b == TestColors::kKeyBlue;
  });
  EXPECT_EQ(aboveAlpha, 0) << "colour bytes above their alpha";
  EXPECT_EQ(dirtyTransparent, 0) << "fully transparent pixels other than (0,0,0,0)";
  EXPECT_EQ(opaqueBlack, 0) << "opaque black pixels";
  EXPECT_EQ(keyColoured, 0) << "pixels in the key colour";
}

TEST_F(CommittedPicture, PixelCountsAreNearTheIntendedArtwork) {
  int opaque = 0, transparent = 0, partial = 0;
  ForEachPixel([&](int, int, Pixel p) { (p.a == 255 ? opaque : p.a == 0 ? transparent : partial)++; });
  EXPECT_NEAR(opaque, 24437, 100);
  EXPECT_NEAR(transparent, 1030, 50);
  EXPECT_NEAR(partial, 4287, 100);
}

TEST_F(CommittedPicture, RightColumnAndBottomRowsAreTransparent) {
  for (int y = 0; y < kHeight; ++y) EXPECT_TRUE(At(kWidth - 1, y).IsZero()) << "column 260, row " << y;
  for (int y = 111; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_TRUE(At(x, y).IsZero()) << "row " << y << ", column " << x;
}

// Walks outward from the body through the middle of each edge. The bottom and
// right shadows are twice as wide as the top and left ones, so reading the
// rows in the wrong order or the columns mirrored fails here.
TEST_F(CommittedPicture, ShadowFallsOffOutwardFromEachEdge) {
  struct Edge {
    const char* name;
    int x, y;    // first shadow pixel next to the body
    int dx, dy;  // outward step
    std::vector<int> alphas;
  };
  const Edge edges[] = {
      {"top", 128, 3, 0, -1, {44, 26, 13, 4}},
      {"left", 3, 53, -1, 0, {44, 26, 13, 4}},
      {"right", 252, 53, 1, 0, {144, 120, 89, 64, 44, 26, 13, 4, 0}},
      {"bottom", 128, 103, 0, 1, {144, 120, 89, 64, 44, 26, 13, 4, 0}},
  };
  for (const Edge& e : edges) {
    EXPECT_EQ(At(e.x - e.dx, e.y - e.dy).a, 255) << e.name << ": body next to the shadow";
    for (std::size_t i = 0; i < e.alphas.size(); ++i) {
      const Pixel p = At(e.x + e.dx * static_cast<int>(i), e.y + e.dy * static_cast<int>(i));
      EXPECT_EQ(p.a, e.alphas[i]) << e.name << " edge, step " << i;
      EXPECT_TRUE(p.IsBlack()) << e.name << " edge, step " << i << ": shadow is black";
    }
  }
}

// The body: opaque over the cross of its straight parts, nothing opaque
// outside its bounding box, and each 9 x 9 corner cut round with a thin
// anti-aliased rim.
TEST_F(CommittedPicture, BodyIsARoundedRectangleWithAntiAliasedCorners) {
  auto inBox = [](int x, int y) { return x >= 4 && x <= 251 && y >= 4 && y <= 102; };
  auto inCross = [](int x, int y) {
    return (x >= 4 && x <= 251 && y >= 13 && y <= 93) || (x >= 13 && x <= 242 && y >= 4 && y <= 102);
  };
  int holes = 0, strayOpaque = 0;
  ForEachPixel([&](int x, int y, Pixel p) {
    holes += inCross(x, y) && p.a != 255;
    strayOpaque += !inBox(x, y) && p.a == 255;
  });
  EXPECT_EQ(holes, 0) << "non-opaque pixels inside the body";
  EXPECT_EQ(strayOpaque, 0) << "opaque pixels outside the body";

  struct Corner {
    const char* name;
    int left, top;  // of the 9 x 9 corner square
    int dx, dy;     // from the corner point into the body
  };
  const Corner corners[] = {
      {"top-left", 4, 4, 1, 1},
      {"top-right", 243, 4, -1, 1},
      {"bottom-left", 4, 94, 1, -1},
      {"bottom-right", 243, 94, -1, -1},
  };
  for (const Corner& c : corners) {
    const int cornerX = c.dx > 0 ? c.left : c.left + 8, cornerY = c.dy > 0 ? c.top : c.top + 8;
    EXPECT_LT(At(cornerX, cornerY).a, 255) << c.name << ": the corner pixel itself is cut";
    EXPECT_LT(At(cornerX + 8 * c.dx, cornerY).a, 255) << c.name << ": straight edge starts after 9 pixels";
    EXPECT_LT(At(cornerX, cornerY + 8 * c.dy).a, 255) << c.name << ": straight edge starts after 9 pixels";
    EXPECT_EQ(At(cornerX + 4 * c.dx, cornerY + 4 * c.dy).a, 255) << c.name << ": inside the arc";
    int rim = 0;
    for (int y = c.top; y < c.top + 9; ++y)
      for (int x = c.left; x < c.left + 9; ++x) {
        const Pixel p = At(x, y);
        if (p.a > 0 && p.a < 255 && !p.IsBlack()) {
          ++rim;
          EXPECT_GE(p.a, 20) << c.name << " rim at " << x << "," << y;
        }
      }
    EXPECT_GE(rim, 10) << c.name;
    EXPECT_LE(rim, 20) << c.name;
  }
}

TEST_F(CommittedPicture, BodyFadesFromBlueToNearWhiteUnderLettering) {
  constexpr int middle = 53;
  const Pixel left = At(6, middle), right = At(249, middle);
  EXPECT_GT(left.b, left.r + 120) << "saturated blue at the left";
  EXPECT_GT(left.b, left.g + 100) << "saturated blue at the left";
  EXPECT_GT(std::min({right.r, right.g, right.b}), 220) << "near white at the right";
  for (int x = 5; x <= 251; ++x) EXPECT_GE(At(x, middle).r, At(x - 1, middle).r) << "column " << x;

  // Lettering: along the top edge some pixels stand well apart from the
  // gradient of their column, both lighter and darker.
  int lighter = 0, darker = 0;
  for (int y = 6; y <= 20; ++y)
    for (int x = 13; x <= 242; ++x) {
      const int here = At(x, y).r + At(x, y).g + At(x, y).b;
      const int gradient = At(x, middle).r + At(x, middle).g + At(x, middle).b;
      lighter += here > gradient + 150;
      darker += here < gradient - 150;
    }
  EXPECT_GT(lighter, 30);
  EXPECT_GT(darker, 30);
}

TEST(CommittedIcon, IsOne32x32SixteenColourImageThatQtLoads) {
  const auto path = std::filesystem::path(ARTWORK_DIR) / "Lucenta12.ico";
  const Bytes ico = ReadFile(path);
  // Its bytes are pinned by the generator's check below; what the mask check
  // reads them by: the image at offset 22, a 40-byte header, 4 bits a pixel.
  ASSERT_EQ(ico.size(), 6u + 16u + 744u);
  ASSERT_EQ(StoredNumber(ico, 18, 4), 22u);
  ASSERT_EQ(StoredNumber(ico, 22, 4), 40u);
  ASSERT_EQ(StoredNumber(ico, 36, 2), 4u);

  // 16 palette entries, then 32 rows of 16 colour bytes, then 32 rows of 4
  // mask bytes, both bottom-up. Where the mask shows the screen, the colour
  // must be index 0 (black), or the screen would show through XOR-ed.
  constexpr std::size_t colours = 22 + 40 + 64, mask = colours + 512;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool transparent = (ico[mask + y * 4 + x / 8] >> (7 - x % 8)) & 1;
      const int index = (ico[colours + y * 16 + x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
      if (transparent) {
        EXPECT_EQ(index, 0) << "stored row " << y << ", column " << x;
      }
    }
  EXPECT_EQ(StoredNumber(ico, 62, 4), 0u) << "palette index 0 is black";

  const QImage image(QString::fromStdString(path.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 32);
  EXPECT_EQ(image.height(), 32);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "top-left corner shows the screen";
  EXPECT_EQ(qAlpha(image.pixel(14, 14)), 255) << "the panel is opaque";
}

// The desktop icons: one PNG per hicolor size, each drawn at its own size.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QImage LoadDesktopIcon(int size) {
  const std::string name = std::to_string(size) + "x" + std::to_string(size);
  const auto path = std::filesystem::path(ARTWORK_DIR) / "icons" / name / "Lucenta12.png";
  return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_ARGB32);
}

// Points of the drawing on its 256-unit grid, looked up at every size.
TEST(DesktopIcons, EachSizeShowsThePanelItsLetterAndShadow) {
  for (int size : kIconSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const QImage icon = LoadDesktopIcon(size);
    ASSERT_FALSE(icon.isNull()) << "the PNG does not decode";
    ASSERT_EQ(icon.width(), size);
    ASSERT_EQ(icon.height(), size);
    auto at = [&](int gx, int gy) { return icon.pixel(gx * size / 256, gy * size / 256); };

    EXPECT_EQ(at(4, 4), 0u) << "top-left corner is clear";
    EXPECT_EQ(at(252, 252), 0u) << "bottom-right corner is clear";
    const QRgb blue = at(28, 112), letter = at(64, 112), pale = at(184, 112), shadow = at(120, 204);
    EXPECT_EQ(qAlpha(blue), 255);
    EXPECT_GT(qBlue(blue), qRed(blue) + 120) << "saturated blue at the left of the body";
    EXPECT_EQ(qAlpha(letter), 255);
    EXPECT_GT(std::min({qRed(letter), qGreen(letter), qBlue(letter)}), 240) << "the letter is white";
    EXPECT_EQ(qAlpha(pale), 255);
    EXPECT_GT(qRed(pale), qRed(blue) + 120) << "the body pales to the right";
    EXPECT_GT(qAlpha(shadow), 64) << "shadow under the body";
    EXPECT_LT(qAlpha(shadow), 160) << "the shadow is translucent";
    EXPECT_EQ(shadow & 0xFFFFFFu, 0u) << "the shadow is black";

    int unclean = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) unclean += qAlpha(icon.pixel(x, y)) == 0 && icon.pixel(x, y) != 0;
    EXPECT_EQ(unclean, 0) << "fully transparent pixels carry colour";
  }
}

// Every size is the same drawing: the 256 x 256 icon averaged over each
// pixel's area comes close to the smaller icon, premultiplied. A size drawn
// off by a pixel, or scaled from another size, leaves its edges far apart.
TEST(DesktopIcons, SmallerSizesAgreeWithTheLargestAveragedDown) {
  const QImage large = LoadDesktopIcon(256);
  ASSERT_FALSE(large.isNull());
  for (int size : kIconSizes) {
    if (size == 256) continue;
    SCOPED_TRACE("size " + std::to_string(size));
    const QImage icon = LoadDesktopIcon(size);
    ASSERT_FALSE(icon.isNull());
    // Overlap of source pixel s with target pixel t along one axis, in 1/size
    // of a source pixel; a target pixel's weights add up to 256.
    auto overlap = [&](int s, int t) {
      return std::max(0, std::min((s + 1) * size, (t + 1) * 256) - std::max(s * size, t * 256));
    };
    int worst = 0;
    long total = 0;
    for (int ty = 0; ty < size; ++ty)
      for (int tx = 0; tx < size; ++tx) {
        std::array<std::int64_t, 4> sum{};  // alpha, then premultiplied red, green, blue
        for (int sy = ty * 256 / size; sy <= std::min(255, (ty + 1) * 256 / size); ++sy)
          for (int sx = tx * 256 / size; sx <= std::min(255, (tx + 1) * 256 / size); ++sx) {
            const std::int64_t w = std::int64_t{overlap(sx, tx)} * overlap(sy, ty);
            const QRgb p = large.pixel(sx, sy);
            sum[0] += w * qAlpha(p) * 255;
            sum[1] += w * qRed(p) * qAlpha(p);
            sum[2] += w * qGreen(p) * qAlpha(p);
            sum[3] += w * qBlue(p) * qAlpha(p);
          }
        const QRgb q = icon.pixel(tx, ty);
        const std::array<int, 4> mine{qAlpha(q) * 255, qRed(q) * qAlpha(q), qGreen(q) * qAlpha(q),
                                      qBlue(q) * qAlpha(q)};
        for (int c = 0; c < 4; ++c) {
          const int averaged = static_cast<int>((sum[c] + 32768 * 255) / (65536 * 255));
          const int difference = std::abs(averaged - (mine[c] + 127) / 255);
          worst = std::max(worst, difference);
          total += difference;
        }
      }
    EXPECT_LE(worst, 8) << "largest difference of one channel";
    EXPECT_LE(total, size * size * 4 / 4) << "mean difference above 1/4";
  }
}

TEST(ArtworkGenerator, ReproducesTheCommittedFilesByteForByte) {
  const TScratchFolder scratch("artwork-test");
  const std::filesystem::path out = scratch.Path();
  const std::string command = std::string("\"") + MAKE_ARTWORK + "\" \"" + out.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> names{"Final.bmp", "Lucenta12.ico"};
  for (int size : kIconSizes)
    names.push_back("icons/" + std::to_string(size) + "x" + std::to_string(size) + "/Lucenta12.png");
  for (const std::string& name : names) {
    const Bytes fresh = ReadFile(out / name), committed = ReadFile(std::filesystem::path(ARTWORK_DIR) / name);
    EXPECT_FALSE(committed.empty()) << name;
    EXPECT_TRUE(fresh == committed) << name << " differs from a fresh run";
  }
}

}  // namespace
