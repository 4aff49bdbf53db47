/*
 * Checks that the byte array compiled into the program matches the committed library file.
 */
#include "FileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// Included exactly as the form unit includes it.
const std::uint8_t StubLibraryImage[] = {
#include "stub/StubLibraryImage.inc"
};

TEST(EmbeddedStubImage, EqualsTheCommittedFileByteForByte) {
  const auto file = stubtest::readFileBytes(STUB_IMAGE_PATH);
  // Sizes must match first: std::mismatch reads as many file bytes as the array holds and would
  // run past a shorter file.
  ASSERT_EQ(sizeof StubLibraryImage, file.size());
  const auto [inArray, inFile] = std::mismatch(std::begin(StubLibraryImage), std::end(StubLibraryImage), file.begin());
  EXPECT_EQ(inArray, std::end(StubLibraryImage))
      << "first difference at offset " << (inArray - std::begin(StubLibraryImage));
}

}  // namespace
