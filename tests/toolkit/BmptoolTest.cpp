#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "KeyColor.h"
#include "ScratchFolder.h"
#include "TestBitmaps.h"
#include "toolkit/BmpFile.h"
#include "toolkit/LittleEndian.h"
#include "toolkit/UBmpTools.h"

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
  std::string Path(const std::string& Name) const { return (dir_ / Name).string(); }

  Result Run(const std::string& Args) const { return RunShell(std::string(BMPTOOL_PATH) + " " + Args); }

  // A shell command line (bmptool's stderr: its last command's).
  Result RunShell(const std::string& Line) const {
    const std::string err = Path("stderr.txt");
    const std::string command = Line + " 2>" + err;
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

  // Every entry of the folder: name -> its kind and content (a link's
  // target, a file's bytes).
  std::map<std::string, std::string> Listing() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().lexically_relative(dir_).string();
      if (entry.is_symlink())
        entries[name] = "link to " + fs::read_symlink(entry.path()).string();
      else if (entry.is_regular_file())
        entries[name] = Read(entry.path());
      else
        entries[name] = "other";
    }
    return entries;
  }

  static std::string Read(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Files other than the inputs written by the test.
  std::size_t FileCount() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) n += entry.is_regular_file();
    return n;
  }

  TScratchFolder scratch_{"bmptool-test"};
  const fs::path dir_ = scratch_.Path();
};

// The file bmptool writes for a picture: a 32-bit one whose fourth byte is
// alpha under the header that says so.
std::string Bytes(const TBitmap& B, Graphics::TBmpHeader Header = Graphics::TBmpHeader::Info) {
  Graphics::TBmpWriteOptions options;
  options.Header = Header;
  const std::vector<std::uint8_t> file = Graphics::EncodeBmp(B, options);
  return std::string(file.begin(), file.end());
}
std::string WithAlpha(const TBitmap& B) { return Bytes(B, Graphics::TBmpHeader::V5); }

// The file a resample to 3 x 2 with auto gives, and its mask.
std::pair<std::string, std::string> Resampled(const TBitmap& Picture) {
  TBitmap source, dest, mask;
  source.Assign(Picture);
  dest.SetPixelFormat(Graphics::pf32bit);
  dest.SetSize(3, 2);
  UBmpTools::ResampleBitmap(source, dest, &mask, UBmpTools::rfAuto);
  return {WithAlpha(dest), Bytes(mask)};
}

// A 32-bit file as BI_BITFIELDS with three masks behind its 40-byte header:
// X8R8G8B8, no alpha.
std::string WithoutAlphaMask(std::string File) {
  File.insert(54, std::string("\0\0\xFF\0\0\xFF\0\0\xFF\0\0\0", 12));
  File[10] = 66;
  File[30] = 3;
  return File;
}

}  // namespace

TEST_F(Bmptool, TablePrintsClusters) {
  Result r = Run("table 3 2 lanczos3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0:256\n0:6 0:-35 0:158 1:156 1:-35 1:6\n1:256\n");
  r = Run("table 3 2 triangle --centered");
  EXPECT_EQ(r.out, "0:43 0:213\n0:128 1:128\n1:213 1:43\n");
  // Long tables are printed a part at a time; the parts make the table.
  UBmpTools::TMappingTable whole;
  UBmpTools::BuildMappingTable(2500, 3, UBmpTools::rfLanczos3, whole);
  std::string expected;
  for (const UBmpTools::TCluster& cluster : whole) {
    for (std::size_t k = 0; k < cluster.size(); ++k)
      expected += (k ? " " : "") + std::to_string(cluster[k].SourceIndex) + ":" + std::to_string(cluster[k].Weight);
    expected += '\n';
  }
  EXPECT_EQ(Run("table 2500 3 lanczos3").out, expected);
}

