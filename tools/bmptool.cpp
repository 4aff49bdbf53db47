// bmptool - the image toolkit on the command line.
//
//   bmptool table DEST SRC FILTER [--centered]
//   bmptool resample IN OUT WIDTH HEIGHT [FILTER] [--mask MASK] [--max-pixels N]
//   bmptool mask IN OUT MASK [--key 0x100010] [--max-pixels N]
//   bmptool blend SOURCE BACKGROUND OUT TOP LEFT [--mask MASK]
//                 [--key 0x100010] [--desktop WxH] [--max-pixels N]
//   bmptool --help | --version | COMMAND --help
//
// Pictures are BMP or PNG files, or "-" for the standard streams. Exit
// status 0 on success, 2 on bad input or a failure (one line on stderr).
// Outputs are put in place together once all of them are complete (see
// OutputFiles.h): a failure or an interruption leaves every file that was
// there as it was, and nothing else. Sizes and output names are checked
// before the work: pictures above the pixel limit, results that no BMP
// file can hold and names of formats the tool cannot write are refused from
// the arguments and the files' headers.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BandedCommands.h"
#include "OutputFiles.h"
#include "PictureFiles.h"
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

struct TCommandHelp {
  const char* Name;
  const char* Synopsis;  // after "bmptool "
  const char* Text;
};

const TCommandHelp kCommandHelp[] = {
    {"table", "table DEST SRC FILTER [--centered]",
     "table     prints the contribution table of one axis, a line per destination pixel\n"
     "          (SOURCE_INDEX:WEIGHT, weights in 1/256); DEST and SRC are at least 1\n"},
    {"resample", "resample IN OUT WIDTH HEIGHT [FILTER] [--mask MASK] [--max-pixels N]",
     "resample  resamples a 32-bit picture with its alpha to WIDTH x HEIGHT; --mask also\n"
     "          writes the resampled alpha as a grey picture\n"},
    {"mask", "mask IN OUT MASK [--key 0x100010] [--max-pixels N]",
     "mask      writes the alpha as a grey 24-bit mask, and the picture with its fully\n"
     "          transparent pixels in the key colour\n"},
    {"blend",
     "blend SOURCE BACKGROUND OUT TOP LEFT [--mask MASK] [--key 0x100010]\n"
     "                     [--desktop WxH] [--max-pixels N]",
     "blend     blends SOURCE through its grey mask over BACKGROUND, whose pixel (X, Y) is\n"
     "          desktop point (X, Y), with SOURCE's top-left pixel at TOP, LEFT\n"},
};

const char kNotes[] =
    "\n"
    "Filters: auto, box, triangle, bspline, lanczos3, mitchell (auto: lanczos3 when the\n"
    "width shrinks, otherwise triangle).\n"
    "Key colours are colour values with red in the low byte: 0x100010 is red 16, green 0,\n"
    "blue 16 (hexadecimal with 0x, or decimal).\n"
    "--max-pixels N refuses pictures, read or made, of more than N pixels (default 178956970).\n"
    "\n"
    "Pictures are BMP (1, 4, 8-bit palettes, RLE8, RLE4, 16-bit, bit fields, 24 and 32-bit)\n"
    "or PNG (any kind); \"-\" reads standard input or writes standard output. An output is\n"
    "PNG when its name ends in .png, BMP when it ends in .bmp or .dib or has no extension;\n"
    "--format bmp|png chooses for other names and \"-\". 32-bit BMP outputs carry a\n"
    "BITMAPV5HEADER that marks the alpha; --bmp-header 40 writes the 40-byte header.\n"
    "Options take their value as --opt VALUE or --opt=VALUE; -- ends the options.\n"
    "\n"
    "Bad input prints one line on stderr and exits with status 2. Outputs are written to\n"
    "unnamed temporary files and put in place only when all of them are complete: a failure\n"
    "or an interruption changes no file and leaves none behind. A replaced file keeps its\n"
    "mode; a link's target, a device or a FIFO is written through.\n";

std::string Usage() {
  std::string text = "usage: bmptool";
  for (const TCommandHelp& command : kCommandHelp) text += std::string(" ") + command.Name + " ... |";
  return text + " --help | --version (bmptool --help tells more)";
}

