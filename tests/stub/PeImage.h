#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A reader for 32-bit (PE32) portable-executable images, enough to check
// the stub library: headers, section table and reads by RVA. Every offset
// and size taken from the file is range-checked; anything out of place
// throws PeFormatError rather than reading past the data.
namespace pe {

struct PeFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kFileExecutable = 0x0002;
inline constexpr std::uint16_t kFileDll = 0x2000;
inline constexpr std::uint16_t kOptionalMagicPe32 = 0x010B;
inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;

enum class DirectoryIndex : unsigned { Export = 0, Import = 1, BaseRelocation = 5 };

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct Section {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t characteristics = 0;

  bool containsRva(std::uint32_t rva) const;
  bool isExecutableCode() const;
};

class PeImage {
 public:
  explicit PeImage(std::vector<std::uint8_t> file);

  std::uint16_t machine() const { return machine_; }
  std::uint16_t fileCharacteristics() const { return fileCharacteristics_; }
  std::uint32_t fileTimeDateStamp() const { return fileTimeDateStamp_; }
  std::uint16_t optionalHeaderMagic() const { return optionalMagic_; }
  std::uint32_t entryPointRva() const { return entryPointRva_; }
  std::uint32_t imageBase() const { return imageBase_; }
  std::uint32_t sizeOfImage() const { return sizeOfImage_; }
  std::uint32_t sizeOfHeaders() const { return sizeOfHeaders_; }

  DataDirectory directory(DirectoryIndex index) const;
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<std::uint8_t>& file() const { return file_; }

  // The section whose memory range holds rva, or nullptr.
  const Section* sectionAt(std::uint32_t rva) const;

  // Bytes at rva that come from the file (not a section's zero fill).
  std::span<const std::uint8_t> bytesAt(std::uint32_t rva, std::uint32_t size) const;
  std::uint16_t readU16(std::uint32_t rva) const;
  std::uint32_t readU32(std::uint32_t rva) const;
  std::string readCString(std::uint32_t rva) const;

  // The image as the loader lays it out: sizeOfImage() bytes with the
  // headers and each section's file data at their RVAs, zeros elsewhere.
  std::vector<std::uint8_t> memoryLayout() const;

 private:
  std::uint16_t fileU16(std::size_t offset) const;
  std::uint32_t fileU32(std::size_t offset) const;
  void requireFileRange(std::size_t offset, std::size_t size, const char* what) const;

  std::vector<std::uint8_t> file_;
  std::uint16_t machine_ = 0;
  std::uint16_t fileCharacteristics_ = 0;
  std::uint32_t fileTimeDateStamp_ = 0;
  std::uint16_t optionalMagic_ = 0;
  std::uint32_t entryPointRva_ = 0;
  std::uint32_t imageBase_ = 0;
  std::uint32_t sizeOfImage_ = 0;
  std::uint32_t sizeOfHeaders_ = 0;
  std::vector<DataDirectory> directories_;
  std::vector<Section> sections_;
};

}  // namespace pe
