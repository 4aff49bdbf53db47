// bmptool - the image toolkit on the command line.
//
//   bmptool table DEST SRC FILTER [--centered]
//   bmptool resample IN.bmp OUT.bmp WIDTH HEIGHT [FILTER] [--mask MASK.bmp] [--max-pixels N]
//   bmptool mask IN.bmp OUT.bmp MASK.bmp [--key 0x100010] [--max-pixels N]
//   bmptool blend SOURCE.bmp BACKGROUND.bmp OUT.bmp TOP LEFT [--mask MASK.bmp]
//                 [--key 0x100010] [--desktop WxH] [--max-pixels N]
//   bmptool --help | --version
//
// Exit status 0 on success, 2 on bad input or a failure (one line on
// stderr). Outputs are put in place together once all of them are complete
// (see OutputFiles.h): a failure leaves every file that was there as it was.
// Sizes are checked before the work: pictures above the pixel limit and
// results that no BMP file can hold are refused from the arguments and the
// files' headers.
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OutputFiles.h"
#include "toolkit/BmpFile.h"
#include "toolkit/UBmpTools.h"

#ifndef LUCENTA_VERSION
#define LUCENTA_VERSION "unknown"
#endif

namespace {

using Graphics::TBitmap;
using UBmpTools::TResampleFilter;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pillow's limit for pictures it calls decompression bombs: a picture of
// this many pixels takes 683 MiB in 32 bits.
constexpr std::uint64_t kDefaultMaxPixels = 178956970;

const char kUsage[] =
    "usage: bmptool table DEST SRC FILTER [--centered] | resample IN OUT WIDTH HEIGHT [FILTER] "
    "[--mask MASK] | mask IN OUT MASK [--key COLOR] | blend SOURCE BACKGROUND OUT TOP LEFT "
    "[--mask MASK] [--key COLOR] [--desktop WxH] (bmptool --help tells more)";

const char kHelp[] =
    "usage: bmptool table DEST SRC FILTER [--centered]\n"
    "       bmptool resample IN.bmp OUT.bmp WIDTH HEIGHT [FILTER] [--mask MASK.bmp] [--max-pixels N]\n"
    "       bmptool mask IN.bmp OUT.bmp MASK.bmp [--key 0x100010] [--max-pixels N]\n"
    "       bmptool blend SOURCE.bmp BACKGROUND.bmp OUT.bmp TOP LEFT [--mask MASK.bmp] [--key 0x100010]\n"
    "                     [--desktop WxH] [--max-pixels N]\n"
    "       bmptool --help | --version\n"
    "\n"
    "table     prints the contribution table of one axis, a line per destination pixel\n"
    "          (SOURCE_INDEX:WEIGHT, weights in 1/256)\n"
    "resample  resamples a 32-bit picture with its alpha to WIDTH x HEIGHT; --mask also\n"
    "          writes the resampled alpha as a grey picture\n"
    "mask      writes the alpha as a grey 24-bit mask, and the picture with its fully\n"
    "          transparent pixels in the key colour\n"
    "blend     blends SOURCE through its grey mask over BACKGROUND, whose pixel (X, Y) is\n"
    "          desktop point (X, Y), with SOURCE's top-left pixel at TOP, LEFT\n"
    "\n"
    "Filters: auto, box, triangle, bspline, lanczos3, mitchell (auto: lanczos3 when the\n"
    "width shrinks, otherwise triangle).\n"
    "Key colours are colour values with red in the low byte: 0x100010 is red 16, green 0,\n"
    "blue 16 (hexadecimal with 0x, or decimal).\n"
    "--max-pixels N refuses pictures, read or made, of more than N pixels (default 178956970).\n"
    "\n"
    "Bad input prints one line on stderr and exits with status 2. Outputs are written to\n"
    "temporary files and put in place only when all of them are complete: a failure\n"
    "changes no file. A replaced file keeps its mode; a link's target, a device or a\n"
    "FIFO is written through.\n";

// Positional arguments and "--name [value]" options. Anything that starts
// with "--" is an option; "-10" is a (negative) number, not an option.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::optional<std::string>> options;

  const std::string* Option(const std::string& Name) const {
    const auto found = options.find(Name);
    return found == options.end() || !found->second ? nullptr : &*found->second;
  }
};

