#include "BandedCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "MemoryBmpReader.h"
#include "TestBitmaps.h"
#include "toolkit/LittleEndian.h"
#include "toolkit/UBmpTools.h"

using namespace Graphics;
using bmptool::TBandSettings;
using testing_bitmaps::FillRandom;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A reader of file, told its length; its rows in format.
struct TReaderOf : testing_bitmaps::TMemoryBmpReader {
  TReaderOf(const std::vector<std::uint8_t>& file, bool positions, TPixelFormat format = pf32bit)
      : TMemoryBmpReader(file, positions, file.size(), [format] {
          TBmpReadOptions options;
          options.Format = format;
          return options;
        }()) {}
};

// Picture as a file of Bits (24 or 32) with rows in either order.
Bytes FileOf(const TBitmap& picture, int bits, bool topDown) {
  TBitmap copy;
  copy.Assign(picture);
  copy.SetPixelFormat(bits == 24 ? pf24bit : pf32bit);
  Bytes file = EncodeBmp(copy);
  if (topDown) {
    const std::size_t rowBytes = static_cast<std::size_t>(RowLength(copy.Width(), copy.PixelFormat()));
    Bytes flipped(file.begin(), file.begin() + 54);
    for (int k = copy.Height() - 1; k >= 0; --k)
      flipped.insert(flipped.end(), file.begin() + 54 + k * rowBytes, file.begin() + 54 + (k + 1) * rowBytes);
    LittleEndian::PutU32(&flipped[22], static_cast<std::uint32_t>(-copy.Height()));
    file = flipped;
  }
  return file;
}

bmptool::TByteSink Into(Bytes& out) {
  return [&out](const std::uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); };
}

// Bands of at most Most bytes (one row at least), on Threads threads.
TBandSettings Bands(std::size_t most, unsigned threads) {
  TBandSettings settings;
  settings.BandBytes = most;
  settings.Threads = threads;
  return settings;
}

}  // namespace

// Odd sizes, every filter, both row orders and depths, read in the file's
// order or from its end; bands of one row, of a few rows (splitting
// clusters), of the whole picture, on one to three threads: the files are
// those WriteBmp writes for ResampleBitmap's result and mask.
TEST(BandedCommands, ResampleWritesTheWholePicturesBytes) {
  std::mt19937 random(26);
  const struct { int sw, sh, dw, dh; } sizes[] = {{37, 29, 23, 41}, {61, 17, 90, 9}, {9, 53, 5, 101}, {1, 7, 3, 3}};
  for (const auto& s : sizes) {
    TBitmap picture;
    FillRandom(picture, pf32bit, s.sw, s.sh, random);
    for (UBmpTools::TResampleFilter filter : {UBmpTools::rfAuto, UBmpTools::rfBox, UBmpTools::rfTriangle,
                                              UBmpTools::rfBSpline, UBmpTools::rfLanczos3, UBmpTools::rfMitchell}) {
      const UBmpTools::TResampleTables tables(s.sw, s.sh, s.dw, s.dh, filter);
      for (int bits : {24, 32})
        for (bool topDown : {false, true}) {
          TBitmap source, dest, mask;
          source.Assign(picture);
          source.SetPixelFormat(bits == 24 ? pf24bit : pf32bit);
          source.SetPixelFormat(pf32bit);
          dest.SetPixelFormat(pf32bit);
          dest.SetSize(s.dw, s.dh);
          UBmpTools::ResampleBitmap(source, dest, &mask, filter);
          TBmpWriteOptions v5;
          v5.Header = TBmpHeader::V5;
          const Bytes expected = EncodeBmp(dest, v5), expectedMask = EncodeBmp(mask);
          const Bytes file = FileOf(picture, bits, topDown);
          // Bands of one row on two threads, of a few rows on three, of the
          // whole picture on one.
          const std::pair<std::size_t, unsigned> runs[] = {
              {1, 2}, {std::size_t{3} * 4 * (s.sw + s.dw), 3}, {std::size_t{1} << 30, 1}};
          for (const auto& [bandBytes, threads] : runs) {
            const std::string where = std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " +
                                      std::to_string(s.dw) + "x" + std::to_string(s.dh) + " filter " +
                                      std::to_string(filter) + ", " + std::to_string(bits) + " bits" +
                                      (topDown ? " top-down" : "") + ", band bytes " + std::to_string(bandBytes) +
                                      ", threads " + std::to_string(threads);
            TReaderOf in(file, topDown);
            ASSERT_TRUE(bmptool::ReadsBottomFirst(in.Reader)) << where;
            Bytes got, gotMask;
            const bmptool::TByteSink maskSink = Into(gotMask);
            bmptool::ResampleInBands(in.Reader, tables, v5, Into(got), &maskSink, Bands(bandBytes, threads));
            ASSERT_EQ(got, expected) << where;
            ASSERT_EQ(gotMask, expectedMask) << where;
          }
        }
    }
  }
}

