/*
 * Checks the committed stub image and the reader that decodes it. The first group states what the
 * image must contain. The other two patch a copy of its bytes through FileEditor and read the
 * result again: corruptions must be thrown out with PeFormatError, while harmless-looking changes
 * must come back exactly as stored. FileEditor takes its offsets from a reader of the unedited
 * file, so they hold even after the copy is damaged.
 */
#include "FileBytes.h"
#include "PeExportDirectory.h"
#include "PeImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using pe::DirectoryIndex;

class CommittedStubImage : public ::testing::Test {
 protected:
  pe::PeImage image{stubtest::readFileBytes(STUB_IMAGE_PATH)};
  // Built from image, so it has to be declared after it. If either step throws, the test fails
  // before its body runs.
  pe::ExportDirectory exports = pe::readExportDirectory(image);
};

TEST_F(CommittedStubImage, IsA32BitI386LibraryWithoutTimeStamp) {
  EXPECT_EQ(image.machine(), pe::kMachineI386);
  EXPECT_EQ(image.optionalHeaderMagic(), pe::kOptionalMagicPe32);
  EXPECT_NE(image.fileCharacteristics() & pe::kFileDll, 0);
  EXPECT_NE(image.fileCharacteristics() & pe::kFileExecutable, 0);
  // A zero stamp keeps the time of the build out of the bytes, which a byte-for-byte rebuild
  // depends on.
  EXPECT_EQ(image.fileTimeDateStamp(), 0u);
}

TEST_F(CommittedStubImage, EntryPointLiesInExecutableCode) {
  const pe::Section* section = image.sectionAt(image.entryPointRva());
  // sectionAt returns nullptr for an address in no section, so this must stop the test before the
  // pointer is used.
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->isExecutableCode()) << section->name;
}

// Holds both for an empty import entry and for a header that has no such entry, since directory()
// returns zeros then.
TEST_F(CommittedStubImage, ImportsNothing) { EXPECT_EQ(image.directory(DirectoryIndex::Import).size, 0u); }

TEST_F(CommittedStubImage, ExportDirectoryNamesUser16WithoutTimeStamp) {
  EXPECT_EQ(exports.moduleName, "user16.dll");
  EXPECT_EQ(exports.timeDateStamp, 0u);
  EXPECT_EQ(exports.characteristics, 0u);
}

TEST_F(CommittedStubImage, ExportsOnlyUpdateLayeredWindowAtOrdinalOne) {
  EXPECT_EQ(exports.ordinalBase, 1u);
  ASSERT_EQ(exports.functionRvas.size(), 1u);
  ASSERT_EQ(exports.names.size(), 1u);
  EXPECT_EQ(exports.names[0].name, "UpdateLayeredWindow");
  EXPECT_EQ(exports.names[0].ordinalIndex, 0u);
  // Names store an index, not the ordinal itself: base 1 + index 0 = ordinal 1.
  EXPECT_EQ(exports.ordinalBase + exports.names[0].ordinalIndex, 1u);
}

TEST_F(CommittedStubImage, ExportedFunctionIsCodeNotAForwarder) {
  const auto rva = exports.functionRvaByName("UpdateLayeredWindow");
  ASSERT_TRUE(rva.has_value());
  // A forwarder would have its RVA inside the export directory, and there would be a string to
  // follow instead of code to run.
  EXPECT_FALSE(exports.isForwarder(*rva));
  const pe::Section* section = image.sectionAt(*rva);
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->isExecutableCode()) << section->name;
}

// Edits of the committed file, at offsets found through a reader of the
// unedited file.
struct FileEditor {
  // The three members are initialised in this order, each from the one before. original receives
  // its own copy of the bytes, so edits and resizes here do not reach it.
  std::vector<std::uint8_t> bytes = stubtest::readFileBytes(STUB_IMAGE_PATH);
  pe::PeImage original{bytes};
  pe::ExportDirectory exports = pe::readExportDirectory(original);

  // Takes only the low 16 bits of the header offset, which must therefore be below 0x10000. It
  // reads the edited bytes, so a case that changes this field should do so last.
  std::size_t peOffset() const { return bytes[0x3C] | bytes[0x3D] << 8; }
  // Skips the 4-byte signature and the 20-byte file header.
  std::size_t optionalHeader() const { return peOffset() + 24; }
  // The span from bytesAt points into the reader's own file buffer, so its distance from the start
  // of that buffer is the file offset. An RVA without file data throws.
  std::size_t fileOffsetOf(std::uint32_t rva) const {
    return static_cast<std::size_t>(original.bytesAt(rva, 1).data() - original.file().data());
  }
  std::size_t exportField(std::uint32_t offset) const { return fileOffsetOf(exports.directoryRva + offset); }
  // Stores the low byte first, as PE fields are little-endian. Neither put function grows the
  // vector, so the field has to lie within it.
  void putU16(std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void putU32(std::size_t at, std::uint32_t v) {
    putU16(at, static_cast<std::uint16_t>(v));
    putU16(at + 2, static_cast<std::uint16_t>(v >> 16));
  }
  // Reads the edited bytes, not the original ones.
  std::uint32_t getU32(std::size_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
  }
};

struct Corruption {
  // Becomes part of the test's name, so it must be unique within the suite and made of letters,
  // digits and underscores.
  const char* name;
  std::function<void(FileEditor&)> apply;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const Corruption& c, std::ostream* out) { *out << c.name; }

class CorruptedStubImage : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptedStubImage, IsRejected) {
  FileEditor file;
  GetParam().apply(file);
  // Construction and export reading stand in one expression because the faults surface at
  // different stages: a bad signature in the constructor, a bad name pointer only in
  // readExportDirectory.
  EXPECT_THROW(pe::readExportDirectory(pe::PeImage(file.bytes)), pe::PeFormatError);
}

