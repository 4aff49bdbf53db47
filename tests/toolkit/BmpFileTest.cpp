#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "MemoryBmpReader.h"
#include "ScratchFolder.h"
#include "TestBitmaps.h"
#include "toolkit/BmpFile.h"
#include "toolkit/LittleEndian.h"

using namespace Graphics;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;

namespace {

void Put32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
  LittleEndian::PutU32(&file.at(at + 3) - 3, value);
}
void Put16(std::vector<std::uint8_t>& file, std::size_t at, std::uint16_t value) {
  LittleEndian::PutU16(&file.at(at + 1) - 1, value);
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

// SmallFile(32) as BI_BITFIELDS with the given blue and alpha masks (red
// and green standard): behind a 40-byte header (three masks, no alpha), or
// inside a V4 header of 108 bytes.
std::vector<std::uint8_t> BitfieldsFile(std::uint32_t InfoSize, std::uint32_t Blue, std::uint32_t Alpha) {
  std::vector<std::uint8_t> f = SmallFile(32, false);
  const std::size_t masks = InfoSize == 40 ? 12 : InfoSize - 40;
  f.insert(f.begin() + 54, masks, 0);
  Put32(f, 2, static_cast<std::uint32_t>(f.size()));
  Put32(f, 10, static_cast<std::uint32_t>(54 + masks));
  Put32(f, 14, InfoSize);
  Put32(f, 30, 3);
  Put32(f, 54, 0x00FF0000);
  Put32(f, 58, 0x0000FF00);
  Put32(f, 62, Blue);
  if (InfoSize > 40) Put32(f, 66, Alpha);
  return f;
}

namespace fs = std::filesystem;

// A folder of its own for one test, removed afterwards.
class BmpFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& Name, const std::vector<std::uint8_t>& Bytes) const {
    const std::string path = (dir_ / Name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    return path;
  }

  TScratchFolder scratch_{"bmpfile-test"};
  const fs::path dir_ = scratch_.Path();
};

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
  EXPECT_EQ(LittleEndian::ReadU32(&f[34]), 119016u);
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
      {"header size", [](auto& f) { Put32(f, 14, 64); }, "information header"},
      {"width", [](auto& f) { Put32(f, 18, 0); }, "width"},
      {"negative width", [](auto& f) { Put32(f, 18, 0xFFFFFFFF); }, "width"},
      {"height zero", [](auto& f) { Put32(f, 22, 0); }, "height"},
      {"height minimum", [](auto& f) { Put32(f, 22, 0x80000000u); }, "height"},
      {"planes", [](auto& f) { Put16(f, 26, 2); }, "planes"},
      {"depth", [](auto& f) { Put16(f, 28, 2); }, "depth"},
      {"compression", [](auto& f) { Put32(f, 30, 1); }, "compression"},
      {"bitfields masks", [](auto& f) { Put32(f, 30, 3); }, "colour masks"},
      {"offset past end", [](auto& f) { Put32(f, 10, 0xFFFFFF00u); }, "offset"},
      {"offset into header", [](auto& f) { Put32(f, 10, 20); }, "offset"},
      {"truncated", [](auto& f) { f.pop_back(); }, "truncated"},
      {"colour table over the pixels", [](auto& f) { Put32(f, 46, 1); }, "colour table"},
      {"huge width", [](auto& f) { Put32(f, 18, 0x7FFFFFFF); }, "large"},
      {"huge height", [](auto& f) { Put32(f, 22, 0x7FFFFFFF); }, "truncated"},
      {"bitfields blue mask", [](auto& f) { f = BitfieldsFile(40, 0x000000F5, 0); }, "colour masks"},
      {"bitfields alpha mask", [](auto& f) { f = BitfieldsFile(108, 0x000000FF, 0x00FF0000); }, "colour masks"},
      // The masks of a V4 header would lie past the end of these 60 bytes
      // (exactly allocated, so that the sanitizer build sees a read there).
      {"header past the end",
       [](auto& f) {
         f = BitfieldsFile(108, 0x000000FF, 0xFF000000);
         f.resize(60);
         f.shrink_to_fit();
       },
       "information header of 108 bytes runs past the end"},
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

