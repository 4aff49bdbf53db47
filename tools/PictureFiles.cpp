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

std::string Lower(std::string Text) {
  for (char& c : Text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

// The extension of the last part of Path, without its dot; empty for
// none (a leading dot starts a hidden name, not an extension).
std::string Extension(const std::string& Path) {
  const auto slash = Path.find_last_of('/');
  const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : Lower(name.substr(dot + 1));
}

const char* FormatName(TFileFormat Format) { return Format == TFileFormat::Png ? "png" : "bmp"; }

}  // namespace

TFileFormat ParseFormat(const std::string& Name) {
  if (Name == "bmp") return TFileFormat::Bmp;
  if (Name == "png") return TFileFormat::Png;
  throw EOutputError("unknown format \"" + Name + "\" (bmp or png)");
}

TFileFormat OutputFormat(const std::string& Path, std::optional<TFileFormat> Given) {
  const std::string extension = Path == "-" ? std::string() : Extension(Path);
  std::optional<TFileFormat> named;
  if (extension == "bmp" || extension == "dib") named = TFileFormat::Bmp;
  if (extension == "png") named = TFileFormat::Png;
  if (named && Given && *named != *Given)
    throw EOutputError("cannot write \"" + Path + "\" as " + FormatName(*Given) + ": its name says " +
                       FormatName(*named));
  if (named) return *named;
  if (Given) return *Given;
  if (!extension.empty())
    throw EOutputError("cannot write \"" + Path + "\": bmptool writes BMP and PNG, not \"." + extension +
                       "\" (--format bmp|png writes one of them under another name)");
  return TFileFormat::Bmp;
}

namespace {

std::string InputName(const std::string& Path) { return Path == "-" ? "standard input" : "\"" + Path + "\""; }

}  // namespace

TPictureInput::TPictureInput(const std::string& Path) : name_(InputName(Path)) {
  if (Path == "-") {
    descriptor_ = 0;
  } else {
    descriptor_ = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) throw Failure("open", errno);
    owned_ = true;
  }
  struct stat st {};
  if (fstat(descriptor_, &st) != 0) throw Failure("read", errno);
  if (S_ISDIR(st.st_mode)) throw Failure("read", EISDIR);
  // Only a regular file's size is known before it is read, and only a
  // regular file is read at any offset.
  if (S_ISREG(st.st_mode)) {
    const off_t at = Path == "-" ? lseek(descriptor_, 0, SEEK_CUR) : 0;
    start_ = static_cast<std::uint64_t>(std::max<off_t>(at, 0));
    size_ = static_cast<std::uint64_t>(st.st_size) - std::min<std::uint64_t>(start_, st.st_size);
  }
  head_ = Read(signature_, sizeof signature_);
  headAt_ = 0;
}

TPictureInput::~TPictureInput() {
  if (owned_) close(descriptor_);
}

Graphics::EBmpError TPictureInput::Failure(const char* What, int Error) const {
  return Graphics::EBmpError(std::string("cannot ") + What + " " + name_ + ": " + std::strerror(Error));
}

std::size_t TPictureInput::Read(std::uint8_t* Dst, std::size_t Count) {
  std::size_t got = std::min(Count, head_ - headAt_);
  std::memcpy(Dst, signature_ + headAt_, got);
  headAt_ += got;
  while (got < Count) {
    // Small reads (headers, a PNG's chunks) through a buffer; large ones
    // straight into the caller's rows.
    if (bufferAt_ == buffer_.size() && Count - got < kBuffer) {
      buffer_.resize(kBuffer);
      const std::size_t n = ReadSome(buffer_.data(), kBuffer);
      buffer_.resize(n);
      bufferAt_ = 0;
      if (n == 0) break;
    }
    if (bufferAt_ < buffer_.size()) {
      const std::size_t n = std::min(Count - got, buffer_.size() - bufferAt_);
      std::memcpy(Dst + got, buffer_.data() + bufferAt_, n);
      bufferAt_ += n;
      got += n;
      continue;
    }
    const std::size_t n = ReadSome(Dst + got, Count - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::size_t TPictureInput::ReadSome(std::uint8_t* Dst, std::size_t Count) {
  for (;;) {
    const ssize_t n = read(descriptor_, Dst, Count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Failure("read", errno);
  }
}

std::size_t TPictureInput::ReadAt(std::uint8_t* Dst, std::size_t Count, std::uint64_t Offset) {
  for (;;) {
    const ssize_t n = pread(descriptor_, Dst, Count, static_cast<off_t>(start_ + Offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Failure("read", errno);
  }
}

bool TPictureInput::IsPng() const { return IsPngSignature(signature_, head_); }

std::unique_ptr<Graphics::TBmpRowReader> TPictureInput::Rows(const Graphics::TBmpReadOptions& Options) {
  Graphics::TBmpByteReaderAt at;
  if (size_)
    at = [this](std::uint8_t* Dst, std::size_t Count, std::uint64_t Offset) { return ReadAt(Dst, Count, Offset); };
  return std::make_unique<Graphics::TBmpRowReader>(
      [this](std::uint8_t* Dst, std::size_t Count) { return Read(Dst, Count); }, size_, at, name_, Options);
}

Graphics::TBmpInfo TPictureInput::ReadWhole(Graphics::TBitmap& Bitmap, const Graphics::TBmpReadOptions& Options) {
  const Graphics::TBmpByteSource read = [this](std::uint8_t* Dst, std::size_t Count) { return Read(Dst, Count); };
  if (IsPng()) return LoadPngStream(Bitmap, read, size_, name_, Options);
  return Graphics::LoadBmpStream(Bitmap, read, size_, name_, Options);
}

Graphics::TBmpInfo ReadPicture(Graphics::TBitmap& Bitmap, const std::string& Path,
                               const Graphics::TBmpReadOptions& Options) {
  return TPictureInput(Path).ReadWhole(Bitmap, Options);
}

TContent PictureContent(const Graphics::TBitmap& Bitmap, bool WithAlpha, TFileFormat Format,
                        Graphics::TBmpHeader Header) {
  if (Format == TFileFormat::Png)
    return [&Bitmap, WithAlpha](const TByteSink& Write) { WritePng(Bitmap, WithAlpha, Write); };
  Graphics::TBmpWriteOptions options;
  options.Header = WithAlpha ? Header : Graphics::TBmpHeader::Info;
  return [&Bitmap, options](const TByteSink& Write) { Graphics::WriteBmp(Bitmap, Write, options); };
}

}  // namespace bmptool
