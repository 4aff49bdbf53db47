// Files that other programs write: every common BMP variant and PNG kind,
// made by ImageMagick from a picture the test knows, read as that picture
// (its 24- or 32-bit expansion) by the reader and by every command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "PictureFiles.h"
#include "ScratchFolder.h"
#include "TestBitmaps.h"
#include "toolkit/BmpFile.h"

namespace fs = std::filesystem;
using Graphics::pf24bit;
using Graphics::pf32bit;
using Graphics::TBitmap;
using testing_bitmaps::Pixels;

namespace {

bool HaveConvert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

int Shell(const std::string& Command) {
  const int status = std::system(Command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A picture to give ImageMagick and the one the file it makes holds:
// pixels from Colour as blue, green, red and alpha, followed by the same
// four as read back where they differ (channels of fewer bits).
struct TPictures {
  std::shared_ptr<TBitmap> Given = std::make_shared<TBitmap>(), Held = std::make_shared<TBitmap>();
};
TPictures Picture(Graphics::TPixelFormat Format, int Width, int Height,
                  const std::function<std::vector<int>(std::mt19937&)>& Colour) {
  std::mt19937 random(Width * 131 + Height);
  TPictures pictures;
  for (TBitmap* b : {pictures.Given.get(), pictures.Held.get()}) {
    b->SetPixelFormat(Format);
    b->SetSize(Width, Height);
  }
  const int bpp = Graphics::BytesPerPixel(Format);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const std::vector<int> c = Colour(random);
      const std::size_t held = c.size() == 8 ? 4 : 0;
      for (int k = 0; k < bpp; ++k) {
        pictures.Given->Scanline(y)[bpp * x + k] = static_cast<std::uint8_t>(c[k]);
        pictures.Held->Scanline(y)[bpp * x + k] = static_cast<std::uint8_t>(c[held + k]);
      }
    }
  return pictures;
}

// Colours from a fixed set of Count, alpha 255 (or from Alphas; a
// transparent one white, the colour ImageMagick gives it).
std::function<std::vector<int>(std::mt19937&)> FromSet(int Count, std::vector<int> Alphas = {255}) {
  std::mt19937 setRandom(Count);
  std::vector<std::vector<int>> set;
  for (int i = 0; i < Count; ++i) {
    const int alpha = Alphas[i % Alphas.size()];
    const int b = int(setRandom() % 256), g = int(setRandom() % 256), r = int(setRandom() % 256);
    set.push_back(alpha ? std::vector<int>{b, g, r, alpha} : std::vector<int>{255, 255, 255, 0});
  }
  return [set](std::mt19937& R) { return set[R() % set.size()]; };
}

// Channels of blue, green, red and alpha bits (0: alpha 255): given as
// v * 255 / max rounded up, which a writer narrows back to v whether it
// rounds or truncates, and held as the reader widens v: rounded to nearest.
std::function<std::vector<int>(std::mt19937&)> OfBits(std::vector<int> Bits) {
  return [Bits](std::mt19937& R) {
    std::vector<int> given, held;
    for (int bits : Bits) {
      const unsigned max = (1u << bits) - 1, v = bits ? R() % (max + 1) : 0;
      given.push_back(bits ? int((v * 255 + max - 1) / max) : 255);
      held.push_back(bits ? int((v * 255 + max / 2) / max) : 255);
    }
    given.insert(given.end(), held.begin(), held.end());
    return given;
  };
}

std::vector<int> AnyColour(std::mt19937& R) { return {int(R() % 256), int(R() % 256), int(R() % 256), int(R() % 256)}; }

// Grey of Bits bits (equal blue, green and red), widened exactly.
std::function<std::vector<int>(std::mt19937&)> Grey(int Bits) {
  return [Bits](std::mt19937& R) {
    const unsigned max = (1u << Bits) - 1;
    const int g = int((R() % (max + 1)) * 255 / max);
    return std::vector<int>{g, g, g, 255};
  };
}

// A PAM file of the picture (RGB or RGB_ALPHA), which ImageMagick reads
// exactly as it is.
void WritePam(const TBitmap& B, const fs::path& Path) {
  const bool alpha = B.PixelFormat() == Graphics::pf32bit;
  std::ofstream out(Path, std::ios::binary);
  out << "P7\nWIDTH " << B.Width() << "\nHEIGHT " << B.Height() << "\nDEPTH " << (alpha ? 4 : 3)
      << "\nMAXVAL 255\nTUPLTYPE " << (alpha ? "RGB_ALPHA" : "RGB") << "\nENDHDR\n";
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x) {
      const std::uint8_t* p = B.Scanline(y) + (alpha ? 4 : 3) * x;
      out.put(char(p[2])).put(char(p[1])).put(char(p[0]));
      if (alpha) out.put(char(p[3]));
    }
}

class BmptoolFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed (tools/deps.sh test)";
  }

  std::string Path(const std::string& Name) const { return (dir_ / Name).string(); }

  // ImageMagick's file of the picture, made with Arguments.
  std::string Convert(const TBitmap& Expected, const std::string& Arguments, const std::string& Out) {
    WritePam(Expected, Path("in.pam"));
    EXPECT_EQ(Shell("convert " + Path("in.pam") + " " + Arguments + Path(Out)), 0) << Arguments;
    return Path(Out);
  }

  // The same command on the file and on the picture saved as a plain 24- or
  // 32-bit BMP gives the same bytes.
  void ExpectCommandsAgree(const std::string& File, const TBitmap& Expected, const std::string& Name) {
    Graphics::SaveBmpFile(Expected, Path("expanded.bmp"));
    for (const char* command : {"resample %s %s 5 3 mitchell", "mask %s %s "}) {
      std::string a = command, b = command;
      auto fill = [&](std::string& Text, const std::string& In, const std::string& Out) {
        Text.replace(Text.find("%s"), 2, In);
        Text.replace(Text.find("%s"), 2, Out);
        if (Text.back() == ' ') Text += Out + ".grey.bmp";
      };
      fill(a, File, Path("a.bmp"));
      fill(b, Path("expanded.bmp"), Path("b.bmp"));
      ASSERT_EQ(Shell(std::string(BMPTOOL_PATH) + " " + a + " 2>/dev/null"), 0) << Name << ": " << a;
      ASSERT_EQ(Shell(std::string(BMPTOOL_PATH) + " " + b + " 2>/dev/null"), 0) << Name << ": " << b;
      EXPECT_EQ(Read(Path("a.bmp")), Read(Path("b.bmp"))) << Name << ": " << command;
    }
  }

  // File read as got (with info) holds the picture, and the commands agree
  // on it.
  void ExpectReadAs(const std::string& file, const TBitmap& got, const Graphics::TBmpInfo& info, const TBitmap& picture,
                    const std::string& name) {
    EXPECT_EQ(info.HasAlpha, picture.PixelFormat() == Graphics::pf32bit) << name;
    EXPECT_EQ(Pixels(got), Pixels(picture)) << name;
    ExpectCommandsAgree(file, picture, name);
  }

  TScratchFolder scratch_{"bmptool-formats"};
  const fs::path dir_ = scratch_.Path();
};

}  // namespace