// The standard masks load like BI_RGB; whether the fourth byte is alpha
// follows from the alpha mask (none behind a 40-byte header, 0 in a V4 one:
// X8R8G8B8).
TEST(BmpFile, BitfieldsWithTheStandardMasksIsAcceptedAndTheAlphaReported) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    TPixelFormat format;
    bool alpha;
  } cases[] = {
      {"24-bit", SmallFile(24, false), pf24bit, false},
      {"32-bit BI_RGB", SmallFile(32, false), pf32bit, true},
      {"three masks", BitfieldsFile(40, 0x000000FF, 0), pf32bit, false},
      {"V4 with alpha", BitfieldsFile(108, 0x000000FF, 0xFF000000), pf32bit, true},
      {"V4 without alpha", BitfieldsFile(108, 0x000000FF, 0), pf32bit, false},
  };
  for (const auto& c : cases) {
    TBitmap b;
    const TBmpInfo info = LoadBmp(b, c.file.data(), c.file.size());
    EXPECT_EQ(info.Format, c.format) << c.name;
    EXPECT_EQ(info.HasAlpha, c.alpha) << c.name;
    EXPECT_EQ(info.Width, 3) << c.name;
    EXPECT_EQ(info.Height, 2) << c.name;
    EXPECT_EQ(b.PixelFormat(), c.format) << c.name;
    EXPECT_EQ(b.Scanline(1)[3], 4) << c.name;  // first stored row, fourth byte
  }
}

// Regular files: read as far as the headers promise and no further, the
// size checked before the pixels are allocated, the pixel limit applied
// from the headers, and a conversion on the way in.
TEST_F(BmpFiles, FilesAreCheckedFromTheirHeaders) {
  std::vector<std::uint8_t> longer = SmallFile(24, false);
  longer.resize(longer.size() + 1000, 0xEE);
  std::vector<std::uint8_t> truncated = SmallFile(24, false);
  truncated.pop_back();
  TBitmap expected;
  const std::vector<std::uint8_t> small = SmallFile(24, false);
  LoadBmp(expected, small.data(), small.size());

  TBitmap b;
  LoadBmpFile(b, Write("longer.bmp", longer));
  EXPECT_EQ(Pixels(b), Pixels(expected));
  const std::string six = Write("six.bmp", small);
  EXPECT_THROW(LoadBmpFile(b, Write("truncated.bmp", truncated)), EBmpError);
  EXPECT_EQ(Pixels(b), Pixels(expected)) << "a refused file changed the bitmap";
  TBmpReadOptions limit;
  limit.MaxPixels = 5;
  try {
    LoadBmpFile(b, six, limit);
    ADD_FAILURE() << "6 pixels passed a limit of 5";
  } catch (const EBmpLimitError& e) {
    EXPECT_NE(std::string(e.what()).find("3 x 2 = 6 pixels is larger than the limit of 5"), std::string::npos)
        << e.what();
  }
  limit.MaxPixels = 6;
  EXPECT_NO_THROW(LoadBmpFile(b, six, limit));

  for (TPixelFormat stored : {pf24bit, pf32bit})
    for (TPixelFormat wanted : {pf24bit, pf32bit}) {
      const std::vector<std::uint8_t> file = SmallFile(stored == pf24bit ? 24 : 32, stored == pf32bit);
      TBitmap converted;
      LoadBmp(expected, file.data(), file.size());
      expected.SetPixelFormat(wanted);
      TBmpReadOptions options;
      options.Format = wanted;
      const TBmpInfo info = LoadBmpFile(converted, Write("convert.bmp", file), options);
      EXPECT_EQ(info.Format, stored);
      EXPECT_EQ(converted.PixelFormat(), wanted);
      EXPECT_EQ(Pixels(converted), Pixels(expected)) << int(stored) << " as " << int(wanted);
    }
}

TEST_F(BmpFiles, UnreadableFilesAreRefusedWithTheSystemsReason) {
  const struct {
    std::string path, reason;
  } cases[] = {
      {(dir_ / "absent.bmp").string(), "No such file or directory"},
      {dir_.string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    TBitmap b;
    try {
      LoadBmpFile(b, c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const EBmpError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + c.path + "\": " + c.reason), std::string::npos) << e.what();
    }
  }
}