TEST_F(Bmptool, ResampleMaskAndBlendMatchTheLibrary) {
  std::mt19937 random(5);
  TBitmap picture, background;
  FillRandom(picture, Graphics::pf32bit, 21, 13, random);
  FillRandom(background, Graphics::pf24bit, 40, 30, random);
  Graphics::SaveBmpFile(picture, Path("in.bmp"));
  Graphics::SaveBmpFile(background, Path("bg.bmp"));

  ASSERT_EQ(Run("resample " + Path("in.bmp") + " " + Path("out.bmp") + " 30 9 mitchell --mask " + Path("m.bmp")).status,
            0);
  TBitmap expected, expectedMask, got, gotMask;
  expected.SetPixelFormat(Graphics::pf32bit);
  expected.SetSize(30, 9);
  UBmpTools::ResampleBitmap(picture, expected, &expectedMask, UBmpTools::rfMitchell);
  Graphics::LoadBmpFile(got, Path("out.bmp"));
  Graphics::LoadBmpFile(gotMask, Path("m.bmp"));
  EXPECT_EQ(Pixels(got), Pixels(expected));
  EXPECT_EQ(Pixels(gotMask), Pixels(expectedMask));

  ASSERT_EQ(Run("mask " + Path("in.bmp") + " " + Path("keyed.bmp") + " " + Path("grey.bmp") + " --key 0x030201").status,
            0);
  TBitmap keyed, grey;
  keyed.Assign(picture);
  UBmpTools::BuildAlphaMask(keyed, expectedMask, 0x030201);
  Graphics::LoadBmpFile(got, Path("keyed.bmp"));
  Graphics::LoadBmpFile(grey, Path("grey.bmp"));
  EXPECT_EQ(Pixels(got), Pixels(keyed));
  EXPECT_EQ(grey.PixelFormat(), Graphics::pf24bit);
  EXPECT_EQ(Pixels(grey), Pixels(expectedMask));

  ASSERT_EQ(Run("blend " + Path("keyed.bmp") + " " + Path("bg.bmp") + " " + Path("blend.bmp") + " -4 25 --mask " +
                Path("grey.bmp") + " --key 0x030201 --desktop 30x20")
                .status,
            0);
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
      "table 0 5 box",
      "table 5 0 box",
      "table -1 5 box",
      "table 3 2 box --centered=yes",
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

// Every way a command can fail after its arguments are read, with outputs
// that exist already: the command says what is wrong and which path, and
// every file in the folder (inputs, outputs, links) is as it was, with
// nothing added.
TEST_F(Bmptool, FailuresLeaveEveryFileAsItWas) {
  std::mt19937 random(11);
  TBitmap picture, other;
  FillRandom(picture, Graphics::pf32bit, 5, 4, random);
  FillRandom(other, Graphics::pf32bit, 2, 2, random);
  Graphics::SaveBmpFile(picture, Path("in.bmp"));
  Graphics::SaveBmpFile(other, Path("keep.bmp"));
  Graphics::SaveBmpFile(other, Path("keep2.bmp"));
  fs::create_hard_link(Path("keep2.bmp"), Path("hard.bmp"));
  fs::create_symlink("keep.bmp", Path("link.bmp"));
  std::ofstream(Path("broken.bmp")) << "BM not really";
  const std::string in = Path("in.bmp"), keep = Path("keep.bmp");
  const std::string missing = Path("nodir/m.bmp");
  const bool haveFull = fs::is_character_file("/dev/full");
  const struct {
    std::string args, says;
    bool needsFull = false;
  } cases[] = {
      {"mask " + in + " " + in + " " + missing,
       "cannot write \"" + missing + "\": cannot create files in \"" + Path("nodir") + "\": No such file or directory"},
      {"resample " + in + " " + keep + " 3 2 --mask " + missing, "cannot write \"" + missing + "\""},
      {"resample " + in + " " + keep + " 3 2 --mask /dev/full", "cannot write \"/dev/full\": No space left", true},
      {"mask " + in + " " + keep + " /dev/full", "cannot write \"/dev/full\": No space left on device", true},
      {"mask " + in + " " + keep + " " + keep, "name the same file"},
      {"resample " + in + " " + keep + " 3 2 --mask " + dir_.string() + "/./keep.bmp", "name the same file"},
      {"mask " + in + " " + Path("keep2.bmp") + " " + Path("hard.bmp"), "name the same file"},
      {"mask " + in + " " + keep + " " + Path("link.bmp"), "name the same file"},
      {"mask " + in + " " + Path("new.bmp") + " " + Path("new.bmp"), "name the same file"},
      {"mask " + in + " " + keep + " " + dir_.string(), "cannot write \"" + dir_.string() + "\": Is a directory"},
      {"blend " + Path("broken.bmp") + " " + in + " " + keep + " 0 0", "broken.bmp\": invalid BMP file"},
      {"resample " + dir_.string() + " " + keep + " 3 2", "cannot read \"" + dir_.string() + "\": Is a directory"},
      {"resample " + Path("absent.bmp") + " " + keep + " 3 2", "absent.bmp\": No such file or directory"},
      {"resample " + in + " " + keep + " 3 2 --max-pixels 19", "5 x 4 = 20 pixels is larger than the limit of 19"},
      {"resample " + in + " " + keep + " 40000 30000 --max-pixels 2000000000", "a BMP file holds at most 4294967295"},
      {"resample " + in + " " + keep + " 20000 20000", "larger than the limit of 178956970 pixels"},
      // A line of 100 million pixels: tables far larger than the pictures.
      {"resample " + in + " " + keep + " 100000000 1", "for its filter tables"},
  };
  const auto before = Listing();
  for (const auto& c : cases) {
    if (c.needsFull && !haveFull) {
      std::printf("no /dev/full here: skipped %s\n", c.args.c_str());
      continue;
    }
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << ": " << r.err;
    EXPECT_EQ(Listing(), before) << c.args;
  }
}

// A replaced file keeps its permission bits (and owner and group, where the
// test may give it another); a new one gets what the umask leaves of 0666.
// An input may be its own output: it is read whole before anything is
// replaced.
TEST_F(Bmptool, ReplacedFilesKeepModeAndOwner) {
  std::mt19937 random(12);
  TBitmap picture;
  FillRandom(picture, Graphics::pf32bit, 4, 3, random);
  Graphics::SaveBmpFile(picture, Path("in.bmp"));
  Graphics::SaveBmpFile(picture, Path("private.bmp"));
  Graphics::SaveBmpFile(picture, Path("shared.bmp"));
  chmod(Path("private.bmp").c_str(), 0600);
  chmod(Path("shared.bmp").c_str(), 02754);
  // Root may give the file to someone else; the replacement must follow.
  const bool giveAway = chown(Path("private.bmp").c_str(), 1234, 5678) == 0;
  const mode_t mask = umask(022);
  umask(mask);

  ASSERT_EQ(Run("resample " + Path("in.bmp") + " " + Path("private.bmp") + " 3 2 --mask " + Path("new.bmp")).status, 0);
  ASSERT_EQ(Run("mask " + Path("in.bmp") + " " + Path("in.bmp") + " " + Path("shared.bmp")).status, 0);
  TBitmap keyed, grey;
  keyed.Assign(picture);
  UBmpTools::BuildAlphaMask(keyed, grey, TestColors::kKeyColor);
  const auto [resampled, resampledMask] = Resampled(picture);
  const struct {
    const char* name;
    mode_t mode;
    std::string content;
  } files[] = {
      {"private.bmp", 0600, resampled},
      {"new.bmp", static_cast<mode_t>(0666 & ~mask), resampledMask},
      {"shared.bmp", 02754, Bytes(grey)},
      {"in.bmp", static_cast<mode_t>(0666 & ~mask), WithAlpha(keyed)},
  };
  for (const auto& f : files) {
    struct stat st {};
    ASSERT_EQ(stat(Path(f.name).c_str(), &st), 0) << f.name;
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.name;
    EXPECT_EQ(Read(Path(f.name)), f.content) << f.name;
    if (giveAway && std::string(f.name) == "private.bmp") {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
  }
}

// Outputs that are not regular files are written through: a link keeps
// pointing where it did (its target, or the file it names, is what
// changes), a FIFO or a device stays what it is, and /dev/stdout is the
// command's standard output.
TEST_F(Bmptool, LinksDevicesAndPipesAreWrittenThrough) {
  std::mt19937 random(13);
  TBitmap picture;
  FillRandom(picture, Graphics::pf32bit, 4, 3, random);
  Graphics::SaveBmpFile(picture, Path("in.bmp"));
  fs::create_directory(Path("sub"));
  Graphics::SaveBmpFile(picture, Path("sub/target.bmp"));
  fs::create_symlink("sub/target.bmp", Path("link.bmp"));
  fs::create_symlink("sub/later.bmp", Path("dangling.bmp"));
  const std::string expected = Resampled(picture).first;
  const std::string resample = "resample " + Path("in.bmp") + " ";

  ASSERT_EQ(Run(resample + Path("link.bmp") + " 3 2").status, 0);
  ASSERT_EQ(Run(resample + Path("dangling.bmp") + " 3 2").status, 0);
  EXPECT_EQ(fs::read_symlink(Path("link.bmp")), "sub/target.bmp");
  EXPECT_EQ(fs::read_symlink(Path("dangling.bmp")), "sub/later.bmp");
  EXPECT_EQ(Read(Path("sub/target.bmp")), expected);
  EXPECT_EQ(Read(Path("sub/later.bmp")), expected);

  // The test holds the FIFO's reading end (the picture fits in the pipe's
  // buffer), so that a FIFO replaced by a file shows as nothing read.
  ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0600), 0);
  const int readEnd = open(Path("pipe.bmp").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  const Result r = Run(resample + Path("pipe.bmp") + " 3 2");
  std::string piped;
  char buffer[4096];
  for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) piped.append(buffer, static_cast<std::size_t>(n));
  close(readEnd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(piped, expected);
  EXPECT_TRUE(fs::is_fifo(Path("pipe.bmp")));

  // A null device of the test's own (where the test may make one).
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    EXPECT_EQ(Run(resample + Path("null") + " 3 2").status, 0);
    EXPECT_TRUE(fs::is_character_file(Path("null")));
  } else {
    std::printf("no device nodes here: the device case is skipped\n");
  }

  const Result out = Run(resample + "/dev/stdout 3 2");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, expected);
}

