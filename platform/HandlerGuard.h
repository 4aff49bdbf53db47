// HandlerGuard.h - the one place where handlers are called. An exception that
// escapes a handler (a form's OnCreate/OnDestroy, a mouse, click, paint or
// timer event, an activation change) is shown in the application's error box
// and the program goes on, as if the handler had returned.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace Platform {

// Runs Body; reports a std::exception (or anything else) that escapes it.
void RunGuarded(const std::function<void()>& Body);

// Who hears of an escaped error's message: the application object registers
// itself. Until someone does (or after SetEscapedErrorReporter(nullptr)) the
// message goes to stderr.
void SetEscapedErrorReporter(std::function<void(const std::string& Message)> Reporter);

// Calls Handler with Args through RunGuarded; an empty handler is skipped.
template <class Handler, class... Args>
void CallHandler(const Handler& H, Args&&... A) {
  if (!H) return;
  RunGuarded([&] { H(std::forward<Args>(A)...); });
}

}  // namespace Platform
