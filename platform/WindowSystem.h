// WindowSystem.h - the window-system services beyond Qt that the forms use,
// under one name. They come from the X11 facilities library; everything here
// goes through this alias, so replacing the provider is one line.
#pragma once

#include "x11/X11Support.h"

namespace Platform {
namespace WindowSystem = ::X11Support;
}  // namespace Platform
