// Icon files made in memory, byte by byte, against the pixels they hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TestBitmaps.h"
#include "toolkit/IconFile.h"

using namespace Graphics;
using testing_bitmaps::Pixels;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Low byte first, as icon files store numbers: 0x1234 becomes 0x34, 0x12. Bits above the sixteenth
// are dropped.
void Put16(Bytes& Out, unsigned V) {
  Out.push_back(static_cast<std::uint8_t>(V));
  Out.push_back(static_cast<std::uint8_t>(V >> 8));
}
void Put32(Bytes& Out, std::uint32_t V) {
  Put16(Out, V & 0xFFFF);
  Put16(Out, V >> 16);
}

// Nothing checks that the byte vectors fit Width, Height and Bits, so whoever fills one must pad
// each stored row to four bytes. Compression stays 0 when an initializer leaves it out.
struct TPicture {
  int Width, Height, Bits;
  Bytes Palette;  // 4 bytes an entry
  Bytes Colour;   // stored rows, bottom-up, padded
  Bytes Mask;     // stored rows, bottom-up, padded
  std::uint32_t Compression = 0;
};

// The entry's bytes: header, palette, colour rows, mask rows.
Bytes Image(const TPicture& P) {
  Bytes Out;
  Put32(Out, 40);
  Put32(Out, static_cast<std::uint32_t>(P.Width));
  // The header's height counts the colour rows and the mask rows together, so a picture of 2 rows
  // is stored as 4.
  Put32(Out, static_cast<std::uint32_t>(2 * P.Height));
  Put16(Out, 1);
  Put16(Out, static_cast<unsigned>(P.Bits));
  Put32(Out, P.Compression);
  for (int I = 0; I < 3; ++I) Put32(Out, 0);  // image size, resolutions
  Put32(Out, static_cast<std::uint32_t>(P.Palette.size() / 4));
  Put32(Out, 0);
  Out.insert(Out.end(), P.Palette.begin(), P.Palette.end());
  Out.insert(Out.end(), P.Colour.begin(), P.Colour.end());
  Out.insert(Out.end(), P.Mask.begin(), P.Mask.end());
  return Out;
}

// Lays out a 6-byte header, one 16-byte entry per image, then the images in the same order. With
// one image its data starts at 22, with two the first starts at 38.
Bytes IconFile(const std::vector<Bytes>& Images) {
  Bytes Out;
  Put16(Out, 0);
  Put16(Out, 1);
  Put16(Out, static_cast<unsigned>(Images.size()));
  std::uint32_t Offset = static_cast<std::uint32_t>(6 + 16 * Images.size());
  for (const Bytes& I : Images) {
    for (int K = 0; K < 8; ++K) Out.push_back(0);  // sizes and depth: the headers decide
    Put32(Out, static_cast<std::uint32_t>(I.size()));
    Put32(Out, Offset);
    // Offsets add up the sizes in list order, so the loop that appends the images must keep that
    // order too.
    Offset += static_cast<std::uint32_t>(I.size());
  }
  for (const Bytes& I : Images) Out.insert(Out.end(), I.begin(), I.end());
  return Out;
}

// A 3 x 2 picture of 4 bits a pixel: palette entries 0..15 are (i, 16 i,
// 255 - i, 0); the top row is 1 2 3, the bottom row 4 5 15; the mask hides
// the top row's middle pixel.
TPicture FourBitPicture() {
  TPicture P{3, 2, 4, {}, {}, {}};
  for (int I = 0; I < 16; ++I)
    P.Palette.insert(P.Palette.end(), {static_cast<std::uint8_t>(I), static_cast<std::uint8_t>(16 * I),
                                       static_cast<std::uint8_t>(255 - I), 0});
  // The left pixel sits in the high half of a byte: 0x45, 0xF0 reads 4, 5, 15 with the last half
  // unused. Three pixels take 12 bits, hence two bytes and two of padding.
  P.Colour = {0x45, 0xF0, 0, 0, 0x12, 0x30, 0, 0};  // bottom row first
  // One bit a pixel, highest bit leftmost: 0x40 sets the second bit, and as the second stored row
  // it belongs to the top of the picture.
  P.Mask = {0x00, 0, 0, 0, 0x40, 0, 0, 0};
  return P;
}