// A pipe is read as far as its headers promise: the loader must not wait for
// the writer to close it. (The writer gives up after ten seconds, so that a
// reader that waits fails instead of hanging.)
TEST_F(BmpFiles, PipesAreReadWithoutWaitingForTheirEnd) {
  std::vector<std::uint8_t> topDown = SmallFile(32, true);
  TBitmap expected;
  LoadBmp(expected, topDown.data(), topDown.size());
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool loads;
  } cases[] = {
      {"a whole file", topDown, true},
      {"a pixel offset past the headers", BitfieldsFile(108, 0x000000FF, 0xFF000000), true},
      {"zeros", std::vector<std::uint8_t>(200, 0), false},
  };
  for (const auto& c : cases) {
    const std::string fifo = (dir_ / "pipe.bmp").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> gaveUp{false}, readerDone{false};
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      if (write(fd, c.bytes.data(), c.bytes.size()) < 0) gaveUp = true;
      for (int i = 0; i < 1000 && !readerDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      gaveUp = gaveUp || !readerDone;
      close(fd);
    });
    TBitmap b;
    bool loaded = false;
    try {
      LoadBmpFile(b, fifo);
      loaded = true;
    } catch (const EBmpError& e) {
      EXPECT_FALSE(c.loads) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("signature"), std::string::npos) << e.what();
    }
    readerDone = true;
    writer.join();
    EXPECT_FALSE(gaveUp) << c.name << ": the loader waited for the end of the pipe";
    EXPECT_EQ(loaded, c.loads) << c.name;
    if (loaded && c.bytes == topDown) {
      EXPECT_EQ(Pixels(b), Pixels(expected));
    }
    if (loaded && c.bytes != topDown) {
      EXPECT_EQ(b.Scanline(1)[3], 4);
    }
    fs::remove(fifo);
  }
}

// The new file replaces the old one whole: a reader that opened the old
// file still reads it, and a failed save names the path and the reason and
// leaves nothing behind.
TEST_F(BmpFiles, SaveReplacesTheFileWholeOrNotAtAll) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(3, 3);
  const std::string ok = (dir_ / "ok.bmp").string();
  SaveBmpFile(b, ok);
  std::ifstream before(ok, std::ios::binary);
  b.SetSize(5, 5);
  SaveBmpFile(b, ok);
  const std::vector<std::uint8_t> old(std::istreambuf_iterator<char>(before), {});
  EXPECT_EQ(old.size(), 54u + 3 * 12) << "the old file was written over in place";
  TBitmap back;
  LoadBmpFile(back, ok);
  EXPECT_EQ(Pixels(back), Pixels(b));

  const std::string missing = (dir_ / "missing" / "x.bmp").string();
  try {
    SaveBmpFile(b, missing);
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EBmpError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write \"" + missing + "\": No such file or directory");
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