// Must lie outside the headers and all sections of the image, or the cases using it would not
// fail.
constexpr std::uint32_t kFarRva = 0x7FFF0000;

// Numbers added to optionalHeader() are offsets there: 92 holds the directory count, 96 and 100
// the export directory's RVA and size. Those given to exportField are offsets in the export
// directory. Several values sit right at a limit: 17 directories against 16 allowed, a header
// offset equal to the file size, which leaves no byte to read, and ordinal index 1 where the only
// function has index 0.
INSTANTIATE_TEST_SUITE_P(
    Reader, CorruptedStubImage,
    ::testing::Values(
        Corruption{"NoMzSignature", [](FileEditor& f) { f.bytes[1] = 'X'; }},
        Corruption{"LfanewBeyondEnd",
                   [](FileEditor& f) { f.putU32(0x3C, static_cast<std::uint32_t>(f.bytes.size())); }},
        Corruption{"NoPeSignature", [](FileEditor& f) { f.bytes[f.peOffset() + 2] = 'X'; }},
        Corruption{"Pe32PlusMagic", [](FileEditor& f) { f.putU16(f.optionalHeader(), 0x020B); }},
        Corruption{"TruncatedInOptionalHeader", [](FileEditor& f) { f.bytes.resize(f.optionalHeader() + 50); }},
        Corruption{"TooManyDataDirectories", [](FileEditor& f) { f.putU32(f.optionalHeader() + 92, 17); }},
        Corruption{"LastSectionCutShort", [](FileEditor& f) { f.bytes.resize(f.bytes.size() - 1); }},
        Corruption{"NoExportDirectory", [](FileEditor& f) { f.putU32(f.optionalHeader() + 100, 0); }},
        Corruption{"ExportDirectoryInNoSection", [](FileEditor& f) { f.putU32(f.optionalHeader() + 96, kFarRva); }},
        Corruption{"ModuleNameInNoSection", [](FileEditor& f) { f.putU32(f.exportField(12), kFarRva); }},
        Corruption{"NameTableInNoSection", [](FileEditor& f) { f.putU32(f.exportField(32), kFarRva); }},
        Corruption{"NamePointerInNoSection",
                   [](FileEditor& f) { f.putU32(f.fileOffsetOf(f.getU32(f.exportField(32))), kFarRva); }},
        Corruption{"OrdinalPastFunctionTable",
                   [](FileEditor& f) { f.putU16(f.fileOffsetOf(f.getU32(f.exportField(36))), 1); }},
        Corruption{"ImplausibleFunctionCount", [](FileEditor& f) { f.putU32(f.exportField(20), 0x01000000); }}),
    [](const auto& Case) { return std::string(Case.param.name); });

// The reader reports what the file holds, not what the stub is meant to hold.
struct Tampering {
  const char* name;
  std::function<void(FileEditor&)> apply;
  // Receives the exports read before and after the edit, so a case can compare with the stored
  // original instead of repeating its values.
  std::function<void(const pe::ExportDirectory& original, const pe::ExportDirectory& tampered)> check;
};

void PrintTo(const Tampering& t, std::ostream* out) { *out << t.name; }

class TamperedStubImage : public ::testing::TestWithParam<Tampering> {};

TEST_P(TamperedStubImage, IsReadAsStored) {
  FileEditor file;
  GetParam().apply(file);
  // file.exports was read when the editor was created, so it still describes the unedited image.
  GetParam().check(file.exports, pe::readExportDirectory(pe::PeImage(file.bytes)));
}

INSTANTIATE_TEST_SUITE_P(
    Reader, TamperedStubImage,
    ::testing::Values(Tampering{"ExportTimeStamp", [](FileEditor& f) { f.putU32(f.exportField(4), 0x44A1B2C3); },
                                [](const auto&, const auto& e) { EXPECT_EQ(e.timeDateStamp, 0x44A1B2C3u); }},
                      Tampering{"OrdinalBase", [](FileEditor& f) { f.putU32(f.exportField(16), 7); },
                                [](const auto&, const auto& e) { EXPECT_EQ(e.ordinalBase, 7u); }},
                      Tampering{"ExportedName",
                                [](FileEditor& f) {
                                  // Follows two pointers: field 32 gives the name table, and its
                                  // first entry gives the name. The byte found is the name's first
                                  // letter.
                                  const std::size_t name =
                                      f.fileOffsetOf(f.getU32(f.fileOffsetOf(f.getU32(f.exportField(32)))));
                                  f.bytes[name] = 'D';
                                },
                                [](const auto& original, const auto& e) {
                                  ASSERT_EQ(e.names.size(), original.names.size());
                                  ASSERT_FALSE(e.names.empty());
                                  EXPECT_EQ(e.names[0].name, "D" + original.names[0].name.substr(1));
                                  // The lookup must go by the stored name, so the old one no
                                  // longer finds anything.
                                  EXPECT_FALSE(e.functionRvaByName(original.names[0].name).has_value());
                                }},
                      Tampering{"FunctionTurnedForwarder",
                                [](FileEditor& f) {
                                  // 0x32 is 50, past the 40-byte fixed part but still inside the
                                  // directory, as isForwarder requires. Only the position decides;
                                  // no string is written there.
                                  f.putU32(f.fileOffsetOf(f.getU32(f.exportField(28))), f.exports.directoryRva + 0x32);
                                },
                                [](const auto&, const auto& e) {
                                  ASSERT_FALSE(e.functionRvas.empty());
                                  EXPECT_TRUE(e.isForwarder(e.functionRvas[0]));
                                }}),
    [](const auto& Case) { return std::string(Case.param.name); });

}  // namespace
