// TestSupport.h - small helpers shared by the platform layer's unit tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "TestMain.h"
#include "platform/Application.h"

// Collects the messages of error boxes while it lives.
class TErrorBoxes {
 public:
  TErrorBoxes() : saved_(Platform::Application.OnException) {
    Platform::Application.OnException = [this](const std::string& Message) { Messages.push_back(Message); };
  }
  ~TErrorBoxes() { Platform::Application.OnException = saved_; }
  TErrorBoxes(const TErrorBoxes&) = delete;
  TErrorBoxes& operator=(const TErrorBoxes&) = delete;

  std::vector<std::string> Messages;

 private:
  std::function<void(const std::string&)> saved_;
};

using TestMain::ProcessEventsFor;
using TestMain::ProcessEventsUntil;

// Text fit for a test's displayed name: letters, digits, blanks and a few
// signs stay, anything else (quotes, non-ASCII) becomes "_".
inline std::string Printable(std::string_view Text) {
  std::string Result;
  for (char C : Text) {
    const bool Plain = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == ' ' ||
                       C == '.' || C == ',' || C == ':' || C == '-' || C == '/';
    Result += Plain ? C : '_';
  }
  return Result;
}