namespace {

// A file of the given depth, width and height (negative: top-down) with
// the colour table Table (blue, green, red triples), compression and pixel
// bytes as stored; Colours is biClrUsed (-1: the table's length).
std::vector<std::uint8_t> PaletteFile(int Bits, int Width, int Height, const std::vector<std::uint8_t>& Table,
                                      std::uint32_t Compression, const std::vector<std::uint8_t>& Pixels,
                                      std::int64_t Colours = -1) {
  const std::size_t entries = Table.size() / 3;
  if (Colours < 0) Colours = static_cast<std::int64_t>(entries);
  std::vector<std::uint8_t> f(54 + 4 * entries, 0);
  for (std::size_t i = 0; i < entries; ++i) std::memcpy(&f[54 + 4 * i], &Table[3 * i], 3);
  f.insert(f.end(), Pixels.begin(), Pixels.end());
  f[0] = 'B';
  f[1] = 'M';
  Put32(f, 2, static_cast<std::uint32_t>(f.size()));
  Put32(f, 10, static_cast<std::uint32_t>(54 + 4 * entries));
  Put32(f, 14, 40);
  Put32(f, 18, static_cast<std::uint32_t>(Width));
  Put32(f, 22, static_cast<std::uint32_t>(Height));
  Put16(f, 26, 1);
  Put16(f, 28, static_cast<std::uint16_t>(Bits));
  Put32(f, 30, Compression);
  Put32(f, 34, static_cast<std::uint32_t>(Pixels.size()));
  Put32(f, 46, static_cast<std::uint32_t>(Colours));
  return f;
}

// A 32-bit (or 16-bit) BI_BITFIELDS file of one row behind a 40-byte
// header: masks red, green, blue, and the pixels as stored.
std::vector<std::uint8_t> MaskFile(int Bits, std::uint32_t Red, std::uint32_t Green, std::uint32_t Blue,
                                   const std::vector<std::uint8_t>& Pixels) {
  std::vector<std::uint8_t> row = Pixels;
  row.resize((row.size() + 3) / 4 * 4, 0);
  std::vector<std::uint8_t> f = PaletteFile(Bits, static_cast<int>(Pixels.size() * 8 / Bits), 1, {}, 3, row);
  f.insert(f.begin() + 54, 12, 0);
  Put32(f, 2, static_cast<std::uint32_t>(f.size()));
  Put32(f, 10, 66);
  Put32(f, 54, Red);
  Put32(f, 58, Green);
  Put32(f, 62, Blue);
  return f;
}

const std::vector<std::uint8_t> kTable = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};  // colours 0..3

// Row Y of the bitmap as colour numbers of kTable (-1: another colour).
std::vector<int> TableRow(const TBitmap& B, int Y) {
  std::vector<int> row;
  for (int x = 0; x < B.Width(); ++x) {
    int found = -1;
    for (int i = 0; i < 4; ++i)
      if (std::memcmp(B.Scanline(Y) + 3 * x, &kTable[3 * i], 3) == 0) found = i;
    row.push_back(found);
  }
  return row;
}

}  // namespace

// Files written by hand for what writers rarely make: RLE deltas, ends of
// lines and of the picture, skipped pixels, runs past the edge, top-down
// palette rows, colour tables of other lengths, masks of other widths.
TEST(BmpFile, PaletteAndRleFilesReadAsTheirColours) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::vector<int>> rows;  // from the top, as colour numbers
  } cases[] = {
      // Rows bottom-up: "1 1 0 0 0", then a delta to (1, 2) and three
      // absolute pixels, then the end; skipped pixels are colour 0.
      {"RLE8 with a delta",
       PaletteFile(8, 5, 3, kTable, 1, {2, 1, 0, 0, 0, 2, 1, 1, 0, 3, 2, 1, 3, 0, 0, 1}),
       {{0, 2, 1, 3, 0}, {0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}}},
      // A run of 7 alternating nibbles in a row of 5 (the rest dropped),
      // the end of the line, three absolute nibbles (padded), the end.
      {"RLE4 with a run past the edge",
       PaletteFile(4, 5, 2, kTable, 2, {7, 0x12, 0, 0, 0, 3, 0x32, 0x10, 0, 1}),
       {{3, 2, 1, 0, 0}, {1, 2, 1, 2, 1}}},
      {"1-bit top-down",
       PaletteFile(1, 10, -2, kTable, 0, {0xA0, 0x40, 0, 0, 0xFF, 0xC0, 0, 0}, 2),
       {{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}},
      {"4-bit, a table longer than 16 entries",
       [] {
         std::vector<std::uint8_t> table = kTable;
         table.resize(3 * 20, 7);
         return PaletteFile(4, 3, 1, table, 0, {0x30, 0x20, 0, 0}, 20);
       }(),
       {{3, 0, 2}}},
  };
  for (const auto& c : cases) {
    TBitmap b;
    try {
      const TBmpInfo info = LoadBmp(b, c.file.data(), c.file.size());
      EXPECT_EQ(info.Format, pf24bit) << c.name;
      EXPECT_FALSE(info.HasAlpha) << c.name;
    } catch (const EBmpError& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
      continue;
    }
    ASSERT_EQ(b.Height(), static_cast<int>(c.rows.size())) << c.name;
    for (int y = 0; y < b.Height(); ++y) EXPECT_EQ(TableRow(b, y), c.rows[static_cast<std::size_t>(y)]) << c.name;
  }
}