std::string Help(const TCommandHelp* only) {
  std::string text;
  bool first = true;
  for (const TCommandHelp& command : kCommandHelp) {
    if (only && only != &command) continue;
    text += std::string(first ? "usage: " : "       ") + "bmptool " + command.Synopsis + "\n";
    first = false;
  }
  if (!only) text += "       bmptool --help | --version | COMMAND --help\n";
  text += "\n";
  for (const TCommandHelp& command : kCommandHelp)
    if (!only || only == &command) text += command.Text;
  return text + kNotes;
}

// Writes the text on stdout; a failure (a full disk, a closed pipe) is a
// failure of the command.
int Print(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "bmptool: cannot write to standard output: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

// Positional arguments and options: "--name VALUE" or "--name=VALUE" for
// those that take a value, "--name" for the others. "--" ends the options;
// "-" and "-10" are positional (a stream, a negative number).
struct Arguments {
  std::vector<std::string> Positional;
  std::map<std::string, std::optional<std::string>> Options;
  bool Help = false;

  const std::string* Option(const std::string& name) const {
    const auto found = Options.find(name);
    return found == Options.end() || !found->second ? nullptr : &*found->second;
  }
};

Arguments Parse(int argc, char** argv, const std::map<std::string, bool>& known /* name -> takes value */) {
  Arguments result;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.rfind("--", 0) != 0) {
      result.Positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const auto equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name == "--help" && equals == std::string::npos) {
      result.Help = true;
      continue;
    }
    const auto option = known.find(name);
    if (option == known.end()) throw UsageError("unknown option " + name);
    if (result.Options.count(name)) throw UsageError("option " + name + " given twice");
    if (!option->second) {
      if (equals != std::string::npos) throw UsageError("option " + name + " takes no value");
      result.Options[name] = std::nullopt;
    } else if (equals != std::string::npos) {
      result.Options[name] = arg.substr(equals + 1);
    } else {
      if (i + 1 >= argc) throw UsageError("option " + name + " needs a value");
      result.Options[name] = argv[++i];
    }
  }
  return result;
}

template <typename Number>
Number ParseNumber(std::string_view text, const std::string& what) {
  Number value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || ptr != end)
    throw UsageError(what + " \"" + std::string(text) + "\" is not a whole number in range");
  return value;
}

int ParseInt(std::string_view text, const std::string& what) { return ParseNumber<int>(text, what); }

int ParseSize(std::string_view text, const std::string& what) {
  const int value = ParseInt(text, what);
  if (value < 1) throw UsageError(what + " must be at least 1, not " + std::to_string(value));
  return value;
}

// A colour value, red in the low byte: 0x... hexadecimal or decimal.
Graphics::TColor ParseColor(std::string_view text) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, error] = std::from_chars(digits.data(), end, value, base);
  if (digits.empty() || error != std::errc() || ptr != end)
    throw UsageError("colour \"" + std::string(text) + "\" is not a 32-bit value");
  return value;
}

TResampleFilter ParseFilter(const std::string& name) {
  try {
    return UBmpTools::ResampleFilterByName(name);
  } catch (const Graphics::EGraphicsError& e) {
    throw UsageError(e.what());
  }
}

void ExpectPositional(const Arguments& args, std::size_t min, std::size_t max) {
  if (args.Positional.size() < min || args.Positional.size() > max)
    throw UsageError(args.Positional.size() < min ? "missing arguments" : "too many arguments");
}

std::uint64_t MaxPixels(const Arguments& args) {
  const std::string* text = args.Option("--max-pixels");
  if (!text) return kDefaultMaxPixels;
  const auto value = ParseNumber<std::uint64_t>(*text, "--max-pixels");
  if (value < 1) throw UsageError("--max-pixels must be at least 1");
  return value;
}

std::string SizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The outputs of a command: their formats told from the names and
// options, and their files planned, before any work.
class TCommandOutputs {
 public:
  TCommandOutputs(const Arguments& args, const std::vector<std::string>& paths) {
    std::optional<bmptool::TFileFormat> given;
    if (const std::string* format = args.Option("--format")) given = bmptool::ParseFormat(*format);
    if (const std::string* header = args.Option("--bmp-header")) {
      if (*header == "40")
        header_ = Graphics::TBmpHeader::Info;
      else if (*header != "124")
        throw UsageError("--bmp-header \"" + *header + "\" is not 124 (BITMAPV5HEADER) or 40 (BITMAPINFOHEADER)");
    }
    for (const std::string& path : paths) formats_.push_back(bmptool::OutputFormat(path, given));
    files_.emplace(paths);
  }