TEST_F(Bmptool, HelpAndVersionGoToStandardOutput) {
  const Result version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "bmptool " LUCENTA_VERSION "\n");
  EXPECT_EQ(version.err, "");
  const Result help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* says :
       {"bmptool table DEST SRC FILTER [--centered]\n", "bmptool resample IN OUT WIDTH HEIGHT [FILTER] [--mask MASK]",
        "bmptool mask IN OUT MASK [--key 0x100010]", "bmptool blend SOURCE BACKGROUND OUT TOP LEFT [--mask MASK]",
        "--format bmp|png", "auto, box, triangle, bspline, lanczos3, mitchell", "red in the low byte", "--max-pixels"})
    EXPECT_NE(help.out.find(says), std::string::npos) << says;
}

// Without an alpha channel the result is what the routines make of the
// fourth bytes, with a warning on stderr for the commands that use alpha.
TEST_F(Bmptool, WarnsWhenAnInputHasNoAlpha) {
  std::mt19937 random(14);
  TBitmap picture, rgb;
  FillRandom(picture, Graphics::pf32bit, 4, 3, random);
  FillRandom(rgb, Graphics::pf24bit, 4, 3, random);
  Graphics::SaveBmpFile(picture, Path("argb.bmp"));
  Graphics::SaveBmpFile(rgb, Path("rgb.bmp"));
  std::ofstream(Path("xrgb.bmp"), std::ios::binary) << WithoutAlphaMask(Bytes(picture));
  const struct {
    std::string args;
    bool warns;
  } cases[] = {
      {"mask " + Path("rgb.bmp") + " " + Path("k.bmp") + " " + Path("m.bmp"), true},
      {"mask " + Path("xrgb.bmp") + " " + Path("k.bmp") + " " + Path("m.bmp"), true},
      {"resample " + Path("xrgb.bmp") + " " + Path("o.bmp") + " 3 2 --mask " + Path("m.bmp"), true},
      {"resample " + Path("xrgb.bmp") + " " + Path("o.bmp") + " 3 2", false},
      {"mask " + Path("argb.bmp") + " " + Path("k.bmp") + " " + Path("m.bmp"), false},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.find("warning: ") != std::string::npos && r.err.find("has no alpha channel") != std::string::npos,
              c.warns)
        << c.args << ": " << r.err;
  }
  // The 24-bit picture is keyed everywhere: its alpha comes out 0.
  ASSERT_EQ(Run(cases[0].args).status, 0);
  TBitmap keyed, grey, expectedMask;
  keyed.Assign(rgb);
  UBmpTools::BuildAlphaMask(keyed, expectedMask, TestColors::kKeyColor);
  EXPECT_EQ(Read(Path("k.bmp")), WithAlpha(keyed));
  EXPECT_EQ(Read(Path("m.bmp")), Bytes(expectedMask));
}