// A channel of n bits becomes v * 255 / (2^n - 1) rounded to nearest: 5-bit
// 16 is 131.6 -> 132 (truncating gives 131), 6-bit 1 is 4.05 -> 4, 10-bit
// 513 is 127.87 -> 128; masks in any order and width.
TEST(BmpFile, BitFieldChannelsWidenByRounding) {
  TBitmap b;
  // 5-6-5: red 16, green 1, blue 31.
  std::vector<std::uint8_t> f = MaskFile(16, 0xF800, 0x07E0, 0x001F, {0x3F, 0x80});
  LoadBmp(b, f.data(), f.size());
  EXPECT_EQ(b.PixelFormat(), pf24bit);
  EXPECT_EQ(std::vector<int>(b.Scanline(0), b.Scanline(0) + 3), (std::vector<int>{255, 4, 132}));
  // 10-10-10 with blue on top: red 513, green 1023, blue 0.
  const std::uint32_t pixel = (0u << 20) | (1023u << 10) | 513u;
  f = MaskFile(32, 0x000003FF, 0x000FFC00, 0x3FF00000,
               {std::uint8_t(pixel), std::uint8_t(pixel >> 8), std::uint8_t(pixel >> 16), std::uint8_t(pixel >> 24)});
  LoadBmp(b, f.data(), f.size());
  EXPECT_EQ(b.PixelFormat(), pf24bit);
  EXPECT_EQ(std::vector<int>(b.Scanline(0), b.Scanline(0) + 3), (std::vector<int>{0, 255, 128}));
}

// Hostile or broken variants: refused with the fault named, the bitmap
// untouched, and nothing allocated for what the data cannot hold.
TEST(BmpFile, BrokenVariantsAreRefusedWithAReason) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* reason;
  } cases[] = {
      {"index past a short table", PaletteFile(4, 2, 1, kTable, 0, {0x05, 0, 0, 0}, 2),
       "pixel (1, 0) takes colour 5 of a colour table of 2 entries"},
      {"RLE index past the table", PaletteFile(8, 2, 1, kTable, 1, {1, 9, 0, 1}, 4), "takes colour 9"},
      {"RLE without its end", PaletteFile(8, 4, 2, kTable, 1, {4, 1, 0, 0, 4, 1}), "without an end-of-picture"},
      {"RLE absolute run cut short", PaletteFile(8, 4, 1, kTable, 1, {0, 4, 1, 2}), "without an end-of-picture"},
      {"RLE of a few bytes for 100 million pixels", PaletteFile(8, 10000, 10000, kTable, 1, {0, 1}),
       "at most 1024 pixels a byte"},
      {"top-down RLE", PaletteFile(8, 2, -1, kTable, 1, {2, 1, 0, 1}), "top-down rows with RLE"},
      {"RLE8 at 4 bits", PaletteFile(4, 2, 1, kTable, 1, {2, 1, 0, 1}), "RLE8"},
      {"16-bit mask of 17 bits", MaskFile(16, 0x1F800, 0x07E0, 0x001F, {0, 0}), "outside a pixel of 16 bits"},
      {"overlapping masks", MaskFile(32, 0x00FF0000, 0x00FFFF00, 0xFF, {0, 0, 0, 0}), "colour masks overlap"},
      {"bit fields at 8 bits", PaletteFile(8, 4, 1, kTable, 3, {0, 0, 0, 0}), "bit-field compression with 8 bits"},
      {"no table at 8 bits", PaletteFile(8, 4, 1, {}, 0, {0, 0, 0, 0}, 0), "overlaps the pixel array"},
  };
  for (const auto& c : cases) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(1, 1);
    try {
      LoadBmp(b, c.file.data(), c.file.size());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EBmpError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(b.Width(), 1) << c.name;
    EXPECT_EQ(b.PixelFormat(), pf32bit) << c.name;
  }
}

