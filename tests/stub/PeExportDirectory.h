#pragma once

#include "PeImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pe {

struct ExportedName {
  std::string name;
  std::uint16_t ordinalIndex = 0;  // index into functionRvas; ordinal = base + index
};

// The export directory as stored, with its tables resolved.
struct ExportDirectory {
  std::uint32_t directoryRva = 0;
  std::uint32_t directorySize = 0;
  std::uint32_t characteristics = 0;
  std::uint32_t timeDateStamp = 0;
  std::uint16_t majorVersion = 0;
  std::uint16_t minorVersion = 0;
  std::string moduleName;
  std::uint32_t ordinalBase = 0;
  std::vector<std::uint32_t> functionRvas;
  std::vector<ExportedName> names;

  // A function RVA inside the directory itself names a forwarder string
  // ("dll.function"), not code.
  bool isForwarder(std::uint32_t functionRva) const;
  std::optional<std::uint32_t> functionRvaByName(const std::string& name) const;
};

// Throws PeFormatError when the image has no export directory or one of its
// tables lies outside the file's data.
ExportDirectory readExportDirectory(const PeImage& image);

}  // namespace pe
