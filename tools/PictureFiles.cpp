/*
 * Decides whether an output is BMP or PNG, and turns a path or standard input into a byte source
 * for the picture decoders. TPictureInput takes the first bytes on construction to tell PNG from
 * BMP, then hands them out again, so decoders see the input from its start. Rows and ReadWhole
 * draw on that one sequential stream, so an input serves one of them, once. PictureContent goes
 * the other way, wrapping a bitmap as a TContent that encodes only when it is run.
 */
#include "PictureFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "PngFile.h"

namespace bmptool {

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The extension of the last part of path, without its dot; empty for
// none (a leading dot starts a hidden name, not an extension).
std::string Extension(const std::string& path) {
  // Cutting at the last slash first keeps a dot in a folder name out of it: "a.b/pic" has no
  // extension, "a/x.tar.PNG" gives "png".
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : Lower(name.substr(dot + 1));
}

const char* FormatName(TFileFormat format) { return format == TFileFormat::Png ? "png" : "bmp"; }

}  // namespace

TFileFormat ParseFormat(const std::string& name) {
  if (name == "bmp") return TFileFormat::Bmp;
  if (name == "png") return TFileFormat::Png;
  throw EOutputError("unknown format \"" + name + "\" (bmp or png)");
}

// The path's extension and the given format must agree when both name one. "x.dat" with png given
// becomes PNG, "x.jpg" with nothing given is refused, and a path without extension falls back to
// BMP.
TFileFormat OutputFormat(const std::string& path, std::optional<TFileFormat> given) {
  const std::string extension = path == "-" ? std::string() : Extension(path);
  std::optional<TFileFormat> named;
  if (extension == "bmp" || extension == "dib") named = TFileFormat::Bmp;
  if (extension == "png") named = TFileFormat::Png;
  if (named && given && *named != *given)
    throw EOutputError("cannot write \"" + path + "\" as " + FormatName(*given) + ": its name says " +
                       FormatName(*named));
  if (named) return *named;
  if (given) return *given;
  if (!extension.empty())
    throw EOutputError("cannot write \"" + path + "\": bmptool writes BMP and PNG, not \"." + extension +
                       "\" (--format bmp|png writes one of them under another name)");
  return TFileFormat::Bmp;
}

namespace {

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : "\"" + path + "\""; }

}  // namespace

TPictureInput::TPictureInput(const std::string& path) : name_(InputName(path)) {
  if (path == "-") {
    descriptor_ = 0;
  } else {
    descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) throw Failure("open", errno);
    owned_ = true;
  }
  struct stat st {};
  if (fstat(descriptor_, &st) != 0) throw Failure("read", errno);
  if (S_ISDIR(st.st_mode)) throw Failure("read", EISDIR);
  // Only a regular file's size is known before it is read, and only a
  // regular file is read at any offset.
  if (S_ISREG(st.st_mode)) {
    // Standard input may be a file already read in part, so the picture starts at the current
    // position; a failed lseek (-1) counts as 0.
    const off_t at = path == "-" ? lseek(descriptor_, 0, SEEK_CUR) : 0;
    start_ = static_cast<std::uint64_t>(std::max<off_t>(at, 0));
    // The size is what remains: 1000 bytes with the position at 100 leave 900. The min gives 0 for
    // a position past the end, where the unsigned subtraction would wrap.
    size_ = static_cast<std::uint64_t>(st.st_size) - std::min<std::uint64_t>(start_, st.st_size);
  }
  head_ = Read(signature_, sizeof signature_);
  // Rewinds only the kept bytes, not the descriptor, which also works on a pipe.
  headAt_ = 0;
}

TPictureInput::~TPictureInput() {
  if (owned_) close(descriptor_);
}

Graphics::EBmpError TPictureInput::Failure(const char* what, int error) const {
  return Graphics::EBmpError(std::string("cannot ") + what + " " + name_ + ": " + std::strerror(error));
}

