#include "QtStartup.h"

#include <xcb/xcb.h>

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
  xcb_connection_t* Connection = xcb_connect(nullptr, nullptr);
  const bool Failed = xcb_connection_has_error(Connection) != 0;
  xcb_disconnect(Connection);
  if (!Failed) return std::nullopt;
  if (!Name || !*Name) return Title + ": cannot open the X display (DISPLAY is not set)";
  return Title + ": cannot open the X display \"" + Name + "\"";
}

}  // namespace Platform