  bool AnyBmp() const {
    for (bmptool::TFileFormat format : formats_)
      if (format == bmptool::TFileFormat::Bmp) return true;
    return false;
  }

  // Whether the outputs can be written a band at a time: BMP files to
  // replace, side by side.
  bool Banded() const {
    for (bmptool::TFileFormat format : formats_)
      if (format != bmptool::TFileFormat::Bmp) return false;
    return files_->AllReplaced();
  }
  // The options of a BMP output whose fourth byte is alpha.
  Graphics::TBmpWriteOptions WithAlpha() const {
    Graphics::TBmpWriteOptions options;
    options.Header = header_;
    return options;
  }
  void CommitTogether(const bmptool::TJointContent& content) { files_->CommitTogether(content); }

  // One picture for each path, in order, with whether its fourth byte is
  // alpha.
  void Commit(const std::vector<std::pair<const TBitmap*, bool>>& pictures) {
    std::vector<bmptool::TContent> contents;
    for (std::size_t i = 0; i < pictures.size(); ++i)
      contents.push_back(bmptool::PictureContent(*pictures[i].first, pictures[i].second, formats_[i], header_));
    files_->Commit(contents);
  }

 private:
  std::vector<bmptool::TFileFormat> formats_;
  Graphics::TBmpHeader header_ = Graphics::TBmpHeader::V5;
  std::optional<bmptool::TOutputFiles> files_;
};

// A result is refused before any work when it is over the pixel limit or,
// written as BMP, larger than a BMP file can be.
void CheckResult(std::int64_t width, std::int64_t height, Graphics::TPixelFormat format, std::uint64_t limit,
                 bool asBmp) {
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > limit)
    throw UsageError("a result of " + SizeText(width, height) + " = " + std::to_string(pixels) +
                     " pixels is larger than the limit of " + std::to_string(limit) + " pixels (--max-pixels)");
  const std::uint64_t bytes = Graphics::BmpFileSize(width, height, format, Graphics::TBmpHeader::V5);
  if (asBmp && bytes > Graphics::kMaxBmpFileSize)
    throw UsageError("a result of " + SizeText(width, height) + " pixels needs a file of " + std::to_string(bytes) +
                     " bytes; a BMP file holds at most " + std::to_string(Graphics::kMaxBmpFileSize));
}

// Standard input can be read once.
void CheckInputs(const std::vector<std::string>& paths) {
  int standard = 0;
  for (const std::string& path : paths) standard += path == "-";
  if (standard > 1) throw UsageError("only one input can be \"-\" (standard input)");
}

// Reading a picture with the pixel limit of the command line.
template <typename Step>
auto Limited(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const Graphics::EBmpLimitError& e) {
    throw UsageError(std::string(e.what()) + " (--max-pixels)");
  }
}

Graphics::TBmpReadOptions ReadOptions(std::uint64_t limit, Graphics::TPixelFormat format) {
  Graphics::TBmpReadOptions options;
  options.MaxPixels = limit;
  options.Format = format;
  return options;
}

// An input of a command that works a band of rows at a time where it can:
// a BMP file (not RLE) whose bottom band can be read first, that is a
// bottom-up one or any file that can be read at any offset. Other inputs
// (PNG, RLE, a top-down file from a pipe) are read whole.
class TCommandInput {
 public:
  TCommandInput(const std::string& path, std::uint64_t limit, Graphics::TPixelFormat format)
      : file_(path), options_(ReadOptions(limit, format)) {
    if (!file_.IsPng()) rows_ = Limited([&] { return file_.Rows(options_); });
  }

