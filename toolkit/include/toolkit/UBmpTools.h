// UBmpTools.h - resampling, alpha masks and blending, exact to the byte.
//
// Contribution tables (BuildMappingTable)
//   For one axis, cluster i lists the source pixels that make destination
//   pixel i, each with an integer weight in 1/256; the weights of a cluster
//   add up to exactly 256. The floating-point steps follow a fixed recipe:
//   kernel arguments, scale, inverse scale, positions and kernel values are
//   rounded to float at fixed points; everything between them runs in long
//   double, the x87 80-bit format; rounding to an integer goes to the
//   nearest, ties to even.
//   Where the tables are the same: every build for x86-64 (any compiler
//   flags the toolkit's CMake file leaves in force: -ffp-contract=off, no
//   fast-math, floats evaluated as floats), with the AVX2 or the plain
//   loops. The build stops with an error where long double is not the x87
//   format, floats are evaluated wider, or fast-math is on. The kernels'
//   sine is computed in double and checked against the neighbouring floats;
//   about one argument in 2^15 is too close to call and takes the C
//   library's sinl, so those few values rest on glibc's sinl (the golden
//   tables and kernel_sine_check were made with glibc 2.36). A table is
//   empty when a size is below 1.
//
// ResampleBitmap
//   Two passes over a 32-bit picture with per-pixel alpha, integer only:
//   for each destination row the source rows of its vertical cluster are
//   summed into one row of column sums, then each destination pixel sums the
//   column sums of its horizontal cluster; the result is clamped to
//   0..255*65536 and shifted right by 16 (truncated). All four channels are
//   treated alike. rfAuto picks rfLanczos3 when the width shrinks, otherwise
//   rfTriangle, for both axes. Where a destination row takes many source
//   rows, or the destination rows are short, the AVX2 loops filter each
//   source row horizontally first and then combine those rows (kept in a
//   ring as long as a vertical cluster); the sums are the same integers in
//   another order, so the bytes are too.
//
// BuildAlphaMask
//   Writes the alpha of a 32-bit picture into a 24-bit grey mask and gives
//   every pixel of alpha 0 the key colour.
//
// BlendOverBackground
//   Blends a picture over the part of a desktop snapshot that lies under it,
//   byte = (255*g + (f-g)*a + 127) div 255; key-coloured pixels pass
//   unchanged, alpha 0 takes the background, alpha 255 keeps the picture.
//   Background points outside the desktop are clamped to its nearest edge.
//
// Pixel loops
//   The toolkit makes one choice of SIMD code for all its pixel loops, at
//   the first call of PixelLoopPath() (PixelLoops.h): the AVX2 build when
//   the processor has it, unless the environment variable LUCENTA_SIMD is
//   "plain" then, which forces the plain build (the baseline instruction
//   set, or no SIMD at all off x86-64) of every dispatched loop so that
//   tests can check it on any machine; other values change nothing.
//   ResampleBitmap, BuildAlphaMask, BlendOverBackground and the contribution
//   tables follow it here, as do the bitmap conversions of Graphics and the
//   premultiply of PixelOps; both builds of each give the same bytes.
//
// Every routine first converts the bitmaps it is given to the format it works
// in, in place. Nothing keeps state between calls; results depend only on
// the arguments. Errors are exceptions (Graphics::EGraphicsError).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "toolkit/Graphics.h"
#include "toolkit/PixelLoops.h"

