// BandedCommands.h - bmptool's resample, mask and blend commands a band of
// rows at a time, so that a picture of any size takes the memory of a band.
//
// Each goes up the picture from its bottom band, the order in which BMP files
// store their rows: a bottom-up input is read straight through (a pipe
// too), every output is written straight through, and a top-down input is
// read band by band from its end (TBmpRowReader's reads at any offset). The
// bytes are those of the whole-picture routines (ResampleBitmap,
// BuildAlphaMask, BlendOverBackground) written by WriteBmp, whatever the
// bands and the threads.
#pragma once

#include <cstddef>

#include "OutputFiles.h"
#include "toolkit/BmpFile.h"
#include "toolkit/ResampleBands.h"

namespace bmptool {

struct TBandSettings {
  // What a band's rows may take, source and results together (a band is one
  // row at least, whatever its size).
  std::size_t BandBytes = std::size_t{24} << 20;
  // Threads that share the resampling of a band; 0: one per processor
  // where a band's work is large enough to gain from them, else one.
  unsigned Threads = 0;
};

// Whether in's rows can be read bottom band first: every uncompressed file
// that is bottom-up or can be read at any offset (a top-down file from a
// pipe cannot).
bool ReadsBottomFirst(const Graphics::TBmpRowReader& in);

// in (pf32bit rows) resampled with tables into destFile, a 32-bit BMP file
// with destOptions' header, and when maskFile is given the alpha as a grey
// 32-bit BMP file (40-byte header) into it.
void ResampleInBands(Graphics::TBmpRowReader& in, const UBmpTools::TResampleTables& tables,
                     const Graphics::TBmpWriteOptions& destOptions, const TByteSink& destFile,
                     const TByteSink* maskFile, const TBandSettings& settings = {});

// in (pf32bit rows) with its fully transparent pixels in key into
// pictureFile, a 32-bit BMP file with pictureOptions' header, and its alpha
// as a grey 24-bit BMP file into maskFile.
void MaskInBands(Graphics::TBmpRowReader& in, Graphics::TColor key, const Graphics::TBmpWriteOptions& pictureOptions,
                 const TByteSink& pictureFile, const TByteSink& maskFile, const TBandSettings& settings = {});

// source (pf24bit rows) blended through mask (pf24bit rows, at least
// source's size; none: no mask) over background (pf24bit rows, at least
// desktopWidth x desktopHeight), source's top-left pixel over desktop point
// (left, top), into destFile, a 24-bit BMP file: BlendOverBackground's
// bytes with TFixedDesktop(desktopWidth, desktopHeight).
void BlendInBands(Graphics::TBmpRowReader& source, Graphics::TBmpRowReader& background, Graphics::TBmpRowReader* mask,
                  int top, int left, Graphics::TColor key, int desktopWidth, int desktopHeight,
                  const TByteSink& destFile, const TBandSettings& settings = {});

}  // namespace bmptool