Arguments Parse(int argc, char** argv, const std::map<std::string, bool>& known /* name -> takes value */) {
  Arguments result;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      result.positional.push_back(arg);
      continue;
    }
    const auto option = known.find(arg);
    if (option == known.end()) throw UsageError("unknown option " + arg);
    if (result.options.count(arg)) throw UsageError("option " + arg + " given twice");
    if (option->second) {
      if (i + 1 >= argc) throw UsageError("option " + arg + " needs a value");
      result.options[arg] = argv[++i];
    } else {
      result.options[arg] = std::nullopt;
    }
  }
  return result;
}

template <typename Number>
Number ParseNumber(std::string_view Text, const std::string& What) {
  Number value = 0;
  const char* end = Text.data() + Text.size();
  const auto [ptr, error] = std::from_chars(Text.data(), end, value);
  if (Text.empty() || error != std::errc() || ptr != end)
    throw UsageError(What + " \"" + std::string(Text) + "\" is not a whole number in range");
  return value;
}

int ParseInt(std::string_view Text, const std::string& What) { return ParseNumber<int>(Text, What); }

int ParseSize(std::string_view Text, const std::string& What) {
  const int value = ParseInt(Text, What);
  if (value < 1) throw UsageError(What + " must be at least 1, not " + std::to_string(value));
  return value;
}

// A colour value, red in the low byte: 0x... hexadecimal or decimal.
Graphics::TColor ParseColor(std::string_view Text) {
  std::string_view digits = Text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, error] = std::from_chars(digits.data(), end, value, base);
  if (digits.empty() || error != std::errc() || ptr != end)
    throw UsageError("colour \"" + std::string(Text) + "\" is not a 32-bit value");
  return value;
}

TResampleFilter ParseFilter(const std::string& Name) {
  static const std::map<std::string, TResampleFilter> filters = {
      {"auto", UBmpTools::rfAuto},       {"box", UBmpTools::rfBox},           {"triangle", UBmpTools::rfTriangle},
      {"bspline", UBmpTools::rfBSpline}, {"lanczos3", UBmpTools::rfLanczos3}, {"mitchell", UBmpTools::rfMitchell}};
  const auto found = filters.find(Name);
  if (found == filters.end())
    throw UsageError("unknown filter \"" + Name + "\" (auto, box, triangle, bspline, lanczos3, mitchell)");
  return found->second;
}

void ExpectPositional(const Arguments& Args, std::size_t Min, std::size_t Max) {
  if (Args.positional.size() < Min || Args.positional.size() > Max)
    throw UsageError(Args.positional.size() < Min ? "missing arguments" : "too many arguments");
}

std::uint64_t MaxPixels(const Arguments& Args) {
  const std::string* text = Args.Option("--max-pixels");
  if (!text) return kDefaultMaxPixels;
  const auto value = ParseNumber<std::uint64_t>(*text, "--max-pixels");
  if (value < 1) throw UsageError("--max-pixels must be at least 1");
  return value;
}

std::string SizeText(std::int64_t Width, std::int64_t Height) {
  return std::to_string(Width) + " x " + std::to_string(Height);
}

// A result is refused before any work when it is over the pixel limit or
// larger than a BMP file can be.
void CheckResult(std::int64_t Width, std::int64_t Height, Graphics::TPixelFormat Format, std::uint64_t Limit) {
  const auto pixels = static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(Height);
  if (pixels > Limit)
    throw UsageError("a result of " + SizeText(Width, Height) + " = " + std::to_string(pixels) +
                     " pixels is larger than the limit of " + std::to_string(Limit) + " pixels (--max-pixels)");
  const std::uint64_t bytes = Graphics::BmpFileSize(Width, Height, Format);
  if (bytes > Graphics::kMaxBmpFileSize)
    throw UsageError("a result of " + SizeText(Width, Height) + " pixels needs a file of " + std::to_string(bytes) +
                     " bytes; a BMP file holds at most " + std::to_string(Graphics::kMaxBmpFileSize));
}

Graphics::TBmpInfo Load(TBitmap& Bitmap, const std::string& Path, std::uint64_t Limit, Graphics::TPixelFormat Format) {
  Graphics::TBmpReadOptions options;
  options.MaxPixels = Limit;
  options.Format = Format;
  try {
    return Graphics::LoadBmpFile(Bitmap, Path, options);
  } catch (const Graphics::EBmpLimitError& e) {
    throw UsageError(std::string(e.what()) + " (--max-pixels)");
  }
}