// Serves the kept first bytes, then the buffer, then the descriptor, in that order. Loops over
// short reads, so a result below count means that the input ended.
std::size_t TPictureInput::Read(std::uint8_t* dst, std::size_t count) {
  std::size_t got = std::min(count, head_ - headAt_);
  std::memcpy(dst, signature_ + headAt_, got);
  headAt_ += got;
  while (got < count) {
    // Small reads (headers, a PNG's chunks) through a buffer; large ones
    // straight into the caller's rows.
    if (bufferAt_ == buffer_.size() && count - got < kBuffer) {
      buffer_.resize(kBuffer);
      const std::size_t n = ReadSome(buffer_.data(), kBuffer);
      // Shrunk to what arrived, since bufferAt_ == buffer_.size() is the test for an empty buffer.
      buffer_.resize(n);
      bufferAt_ = 0;
      if (n == 0) break;
    }
    if (bufferAt_ < buffer_.size()) {
      const std::size_t n = std::min(count - got, buffer_.size() - bufferAt_);
      std::memcpy(dst + got, buffer_.data() + bufferAt_, n);
      bufferAt_ += n;
      got += n;
      continue;
    }
    const std::size_t n = ReadSome(dst + got, count - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::size_t TPictureInput::ReadSome(std::uint8_t* dst, std::size_t count) {
  for (;;) {
    const ssize_t n = read(descriptor_, dst, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Failure("read", errno);
  }
}

// pread leaves the descriptor's position alone, so these reads don't disturb Read. Offsets count
// from start_, and one call may return fewer bytes than asked.
std::size_t TPictureInput::ReadAt(std::uint8_t* dst, std::size_t count, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = pread(descriptor_, dst, count, static_cast<off_t>(start_ + offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Failure("read", errno);
  }
}

bool TPictureInput::IsPng() const { return IsPngSignature(signature_, head_); }

// The reader calls back into this object, which must outlive it. Without a known size, at stays
// empty and the rows can only be read in sequence.
std::unique_ptr<Graphics::TBmpRowReader> TPictureInput::Rows(const Graphics::TBmpReadOptions& options) {
  Graphics::TBmpByteReaderAt at;
  if (size_)
    at = [this](std::uint8_t* dst, std::size_t count, std::uint64_t offset) { return ReadAt(dst, count, offset); };
  return std::make_unique<Graphics::TBmpRowReader>(
      [this](std::uint8_t* dst, std::size_t count) { return Read(dst, count); }, size_, at, name_, options);
}

Graphics::TBmpInfo TPictureInput::ReadWhole(Graphics::TBitmap& bitmap, const Graphics::TBmpReadOptions& options) {
  const Graphics::TBmpByteSource read = [this](std::uint8_t* dst, std::size_t count) { return Read(dst, count); };
  if (IsPng()) return LoadPngStream(bitmap, read, size_, name_, options);
  return Graphics::LoadBmpStream(bitmap, read, size_, name_, options);
}

Graphics::TBmpInfo ReadPicture(Graphics::TBitmap& bitmap, const std::string& path,
                               const Graphics::TBmpReadOptions& options) {
  return TPictureInput(path).ReadWhole(bitmap, options);
}

// The content refers to bitmap without copying it, so bitmap must live until the content has run.
// The header choice counts only for a BMP with alpha.
TContent PictureContent(const Graphics::TBitmap& bitmap, bool withAlpha, TFileFormat format,
                        Graphics::TBmpHeader header) {
  if (format == TFileFormat::Png)
    return [&bitmap, withAlpha](const TByteSink& write) { WritePng(bitmap, withAlpha, write); };
  Graphics::TBmpWriteOptions options;
  options.Header = withAlpha ? header : Graphics::TBmpHeader::Info;
  return [&bitmap, options](const TByteSink& write) { Graphics::WriteBmp(bitmap, write, options); };
}

}  // namespace bmptool
