// TestSupport.h - small helpers shared by the platform layer's unit tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Application.h"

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

// Handles events until Done() or Milliseconds have passed; true if Done().
inline bool ProcessEventsUntil(const std::function<bool()>& Done, int Milliseconds) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    if (Clock.elapsed() >= Milliseconds) return Done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline void ProcessEventsFor(int Milliseconds) {
  ProcessEventsUntil([] { return false; }, Milliseconds);
}

// Text fit for a test's displayed name: letters, digits, blanks and a few
// signs stay, anything else (quotes, non-ASCII) becomes "_".
inline std::string Printable(std::string_view Text) {
  std::string Result;
  for (char C : Text) {
    const bool Plain = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
                       C == ' ' || C == '.' || C == ',' || C == ':' || C == '-' || C == '/';
    Result += Plain ? C : '_';
  }
  return Result;
}