// Every spelling of the same command gives the same files; the ones that
// are wrong are refused before any work, with one line.
TEST_F(Bmptool, OptionSpellingsAgree) {
  std::mt19937 random(15);
  TBitmap picture;
  FillRandom(picture, Graphics::pf32bit, 5, 4, random);
  Graphics::SaveBmpFile(picture, Path("in.bmp"));
  fs::copy_file(Path("in.bmp"), Path("--in.bmp"));
  const auto [expected, expectedMask] = Resampled(picture);
  const std::string in = Path("in.bmp"), out = Path("out.bmp"), m = Path("m.bmp");
  const struct {
    std::string args;
    bool withMask;
  } same[] = {
      {"resample " + in + " " + out + " 3 2 --mask " + m, true},
      {"resample " + in + " " + out + " 3 2 --mask=" + m, true},
      {"resample --mask=" + m + " --max-pixels=20 " + in + " " + out + " 3 2", true},
      {"resample " + in + " " + out + " --max-pixels 20 3 2 auto", false},
      {"resample -- " + in + " " + out + " 3 2", false},
      {"resample --max-pixels=20 -- " + in + " " + out + " 3 2 auto", false},
      {"resample - " + out + " 3 2 < " + in, false},
      {"resample -- " + Path("--in.bmp") + " " + out + " 3 2", false},
      {"resample " + in + " " + Path("out") + " 3 2 --format=bmp", false},
  };
  for (const auto& c : same) {
    fs::remove(out);
    fs::remove(Path("out"));
    fs::remove(m);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(Read(fs::exists(out) ? out : Path("out")), expected) << c.args;
    EXPECT_EQ(fs::exists(m), c.withMask) << c.args;
    if (c.withMask) {
      EXPECT_EQ(Read(m), expectedMask) << c.args;
    }
  }
  // Standard output: BMP unless --format says PNG.
  Result r = Run("resample " + in + " - 3 2");
  EXPECT_EQ(r.out, expected);
  r = Run("resample " + in + " - 3 2 --format png");
  EXPECT_EQ(r.out.substr(0, 8), "\x89PNG\r\n\x1a\n");

  // The command's own help; the whole help's write error is reported.
  r = Run("resample --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: bmptool resample IN OUT WIDTH HEIGHT", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("bmptool blend"), std::string::npos);
  if (fs::is_character_file("/dev/full")) {
    for (const char* args : {"--help", "--version", "mask --help"}) {
      r = Run(std::string(args) + " >/dev/full");
      EXPECT_EQ(r.status, 2) << args;
      EXPECT_EQ(r.err, "bmptool: cannot write to standard output: No space left on device\n") << args;
    }
  }

  // Refused before anything is read or written: the input does not even
  // exist, and the message is about the argument.
  const std::string absent = Path("absent.bmp");
  const struct {
    std::string args, says;
  } refused[] = {
      {"resample " + absent + " " + Path("o.jpg") + " 3 2", "bmptool writes BMP and PNG, not \".jpg\""},
      {"resample " + absent + " " + Path("o.bmp") + " 3 2 --format png", "as png: its name says bmp"},
      {"resample " + absent + " " + Path("o.png") + " 3 2 --mask " + Path("m.tiff"), "not \".tiff\""},
      {"resample " + absent + " " + out + " 3 2 --format=gif", "unknown format \"gif\""},
      {"resample " + absent + " " + out + " 3 2 --bmp-header=108", "--bmp-header \"108\""},
      {"resample " + absent + " " + out + " 3 2 --max-pixels", "option --max-pixels needs a value"},
      {"resample " + absent + " " + out + " 3 2 --mask", "option --mask needs a value"},
      {"resample " + absent + " " + out + " 3 2 --mask=a --mask b", "option --mask given twice"},
      {"blend - - " + out + " 0 0", "only one input can be \"-\""},
      {"resample " + absent + " " + out + " -- 3 2 --mask=" + m, "unknown filter \"--mask="},
  };
  const auto before = Listing();
  for (const auto& c : refused) {
    r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << ": " << r.err;
    EXPECT_EQ(Listing(), before) << c.args;
  }
}

