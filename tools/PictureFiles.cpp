#include "PictureFiles.h"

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

Graphics::TBmpInfo ReadPicture(Graphics::TBitmap& Bitmap, const std::string& Path,
                               const Graphics::TBmpReadOptions& Options) {
  const bool standard = Path == "-";
  const std::string name = standard ? "standard input" : "\"" + Path + "\"";
  auto failure = [&name](const char* What, int Error) {
    return Graphics::EBmpError(std::string("cannot ") + What + " " + name + ": " + std::strerror(Error));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, std::fclose);
  std::FILE* file = stdin;
  if (!standard) {
    opened.reset(std::fopen(Path.c_str(), "rb"));
    if (!opened) throw failure("open", errno);
    file = opened.get();
  }
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) throw failure("read", errno);
  if (S_ISDIR(st.st_mode)) throw failure("read", EISDIR);
  // Only a regular file's size is known before it is read.
  std::optional<std::uint64_t> size;
  if (S_ISREG(st.st_mode)) {
    const off_t at = standard ? lseek(fileno(file), 0, SEEK_CUR) : 0;
    size = static_cast<std::uint64_t>(st.st_size - std::max<off_t>(at, 0));
  }
  std::uint8_t head[kPngSignatureSize];
  std::size_t headBytes = std::fread(head, 1, sizeof head, file), headAt = 0;
  if (headBytes < sizeof head && std::ferror(file)) throw failure("read", errno);
  const Graphics::TBmpByteSource read = [&](std::uint8_t* Dst, std::size_t Count) {
    std::size_t got = std::min(Count, headBytes - headAt);
    std::memcpy(Dst, head + headAt, got);
    headAt += got;
    if (got < Count) {
      got += std::fread(Dst + got, 1, Count - got, file);
      if (got < Count && std::ferror(file)) throw failure("read", errno);
    }
    return got;
  };
  if (IsPngSignature(head, headBytes)) return LoadPngStream(Bitmap, read, size, name, Options);
  return Graphics::LoadBmpStream(Bitmap, read, size, name, Options);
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
