// Reads the committed image's exports with binutils' objdump and compares
// them with what our own reader finds, so that a fault shared by the reader
// and the tests written against it does not go unnoticed.
#include "FileBytes.h"
#include "PeExportDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds the listing once its numbers are converted, in the order the lines were printed. The test
// walks it next to pe::ExportDirectory, so position i here must mean entry i there.
struct ObjdumpExports {
  std::string moduleName;
  std::uint32_t ordinalBase = 0;
  struct Function {
    std::uint32_t index, ordinal, rva;
  };
  std::vector<Function> functions;
  struct Name {
    std::uint32_t ordinalIndex;
    std::string name;
  };
  std::vector<Name> names;
};

// Runs the command through the shell and returns what it wrote to its standard output. The exit
// status is dropped when PipeCloser closes the pipe, so a failing command shows only in its text,
// and callers have to look there.
std::string runCapturingOutput(const std::string& command) {
  struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
  };
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  // fread may return fewer bytes than asked for, and the buffer has no terminator, so exactly n
  // bytes are appended; 0 ends the loop.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  return output;
}

// The layout of `objdump -p` for a PE export table (binutils 2.40):
//   Name                    00002032 user16.dll
//   Ordinal Base            1
//   Export Address Table -- Ordinal Base 1
//           [   0] +base[   1] 1008 Export RVA
//   [Ordinal/Name Pointer] Table
//           [   0] UpdateLayeredWindow
ObjdumpExports parseExports(const std::string& output) {
  // These patterns are used with regex_match and must cover the whole line. That keeps "Export
  // Address Table -- Ordinal Base 1" from being taken for the "Ordinal Base" line.
  static const std::regex nameLine(R"(Name\s+[0-9a-fA-F]+\s+(\S+)\s*)");
  static const std::regex baseLine(R"(Ordinal Base\s+(\d+)\s*)");
  static const std::regex functionLine(R"(\s*\[\s*(\d+)\]\s*\+base\[\s*(\d+)\]\s*([0-9a-fA-F]+)\s+Export RVA\s*)");
  static const std::regex namePointerLine(R"(\s*\[\s*(\d+)\]\s+(\S+)\s*)");

  ObjdumpExports exports;
  std::istringstream lines(output);
  bool inNameTable = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.rfind("[Ordinal/Name Pointer] Table", 0) == 0) {
      inNameTable = true;
    } else if (inNameTable) {
      // The first line of another shape ends the name table; it is consumed here and not tried
      // against the other patterns.
      if (!std::regex_match(line, m, namePointerLine)) {
        inNameTable = false;
        continue;
      }
      exports.names.push_back({static_cast<std::uint32_t>(std::stoul(m[1])), m[2]});
    } else if (exports.moduleName.empty() && std::regex_match(line, m, nameLine)) {
      exports.moduleName = m[1];
    } else if (std::regex_match(line, m, baseLine)) {
      exports.ordinalBase = static_cast<std::uint32_t>(std::stoul(m[1]));
    } else if (std::regex_match(line, m, functionLine)) {
      // Index and ordinal are printed in decimal but the RVA in hexadecimal, hence base 16: "1008"
      // becomes 0x1008.
      exports.functions.push_back({static_cast<std::uint32_t>(std::stoul(m[1])),
                                   static_cast<std::uint32_t>(std::stoul(m[2])),
                                   static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16))});
    }
  }
  return exports;
}

TEST(StubImageObjdump, ReportsTheSameExportsAsOurReader) {
  const std::string objdump = STUB_OBJDUMP;
  if (objdump.empty()) GTEST_SKIP() << "no objdump found";
  // Standard error is merged in so that the skip message below can show why objdump failed.
  const std::string output = runCapturingOutput("'" + objdump + "' -p '" STUB_IMAGE_PATH "' 2>&1");
  // An objdump built without this target would yield an empty listing; skipping here keeps that
  // from looking like a mismatch.
  if (output.find("file format pei-i386") == std::string::npos)
    GTEST_SKIP() << objdump << " does not read pei-i386:\n" << output;

  const ObjdumpExports theirs = parseExports(output);
  const pe::ExportDirectory ours = pe::readExportDirectory(pe::PeImage(stubtest::readFileBytes(STUB_IMAGE_PATH)));

  EXPECT_EQ(theirs.moduleName, ours.moduleName);
  EXPECT_EQ(theirs.ordinalBase, ours.ordinalBase);
  // The sizes must agree before the loop, which indexes both vectors with the same i.
  ASSERT_EQ(theirs.functions.size(), ours.functionRvas.size()) << output;
  for (std::size_t i = 0; i < ours.functionRvas.size(); ++i) {
    EXPECT_EQ(theirs.functions[i].index, i);
    EXPECT_EQ(theirs.functions[i].ordinal, ours.ordinalBase + i);
    EXPECT_EQ(theirs.functions[i].rva, ours.functionRvas[i]);
  }
  ASSERT_EQ(theirs.names.size(), ours.names.size()) << output;
  for (std::size_t i = 0; i < ours.names.size(); ++i) {
    EXPECT_EQ(theirs.names[i].name, ours.names[i].name);
    EXPECT_EQ(theirs.names[i].ordinalIndex, ours.names[i].ordinalIndex);
  }
  // And what both must say about this library.
  EXPECT_EQ(theirs.moduleName, "user16.dll");
  ASSERT_EQ(theirs.names.size(), 1u);
  EXPECT_EQ(theirs.names[0].name, "UpdateLayeredWindow");
  ASSERT_EQ(theirs.functions.size(), 1u);
  EXPECT_EQ(theirs.functions[0].ordinal, 1u);
}

}  // namespace
