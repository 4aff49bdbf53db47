// Messages.h - the few window messages the forms understand, in the shape
// their handlers take them.
#pragma once

#include <cstdint>
#include <functional>

namespace Platform {

inline constexpr unsigned WM_NCACTIVATE = 0x0086;
inline constexpr unsigned WM_SYSCOMMAND = 0x0112;
// WM_SYSCOMMAND's command: move the window (the low four bits say how the
// move was started; HTCAPTION there means "as if by the title bar").
inline constexpr std::uintptr_t SC_MOVE = 0xF010;
inline constexpr std::uintptr_t HTCAPTION = 2;

// A form was activated or deactivated.
struct TWMNCActivate {
  bool Active = false;
  std::intptr_t Result = 0;
};
using TNCActivateEvent = std::function<void(TWMNCActivate& Message)>;

}  // namespace Platform
