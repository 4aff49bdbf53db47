// MessageText.h - texts the application object derives: its title and the
// text of an error box. Pure functions, no Qt.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// The message as the error box shows it: a "." is appended when the last
// character's code is above that of "." (so "Disk full" gets one, while
// "Done." and "Stop!" stay as they are). In UTF-8 the last byte of a
// multi-byte character is at least 0x80, so testing the last byte gives the
// same answer as testing the last character. An empty message stays empty.
std::string ErrorBoxText(std::string_view Message);

// The application's title: the executable's file name without its folder
// and without everything from its first "." ("/opt/x/Lucenta12.bin.old" ->
// "Lucenta12").
std::string TitleFromExecutablePath(std::string_view Path);

}  // namespace Platform
