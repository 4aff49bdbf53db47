// Rebuilds the library image from its source with build.sh and the cross
// binutils, and requires the committed image back, byte for byte.
#include "FileBytes.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Names the first differing offset for a failure message. If one file is a prefix of the other,
// that offset is the shorter length: 512 for sizes 512 and 520.
std::string firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (inA == a.end() && inB == b.end()) return "identical";
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at offset " +
         std::to_string(inA - a.begin());
}

class StubRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so build never sees an unset
    // directory_.
    if (std::string(STUB_CROSS_PREFIX).empty()) GTEST_SKIP() << "i686-w64-mingw32 binutils not installed";
    scratch_ = std::make_unique<TScratchFolder>("stub-rebuild");
    directory_ = scratch_->Path();
  }

  // Returns an empty vector when the script left no output. A bad exit status is only recorded as
  // a failure, so callers must check for emptiness themselves.
  std::vector<std::uint8_t> build(const std::string& name) {
    const fs::path output = directory_ / name;
    const std::string command =
        "CROSS_PREFIX='" STUB_CROSS_PREFIX "' /bin/sh '" STUB_BUILD_SCRIPT "' '" + output.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return fs::exists(output) ? stubtest::readFileBytes(output) : std::vector<std::uint8_t>{};
  }

  std::unique_ptr<TScratchFolder> scratch_;
  fs::path directory_;
};

TEST_F(StubRebuild, SourceBuildsToTheCommittedImage) {
  const auto built = build("user16.dll");
  const auto committed = stubtest::readFileBytes(STUB_IMAGE_PATH);
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(built == committed) << firstDifference(built, committed);
}

TEST_F(StubRebuild, SecondBuildEqualsTheFirst) {
  const auto first = build("first.dll");
  const auto second = build("second.dll");
  // Two builds without output would compare equal, so the first must be shown to hold something.
  ASSERT_FALSE(first.empty());
  // The outputs have different file names, so equality also shows that the name leaves no trace in
  // the image.
  EXPECT_TRUE(first == second) << firstDifference(first, second);
}

}  // namespace
