// bmptool - the image toolkit on the command line.
//
//   bmptool table DEST SRC FILTER [--centered]
//   bmptool resample IN.bmp OUT.bmp WIDTH HEIGHT [FILTER] [--mask MASK.bmp]
//   bmptool mask IN.bmp OUT.bmp MASK.bmp [--key 0x100010]
//   bmptool blend SOURCE.bmp BACKGROUND.bmp OUT.bmp TOP LEFT [--mask MASK.bmp]
//                 [--key 0x100010] [--desktop WxH]
//
// Exit status 0 on success, 2 on bad input (one line on stderr; no output
// file is left behind).
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BmpFile.h"
#include "UBmpTools.h"

namespace {

using Graphics::TBitmap;
using UBmpTools::TResampleFilter;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const char kUsage[] =
    "usage: bmptool table DEST SRC FILTER [--centered] | resample IN OUT WIDTH HEIGHT [FILTER] "
    "[--mask MASK] | mask IN OUT MASK [--key COLOR] | blend SOURCE BACKGROUND OUT TOP LEFT "
    "[--mask MASK] [--key COLOR] [--desktop WxH]";

// Positional arguments and "--name [value]" options. Anything that starts
// with "--" is an option; "-10" is a (negative) number, not an option.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::optional<std::string>> options;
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

int ParseInt(std::string_view Text, const std::string& What) {
  int value = 0;
  const char* end = Text.data() + Text.size();
  const auto [ptr, error] = std::from_chars(Text.data(), end, value);
  if (Text.empty() || error != std::errc() || ptr != end)
    throw UsageError(What + " \"" + std::string(Text) + "\" is not a whole number in range");
  return value;
}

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
      {"auto", UBmpTools::rfAuto},         {"box", UBmpTools::rfBox},
      {"triangle", UBmpTools::rfTriangle}, {"bspline", UBmpTools::rfBSpline},
      {"lanczos3", UBmpTools::rfLanczos3}, {"mitchell", UBmpTools::rfMitchell}};
  const auto found = filters.find(Name);
  if (found == filters.end())
    throw UsageError("unknown filter \"" + Name + "\" (auto, box, triangle, bspline, lanczos3, mitchell)");
  return found->second;
}

void ExpectPositional(const Arguments& Args, std::size_t Min, std::size_t Max) {
  if (Args.positional.size() < Min || Args.positional.size() > Max)
    throw UsageError(Args.positional.size() < Min ? "missing arguments" : "too many arguments");
}

void Load(TBitmap& Bitmap, const std::string& Path) {
  Graphics::LoadBmpFile(Bitmap, Path);  // errors name the file and the fault
}

// Writes every output or none: an output already written is removed when a
// later one fails.
void SaveAll(const std::vector<std::pair<const TBitmap*, std::string>>& Outputs) {
  std::vector<std::string> written;
  try {
    for (const auto& [bitmap, path] : Outputs) {
      Graphics::SaveBmpFile(*bitmap, path);
      written.push_back(path);
    }
  } catch (...) {
    for (const std::string& path : written) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    throw;
  }
}

int Table(const Arguments& Args) {
  ExpectPositional(Args, 3, 3);
  const int dest = ParseInt(Args.positional[0], "DEST");
  const int source = ParseInt(Args.positional[1], "SRC");
  const TResampleFilter filter = ParseFilter(Args.positional[2]);
  UBmpTools::TMappingTable table;
  UBmpTools::BuildMappingTable(dest, source, filter, table, Args.options.count("--centered") > 0);
  std::string out;
  for (const UBmpTools::TCluster& cluster : table) {
    bool first = true;
    for (const UBmpTools::TContributor& e : cluster) {
      if (!first) out += ' ';
      first = false;
      out += std::to_string(e.SourceIndex);
      out += ':';
      out += std::to_string(e.Weight);
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int Resample(const Arguments& Args) {
  ExpectPositional(Args, 4, 5);
  const int width = ParseSize(Args.positional[2], "WIDTH");
  const int height = ParseSize(Args.positional[3], "HEIGHT");
  const TResampleFilter filter =
      Args.positional.size() == 5 ? ParseFilter(Args.positional[4]) : UBmpTools::rfAuto;
  TBitmap source, dest, mask;
  Load(source, Args.positional[0]);
  dest.SetPixelFormat(Graphics::pf32bit);
  dest.SetSize(width, height);
  const auto maskPath = Args.options.find("--mask");
  const bool withMask = maskPath != Args.options.end();
  UBmpTools::ResampleBitmap(source, dest, withMask ? &mask : nullptr, filter);
  std::vector<std::pair<const TBitmap*, std::string>> outputs = {{&dest, Args.positional[1]}};
  if (withMask) outputs.push_back({&mask, *maskPath->second});
  SaveAll(outputs);
  return 0;
}

Graphics::TColor KeyOption(const Arguments& Args) {
  const auto key = Args.options.find("--key");
  return key == Args.options.end() ? 0x100010 : ParseColor(*key->second);
}

int Mask(const Arguments& Args) {
  ExpectPositional(Args, 3, 3);
  const Graphics::TColor key = KeyOption(Args);
  TBitmap source, mask;
  Load(source, Args.positional[0]);
  UBmpTools::BuildAlphaMask(source, mask, key);
  SaveAll({{&source, Args.positional[1]}, {&mask, Args.positional[2]}});
  return 0;
}

int Blend(const Arguments& Args) {
  ExpectPositional(Args, 5, 5);
  const int top = ParseInt(Args.positional[3], "TOP");
  const int left = ParseInt(Args.positional[4], "LEFT");
  const Graphics::TColor key = KeyOption(Args);
  std::optional<std::pair<int, int>> desktop;
  if (const auto option = Args.options.find("--desktop"); option != Args.options.end()) {
    const std::string& text = *option->second;
    const auto x = text.find('x');
    if (x == std::string::npos) throw UsageError("desktop size \"" + text + "\" is not WxH");
    desktop.emplace(ParseSize(text.substr(0, x), "desktop width"), ParseSize(text.substr(x + 1), "desktop height"));
  }
  TBitmap source, background, mask, dest;
  Load(source, Args.positional[0]);
  Load(background, Args.positional[1]);
  const auto maskPath = Args.options.find("--mask");
  const bool withMask = maskPath != Args.options.end();
  if (withMask) Load(mask, *maskPath->second);
  const auto [width, height] = desktop.value_or(std::pair{background.Width(), background.Height()});
  UBmpTools::TFixedDesktop screen(width, height);
  UBmpTools::BlendOverBackground(dest, source, &background, withMask ? &mask : nullptr, top, left, key,
                                 screen);
  SaveAll({{&dest, Args.positional[2]}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw UsageError(kUsage);
    const std::string command = argv[1];
    if (command == "table") return Table(Parse(argc, argv, {{"--centered", false}}));
    if (command == "resample") return Resample(Parse(argc, argv, {{"--mask", true}}));
    if (command == "mask") return Mask(Parse(argc, argv, {{"--key", true}}));
    if (command == "blend")
      return Blend(Parse(argc, argv, {{"--mask", true}, {"--key", true}, {"--desktop", true}}));
    throw UsageError("unknown command \"" + command + "\"; " + kUsage);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bmptool: %s\n", e.what());
    return 2;
  }
}
