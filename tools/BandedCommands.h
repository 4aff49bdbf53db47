// BandedCommands.h - bmptool's resample and mask commands a band of rows at
// a time, so that a picture of any size takes the memory of a band.
//
// Both go up the picture from its bottom band, the order in which BMP files
// store their rows: a bottom-up input is read straight through (a pipe
// too), every output is written straight through, and a top-down input is
// read band by band from its end (TBmpRowReader's reads at any offset). The
// bytes are those of the whole-picture routines (ResampleBitmap,
// BuildAlphaMask) written by WriteBmp, whatever the bands and the threads.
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

// Whether In's rows can be read bottom band first: every uncompressed file
// that is bottom-up or can be read at any offset (a top-down file from a
// pipe cannot).
bool ReadsBottomFirst(const Graphics::TBmpRowReader& In);

// In (pf32bit rows) resampled with Tables into Dest, a 32-bit BMP file
// with DestOptions' header, and when Mask is given the alpha as a grey
// 32-bit BMP file (40-byte header) into it.
void ResampleInBands(Graphics::TBmpRowReader& In, const UBmpTools::TResampleTables& Tables,
                     const Graphics::TBmpWriteOptions& DestOptions, const TByteSink& Dest, const TByteSink* Mask,
                     const TBandSettings& Settings = {});

// In (pf32bit rows) with its fully transparent pixels in Key into Picture,
// a 32-bit BMP file with PictureOptions' header, and its alpha as a grey
// 24-bit BMP file into Mask.
void MaskInBands(Graphics::TBmpRowReader& In, Graphics::TColor Key, const Graphics::TBmpWriteOptions& PictureOptions,
                 const TByteSink& Picture, const TByteSink& Mask, const TBandSettings& Settings = {});

}  // namespace bmptool
