// Row conversion from server images to 3-byte pixels: every layout, the
// common one through the toolkit's packing (whose blocks the toolkit's
// tests check).
#include "PixelRows.h"

#include <gtest/gtest.h>

#include <vector>

namespace X11Support::Detail {
namespace {

struct LayoutCase {
  const char* Name;
  ServerPixelFormat Format;
  std::vector<std::uint8_t> Pixel;  // one pixel as the server sends it
  std::uint8_t B, G, R;
};
void PrintTo(const LayoutCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RowConverterTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(RowConverterTest, ReadsTheLayout) {
  const LayoutCase& Case = GetParam();
  ASSERT_TRUE(Case.Format.Supported());
  // Two pixels: the second one checks the step from pixel to pixel.
  std::vector<std::uint8_t> Src = Case.Pixel;
  Src.insert(Src.end(), Case.Pixel.begin(), Case.Pixel.end());
  std::uint8_t Dst[7] = {0, 0, 0, 0, 0, 0, 0xEE};
  RowConverter(Case.Format)(Src.data(), Dst, 2);
  for (int X = 0; X < 2; ++X) {
    EXPECT_EQ(Dst[3 * X + 0], Case.B) << "pixel " << X;
    EXPECT_EQ(Dst[3 * X + 1], Case.G) << "pixel " << X;
    EXPECT_EQ(Dst[3 * X + 2], Case.R) << "pixel " << X;
  }
  EXPECT_EQ(Dst[6], 0xEE);
}

ServerPixelFormat Layout(int Bits, bool Msb, std::uint32_t R, std::uint32_t G, std::uint32_t B) {
  ServerPixelFormat F;
  F.BitsPerPixel = Bits;
  F.MsbFirst = Msb;
  F.RedMask = R;
  F.GreenMask = G;
  F.BlueMask = B;
  return F;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RowConverterTest,
    testing::Values(
        LayoutCase{"Bgrx", Layout(32, false, 0xFF0000, 0xFF00, 0xFF), {0x11, 0x22, 0x33, 0x44}, 0x11, 0x22, 0x33},
        LayoutCase{
            "XrgbMsbFirst", Layout(32, true, 0xFF0000, 0xFF00, 0xFF), {0x44, 0x33, 0x22, 0x11}, 0x11, 0x22, 0x33},
        LayoutCase{"RgbxMasks", Layout(32, false, 0xFF, 0xFF00, 0xFF0000), {0x33, 0x22, 0x11, 0x00}, 0x11, 0x22, 0x33},
        LayoutCase{"Rgb565GreenOnly", Layout(16, false, 0xF800, 0x07E0, 0x001F), {0xE0, 0x07}, 0, 255, 0},
        // 0x8401: red 16 of 31 -> 132, green 32 of 63 -> 130, blue 1 of 31 -> 8.
        LayoutCase{"Rgb565Mixed", Layout(16, false, 0xF800, 0x07E0, 0x001F), {0x01, 0x84}, 8, 130, 132},
        // A 30-bit screen: 0x3FF80004 is red 1023, green 512, blue 4 of
        // 1023; the top 8 bits of each, which a colour of 8 bits written
        // there (its bits repeated below) gives back unchanged.
        LayoutCase{"X2r10g10b10", Layout(32, false, 0x3FF00000, 0xFFC00, 0x3FF), {0x04, 0x00, 0xF8, 0x3F}, 1, 128, 255},
        LayoutCase{"Packed24", Layout(24, false, 0xFF0000, 0xFF00, 0xFF), {0x01, 0x02, 0x03}, 0x01, 0x02, 0x03}),
    [](const testing::TestParamInfo<LayoutCase>& Info) { return std::string(Info.param.Name); });

TEST(ServerPixelFormat, RowLengthFollowsThePad) {
  EXPECT_EQ(Layout(32, false, 1, 2, 4).BytesPerLine(642), 642 * 4);
  ServerPixelFormat Packed = Layout(24, false, 1, 2, 4);
  Packed.ScanlinePad = 32;
  EXPECT_EQ(Packed.BytesPerLine(5), 16);
  EXPECT_FALSE(Layout(8, false, 0, 0, 0).Supported());
}

}  // namespace
}  // namespace X11Support::Detail
