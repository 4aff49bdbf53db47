#include "HandlerGuard.h"

#include <exception>

#include "Application.h"

namespace Platform {

void RunGuarded(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const std::exception& Error) {
    Application.HandleException(Error.what());
  } catch (...) {
    // Not a std::exception: nothing to read a message from, but letting it
    // reach Qt's event loop would abort the program.
    Application.HandleException("Unknown exception");
  }
}

}  // namespace Platform