// The routines take the fourth byte of every pixel for its alpha; say so
// when the file has none, as the result is then rarely what was meant.
void WarnWithoutAlpha(const Graphics::TBmpInfo& Info, const std::string& Path) {
  if (Info.HasAlpha) return;
  const bool is24 = Info.Format == Graphics::pf24bit;
  std::fprintf(
      stderr, "bmptool: warning: \"%s\" has no alpha channel (%s); %s\n", Path.c_str(),
      is24 ? "a 24-bit file" : "a 32-bit file whose masks leave the fourth byte unused",
      is24 ? "every pixel counts as fully transparent (alpha 0)" : "its fourth bytes are taken as alpha all the same");
}

bmptool::TContent Picture(const TBitmap& Bitmap) {
  return [&Bitmap](const bmptool::TByteSink& Write) { Graphics::WriteBmp(Bitmap, Write); };
}

int Table(const Arguments& Args) {
  ExpectPositional(Args, 3, 3);
  const int dest = ParseInt(Args.positional[0], "DEST");
  const int source = ParseInt(Args.positional[1], "SRC");
  const TResampleFilter filter = ParseFilter(Args.positional[2]);
  const bool centered = Args.options.count("--centered") > 0;
  // A part at a time: a long table costs the memory of one part.
  constexpr int kPart = 1024;
  UBmpTools::TMappingTable part;
  std::string out;
  auto append = [&out](std::int32_t Value) {
    char text[12];
    out.append(text, std::to_chars(text, text + sizeof text, Value).ptr);
  };
  for (int first = 0; first < dest; first += kPart) {
    UBmpTools::BuildMappingClusters(dest, source, filter, first, kPart, part, centered);
    out.clear();
    for (const UBmpTools::TCluster& cluster : part) {
      bool firstEntry = true;
      for (const UBmpTools::TContributor& e : cluster) {
        if (!firstEntry) out += ' ';
        firstEntry = false;
        append(e.SourceIndex);
        out += ':';
        append(e.Weight);
      }
      out += '\n';
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) break;
    if (part.empty()) break;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw std::runtime_error(std::string("cannot write the table: ") + std::strerror(errno));
  return 0;
}

// Memory the resampler's tables take, roughly: a vector and its block for
// every cluster, 16 bytes for every entry (growth included), and for the
// horizontal table another 24 for every tap of its longest cluster laid out
// for each column.
std::uint64_t TableBytes(int Dest, int Source, TResampleFilter Filter, bool Horizontal) {
  double taps = 1;
  if (Dest > 1 && Source > 1) {
    const double scale = static_cast<double>(Dest - 1) / (Source - 1);
    const double radius = UBmpTools::FilterRadius[Filter];
    if (scale >= 1)
      taps = 2 * radius + 2;
    else if (256 * scale > 0.5)  // else every weight is 0 and a cluster holds one entry
      taps = std::ceil(2 * radius / scale) + 2;
  }
  const double perCluster = 56 + 16 * taps + (Horizontal ? 24 * taps : 0);
  return static_cast<std::uint64_t>(Dest * perCluster);
}

int Resample(const Arguments& Args) {
  ExpectPositional(Args, 4, 5);
  const int width = ParseSize(Args.positional[2], "WIDTH");
  const int height = ParseSize(Args.positional[3], "HEIGHT");
  TResampleFilter filter = Args.positional.size() == 5 ? ParseFilter(Args.positional[4]) : UBmpTools::rfAuto;
  const std::uint64_t limit = MaxPixels(Args);
  CheckResult(width, height, Graphics::pf32bit, limit);
  const std::string* maskPath = Args.Option("--mask");
  std::vector<std::string> paths = {Args.positional[1]};
  if (maskPath) paths.push_back(*maskPath);
  bmptool::TOutputFiles outputs(paths);

  TBitmap source, dest, mask;
  const Graphics::TBmpInfo info = Load(source, Args.positional[0], limit, Graphics::pf32bit);
  if (maskPath) WarnWithoutAlpha(info, Args.positional[0]);
  // The tables grow with the sizes alone; for extreme shapes (a line of
  // millions of pixels) they would dwarf both pictures.
  if (filter == UBmpTools::rfAuto) filter = width < source.Width() ? UBmpTools::rfLanczos3 : UBmpTools::rfTriangle;
  const std::uint64_t tables =
      TableBytes(width, source.Width(), filter, true) + TableBytes(height, source.Height(), filter, false);
  const std::uint64_t pictures = Graphics::BmpFileSize(source.Width(), source.Height(), Graphics::pf32bit) +
                                 (maskPath ? 2 : 1) * Graphics::BmpFileSize(width, height, Graphics::pf32bit);
  if (tables > std::max<std::uint64_t>(pictures, std::uint64_t{256} << 20))
    throw UsageError("resampling " + SizeText(source.Width(), source.Height()) + " to " + SizeText(width, height) +
                     " would take about " + std::to_string(tables >> 20) +
                     " MiB for its filter tables, more than the pictures themselves");

  dest.SetPixelFormat(Graphics::pf32bit);
  dest.SetSize(width, height);
  mask.SetPixelFormat(Graphics::pf32bit);
  UBmpTools::ResampleBitmap(source, dest, maskPath ? &mask : nullptr, filter);
  std::vector<bmptool::TContent> contents = {Picture(dest)};
  if (maskPath) contents.push_back(Picture(mask));
  outputs.Commit(contents);
  return 0;
}

Graphics::TColor KeyOption(const Arguments& Args) {
  const std::string* key = Args.Option("--key");
  return key ? ParseColor(*key) : 0x100010;
}

int Mask(const Arguments& Args) {
  ExpectPositional(Args, 3, 3);
  const Graphics::TColor key = KeyOption(Args);
  const std::uint64_t limit = MaxPixels(Args);
  bmptool::TOutputFiles outputs({Args.positional[1], Args.positional[2]});
  TBitmap source, mask;
  const Graphics::TBmpInfo info = Load(source, Args.positional[0], limit, Graphics::pf32bit);
  WarnWithoutAlpha(info, Args.positional[0]);
  // The keyed picture is written in 32 bits, a third larger than a 24-bit input.
  CheckResult(source.Width(), source.Height(), Graphics::pf32bit, limit);
  UBmpTools::BuildAlphaMask(source, mask, key);
  outputs.Commit({Picture(source), Picture(mask)});
  return 0;
}

int Blend(const Arguments& Args) {
  ExpectPositional(Args, 5, 5);
  const int top = ParseInt(Args.positional[3], "TOP");
  const int left = ParseInt(Args.positional[4], "LEFT");
  const Graphics::TColor key = KeyOption(Args);
  const std::uint64_t limit = MaxPixels(Args);
  std::optional<std::pair<int, int>> desktop;
  if (const std::string* text = Args.Option("--desktop")) {
    const auto x = text->find('x');
    if (x == std::string::npos) throw UsageError("desktop size \"" + *text + "\" is not WxH");
    desktop.emplace(ParseSize(text->substr(0, x), "desktop width"), ParseSize(text->substr(x + 1), "desktop height"));
  }
  bmptool::TOutputFiles outputs({Args.positional[2]});
  // The blend works in 24 bits throughout; reading in that format spares a
  // conversion of each picture.
  TBitmap source, background, mask, dest;
  Load(source, Args.positional[0], limit, Graphics::pf24bit);
  Load(background, Args.positional[1], limit, Graphics::pf24bit);
  const std::string* maskPath = Args.Option("--mask");
  if (maskPath) Load(mask, *maskPath, limit, Graphics::pf24bit);
  const auto [width, height] = desktop.value_or(std::pair{background.Width(), background.Height()});
  UBmpTools::TFixedDesktop screen(width, height);
  UBmpTools::BlendOverBackground(dest, source, &background, maskPath ? &mask : nullptr, top, left, key, screen);
  outputs.Commit({Picture(dest)});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw UsageError(kUsage);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
      std::fputs(kHelp, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (command == "--version") {
      std::printf("bmptool %s\n", LUCENTA_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (command == "table") return Table(Parse(argc, argv, {{"--centered", false}}));
    if (command == "resample") return Resample(Parse(argc, argv, {{"--mask", true}, {"--max-pixels", true}}));
    if (command == "mask") return Mask(Parse(argc, argv, {{"--key", true}, {"--max-pixels", true}}));
    if (command == "blend")
      return Blend(Parse(argc, argv, {{"--mask", true}, {"--key", true}, {"--desktop", true}, {"--max-pixels", true}}));
    throw UsageError("unknown command \"" + command + "\"; " + kUsage);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "bmptool: not enough memory for this command\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bmptool: %s\n", e.what());
    return 2;
  }
}
