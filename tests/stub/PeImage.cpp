/*
 * Parses the bytes of a PE32 file once, in the constructor, and then answers reads by RVA. The
 * headers are walked front to back because each one tells where the next begins or how long it is.
 * Header fields are read by file offset and checked by requireFileRange, while later reads by RVA
 * are translated and checked in bytesAt. Both report trouble as PeFormatError.
 */
#include "PeImage.h"

#include <algorithm>
#include <cstring>

namespace pe {

namespace {

constexpr std::size_t kDosLfanewOffset = 0x3C;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
// The fixed part of a PE32 optional header; the data directories follow it.
constexpr std::size_t kOptionalDirectoriesOffset = 96;
constexpr std::uint32_t kMaxDirectories = 16;

// A section's extent in memory; some linkers leave VirtualSize zero and
// let the raw size stand for it.
std::uint32_t memoryExtent(const Section& section) {
  return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

}  // namespace

// Subtracting after the first comparison avoids the sum virtualAddress + extent, which could wrap
// for a section near the top of the address space.
bool Section::containsRva(std::uint32_t rva) const {
  return rva >= virtualAddress && rva - virtualAddress < memoryExtent(*this);
}

bool Section::isExecutableCode() const {
  return (characteristics & kSectionCode) != 0 && (characteristics & kSectionExecute) != 0;
}

// The image owns the bytes; spans from bytesAt and pointers from sectionAt refer into it and are
// valid only as long as it lives.
PeImage::PeImage(std::vector<std::uint8_t> file) : file_(std::move(file)) {
  // Asks for 0x3C + 4 = 64 bytes, so an empty or tiny file is refused before file_[0] is touched.
  requireFileRange(0, kDosLfanewOffset + 4, "DOS header");
  if (file_[0] != 'M' || file_[1] != 'Z') throw PeFormatError("no MZ signature");

  const std::size_t peOffset = fileU32(kDosLfanewOffset);
  requireFileRange(peOffset, 4 + kFileHeaderSize, "PE signature and file header");
  if (std::memcmp(&file_[peOffset], "PE\0\0", 4) != 0) throw PeFormatError("no PE signature at e_lfanew");

  const std::size_t fileHeader = peOffset + 4;
  machine_ = fileU16(fileHeader);
  const std::uint32_t sectionCount = fileU16(fileHeader + 2);
  fileTimeDateStamp_ = fileU32(fileHeader + 4);
  const std::uint32_t optionalSize = fileU16(fileHeader + 16);
  fileCharacteristics_ = fileU16(fileHeader + 18);

  const std::size_t optional = fileHeader + kFileHeaderSize;
  requireFileRange(optional, optionalSize, "optional header");
  // The fixed fields read below end at 92 + 4 = 96, so a smaller header would have them taken from
  // whatever follows it.
  if (optionalSize < kOptionalDirectoriesOffset) throw PeFormatError("optional header too small for PE32");
  optionalMagic_ = fileU16(optional);
  if (optionalMagic_ != kOptionalMagicPe32) throw PeFormatError("optional header is not PE32");
  entryPointRva_ = fileU32(optional + 16);
  imageBase_ = fileU32(optional + 28);
  sizeOfImage_ = fileU32(optional + 56);
  sizeOfHeaders_ = fileU32(optional + 60);

  const std::uint32_t directoryCount = fileU32(optional + 92);
  // The count is bounded first, which keeps the product small. Sixteen directories need 96 + 16 *
  // 8 = 224 bytes.
  if (directoryCount > kMaxDirectories || kOptionalDirectoriesOffset + directoryCount * 8 > optionalSize)
    throw PeFormatError("data directories do not fit the optional header");
  for (std::uint32_t i = 0; i < directoryCount; ++i) {
    const std::size_t at = optional + kOptionalDirectoriesOffset + i * 8;
    directories_.push_back({fileU32(at), fileU32(at + 4)});
  }

  // The section table starts after the declared header size, not after the last directory read.
  const std::size_t table = optional + optionalSize;
  requireFileRange(table, sectionCount * kSectionHeaderSize, "section table");
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::size_t at = table + i * kSectionHeaderSize;
    Section section;
    const auto* name = reinterpret_cast<const char*>(&file_[at]);
    // A name that fills all 8 bytes has no terminator, so the length is capped at 8.
    section.name.assign(name, strnlen(name, 8));
    section.virtualSize = fileU32(at + 8);
    section.virtualAddress = fileU32(at + 12);
    section.rawSize = fileU32(at + 16);
    section.rawOffset = fileU32(at + 20);
    section.characteristics = fileU32(at + 36);
    // Every section's file range is checked here; memoryLayout relies on that when it copies.
    requireFileRange(section.rawOffset, section.rawSize, "section data");
    sections_.push_back(section);
  }
}

// A directory beyond the stored count reads as zero RVA and size, the same as one that is present
// but empty.
DataDirectory PeImage::directory(DirectoryIndex index) const {
  const auto i = static_cast<std::size_t>(index);
  return i < directories_.size() ? directories_[i] : DataDirectory{};
}

const Section* PeImage::sectionAt(std::uint32_t rva) const {
  const auto found =
      std::find_if(sections_.begin(), sections_.end(), [rva](const Section& s) { return s.containsRva(rva); });
  return found == sections_.end() ? nullptr : &*found;
}

std::span<const std::uint8_t> PeImage::bytesAt(std::uint32_t rva, std::uint32_t size) const {
  std::uint64_t fileOffset = 0;
  std::uint64_t available = 0;
  if (const Section* section = sectionAt(rva)) {
    const std::uint32_t inSection = rva - section->virtualAddress;
    // File data counts only as far as it is also mapped. With virtualSize 0x30 and rawSize 0x200,
    // 0x30 bytes are readable and the rest is padding; with the sizes swapped, the bytes from 0x30
    // on are zero fill and are refused.
    const std::uint32_t backed = std::min(section->rawSize, memoryExtent(*section));
    available = inSection < backed ? backed - inSection : 0;
    fileOffset = std::uint64_t{section->rawOffset} + inSection;
  } else if (rva < sizeOfHeaders_) {
    // The headers are mapped at the start of the image, so there an RVA equals the file offset.
    available = sizeOfHeaders_ - rva;
    fileOffset = rva;
  } else {
    throw PeFormatError("RVA " + std::to_string(rva) + " lies in no section");
  }
  // The second test matters for headers, as sizeOfHeaders_ comes from the file and is not checked
  // against its length in the constructor.
  if (size > available || fileOffset + size > file_.size())
    throw PeFormatError("RVA " + std::to_string(rva) + " has no file data for " + std::to_string(size) + " bytes");
  return {file_.data() + fileOffset, size};
}

std::uint16_t PeImage::readU16(std::uint32_t rva) const {
  const auto b = bytesAt(rva, 2);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t PeImage::readU32(std::uint32_t rva) const {
  const auto b = bytesAt(rva, 4);
  // Little-endian: 78 56 34 12 gives 0x12345678. The top byte is widened to unsigned first, so
  // that its shift does not run into the sign bit of int.
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}

// Reads one byte at a time because the length is unknown; without a terminator the text runs on
// until bytesAt finds no file data and throws.
std::string PeImage::readCString(std::uint32_t rva) const {
  std::string text;
  for (std::uint32_t at = rva;; ++at) {
    const char c = static_cast<char>(bytesAt(at, 1)[0]);
    if (c == '\0') return text;
    text.push_back(c);
  }
}

std::vector<std::uint8_t> PeImage::memoryLayout() const {
  std::vector<std::uint8_t> memory(sizeOfImage_, 0);
  // SizeOfHeaders may exceed the file or the image, so the copy is cut to the smallest of the
  // three.
  const std::size_t headers = std::min<std::size_t>({sizeOfHeaders_, file_.size(), memory.size()});
  std::copy_n(file_.begin(), headers, memory.begin());
  for (const Section& section : sections_) {
    const std::uint32_t length = std::min(section.rawSize, memoryExtent(section));
    // The sum is made in 64 bits so that it cannot wrap and pass the test.
    if (std::uint64_t{section.virtualAddress} + length > memory.size())
      throw PeFormatError("section " + section.name + " lies beyond SizeOfImage");
    std::copy_n(file_.begin() + section.rawOffset, length, memory.begin() + section.virtualAddress);
  }
  return memory;
}

std::uint16_t PeImage::fileU16(std::size_t offset) const {
  requireFileRange(offset, 2, "16-bit field");
  return static_cast<std::uint16_t>(file_[offset] | file_[offset + 1] << 8);
}

std::uint32_t PeImage::fileU32(std::size_t offset) const {
  requireFileRange(offset, 4, "32-bit field");
  return file_[offset] | file_[offset + 1] << 8 | file_[offset + 2] << 16 | std::uint32_t{file_[offset + 3]} << 24;
}

// Comparing size with what remains after offset avoids adding the two, which could overflow. An
// empty range at the very end of the file is accepted.
void PeImage::requireFileRange(std::size_t offset, std::size_t size, const char* what) const {
  if (offset > file_.size() || size > file_.size() - offset)
    throw PeFormatError(std::string(what) + " lies beyond the end of the file");
}

}  // namespace pe