TEST(BandedCommands, MaskWritesTheWholePicturesBytes) {
  std::mt19937 random(27);
  TBitmap picture;
  FillRandom(picture, pf32bit, 13, 11, random);
  for (int y = 0; y < 11; y += 2) picture.Scanline(y)[3] = 0;  // some pixels fully transparent
  TBitmap keyed, mask;
  keyed.Assign(picture);
  UBmpTools::BuildAlphaMask(keyed, mask, 0x030201);
  TBmpWriteOptions v5;
  v5.Header = TBmpHeader::V5;
  const Bytes expected = EncodeBmp(keyed, v5), expectedMask = EncodeBmp(mask);
  for (bool topDown : {false, true})
    for (std::size_t bandBytes : {std::size_t{1}, std::size_t{7} * 13 * 4, std::size_t{1} << 30}) {
      const Bytes file = FileOf(picture, 32, topDown);
      TReaderOf in(file, true);
      Bytes got, gotMask;
      bmptool::MaskInBands(in.Reader, 0x030201, v5, Into(got), Into(gotMask), Bands(bandBytes, 0));
      EXPECT_EQ(got, expected) << topDown << " " << bandBytes;
      EXPECT_EQ(gotMask, expectedMask) << topDown << " " << bandBytes;
    }
}

// A top-down file read only in its order cannot give its bottom band first.
TEST(BandedCommands, WhatCannotGoBottomFirst) {
  std::mt19937 random(28);
  TBitmap picture;
  FillRandom(picture, pf32bit, 4, 3, random);
  const Bytes topDown = FileOf(picture, 32, true), bottomUp = FileOf(picture, 32, false);
  EXPECT_FALSE(bmptool::ReadsBottomFirst(TReaderOf(topDown, false).Reader));
  EXPECT_TRUE(bmptool::ReadsBottomFirst(TReaderOf(topDown, true).Reader));
  EXPECT_TRUE(bmptool::ReadsBottomFirst(TReaderOf(bottomUp, false).Reader));
}

// The picture over every part of the desktop and off each edge, with and
// without a mask, over the whole background or a desktop smaller than it,
// in bands of one row, a few rows and the whole picture, inputs of either
// row order: BlendOverBackground's bytes.
TEST(BandedCommands, BlendWritesTheWholePicturesBytes) {
  std::mt19937 random(29);
  TBitmap picture, background, mask;
  FillRandom(picture, pf24bit, 13, 11, random);
  FillRandom(background, pf24bit, 20, 15, random);
  FillRandom(mask, pf24bit, 14, 12, random);
  for (int y = 0; y < 11; y += 2) std::memcpy(picture.Scanline(y), "\x01\x02\x03", 3);  // the key colour
  const struct {
    int top, left, desktopWidth, desktopHeight;
  } places[] = {{2, 3, 20, 15},    {-5, -4, 20, 15}, {10, 15, 20, 15}, {-20, 30, 20, 15},
                {40, -30, 20, 15}, {1, 1, 7, 9},     {-3, 2, 1, 1}};
  for (const auto& place : places)
    for (bool withMask : {false, true})
      for (bool topDown : {false, true}) {
        TBitmap source, back, grey, dest;
        source.Assign(picture);
        back.Assign(background);
        grey.Assign(mask);
        UBmpTools::TFixedDesktop desktop(place.desktopWidth, place.desktopHeight);
        UBmpTools::BlendOverBackground(dest, source, &back, withMask ? &grey : nullptr, place.top, place.left, 0x030201,
                                       desktop);
        const Bytes expected = EncodeBmp(dest);
        const Bytes pictureFile = FileOf(picture, 24, topDown), backFile = FileOf(background, 24, !topDown),
                    maskFile = FileOf(mask, 24, topDown);
        for (std::size_t bandBytes : {std::size_t{1}, std::size_t{3} * 3 * (13 + 13 + 14 + 20), std::size_t{1} << 30}) {
          TReaderOf in(pictureFile, true, pf24bit), under(backFile, true, pf24bit), through(maskFile, true, pf24bit);
          Bytes got;
          bmptool::BlendInBands(in.Reader, under.Reader, withMask ? &through.Reader : nullptr, place.top, place.left,
                                0x030201, place.desktopWidth, place.desktopHeight, Into(got), Bands(bandBytes, 0));
          EXPECT_EQ(got, expected) << place.top << ", " << place.left << " on " << place.desktopWidth << "x"
                                   << place.desktopHeight << (withMask ? " with a mask" : "")
                                   << (topDown ? " top-down" : "") << ", band bytes " << bandBytes;
        }
      }
}
