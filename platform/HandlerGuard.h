// HandlerGuard.h - the one place where handlers are called. An exception that
// escapes a handler (a form's OnCreate/OnDestroy, a mouse, click, paint or
// timer event, an activation change) is shown in the application's error box
// and the program goes on, as if the handler had returned. RunGuarded, the
// part the program may call itself, is declared in Guarded.h.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/Guarded.h"

namespace Platform {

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