namespace {

// Starts bmptool with Args (no shell), its output streams thrown away.
pid_t Start(const std::vector<std::string>& Args, const std::string& Input = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit noCore = {0, 0};  // SIGQUIT's core stays out of the build
    setrlimit(RLIMIT_CORE, &noCore);
    const int in = open(Input.c_str(), O_RDONLY), null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv = {const_cast<char*>(BMPTOOL_PATH)};
    for (const std::string& arg : Args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(BMPTOOL_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

// The size of the temporary the process holds open in Dir (a file without
// a name there, or a named temporary); -1 while it holds none.
std::int64_t TemporarySize(pid_t Pid, const fs::path& Dir) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind(Dir.string() + "/", 0) != 0) continue;
    if (target.find("(deleted)") == std::string::npos && target.find(".bmptool-") == std::string::npos) continue;
    const auto size = fs::file_size(entry.path(), error);
    if (!error) return static_cast<std::int64_t>(size);
  }
  return -1;
}

}  // namespace

// A run stopped by a signal changes nothing and leaves nothing, the folder
// holding exactly what it held before: stopped while it reads its input
// (a pipe that stalls half-way), and while it writes its outputs (one
// output complete in its temporary, the other a FIFO nobody reads).
TEST_F(Bmptool, SignalsDuringALongRunLeaveTheFolderAsItWas) {
  std::mt19937 random(16);
  TBitmap picture, other;
  FillRandom(picture, Graphics::pf32bit, 60, 40, random);
  FillRandom(other, Graphics::pf32bit, 3, 2, random);
  Graphics::SaveBmpFile(picture, Path("in.bmp"));
  Graphics::SaveBmpFile(other, Path("keep.bmp"));
  ASSERT_EQ(mkfifo(Path("input").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(Path("nobody-reads").c_str(), 0600), 0);
  const std::string input = Read(Path("in.bmp"));
  const std::int64_t resultSize =
      static_cast<std::int64_t>(Graphics::BmpFileSize(120, 80, Graphics::pf32bit, Graphics::TBmpHeader::V5));
  const auto before = Listing();
  for (const bool reading : {true, false})
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
      const std::string point = std::string(reading ? "reading, " : "writing, ") + strsignal(signal);
      const pid_t pid = Start({"resample", Path(reading ? "input" : "in.bmp"), Path("keep.bmp"), "120", "80", "--mask",
                               Path(reading ? "new.bmp" : "nobody-reads")});
      ASSERT_GT(pid, 0);
      int feed = -1;
      if (reading) {  // half the file, then nothing
        feed = open(Path("input").c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        ASSERT_GT(write(feed, input.data(), input.size() / 2), 0);
      }
      bool there = false;
      for (int i = 0; i < 5000 && !there; ++i) {
        const std::int64_t size = TemporarySize(pid, dir_);
        there = reading ? size >= 0 : size == resultSize;
        if (!there) usleep(1000);
      }
      EXPECT_TRUE(there) << point << ": the run never got there";
      usleep(20000);
      kill(pid, signal);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (feed >= 0) close(feed);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << point << ": status " << status;
      EXPECT_EQ(Listing(), before) << point;
    }
}

// A pipe whose header promises a picture of 1.2 GB and sends 1 MB costs
// about what was sent, not what was promised.
TEST_F(Bmptool, APipeWithALyingHeaderCostsWhatWasSent) {
  std::vector<std::uint8_t> head(54, 0);
  auto put32 = [&head](std::size_t at, std::uint32_t value) { LittleEndian::PutU32(&head[at], value); };
  head[0] = 'B';
  head[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, 20000);
  put32(22, 20000);
  head[26] = 1;
  head[28] = 24;
  ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0600), 0);
  const pid_t pid = Start({"resample", Path("pipe.bmp"), Path("out.bmp"), "3", "2", "--max-pixels", "400000000"});
  const int fd = open(Path("pipe.bmp").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> sent = head;
  sent.resize(54 + (1 << 20), 0x80);
  ASSERT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  close(fd);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak of " << usage.ru_maxrss << " KiB for 1 MiB sent";
  EXPECT_FALSE(fs::exists(Path("out.bmp")));
}

