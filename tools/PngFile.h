// PngFile.h - PNG pictures in and out, through libpng.
//
// Reading expands or reduces every PNG to what the toolkit works in: 8-bit
// RGB as pf24bit, RGBA as pf32bit with its alpha; grey becomes equal red,
// green and blue (grey with alpha, RGBA); a palette is looked up, its
// transparency (tRNS) becoming alpha, as does the tRNS colour of a grey or
// RGB picture; 1, 2 and 4-bit grey is scaled to 8 bits; 16-bit channels
// become v * 255 / 65535 rounded to nearest. Gamma and colour-space chunks
// are not applied: the bytes are taken as they are. Interlaced pictures are
// read. Errors name the file and what is wrong; a picture of more pixels
// than the options allow is refused from its header (EBmpLimitError), and
// rows of a picture read straight through are stored as they arrive, so a
// header that promises more than is sent costs what was sent.
//
// Writing makes an 8-bit, non-interlaced PNG: RGBA for a picture whose
// fourth byte is alpha, RGB otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "OutputFiles.h"
#include "toolkit/BmpFile.h"

namespace bmptool {

constexpr std::size_t kPngSignatureSize = 8;
bool IsPngSignature(const std::uint8_t* Bytes, std::size_t Size);

// Read hands over the file from its first byte; Size as for LoadBmpStream.
Graphics::TBmpInfo LoadPngStream(Graphics::TBitmap& Bitmap, const Graphics::TBmpByteSource& Read,
                                 std::optional<std::uint64_t> Size, const std::string& Name,
                                 const Graphics::TBmpReadOptions& Options);

void WritePng(const Graphics::TBitmap& Bitmap, bool WithAlpha, const TByteSink& Write);

}  // namespace bmptool