// Each variant: the picture it holds exactly, how ImageMagick makes it, and
// the depth (and compression) that must be in the file, so that the case
// cannot pass on a plain file.
TEST_F(BmptoolFormats, EveryCommonBmpVariantReadsAsItsExpansion) {
  const struct {
    const char* name;
    TPictures picture;
    std::string arguments;
    int bits;
    int compression;
  } cases[] = {
      {"1-bit palette", Picture(pf24bit, 13, 7, FromSet(2)), "-type Palette BMP3:", 1, 0},
      {"4-bit palette", Picture(pf24bit, 13, 7, FromSet(16)), "-type Palette BMP3:", 4, 0},
      {"8-bit palette", Picture(pf24bit, 13, 7, FromSet(40)), "-type Palette -compress None BMP3:", 8, 0},
      {"8-bit palette, V5 header", Picture(pf24bit, 9, 4, FromSet(40)), "-type Palette -compress None BMP:", 8, 0},
      {"RLE8", Picture(pf24bit, 37, 9, FromSet(40)), "-type Palette -compress RLE BMP3:", 8, 1},
      {"OS/2 header, 8-bit palette", Picture(pf24bit, 13, 7, FromSet(40)), "-type Palette BMP2:", 8, 0},
      {"OS/2 header, 24-bit", Picture(pf24bit, 13, 7, AnyColour), "BMP2:", 24, 0},
      {"16-bit 5-5-5", Picture(pf24bit, 13, 7, OfBits({5, 5, 5, 0})), "-define bmp:subtype=RGB555 BMP:", 16, 3},
      {"16-bit 5-6-5", Picture(pf24bit, 13, 7, OfBits({5, 6, 5, 0})), "-define bmp:subtype=RGB565 BMP:", 16, 3},
      {"16-bit 4-4-4-4 with alpha", Picture(pf32bit, 13, 7, OfBits({4, 4, 4, 4})),
       "-define bmp:subtype=ARGB4444 BMP:", 16, 3},
      {"16-bit 1-5-5-5 with alpha", Picture(pf32bit, 13, 7, OfBits({5, 5, 5, 1})),
       "-define bmp:subtype=ARGB1555 BMP:", 16, 3},
      {"24-bit", Picture(pf24bit, 13, 7, AnyColour), "BMP3:", 24, 0},
      {"32-bit V5 with alpha", Picture(pf32bit, 13, 7, AnyColour), "BMP:", 32, 3},
  };
  for (const auto& c : cases) {
    const TBitmap& picture = *c.picture.Held;
    const std::string file = Convert(*c.picture.Given, c.arguments, "variant.bmp");
    const std::string bytes = Read(file);
    ASSERT_GT(bytes.size(), 34u) << c.name;
    const int bits = std::uint8_t(bytes[14]) == 12 ? std::uint8_t(bytes[24]) : std::uint8_t(bytes[28]);
    EXPECT_EQ(bits, c.bits) << c.name << ": ImageMagick wrote another depth";
    if (std::uint8_t(bytes[14]) != 12) {
      EXPECT_EQ(int(bytes[30]), c.compression) << c.name;
    }
    TBitmap got;
    const Graphics::TBmpInfo info = Graphics::LoadBmpFile(got, file);
    EXPECT_EQ(info.BitsPerPixel, c.bits) << c.name;
    EXPECT_EQ(got.PixelFormat(), picture.PixelFormat()) << c.name;
    ExpectReadAs(file, got, info, picture, c.name);
  }
}