// A folder that refuses new files is named, with the reason, even when the
// file in it could be written; the folder keeps what it held. (Root passes
// any permission check: as root the command runs as nobody.)
TEST_F(Bmptool, AFolderThatRefusesANewFileIsNamed) {
  std::mt19937 random(17);
  TBitmap picture;
  FillRandom(picture, Graphics::pf32bit, 4, 3, random);
  Graphics::SaveBmpFile(picture, Path("in.bmp"));
  fs::create_directory(Path("rodir"));
  Graphics::SaveBmpFile(picture, Path("rodir/f.bmp"));
  chmod(Path("in.bmp").c_str(), 0644);
  chmod(Path("rodir/f.bmp").c_str(), 0666);
  chmod(Path("rodir").c_str(), 0555);
  chmod(dir_.c_str(), 0755);
  std::string as;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "root without setpriv";
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const auto before = Listing();
  const std::string command = "resample " + Path("in.bmp") + " " + Path("rodir/f.bmp") + " 3 2";
  const std::string err = Path("stderr.txt");
  const int status = std::system((as + BMPTOOL_PATH + " " + command + " 2>" + err).c_str());
  const std::string says = Read(err);
  fs::remove(err);
  chmod(Path("rodir").c_str(), 0755);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << says;
  EXPECT_EQ(says, "bmptool: cannot write \"" + Path("rodir/f.bmp") + "\": cannot create files in \"" + Path("rodir") +
                      "\": Permission denied\n");
  EXPECT_EQ(Listing(), before);
}

namespace {

// The file of Picture at Bits (8: through a table of its first 256
// colours, 24 or 32), rows in either order.
std::string FileOf(const TBitmap& Picture, int Bits, bool TopDown) {
  TBitmap copy;
  copy.Assign(Picture);
  copy.SetPixelFormat(Bits == 32 ? Graphics::pf32bit : Graphics::pf24bit);
  const std::vector<std::uint8_t> encoded = Graphics::EncodeBmp(copy);
  std::string file(encoded.begin(), encoded.end());
  std::size_t rowBytes = static_cast<std::size_t>(Graphics::RowLength(copy.Width(), copy.PixelFormat()));
  if (Bits == 8) {  // pixel (x, y) takes colour (x + 3y) % 256 of a table of random colours
    rowBytes = (static_cast<std::size_t>(copy.Width()) + 3) / 4 * 4;
    std::string table(1024, '\0'), pixels;
    for (std::size_t i = 0; i < table.size(); ++i)
      if (i % 4 != 3) table[i] = static_cast<char>(i * 37 + 11);
    for (int k = 0; k < copy.Height(); ++k) {
      std::string row(rowBytes, '\0');
      for (int x = 0; x < copy.Width(); ++x)
        row[static_cast<std::size_t>(x)] = static_cast<char>(x + 3 * (copy.Height() - 1 - k));
      pixels += row;
    }
    file = file.substr(0, 54) + table + pixels;
    const std::uint32_t offset = 54 + 1024, size = static_cast<std::uint32_t>(file.size());
    LittleEndian::PutU32(reinterpret_cast<std::uint8_t*>(&file[2]), size);
    LittleEndian::PutU32(reinterpret_cast<std::uint8_t*>(&file[10]), offset);
    file[28] = 8;
  }
  if (TopDown) {
    const std::size_t pixelsAt = file.size() - rowBytes * static_cast<std::size_t>(copy.Height());
    std::string flipped = file.substr(0, pixelsAt);
    for (int k = copy.Height() - 1; k >= 0; --k)
      flipped += file.substr(pixelsAt + rowBytes * static_cast<std::size_t>(k), rowBytes);
    LittleEndian::PutU32(reinterpret_cast<std::uint8_t*>(&flipped[22]), static_cast<std::uint32_t>(-copy.Height()));
    file = flipped;
  }
  return file;
}

}  // namespace