namespace {

// The reader of bytes, named "in.bmp" in its messages.
struct TReaderOf : testing_bitmaps::TMemoryBmpReader {
  TReaderOf(const std::vector<std::uint8_t>& bytes, bool positions, std::optional<std::uint64_t> size,
            const TBmpReadOptions& options = {})
      : TMemoryBmpReader(bytes, positions, size, options, "\"in.bmp\"") {}
};

// Random stored bytes for every row of a file of Bits, padding included.
std::vector<std::uint8_t> RandomRows(int Bits, int Width, int Height, std::mt19937& Random) {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>((Width * Bits + 31) / 32 * 4 * Height));
  for (std::uint8_t& byte : rows) byte = static_cast<std::uint8_t>(Random());
  return rows;
}

}  // namespace

// Every depth read in bands (one row, three, the whole picture), the bottom
// band first as bmptool asks for them, from either row order, in the order
// of the file or at any offset, in the file's format or converted: the rows
// are LoadBmp's.
TEST(BmpFile, RowReaderHandsOverLoadBmpsRows) {
  std::mt19937 random(26);
  std::vector<std::uint8_t> table(3 * 256);
  for (std::uint8_t& byte : table) byte = static_cast<std::uint8_t>(random());
  const int width = 13, height = 11;
  for (int bits : {1, 4, 8, 16, 24, 32})
    for (bool topDown : {false, true}) {
      const std::vector<std::uint8_t> entries(table.begin(), table.begin() + 3 * (bits <= 8 ? 1 << bits : 0));
      const std::vector<std::uint8_t> file =
          PaletteFile(bits, width, topDown ? -height : height, entries, 0, RandomRows(bits, width, height, random));
      for (std::optional<TPixelFormat> format :
           {std::optional<TPixelFormat>(), std::optional(pf24bit), std::optional(pf32bit)}) {
        TBmpReadOptions options;
        options.Format = format;
        TBitmap whole;
        LoadBmp(whole, file.data(), file.size(), options);
        for (bool positions : {false, true})
          for (int band : {1, 3, height}) {
            const std::string where = std::to_string(bits) + " bits, " + (topDown ? "top-down" : "bottom-up") +
                                      ", bands of " + std::to_string(band) + (positions ? ", at offsets" : "");
            TReaderOf in(file, positions, file.size(), options);
            ASSERT_TRUE(in.Reader.ByRows()) << where;
            ASSERT_EQ(in.Reader.Format(), whole.PixelFormat()) << where;
            TBitmap rows;
            rows.SetPixelFormat(in.Reader.Format());
            rows.SetSize(width, height);
            // In the file's order unless rows can be read anywhere.
            const bool bottomFirst = positions || !topDown;
            for (int done = 0; done < height; done += band) {
              const int count = std::min(band, height - done);
              const int y = bottomFirst ? height - done - count : done;
              in.Reader.ReadRows(y, count, rows, y);
            }
            EXPECT_EQ(Pixels(rows), Pixels(whole)) << where;
          }
      }
    }
}

TEST(BmpFile, RowReaderRefusesWhatItCannotDo) {
  std::mt19937 random(27);
  const std::vector<std::uint8_t> file = PaletteFile(24, 5, 6, {}, 0, RandomRows(24, 5, 6, random));
  TBitmap rows;
  rows.SetPixelFormat(pf24bit);
  rows.SetSize(5, 6);
  {  // In the file's order only: the bottom rows come first.
    TReaderOf in(file, false, file.size());
    EXPECT_FALSE(in.Reader.InAnyOrder());
    in.Reader.ReadRows(3, 3, rows, 3);
    EXPECT_THROW(in.Reader.ReadRows(4, 1, rows, 4), std::logic_error);
    EXPECT_THROW(in.Reader.ReadAll(rows), std::logic_error);
    in.Reader.ReadRows(0, 1, rows, 0);  // rows between are passed over
  }
  {
    TReaderOf in(file, true, file.size());
    EXPECT_THROW(in.Reader.ReadRows(4, 3, rows, 0), std::logic_error);  // past the picture
    EXPECT_THROW(in.Reader.ReadRows(0, 2, rows, 5), std::logic_error);  // past the bitmap
    TBitmap other;
    other.SetPixelFormat(pf32bit);
    other.SetSize(5, 6);
    EXPECT_THROW(in.Reader.ReadRows(0, 1, other, 0), std::logic_error);  // another format
  }
  {  // RLE is read whole.
    const std::vector<std::uint8_t> rle = PaletteFile(8, 2, 1, kTable, 1, {2, 1, 0, 1});
    TReaderOf in(rle, true, rle.size());
    EXPECT_FALSE(in.Reader.ByRows());
    TBitmap whole;
    EXPECT_EQ(in.Reader.ReadAll(whole).Width, 2);
  }
}

