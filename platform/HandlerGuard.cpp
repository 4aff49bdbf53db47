#include "HandlerGuard.h"

#include <cstdio>
#include <exception>

namespace Platform {

namespace {

std::function<void(const std::string&)>& Reporter() {
  static std::function<void(const std::string&)> Current;
  return Current;
}

void Report(const std::string& Message) {
  if (Reporter())
    Reporter()(Message);
  else
    std::fprintf(stderr, "%s\n", Message.c_str());
}

}  // namespace

void SetEscapedErrorReporter(std::function<void(const std::string& Message)> Value) { Reporter() = std::move(Value); }

void RunGuarded(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const std::exception& Error) {
    Report(Error.what());
  } catch (...) {
    // Not a std::exception: nothing to read a message from, but letting it
    // reach Qt's event loop would abort the program.
    Report("Unknown exception");
  }
}

}  // namespace Platform