  // The reader of its rows, bottom band first; null when it is read whole.
  Graphics::TBmpRowReader* Bands() { return rows_ && bmptool::ReadsBottomFirst(*rows_) ? rows_.get() : nullptr; }
  // The reader of its rows in any order, none of which can fail once the
  // headers are read; null when there is none.
  Graphics::TBmpRowReader* AnyOrder() {
    return rows_ && rows_->ByRows() && rows_->InAnyOrder() ? rows_.get() : nullptr;
  }
  Graphics::TBmpInfo ReadWhole(TBitmap& bitmap) {
    return Limited([&] { return rows_ ? rows_->ReadAll(bitmap) : file_.ReadWhole(bitmap, options_); });
  }

 private:
  bmptool::TPictureInput file_;
  Graphics::TBmpReadOptions options_;
  std::unique_ptr<Graphics::TBmpRowReader> rows_;
};

// The routines take the fourth byte of every pixel for its alpha; say so
// when the file has none, as the result is then rarely what was meant.
void WarnWithoutAlpha(const Graphics::TBmpInfo& info, const std::string& path) {
  if (info.HasAlpha) return;
  const bool expanded24 = info.Format == Graphics::pf24bit;
  const std::string kind = expanded24 ? "a file of " + std::to_string(info.BitsPerPixel) + " bits per pixel"
                                      : "a 32-bit file whose masks leave the fourth byte unused";
  std::fprintf(stderr, "bmptool: warning: \"%s\" has no alpha channel (%s); %s\n", path.c_str(), kind.c_str(),
               expanded24 ? "every pixel counts as fully transparent (alpha 0)"
                          : "its fourth bytes are taken as alpha all the same");
}

