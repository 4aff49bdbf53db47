/*
 * Decodes the export directory of a PE image into plain values. readExportDirectory copies the
 * fixed part first, then follows the table addresses found there to collect function RVAs and
 * names. All reads go through PeImage by RVA, so a bad address ends in PeFormatError. The lookups
 * on the result use only the copied data and need no image.
 */
#include "PeExportDirectory.h"

#include <algorithm>

namespace pe {

namespace {

// Counts beyond this are taken as corruption rather than read one by one.
constexpr std::uint32_t kMaxTableEntries = 0x10000;

}  // namespace

// The first comparison keeps the subtraction from wrapping. With a directory at 0x2000 of size
// 0x50, 0x2032 is inside (0x32 < 0x50) and 0x1008 is not.
bool ExportDirectory::isForwarder(std::uint32_t functionRva) const {
  return functionRva >= directoryRva && functionRva - directoryRva < directorySize;
}

// With duplicate names the first one wins. An index outside functionRvas gives nullopt, just like
// an unknown name.
std::optional<std::uint32_t> ExportDirectory::functionRvaByName(const std::string& name) const {
  const auto found = std::find_if(names.begin(), names.end(), [&](const ExportedName& n) { return n.name == name; });
  if (found == names.end() || found->ordinalIndex >= functionRvas.size()) return std::nullopt;
  return functionRvas[found->ordinalIndex];
}

ExportDirectory readExportDirectory(const PeImage& image) {
  const DataDirectory where = image.directory(DirectoryIndex::Export);
  if (where.rva == 0 || where.size == 0) throw PeFormatError("no export directory");
  const std::uint32_t at = where.rva;
  image.bytesAt(at, 40);  // the fixed part must be there as a whole

  ExportDirectory exports;
  exports.directoryRva = where.rva;
  exports.directorySize = where.size;
  exports.characteristics = image.readU32(at);
  exports.timeDateStamp = image.readU32(at + 4);
  exports.majorVersion = image.readU16(at + 8);
  exports.minorVersion = image.readU16(at + 10);
  exports.moduleName = image.readCString(image.readU32(at + 12));
  exports.ordinalBase = image.readU32(at + 16);
  const std::uint32_t functionCount = image.readU32(at + 20);
  const std::uint32_t nameCount = image.readU32(at + 24);
  const std::uint32_t functionTable = image.readU32(at + 28);
  const std::uint32_t nameTable = image.readU32(at + 32);
  const std::uint32_t ordinalTable = image.readU32(at + 36);
  if (functionCount > kMaxTableEntries || nameCount > kMaxTableEntries)
    throw PeFormatError("export table counts are implausible");

  // Zero entries are kept too, since a function's position is what gives its ordinal.
  for (std::uint32_t i = 0; i < functionCount; ++i)
    exports.functionRvas.push_back(image.readU32(functionTable + 4 * i));
  for (std::uint32_t i = 0; i < nameCount; ++i) {
    ExportedName entry;
    entry.name = image.readCString(image.readU32(nameTable + 4 * i));
    // Slot i of this table belongs to name i; its entries are 2 bytes wide, those of the name
    // table 4.
    entry.ordinalIndex = image.readU16(ordinalTable + 2 * i);
    if (entry.ordinalIndex >= functionCount)
      throw PeFormatError("export name " + entry.name + " has no function entry");
    exports.names.push_back(std::move(entry));
  }
  return exports;
}

}  // namespace pe