// PNG files of every kind read as their expansion; what bmptool writes
// reads back bit-exact, in both directions.
TEST_F(BmptoolFormats, PngInAndOutIsExact) {
  const struct {
    const char* name;
    TPictures picture;
    std::string arguments;
    const char* says;  // what file(1) says of ImageMagick's file
  } cases[] = {
      {"RGB", Picture(pf24bit, 13, 7, AnyColour), "PNG24:", "8-bit/color RGB"},
      {"RGBA", Picture(pf32bit, 13, 7, AnyColour), "PNG32:", "8-bit/color RGBA"},
      {"16-bit RGB", Picture(pf24bit, 13, 7, AnyColour), "PNG48:", "16-bit/color RGB"},
      {"16-bit RGBA", Picture(pf32bit, 13, 7, AnyColour), "PNG64:", "16-bit/color RGBA"},
      {"grey", Picture(pf24bit, 13, 7, Grey(8)), "-type Grayscale PNG:", "8-bit grayscale"},
      {"4-bit grey", Picture(pf24bit, 13, 7, Grey(4)), "-type Grayscale -depth 4 PNG:", "4-bit grayscale"},
      {"palette", Picture(pf24bit, 13, 7, FromSet(20)), "PNG8:", "8-bit colormap"},
      {"palette with transparency", Picture(pf32bit, 13, 7, FromSet(20, {255, 255, 255, 0})),
       "PNG8:", "8-bit colormap"},
      {"interlaced RGBA", Picture(pf32bit, 31, 17, AnyColour), "-interlace PNG PNG32:", "interlaced"},
  };
  for (const auto& c : cases) {
    const TBitmap& picture = *c.picture.Held;
    const std::string file = Convert(*c.picture.Given, c.arguments, "made.png");
    std::FILE* says = popen(("file -b " + file).c_str(), "r");
    char text[256] = {};
    const bool saidSomething = std::fgets(text, sizeof text, says) != nullptr;
    pclose(says);
    if (saidSomething) {
      EXPECT_NE(std::string(text).find(c.says), std::string::npos) << c.name << ": " << text;
    }

    TBitmap got;
    const Graphics::TBmpInfo info = bmptool::ReadPicture(got, file, {});
    ExpectReadAs(file, got, info, picture, c.name);

    // bmptool's own PNG (a copy through resample with box at the same
    // size), read back by ImageMagick's reading of it and by bmptool.
    const std::string size = std::to_string(picture.Width()) + " " + std::to_string(picture.Height());
    ASSERT_EQ(Shell(std::string(BMPTOOL_PATH) + " resample " + file + " " + Path("copy.png") + " " + size +
                    " box 2>/dev/null"),
              0);
    TBitmap back, expected;
    expected.Assign(picture);
    expected.SetPixelFormat(pf32bit);  // resample's result is 32-bit with alpha
    bmptool::ReadPicture(back, Path("copy.png"), {});
    back.SetPixelFormat(pf32bit);
    if (picture.PixelFormat() == pf24bit) {  // a 24-bit input resamples as alpha 0
      for (int y = 0; y < back.Height(); ++y) EXPECT_EQ(back.Scanline(y)[3], 0) << c.name;
    }
    EXPECT_EQ(Pixels(back), Pixels(expected)) << c.name;
    ASSERT_EQ(Shell("convert " + Path("copy.png") + " " + Path("copy.pam")), 0);
    WritePam(expected, Path("expected.pam"));
    EXPECT_EQ(Read(Path("copy.pam")).substr(Read(Path("copy.pam")).find("ENDHDR")),
              Read(Path("expected.pam")).substr(Read(Path("expected.pam")).find("ENDHDR")))
        << c.name << ": ImageMagick reads another picture from bmptool's PNG";
  }
}

