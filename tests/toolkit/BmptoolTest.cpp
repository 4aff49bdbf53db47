#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "BmpFile.h"
#include "TestBitmaps.h"
#include "UBmpTools.h"

namespace fs = std::filesystem;
using Graphics::TBitmap;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;

namespace {

struct Result {
  int status;
  std::string out, err;
};

class Bmptool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("bmptool-test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& Name) const { return (dir_ / Name).string(); }

  Result Run(const std::string& Args) const {
    const std::string err = Path("stderr.txt");
    const std::string command = std::string(BMPTOOL_PATH) + " " + Args + " 2>" + err;
    Result r{};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(err);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    fs::remove(err);
    return r;
  }

  // Files other than the inputs written by the test.
  std::size_t FileCount() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) n += entry.is_regular_file();
    return n;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(Bmptool, TablePrintsClustersAndEmptyTablesNothing) {
  Result r = Run("table 3 2 lanczos3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0:256\n0:6 0:-35 0:158 1:156 1:-35 1:6\n1:256\n");
  r = Run("table 3 2 triangle --centered");
  EXPECT_EQ(r.out, "0:43 0:213\n0:128 1:128\n1:213 1:43\n");
  r = Run("table -10 4 box");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Bmptool, ResampleMaskAndBlendMatchTheLibrary) {
  std::mt19937 random(5);
  TBitmap picture, background;
  FillRandom(picture, Graphics::pf32bit, 21, 13, random);
  FillRandom(background, Graphics::pf24bit, 40, 30, random);
  Graphics::SaveBmpFile(picture, Path("in.bmp"));
  Graphics::SaveBmpFile(background, Path("bg.bmp"));

  ASSERT_EQ(Run("resample " + Path("in.bmp") + " " + Path("out.bmp") + " 30 9 mitchell --mask " + Path("m.bmp")).status, 0);
  TBitmap expected, expectedMask, got, gotMask;
  expected.SetPixelFormat(Graphics::pf32bit);
  expected.SetSize(30, 9);
  UBmpTools::ResampleBitmap(picture, expected, &expectedMask, UBmpTools::rfMitchell);
  Graphics::LoadBmpFile(got, Path("out.bmp"));
  Graphics::LoadBmpFile(gotMask, Path("m.bmp"));
  EXPECT_EQ(Pixels(got), Pixels(expected));
  EXPECT_EQ(Pixels(gotMask), Pixels(expectedMask));

  ASSERT_EQ(Run("mask " + Path("in.bmp") + " " + Path("keyed.bmp") + " " + Path("grey.bmp") + " --key 0x030201").status, 0);
  TBitmap keyed, grey;
  keyed.Assign(picture);
  UBmpTools::BuildAlphaMask(keyed, expectedMask, 0x030201);
  Graphics::LoadBmpFile(got, Path("keyed.bmp"));
  Graphics::LoadBmpFile(grey, Path("grey.bmp"));
  EXPECT_EQ(Pixels(got), Pixels(keyed));
  EXPECT_EQ(grey.PixelFormat(), Graphics::pf24bit);
  EXPECT_EQ(Pixels(grey), Pixels(expectedMask));

  ASSERT_EQ(Run("blend " + Path("keyed.bmp") + " " + Path("bg.bmp") + " " + Path("blend.bmp") +
                " -4 25 --mask " + Path("grey.bmp") + " --key 0x030201 --desktop 30x20").status, 0);
  TBitmap blended;
  UBmpTools::TFixedDesktop desktop(30, 20);
  UBmpTools::BlendOverBackground(blended, keyed, &background, &expectedMask, -4, 25, 0x030201, desktop);
  Graphics::LoadBmpFile(got, Path("blend.bmp"));
  EXPECT_EQ(got.PixelFormat(), Graphics::pf24bit);
  EXPECT_EQ(Pixels(got), Pixels(blended));
}

TEST_F(Bmptool, BadInputFailsWithOneLineAndNoOutput) {
  TBitmap small;
  small.SetPixelFormat(Graphics::pf24bit);
  small.SetSize(4, 4);
  Graphics::SaveBmpFile(small, Path("small.bmp"));
  small.SetSize(1, 1);
  Graphics::SaveBmpFile(small, Path("tiny.bmp"));
  {
    std::ofstream broken(Path("broken.bmp"), std::ios::binary);
    broken << "BM not really";
  }
  const std::string in = Path("small.bmp"), out = Path("out.bmp");
  const std::string cases[] = {
      "",
      "frobnicate",
      "table 3 2 sharpest",
      "table 3 2x box",
      "table 3 99999999999 box",
      "table 3 box",
      "table 3 2 box --wide",
      "resample " + in + " " + out + " 0 5",
      "resample " + in + " " + out + " 5 -1",
      "resample " + in + " " + out + " 5 5 lanczos4",
      "resample " + Path("absent.bmp") + " " + out + " 5 5",
      "resample " + Path("broken.bmp") + " " + out + " 5 5",
      "resample " + in + " " + out + " 5 5 --mask " + Path("no/such/dir/m.bmp"),
      "resample " + in + " " + Path("no/such/dir/o.bmp") + " 5 5",
      "mask " + in + " " + out + " " + Path("m.bmp") + " --key red",
      "mask " + in + " " + out + " " + Path("no/such/dir/m.bmp"),
      "blend " + in + " " + in + " " + out + " 0 0 --desktop 5x4",
      "blend " + in + " " + in + " " + out + " 0 0 --desktop 0x4",
      "blend " + in + " " + in + " " + out + " 0 zero",
      "blend " + in + " " + in + " " + out + " 0 0 --mask " + Path("tiny.bmp"),
  };
  for (const std::string& args : cases) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    ASSERT_FALSE(r.err.empty()) << args;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
    EXPECT_EQ(FileCount(), 3u) << args << " left a file behind";
  }
}