int Table(const Arguments& args) {
  ExpectPositional(args, 3, 3);
  const int dest = ParseSize(args.Positional[0], "DEST");
  const int source = ParseSize(args.Positional[1], "SRC");
  const TResampleFilter filter = ParseFilter(args.Positional[2]);
  const bool centered = args.Options.count("--centered") > 0;
  // A part at a time: a long table costs the memory of one part.
  constexpr int kPart = 1024;
  UBmpTools::TMappingTable part;
  std::string out;
  auto append = [&out](std::int32_t value) {
    char text[12];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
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
std::uint64_t TableBytes(int dest, int source, TResampleFilter filter, bool horizontal) {
  double taps = 1;
  if (dest > 1 && source > 1) {
    const double scale = static_cast<double>(dest - 1) / (source - 1);
    const double radius = UBmpTools::FilterRadius[filter];
    if (scale >= 1)
      taps = 2 * radius + 2;
    else if (256 * scale > 0.5)  // else every weight is 0 and a cluster holds one entry
      taps = std::ceil(2 * radius / scale) + 2;
  }
  const double perCluster = 56 + 16 * taps + (horizontal ? 24 * taps : 0);
  return static_cast<std::uint64_t>(dest * perCluster);
}

int Resample(const Arguments& args) {
  ExpectPositional(args, 4, 5);
  const int width = ParseSize(args.Positional[2], "WIDTH");
  const int height = ParseSize(args.Positional[3], "HEIGHT");
  TResampleFilter filter = args.Positional.size() == 5 ? ParseFilter(args.Positional[4]) : UBmpTools::rfAuto;
  const std::uint64_t limit = MaxPixels(args);
  const std::string* maskPath = args.Option("--mask");
  std::vector<std::string> paths = {args.Positional[1]};
  if (maskPath) paths.push_back(*maskPath);
  TCommandOutputs outputs(args, paths);
  CheckResult(width, height, Graphics::pf32bit, limit, outputs.AnyBmp());

  TCommandInput input(args.Positional[0], limit, Graphics::pf32bit);
  // The tables grow with the sizes alone; for extreme shapes (a line of
  // millions of pixels) they would dwarf both pictures.
  auto tablesFit = [&](const Graphics::TBmpInfo& info) {
    const TResampleFilter chosen = filter != UBmpTools::rfAuto ? filter
                                   : width < info.Width        ? UBmpTools::rfLanczos3
                                                               : UBmpTools::rfTriangle;
    const std::uint64_t tables =
        TableBytes(width, info.Width, chosen, true) + TableBytes(height, info.Height, chosen, false);
    const std::uint64_t pictures = Graphics::BmpFileSize(info.Width, info.Height, Graphics::pf32bit) +
                                   (maskPath ? 2 : 1) * Graphics::BmpFileSize(width, height, Graphics::pf32bit);
    return tables <= std::max<std::uint64_t>(pictures, std::uint64_t{256} << 20) ? 0 : tables;
  };
  // A file read a band at a time is known to load only at the end; one that
  // is refused all the same is loaded first, so that what it says comes as
  // it comes after a load.
  Graphics::TBmpRowReader* bands = outputs.Banded() ? input.Bands() : nullptr;
  if (bands && tablesFit(bands->Info()) != 0) bands = nullptr;
  TBitmap source, dest, mask;
  const Graphics::TBmpInfo info = bands ? bands->Info() : input.ReadWhole(source);
  if (maskPath && !bands) WarnWithoutAlpha(info, args.Positional[0]);
  if (const std::uint64_t tables = tablesFit(info))
    throw UsageError("resampling " + SizeText(info.Width, info.Height) + " to " + SizeText(width, height) +
                     " would take about " + std::to_string(tables >> 20) +
                     " MiB for its filter tables, more than the pictures themselves");
  if (filter == UBmpTools::rfAuto) filter = width < info.Width ? UBmpTools::rfLanczos3 : UBmpTools::rfTriangle;

  if (bands) {
    const UBmpTools::TResampleTables resampling(info.Width, info.Height, width, height, filter);
    outputs.CommitTogether([&](const std::vector<bmptool::TByteSink>& writes) {
      bmptool::ResampleInBands(*bands, resampling, outputs.WithAlpha(), writes[0], maskPath ? &writes[1] : nullptr);
      if (maskPath) WarnWithoutAlpha(info, args.Positional[0]);
    });
    return 0;
  }
  dest.SetPixelFormat(Graphics::pf32bit);
  dest.SetSize(width, height);
  mask.SetPixelFormat(Graphics::pf32bit);
  UBmpTools::ResampleBitmap(source, dest, maskPath ? &mask : nullptr, filter);
  // The mask's fourth byte repeats its grey: it is no alpha.
  if (maskPath)
    outputs.Commit({{&dest, true}, {&mask, false}});
  else
    outputs.Commit({{&dest, true}});
  return 0;
}

Graphics::TColor KeyOption(const Arguments& args) {
  const std::string* key = args.Option("--key");
  return key ? ParseColor(*key) : 0x100010;
}

int Mask(const Arguments& args) {
  ExpectPositional(args, 3, 3);
  const Graphics::TColor key = KeyOption(args);
  const std::uint64_t limit = MaxPixels(args);
  TCommandOutputs outputs(args, {args.Positional[1], args.Positional[2]});
  TCommandInput input(args.Positional[0], limit, Graphics::pf32bit);
  // As in Resample: a file refused all the same is loaded first.
  Graphics::TBmpRowReader* bands = outputs.Banded() ? input.Bands() : nullptr;
  if (bands) {
    try {
      CheckResult(bands->Info().Width, bands->Info().Height, Graphics::pf32bit, limit, true);
    } catch (const UsageError&) {
      bands = nullptr;
    }
  }
  TBitmap source, mask;
  const Graphics::TBmpInfo info = bands ? bands->Info() : input.ReadWhole(source);
  if (!bands) WarnWithoutAlpha(info, args.Positional[0]);
  // The keyed picture is written in 32 bits, a third larger than a 24-bit input.
  CheckResult(info.Width, info.Height, Graphics::pf32bit, limit, outputs.AnyBmp());
  if (bands) {
    outputs.CommitTogether([&](const std::vector<bmptool::TByteSink>& writes) {
      bmptool::MaskInBands(*bands, key, outputs.WithAlpha(), writes[0], writes[1]);
      WarnWithoutAlpha(info, args.Positional[0]);
    });
    return 0;
  }
  UBmpTools::BuildAlphaMask(source, mask, key);
  outputs.Commit({{&source, true}, {&mask, false}});
  return 0;
}

int Blend(const Arguments& args) {
  ExpectPositional(args, 5, 5);
  const int top = ParseInt(args.Positional[3], "TOP");
  const int left = ParseInt(args.Positional[4], "LEFT");
  const Graphics::TColor key = KeyOption(args);
  const std::uint64_t limit = MaxPixels(args);
  std::optional<std::pair<int, int>> desktop;
  if (const std::string* text = args.Option("--desktop")) {
    const auto x = text->find('x');
    if (x == std::string::npos) throw UsageError("desktop size \"" + *text + "\" is not WxH");
    desktop.emplace(ParseSize(text->substr(0, x), "desktop width"), ParseSize(text->substr(x + 1), "desktop height"));
  }
  const std::string* maskPath = args.Option("--mask");
  CheckInputs({args.Positional[0], args.Positional[1], maskPath ? *maskPath : std::string()});
  TCommandOutputs outputs(args, {args.Positional[2]});
  // The blend works in 24 bits throughout; reading in that format spares a
  // conversion of each picture. It goes a band at a time where every input
  // can be read in any order and no row of one can fail (only the headers
  // of the next input are read before a band): otherwise each input is
  // loaded before the next is opened, and a failure is the one it was.
  std::vector<std::string> paths = {args.Positional[0], args.Positional[1]};
  if (maskPath) paths.push_back(*maskPath);
  std::vector<std::unique_ptr<TCommandInput>> inputs;
  std::vector<TBitmap> pictures(3);
  bool banded = outputs.Banded();
  auto loadAll = [&] {
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (pictures[i].Empty()) inputs[i]->ReadWhole(pictures[i]);
  };
  for (const std::string& path : paths) {
    inputs.push_back(std::make_unique<TCommandInput>(path, limit, Graphics::pf24bit));
    if (banded && !inputs.back()->AnyOrder()) banded = false;
    if (!banded) loadAll();
  }
  if (banded) {
    Graphics::TBmpRowReader& source = *inputs[0]->AnyOrder();
    Graphics::TBmpRowReader& back = *inputs[1]->AnyOrder();
    Graphics::TBmpRowReader* mask = maskPath ? inputs[2]->AnyOrder() : nullptr;
    const auto [width, height] = desktop.value_or(std::pair{back.Info().Width, back.Info().Height});
    // Sizes the blend refuses are refused after loading, as before.
    if (back.Info().Width >= width && back.Info().Height >= height &&
        (!mask || (mask->Info().Width >= source.Info().Width && mask->Info().Height >= source.Info().Height))) {
      outputs.CommitTogether([&](const std::vector<bmptool::TByteSink>& writes) {
        bmptool::BlendInBands(source, back, mask, top, left, key, width, height, writes[0]);
      });
      return 0;
    }
    loadAll();
  }
  TBitmap &source = pictures[0], &background = pictures[1], &mask = pictures[2], dest;
  const auto [width, height] = desktop.value_or(std::pair{background.Width(), background.Height()});
  UBmpTools::TFixedDesktop screen(width, height);
  UBmpTools::BlendOverBackground(dest, source, &background, maskPath ? &mask : nullptr, top, left, key, screen);
  outputs.Commit({{&dest, false}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw UsageError(Usage());
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") return Print(Help(nullptr));
    if (command == "--version") return Print(std::string("bmptool ") + LUCENTA_VERSION + "\n");
    const std::map<std::string, bool> outputOptions = {{"--format", true}, {"--bmp-header", true}};
    auto with = [&outputOptions](std::map<std::string, bool> own) {
      own.insert(outputOptions.begin(), outputOptions.end());
      return own;
    };
    const std::map<std::string, std::pair<int (*)(const Arguments&), std::map<std::string, bool>>> commands = {
        {"table", {Table, {{"--centered", false}}}},
        {"resample", {Resample, with({{"--mask", true}, {"--max-pixels", true}})}},
        {"mask", {Mask, with({{"--key", true}, {"--max-pixels", true}})}},
        {"blend", {Blend, with({{"--mask", true}, {"--key", true}, {"--desktop", true}, {"--max-pixels", true}})}},
    };
    const auto found = commands.find(command);
    if (found == commands.end()) throw UsageError("unknown command \"" + command + "\"; " + Usage());
    const Arguments args = Parse(argc, argv, found->second.second);
    if (args.Help) {
      for (const TCommandHelp& help : kCommandHelp)
        if (command == help.Name) return Print(Help(&help));
    }
    return found->second.first(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "bmptool: not enough memory for this command\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bmptool: %s\n", e.what());
    return 2;
  }
}
