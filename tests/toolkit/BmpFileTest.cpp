#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "BmpFile.h"
#include "TestBitmaps.h"

using namespace Graphics;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;

namespace {

void Put32(std::vector<std::uint8_t>& F, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) F[At + i] = static_cast<std::uint8_t>(V >> (8 * i));
}
void Put16(std::vector<std::uint8_t>& F, std::size_t At, std::uint16_t V) {
  F[At] = static_cast<std::uint8_t>(V);
  F[At + 1] = static_cast<std::uint8_t>(V >> 8);
}

// A 3 x 2 file whose stored pixel bytes count 1, 2, 3, ... from the first
// stored row on. At 3 pixels both depths have rows of 12 bytes.
std::vector<std::uint8_t> SmallFile(int Bits, bool TopDown) {
  const int rowBytes = 12;
  std::vector<std::uint8_t> f(54 + 2 * rowBytes, 0);
  f[0] = 'B';
  f[1] = 'M';
  Put32(f, 2, static_cast<std::uint32_t>(f.size()));
  Put32(f, 10, 54);
  Put32(f, 14, 40);
  Put32(f, 18, 3);
  Put32(f, 22, static_cast<std::uint32_t>(TopDown ? -2 : 2));
  Put16(f, 26, 1);
  Put16(f, 28, static_cast<std::uint16_t>(Bits));
  for (int i = 0; i < 2 * rowBytes; ++i) f[54 + i] = static_cast<std::uint8_t>(i + 1);
  return f;
}

}  // namespace

TEST(BmpFile, RoundTripKeepsEveryByteAndTheFourthByte) {
  std::mt19937 random(7);
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    for (int width : {1, 2, 3, 5, 261}) {
      TBitmap original, loaded;
      FillRandom(original, format, width, 4, random);
      const std::vector<std::uint8_t> file = EncodeBmp(original);
      LoadBmp(loaded, file.data(), file.size());
      EXPECT_EQ(loaded.PixelFormat(), format);
      EXPECT_EQ(loaded.Width(), width);
      EXPECT_EQ(loaded.Height(), 4);
      EXPECT_EQ(Pixels(loaded), Pixels(original)) << width << " wide";
    }
  }
}

TEST(BmpFile, WritesTheStandardBottomUpLayout) {
  TBitmap b;
  b.SetPixelFormat(pf32bit);
  b.SetSize(261, 114);
  b.Scanline(0)[3] = 77;  // top row, first pixel's alpha
  const std::vector<std::uint8_t> f = EncodeBmp(b);
  ASSERT_EQ(f.size(), 119070u);
  EXPECT_EQ(f[10], 54);
  EXPECT_EQ(f[28], 32);
  EXPECT_EQ(f[34] | (f[35] << 8) | (f[36] << 16), 119016);
  // The top row is stored last.
  EXPECT_EQ(f[54 + 113 * 1044 + 3], 77);
}

TEST(BmpFile, RowOrderFollowsTheSignOfTheHeight) {
  for (bool topDown : {false, true}) {
    TBitmap b;
    const std::vector<std::uint8_t> f = SmallFile(24, topDown);
    LoadBmp(b, f.data(), f.size());
    // Stored rows hold 1..12 and 13..24; the first stored row is the bottom
    // one when the height is positive.
    EXPECT_EQ(b.Scanline(0)[0], topDown ? 1 : 13);
    EXPECT_EQ(b.Scanline(1)[8], topDown ? 21 : 9);
  }
}

TEST(BmpFile, MalformedFilesAreRefusedWithAReason) {
  using Edit = std::function<void(std::vector<std::uint8_t>&)>;
  const struct {
    const char* name;
    Edit edit;
    const char* reason;
  } cases[] = {
      {"empty", [](auto& f) { f.clear(); }, "too short"},
      {"signature", [](auto& f) { f[1] = 'X'; }, "signature"},
      {"header size", [](auto& f) { Put32(f, 14, 12); }, "information header"},
      {"width", [](auto& f) { Put32(f, 18, 0); }, "width"},
      {"negative width", [](auto& f) { Put32(f, 18, 0xFFFFFFFF); }, "width"},
      {"height zero", [](auto& f) { Put32(f, 22, 0); }, "height"},
      {"height minimum", [](auto& f) { Put32(f, 22, 0x80000000u); }, "height"},
      {"planes", [](auto& f) { Put16(f, 26, 2); }, "planes"},
      {"depth", [](auto& f) { Put16(f, 28, 8); }, "depth"},
      {"compression", [](auto& f) { Put32(f, 30, 1); }, "compression"},
      {"bitfields masks", [](auto& f) { Put32(f, 30, 3); }, "colour masks"},
      {"offset past end", [](auto& f) { Put32(f, 10, 0xFFFFFF00u); }, "offset"},
      {"offset into header", [](auto& f) { Put32(f, 10, 20); }, "offset"},
      {"truncated", [](auto& f) { f.pop_back(); }, "truncated"},
      {"colour table over the pixels", [](auto& f) { Put32(f, 46, 1); }, "colour table"},
      {"huge width", [](auto& f) { Put32(f, 18, 0x7FFFFFFF); }, "large"},
      {"huge height", [](auto& f) { Put32(f, 22, 0x7FFFFFFF); }, "truncated"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> f = SmallFile(32, false);
    c.edit(f);
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(1, 1);
    try {
      LoadBmp(b, f.data(), f.size());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EBmpError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(b.Width(), 1) << c.name << ": bitmap changed";
    EXPECT_EQ(b.PixelFormat(), pf24bit) << c.name;
  }
}

TEST(BmpFile, BitfieldsWithTheStandardMasksIsAccepted) {
  std::vector<std::uint8_t> f = SmallFile(32, false);
  Put32(f, 30, 3);
  // Masks follow the 40-byte header; move the pixels behind them.
  f.insert(f.begin() + 54, 12, 0);
  Put32(f, 54, 0x00FF0000);
  Put32(f, 58, 0x0000FF00);
  Put32(f, 62, 0x000000FF);
  Put32(f, 10, 66);
  TBitmap b;
  LoadBmp(b, f.data(), f.size());
  EXPECT_EQ(b.PixelFormat(), pf32bit);
  EXPECT_EQ(b.Scanline(1)[3], 4);
}

TEST(BmpFile, SaveLeavesNoPartialFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bmpfile-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(3, 3);
  SaveBmpFile(b, (dir / "ok.bmp").string());
  TBitmap back;
  LoadBmpFile(back, (dir / "ok.bmp").string());
  EXPECT_EQ(Pixels(back), Pixels(b));
  EXPECT_THROW(SaveBmpFile(b, (dir / "missing" / "x.bmp").string()), EBmpError);
  EXPECT_THROW(LoadBmpFile(back, (dir / "absent.bmp").string()), EBmpError);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
  fs::remove_all(dir);
}
