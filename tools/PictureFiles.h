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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OutputFiles.h"
#include "toolkit/BmpFile.h"

namespace bmptool {

enum class TFileFormat { Bmp, Png };

// "bmp" or "png"; throws EOutputError for anything else.
TFileFormat ParseFormat(const std::string& name);

// Throws EOutputError naming the path when the format cannot be told or
// would contradict the name.
TFileFormat OutputFormat(const std::string& path, std::optional<TFileFormat> given);

// An input picture, open: read whole, or a BMP file a band of rows at a
// time. Errors name the path ("-": standard input) and the reason.
class TPictureInput {
 public:
  explicit TPictureInput(const std::string& path);
  ~TPictureInput();
  TPictureInput(const TPictureInput&) = delete;
  TPictureInput& operator=(const TPictureInput&) = delete;

  bool IsPng() const;
  // A BMP file's reader, its headers read (at any offset in a regular file).
  std::unique_ptr<Graphics::TBmpRowReader> Rows(const Graphics::TBmpReadOptions& options);
  Graphics::TBmpInfo ReadWhole(Graphics::TBitmap& bitmap, const Graphics::TBmpReadOptions& options);

 private:
  Graphics::EBmpError Failure(const char* what, int error) const;
  std::size_t Read(std::uint8_t* dst, std::size_t count);
  std::size_t ReadSome(std::uint8_t* dst, std::size_t count);
  std::size_t ReadAt(std::uint8_t* dst, std::size_t count, std::uint64_t offset);

  static constexpr std::size_t kBuffer = 64 << 10;
  std::string name_;
  int descriptor_ = -1;
  bool owned_ = false;
  std::uint64_t start_ = 0;            // where the picture begins in a regular file
  std::optional<std::uint64_t> size_;  // a regular file's, from start_
  std::uint8_t signature_[8] = {};     // the first bytes, read to tell the format
  std::size_t head_ = 0, headAt_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t bufferAt_ = 0;
};

// TPictureInput(path).ReadWhole.
Graphics::TBmpInfo ReadPicture(Graphics::TBitmap& bitmap, const std::string& path,
                               const Graphics::TBmpReadOptions& options);

// What writes bitmap as a file of format. withAlpha: its fourth byte is
// alpha (a 32-bit BMP then gets the header that says so, unless header is
// Info; a PNG is RGBA); otherwise a 32-bit BMP keeps its fourth bytes under
// the 40-byte header and a PNG leaves them out.
TContent PictureContent(const Graphics::TBitmap& bitmap, bool withAlpha, TFileFormat format,
                        Graphics::TBmpHeader header);

}  // namespace bmptool