// Rows that fail fail as LoadBmpStream fails on them: a pipe that ends
// inside a row, a colour past the table.
TEST(BmpFile, RowReaderFailsAsTheLoaderDoes) {
  std::mt19937 random(28);
  const std::vector<std::uint8_t> full = PaletteFile(24, 5, 6, {}, 0, RandomRows(24, 5, 6, random));
  const std::vector<std::uint8_t> cut(full.begin(), full.end() - 20);
  // Colour 5 of a table of 4 in the middle row.
  const std::vector<std::uint8_t> past =
      PaletteFile(4, 3, 3, kTable, 0, {0x00, 0x10, 0, 0, 0x00, 0x50, 0, 0, 0x00, 0x10, 0, 0});
  for (const std::vector<std::uint8_t>* file : {&cut, &past}) {
    std::string expected;
    try {
      TReaderOf whole(*file, false, std::nullopt);
      TBitmap picture;
      whole.Reader.ReadAll(picture);
    } catch (const EBmpError& e) {
      expected = e.what();
    }
    ASSERT_NE(expected, "");
    TReaderOf banded(*file, false, std::nullopt);
    const int height = banded.Reader.Info().Height;
    TBitmap rows;
    rows.SetPixelFormat(banded.Reader.Format());
    rows.SetSize(banded.Reader.Info().Width, height);
    try {
      for (int y = height - 1; y >= 0; --y) banded.Reader.ReadRows(y, 1, rows, y);
      ADD_FAILURE() << "no error for " << expected;
    } catch (const EBmpError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    // Rows no band asks for fail too: passed over on the way to the top row,
    // or read by Finish after the bottom one; with a file's size known too.
    for (std::optional<std::uint64_t> size :
         {std::optional<std::uint64_t>(), std::optional(std::uint64_t{file->size()})}) {
      if (size && file == &cut) continue;  // refused from its headers
      TReaderOf top(*file, true, size), bottom(*file, true, size);
      EXPECT_FALSE(top.Reader.InAnyOrder());
      try {
        top.Reader.ReadRows(0, 1, rows, 0);
        ADD_FAILURE() << "no error on the way to the top row for " << expected;
      } catch (const EBmpError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
      bottom.Reader.ReadRows(height - 1, 1, rows, height - 1);
      try {
        bottom.Reader.Finish();
        ADD_FAILURE() << "no error from Finish for " << expected;
      } catch (const EBmpError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  }
}

// The headers, then bands of rows from the bottom one up: EncodeBmp's bytes.
TEST(BmpFile, WritingInBandsGivesWriteBmpsBytes) {
  std::mt19937 random(29);
  for (TPixelFormat format : {pf24bit, pf32bit})
    for (TBmpHeader header : {TBmpHeader::Info, TBmpHeader::V5}) {
      TBitmap picture;
      FillRandom(picture, format, 7, 9, random);
      TBmpWriteOptions options;
      options.Header = header;
      std::vector<std::uint8_t> written;
      const TBmpByteSink sink = [&](const std::uint8_t* Data, std::size_t Size) {
        written.insert(written.end(), Data, Data + Size);
      };
      WriteBmpHeaders(7, 9, format, options, sink);
      for (int first : {7, 4, 3, 0})
        WriteBmpRows(picture, first, first == 7 ? 2 : first == 4 ? 3 : first == 3 ? 1 : 3, sink);
      EXPECT_EQ(written, EncodeBmp(picture, options)) << format;
    }
  EXPECT_THROW(WriteBmpHeaders(70000, 70000, pf32bit, {}, [](const std::uint8_t*, std::size_t) {}), EBmpError);
}
