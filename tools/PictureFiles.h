// PictureFiles.h - the pictures bmptool reads and writes: BMP and PNG, by
// name or "-" for the standard streams.
//
// An input's format comes from its first bytes (the PNG signature, else
// BMP). An output's comes from --format or its extension (.bmp, .dib,
// .png, any case); a name without an extension (a device, "-") is BMP
// unless --format says otherwise. An extension that names neither format
// is refused unless --format chooses one, and an extension that names the
// other format than --format is refused: a file is never written in a
// format its name denies.
#pragma once

#include <optional>
#include <string>

#include "OutputFiles.h"
#include "toolkit/BmpFile.h"

namespace bmptool {

enum class TFileFormat { Bmp, Png };

// "bmp" or "png"; throws EOutputError for anything else.
TFileFormat ParseFormat(const std::string& Name);

// Throws EOutputError naming the path when the format cannot be told or
// would contradict the name.
TFileFormat OutputFormat(const std::string& Path, std::optional<TFileFormat> Given);

// Errors name the path ("-": standard input) and the reason.
Graphics::TBmpInfo ReadPicture(Graphics::TBitmap& Bitmap, const std::string& Path,
                               const Graphics::TBmpReadOptions& Options);

// What writes Bitmap as a file of Format. WithAlpha: its fourth byte is
// alpha (a 32-bit BMP then gets the header that says so, unless Header is
// Info; a PNG is RGBA); otherwise a 32-bit BMP keeps its fourth bytes under
// the 40-byte header and a PNG leaves them out.
TContent PictureContent(const Graphics::TBitmap& Bitmap, bool WithAlpha, TFileFormat Format,
                        Graphics::TBmpHeader Header);

}  // namespace bmptool
