#include "QtStartup.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <cstdlib>
#include <QtGlobal>

namespace Platform {

std::string PrepareQtEnvironment() {
  const QByteArray Requested = qgetenv("QT_QPA_PLATFORM");
  if (!Requested.startsWith("offscreen")) qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qputenv("QT_SCALE_FACTOR", "1");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  qputenv("QT_FONT_DPI", "96");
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
