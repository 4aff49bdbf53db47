#include "QtStartup.h"

#include "WindowSystem.h"

#include <QByteArray>
#include <cstdlib>
#include <QtGlobal>

namespace Platform {

std::string PrepareQtEnvironment() {
  const QByteArray Requested = qgetenv("QT_QPA_PLATFORM");
  if (!Requested.startsWith("offscreen")) qputenv("QT_QPA_PLATFORM", "xcb");
  // The scale stays the user's: Qt reads it from Xft.dpi and its QT_SCALE_*
  // variables, and the forms draw their pictures in device pixels.
  return qgetenv("QT_QPA_PLATFORM").toStdString();
}

std::optional<std::string> XDisplayProblem(const std::string& Title) {
  const char* Name = std::getenv("DISPLAY");
  if (WindowSystem::DisplayOpens()) return std::nullopt;
  if (!Name || !*Name) return Title + ": cannot open the X display (DISPLAY is not set)";
  return Title + ": cannot open the X display \"" + Name + "\"";
}

}  // namespace Platform