// The loaded pixel expected for palette entry I; it must follow the same formula as the palette in
// FourBitPicture. Entry 15 gives 15, 240, 240 and then Alpha.
Bytes PaletteColour(int I, std::uint8_t Alpha) {
  return {static_cast<std::uint8_t>(I), static_cast<std::uint8_t>(16 * I), static_cast<std::uint8_t>(255 - I), Alpha};
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

}  // namespace

TEST(IconFile, PalettedPictureWithItsMask) {
  const Bytes File = IconFile({Image(FourBitPicture())});
  TBitmap Icon;
  LoadIcon(Icon, File.data(), File.size());
  ASSERT_EQ(Icon.Width(), 3);
  ASSERT_EQ(Icon.Height(), 2);
  EXPECT_EQ(Icon.PixelFormat(), pf32bit);
  // Rows come back top-down although the file holds them bottom-up, and the masked pixel keeps its
  // colour with alpha 0.
  EXPECT_EQ(Pixels(Icon), Concat({PaletteColour(1, 255), PaletteColour(2, 0), PaletteColour(3, 255),
                                  PaletteColour(4, 255), PaletteColour(5, 255), PaletteColour(15, 255)}));
}

TEST(IconFile, ThirtyTwoBitAlphaWinsOverTheMaskUnlessItIsAllZero) {
  // The mask hides only the first pixel, so it would give alphas 0 and 255; reading 128 for the
  // second shows that the stored alpha was used.
  TPicture P{2, 1, 32, {}, {1, 2, 3, 0, 4, 5, 6, 128}, {0x80, 0, 0, 0}};
  Bytes File = IconFile({Image(P)});
  TBitmap Icon;
  LoadIcon(Icon, File.data(), File.size());
  EXPECT_EQ(Pixels(Icon), (Bytes{1, 2, 3, 0, 4, 5, 6, 128}));

  P.Colour[7] = 0;  // no stored alpha: the mask decides
  File = IconFile({Image(P)});
  LoadIcon(Icon, File.data(), File.size());
  EXPECT_EQ(Pixels(Icon), (Bytes{1, 2, 3, 0, 4, 5, 6, 255}));
}

TEST(IconFile, TheLargestPictureIsRead) {
  // The small picture comes first, so a loader that simply took the first entry would fail. The
  // directory's size bytes are all 0, which leaves only the image headers to compare.
  const TPicture Small{1, 1, 24, {}, {9, 9, 9, 0}, {0, 0, 0, 0}};
  const Bytes File = IconFile({Image(Small), Image(FourBitPicture())});
  TBitmap Icon;
  LoadIcon(Icon, File.data(), File.size());
  EXPECT_EQ(Icon.Width(), 3);
}

TEST(IconFile, MalformedFilesAreRefusedAndTheBitmapStays) {
  const Bytes Good = IconFile({Image(FourBitPicture())});
  struct TCase {
    const char* Name;
    Bytes File;
  };
  Bytes Png = Good;
  // The image starts at 6 + 16 = 22, so this puts the start of a PNG signature where the header
  // size was.
  Png[22] = 0x89, Png[23] = 'P', Png[24] = 'N', Png[25] = 'G';
  Bytes Compressed = IconFile({Image([] {
    TPicture P = FourBitPicture();
    P.Compression = 2;
    return P;
  }())});
  Bytes NotAnIcon = Good;
  NotAnIcon[2] = 2;  // a cursor file
  // Twelve bytes end inside the first directory entry, which runs from 6 to 21. The cut picture
  // lacks just one byte of mask padding and must still be refused.
  const TCase Cases[] = {
      {"empty", {}},
      {"cursor", NotAnIcon},
      {"directory cut", Bytes(Good.begin(), Good.begin() + 12)},
      {"picture cut", Bytes(Good.begin(), Good.end() - 1)},
      {"png", Png},
      {"compressed", Compressed},
  };
  for (const TCase& Case : Cases) {
    // A fresh 1 x 1 bitmap of 24 bits for each case: a successful load would make it 3 wide and 32
    // bits, so a partial change before the throw would show.
    TBitmap Icon;
    Icon.SetPixelFormat(pf24bit);
    Icon.SetSize(1, 1);
    EXPECT_THROW(LoadIcon(Icon, Case.File.data(), Case.File.size()), EIconError) << Case.Name;
    EXPECT_EQ(Icon.Width(), 1) << Case.Name;
    EXPECT_EQ(Icon.PixelFormat(), pf24bit) << Case.Name;
  }
}