// Resample (with and without a mask), mask and blend from files of either
// row order and several depths, by name and down a pipe: the files are byte
// for byte those the toolkit's whole-picture routines give, written by
// EncodeBmp. (Which inputs go a band at a time and which are read whole
// is bmptool's business; the bytes must not tell.)
TEST_F(Bmptool, ResultsAreTheWholePicturesBytesForEveryInput) {
  std::mt19937 random(26);
  TBitmap picture, background;
  FillRandom(picture, Graphics::pf32bit, 37, 29, random);
  FillRandom(background, Graphics::pf24bit, 45, 34, random);
  for (int y = 0; y < 29; y += 3) picture.Scanline(y)[4 * y + 3] = 0;  // fully transparent pixels for the key
  // (Every depth is read alike: BmpFile.RowReaderHandsOverLoadBmpsRows.)
  for (int bits : {8, 32})
    for (bool topDown : {false, true})
      for (bool piped : {false, true}) {
        const std::string where =
            std::to_string(bits) + " bits" + (topDown ? ", top-down" : "") + (piped ? ", down a pipe" : "");
        const std::string file = FileOf(picture, bits, topDown);
        std::ofstream(Path("in.bmp"), std::ios::binary) << file;
        TBitmap source;
        Graphics::TBmpReadOptions options;
        options.Format = Graphics::pf32bit;
        Graphics::LoadBmp(source, reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), options);
        const std::string input = piped ? "- < " + Path("fed") : Path("in.bmp");
        auto run = [&](const std::string& Args) {
          if (!piped) return Run(Args);
          // A FIFO: no size, no reading at offsets.
          mkfifo(Path("fed").c_str(), 0600);
          std::thread feed([&] { std::ofstream(Path("fed"), std::ios::binary) << file; });
          Result result = Run(Args);
          feed.join();
          fs::remove(Path("fed"));
          return result;
        };
        for (const char* filter : {"lanczos3", "triangle"}) {
          ASSERT_EQ(
              run("resample " + input + " " + Path("out.bmp") + " 23 41 " + filter + " --mask " + Path("m.bmp")).status,
              0)
              << where;
          TBitmap copy, dest, mask;
          copy.Assign(source);
          dest.SetPixelFormat(Graphics::pf32bit);
          dest.SetSize(23, 41);
          UBmpTools::ResampleBitmap(copy, dest, &mask,
                                    filter[0] == 'l' ? UBmpTools::rfLanczos3 : UBmpTools::rfTriangle);
          EXPECT_EQ(Read(Path("out.bmp")), WithAlpha(dest)) << where << ", " << filter;
          EXPECT_EQ(Read(Path("m.bmp")), Bytes(mask)) << where << ", " << filter;
        }
        ASSERT_EQ(run("resample " + input + " " + Path("out.bmp") + " 51 7 --bmp-header 40").status, 0) << where;
        TBitmap copy, dest, mask;
        copy.Assign(source);
        dest.SetPixelFormat(Graphics::pf32bit);
        dest.SetSize(51, 7);
        UBmpTools::ResampleBitmap(copy, dest, nullptr, UBmpTools::rfAuto);
        EXPECT_EQ(Read(Path("out.bmp")), Bytes(dest)) << where << ", 51 x 7";

        ASSERT_EQ(run("mask " + input + " " + Path("keyed.bmp") + " " + Path("grey.bmp") + " --key 0x030201").status, 0)
            << where;
        copy.Assign(source);
        UBmpTools::BuildAlphaMask(copy, mask, 0x030201);
        EXPECT_EQ(Read(Path("keyed.bmp")), WithAlpha(copy)) << where;
        EXPECT_EQ(Read(Path("grey.bmp")), Bytes(mask)) << where;

        // The picture through that mask over a top-down background.
        std::ofstream(Path("bg.bmp"), std::ios::binary) << FileOf(background, 24, true);
        ASSERT_EQ(run("blend " + input + " " + Path("bg.bmp") + " " + Path("blend.bmp") + " -3 20 --mask " +
                      Path("grey.bmp") + " --key 0x030201 --desktop 41x33")
                      .status,
                  0)
            << where;
        TBitmap source24, background24, mask24, blended;
        source24.Assign(source);
        background24.Assign(background);
        mask24.Assign(mask);
        UBmpTools::TFixedDesktop desktop(41, 33);
        UBmpTools::BlendOverBackground(blended, source24, &background24, &mask24, -3, 20, 0x030201, desktop);
        EXPECT_EQ(Read(Path("blend.bmp")), Bytes(blended)) << where;
      }
}