// A 32-bit result carries its alpha for other programs; --bmp-header 40
// writes the plain header with the same pixel bytes.
TEST_F(BmptoolFormats, OtherProgramsSeeTheAlphaOfA32BitResult) {
  const TPictures made = Picture(Graphics::pf32bit, 13, 7, AnyColour);
  const TBitmap& picture = *made.Held;
  Graphics::TBmpWriteOptions v5;
  v5.Header = Graphics::TBmpHeader::V5;
  const std::vector<std::uint8_t> file = Graphics::EncodeBmp(picture, v5);
  std::ofstream(Path("in.bmp"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  const std::string run = std::string(BMPTOOL_PATH) + " resample " + Path("in.bmp") + " ";
  ASSERT_EQ(Shell(run + Path("v5.bmp") + " 13 7 box"), 0);
  ASSERT_EQ(Shell(run + Path("plain.bmp") + " 13 7 box --bmp-header=40"), 0);
  EXPECT_EQ(Read(Path("v5.bmp")), std::string(file.begin(), file.end()));
  const std::string plain = Read(Path("plain.bmp"));
  EXPECT_EQ(plain.size(), file.size() - 84);
  EXPECT_EQ(plain.substr(54), std::string(file.begin() + 138, file.end()));
  // ImageMagick's reading: the alpha channel, as written.
  ASSERT_EQ(Shell("convert " + Path("v5.bmp") + " " + Path("v5.pam")), 0);
  WritePam(picture, Path("expected.pam"));
  const std::string got = Read(Path("v5.pam")), expected = Read(Path("expected.pam"));
  EXPECT_NE(got.find("RGB_ALPHA"), std::string::npos);
  EXPECT_EQ(got.substr(got.find("ENDHDR")), expected.substr(expected.find("ENDHDR")));
}