namespace UBmpTools {

using Graphics::TBitmap;
using Graphics::TColor;
using Graphics::TRect;

enum TResampleFilter : std::uint8_t { rfAuto, rfBox, rfTriangle, rfBSpline, rfLanczos3, rfMitchell };
constexpr int ResampleFilterCount = 6;

// The filters' names, as bmptool and the benchmarks take them: "auto",
// "box", "triangle", "bspline", "lanczos3", "mitchell".
const char* ResampleFilterName(TResampleFilter filter);
// The filter of that name; Graphics::EGraphicsError for any other name (the
// message names the known ones).
TResampleFilter ResampleFilterByName(std::string_view name);

// Half-width in source pixels of the window scanned when an axis keeps its
// size or grows (widened by 1/scale when it shrinks).
extern const float FilterRadius[ResampleFilterCount];

// How destination pixels are laid over the source. false: the first and the
// last pixels of both line up. true: pixel centres line up. The program uses
// false; BuildMappingTable takes the other setting as an argument for tests.
constexpr bool CenteredSampling = false;

float BoxFilter(float X);
float TriangleFilter(float X);
float BSplineFilter(float X);
float Sinc(float X);
float Lanczos3Filter(float X);
float MitchellFilter(float X);
// Values[k] = Lanczos3Filter(X[k]) for k < Count, the same floats, worked
// out several at a time.
void Lanczos3Filters(const float* X, float* Values, int Count);
// The same for BSplineFilter and MitchellFilter.
void BSplineFilters(const float* X, float* Values, int Count);
void MitchellFilters(const float* X, float* Values, int Count);

struct TContributor {
  std::int32_t SourceIndex;
  std::int32_t Weight;
};
using TCluster = std::vector<TContributor>;
using TMappingTable = std::vector<TCluster>;

void BuildMappingTable(int DestSize, int SourceSize, TResampleFilter Filter, TMappingTable& Table,
                       bool Centered = CenteredSampling);
// Clusters First .. First + Count - 1 (cut to the table) of the table that
// BuildMappingTable would build, into Table: for callers that go through a
// long table a part at a time.
void BuildMappingClusters(int DestSize, int SourceSize, TResampleFilter Filter, int First, int Count,
                          TMappingTable& Table, bool Centered = CenteredSampling);

// Resamples Source into Dest at Dest's current size. Mask, when given, is
// made Dest's size and receives the resampled alpha in all four bytes.
// Source, Dest and Mask must be three different bitmaps.
void ResampleBitmap(TBitmap& Source, TBitmap& Dest, TBitmap* Mask, TResampleFilter Filter);

// The plain one-channel-at-a-time resampler, kept as the reference that the
// vectorised one is tested against. Same contract as ResampleBitmap.
void ResampleBitmapReference(TBitmap& Source, TBitmap& Dest, TBitmap* Mask, TResampleFilter Filter);

void BuildAlphaMask(TBitmap& Source, TBitmap& Mask, TColor KeyColor);

// Which build of the pixel loops runs (see PixelLoops.h).
using PixelLoops::PixelLoopPath;
using PixelLoops::TPixelLoopPath;

// What BlendOverBackground needs of the screen: its size and, only when no
// background snapshot is given, its points one at a time.
class TScreenSource {
 public:
  virtual ~TScreenSource() = default;
  virtual int DesktopWidth() const = 0;
  virtual int DesktopHeight() const = 0;
  // Brackets the point reads of one call (a display connection, say).
  virtual void BeginPointReads() {}
  virtual void EndPointReads() {}
  // Colour of screen point (X, Y), red in the low byte.
  virtual TColor PointColor(int X, int Y) = 0;
};

// A desktop of a fixed size whose points cannot be read; for callers that
// always pass a background.
class TFixedDesktop : public TScreenSource {
 public:
  TFixedDesktop(int Width, int Height) : width_(Width), height_(Height) {}
  int DesktopWidth() const override { return width_; }
  int DesktopHeight() const override { return height_; }
  TColor PointColor(int X, int Y) override;

 private:
  int width_, height_;
};

// Background, when given, must cover the desktop (at least DesktopWidth x
// DesktopHeight) and Mask, when given, must be at least Source's size;
// otherwise EGraphicsError is thrown before any bitmap is changed.
void BlendOverBackground(TBitmap& Dest, TBitmap& Source, TBitmap* Background, TBitmap* Mask, int Top, int Left,
                         TColor KeyColor, TScreenSource& Screen);

// The rectangle of desktop points BlendOverBackground reads for a picture of
// Width x Height whose top-left pixel lies over desktop point (Left, Top):
// the picture's rectangle with each edge that lies off the desktop moved
// onto its nearest row or column (off-desktop points read those). Empty
// when the picture or the desktop is. Blending over a background that holds
// just this rectangle, with TFixedDesktop(area's size) and Top, Left taken
// relative to the area's corner, gives the same bytes as over the whole
// desktop: the clamping lands on the same points.
TRect BackgroundArea(int Top, int Left, int Width, int Height, int DesktopWidth, int DesktopHeight);

// The blended byte for picture byte F over background byte G at alpha A.
constexpr std::uint8_t BlendByte(int F, int G, int A) { return PixelLoops::Div255Round(255 * G + (F - G) * A); }

}  // namespace UBmpTools