// A picture of 8192 x 8192 (256 MiB in 32 bits) resampled in bands takes a
// fraction of it: the bound leaves room for the band, the tables and the
// output buffers, and is far below what holding the picture would take.
// (The file is sparse: its pixels cost no disk.)
TEST_F(Bmptool, ABigPictureTakesTheMemoryOfItsBands) {
  const int side = 8192;
  std::string head(54, '\0');
  const std::uint32_t fields[][2] = {{2, 54 + 4u * side * side}, {10, 54}, {14, 40}, {18, side}, {22, side}};
  head[0] = 'B';
  head[1] = 'M';
  for (const auto& field : fields) LittleEndian::PutU32(reinterpret_cast<std::uint8_t*>(&head[field[0]]), field[1]);
  head[26] = 1;
  head[28] = 32;
  std::ofstream(Path("big.bmp"), std::ios::binary) << head;
  fs::resize_file(Path("big.bmp"), 54 + std::uintmax_t{4} * side * side);
  const pid_t pid = Start({"resample", Path("big.bmp"), Path("out.bmp"), "100", "100", "box"});
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(usage.ru_maxrss, 96 * 1024) << "peak of " << usage.ru_maxrss << " KiB";
  TBitmap out;
  Graphics::LoadBmpFile(out, Path("out.bmp"));
  EXPECT_EQ(out.Width(), 100);
  EXPECT_EQ(Pixels(out), std::vector<std::uint8_t>(100 * 100 * 4, 0));
}

// A colour past a short table in a row that no destination row reads (a
// shrink so strong that each cluster names one row) fails the command as it
// fails a load of the file, with the same line, and writes nothing; so does
// a pipe that ends early in such rows.
TEST_F(Bmptool, RowsThatNoBandReadsFailAsTheyFailALoad) {
  const int width = 4, height = 1000;
  std::vector<std::uint8_t> file(54 + 4 * 4 + width * height, 0);  // 8 bits, 4 colours, pixels colour 0
  file[0] = 'B';
  file[1] = 'M';
  const std::uint32_t fields[][2] = {
      {2, static_cast<std::uint32_t>(file.size())}, {10, 70}, {14, 40}, {18, width}, {22, height}, {46, 4}};
  for (const auto& field : fields) LittleEndian::PutU32(&file[field[0]], field[1]);
  file[26] = 1;
  file[28] = 8;
  std::vector<std::uint8_t> past = file, cut = file;
  past[70 + width * 500 + 2] = 9;  // stored row 500
  cut.resize(cut.size() - width * 10 - 1);
  // The line a load of Bytes named Name gives.
  auto loadError = [](const std::vector<std::uint8_t>& bytes, const std::string& name) {
    TBitmap picture;
    std::size_t at = 0;
    try {
      Graphics::LoadBmpStream(
          picture,
          [&](std::uint8_t* dst, std::size_t count) {
            const std::size_t n = std::min(count, bytes.size() - at);
            std::memcpy(dst, bytes.data() + at, n);
            at += n;
            return n;
          },
          std::nullopt, name);
    } catch (const Graphics::EBmpError& e) {
      return std::string("bmptool: ") + e.what() + "\n";
    }
    return std::string("no error");
  };
  for (const std::vector<std::uint8_t>* bytes : {&past, &cut}) {
    std::ofstream(Path("in.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (bytes == &past) {
      const Result named = Run("resample " + Path("in.bmp") + " " + Path("out.bmp") + " 4 2 box");
      EXPECT_EQ(named.status, 2);
      EXPECT_EQ(named.err, loadError(*bytes, "\"" + Path("in.bmp") + "\""));
    }
    const Result piped = RunShell("cat " + Path("in.bmp") + " | " + BMPTOOL_PATH + " resample - " + Path("out.bmp") +
                                  " 4 2 box --mask " + Path("m.bmp"));
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err, loadError(*bytes, "standard input"));
    EXPECT_FALSE(fs::exists(Path("out.bmp")));
    EXPECT_FALSE(fs::exists(Path("m.bmp")));
  }
}
