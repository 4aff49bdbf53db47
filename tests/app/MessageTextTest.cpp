/*
 * Table-driven checks of two text helpers: one completes an error message with a full stop, the
 * other derives a title from an executable path. Both suites share one case type, and each row
 * runs as a separate test.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/MessageText.h"

using Platform::ErrorBoxText;
using Platform::TitleFromExecutablePath;

struct TTextCase {
  const char* Input;
  const char* Expected;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TTextCase.
// Input is dereferenced and must not be null.
void PrintTo(const TTextCase& Case, std::ostream* Out) { *Out << (*Case.Input ? Printable(Case.Input) : "empty"); }

class ErrorBoxTextTest : public testing::TestWithParam<TTextCase> {};

TEST_P(ErrorBoxTextTest, AppendsAFullStopOnlyAfterACharacterAboveIt) {
  EXPECT_EQ(ErrorBoxText(GetParam().Input), GetParam().Expected);
}

// "déplacé" ends in the UTF-8 byte 0xA9, which is above '.' (0x2E) only as an unsigned value; a
// signed char would be negative.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorBoxTextTest,
                         testing::Values(TTextCase{"Impossible de créer le fichier user32.dll",
                                                   "Impossible de créer le fichier user32.dll."},
                                         TTextCase{"Disk full", "Disk full."},
                                         TTextCase{"Done.", "Done."},       // '.' itself: not above
                                         TTextCase{"Stop!", "Stop!"},       // '!' 0x21
                                         TTextCase{"range -", "range -"},   // '-' 0x2D, just below
                                         TTextCase{"path a/", "path a/."},  // '/' 0x2F, just above
                                         TTextCase{"count 7", "count 7."},  // digits are above
                                         TTextCase{"trailing blank ", "trailing blank "},
                                         TTextCase{"déplacé", "déplacé."},  // multi-byte last character
                                         TTextCase{"", ""}));

class TitleFromPathTest : public testing::TestWithParam<TTextCase> {};

TEST_P(TitleFromPathTest, IsTheFileNameUpToItsFirstDot) {
  EXPECT_EQ(TitleFromExecutablePath(GetParam().Input), GetParam().Expected);
}

// The directory has to go before the dot is sought: cutting "/dir.with.dots/prog" at its first dot
// would leave "dir". A leading dot or trailing slash gives an empty title.
INSTANTIATE_TEST_SUITE_P(Cases, TitleFromPathTest,
                         testing::Values(TTextCase{"/usr/local/bin/Lucenta12", "Lucenta12"},
                                         TTextCase{"/opt/app/Lucenta12.exe", "Lucenta12"},
                                         TTextCase{"/opt/app/Lucenta12.bin.old", "Lucenta12"},
                                         TTextCase{"/dir.with.dots/prog", "prog"}, TTextCase{"Lucenta12", "Lucenta12"},
                                         TTextCase{"/opt/.hidden", ""}, TTextCase{"/opt/app/", ""}));
