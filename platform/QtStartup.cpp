/*
 * Settles which Qt platform plugin to use and tests the X display. PrepareQtEnvironment gathers
 * the facts, ChooseQtPlatform decides from them alone, and the result goes back into the
 * environment. That has to happen before the application object is constructed, because Qt reads
 * QT_QPA_PLATFORM then.
 */
#include "QtStartup.h"

#include "WindowSystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QStringList>
#include <QtGlobal>
#include <cstdlib>

namespace Platform {

namespace {

bool StartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

// The argument of "-platform NAME" (or "-platform=NAME") on this process's
// command line, as Qt would read it; empty without one.
std::string PlatformArgument() {
  QFile CommandLine(QStringLiteral("/proc/self/cmdline"));
  if (!CommandLine.open(QIODevice::ReadOnly)) return {};
  // Each argument in this file ends with a NUL, so the split leaves an empty last word; a closing
  // "-platform" without a name takes that word and counts as no request.
  const QList<QByteArray> Words = CommandLine.readAll().split('\0');
  for (qsizetype Index = 1; Index < Words.size(); ++Index) {
    const QByteArray& Word = Words[Index];
    if ((Word == "-platform" || Word == "--platform") && Index + 1 < Words.size())
      return Words[Index + 1].toStdString();
    // 10 is the length of "-platform=", so "-platform=xcb" yields "xcb".
    if (Word.startsWith("-platform=")) return Word.mid(10).toStdString();
  }
  return {};
}

bool WaylandPluginInstalled() {
  QStringList Folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")};
  if (const QByteArray Extra = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH"); !Extra.isEmpty())
    Folders.prepend(QString::fromLocal8Bit(Extra));
  for (const QString& Folder : Folders)
    if (!QDir(Folder).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty()) return true;
  return false;
}

}  // namespace

std::string ChooseQtPlatform(const TPlatformChoice& Choice) {
  const std::string& Requested = Choice.Requested;
  if (StartsWith(Requested, "offscreen") || StartsWith(Requested, "xcb") || StartsWith(Requested, "wayland"))
    return Requested;
  // With both displays named the result is "wayland;xcb", which Qt tries from left to right.
  if (Choice.WaylandSession && Choice.WaylandPlugin) return Choice.XDisplayNamed ? "wayland;xcb" : "wayland";
  // Also the answer to a request outside the three prefixes, such as "minimal", when no usable
  // Wayland session is found.
  return "xcb";
}

std::string PrepareQtEnvironment() {
  TPlatformChoice Choice;
  Choice.Requested = PlatformArgument();
  if (Choice.Requested.empty()) Choice.Requested = qgetenv("QT_QPA_PLATFORM").toStdString();
  Choice.WaylandSession = !qgetenv("WAYLAND_DISPLAY").isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland";
  Choice.XDisplayNamed = !qgetenv("DISPLAY").isEmpty();
  // The plugin folders are searched only in a Wayland session; elsewhere the answer could not
  // change the choice.
  Choice.WaylandPlugin = Choice.WaylandSession && WaylandPluginInstalled();
  const std::string Platform = ChooseQtPlatform(Choice);
  qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(Platform));
  return Platform;
}

std::optional<std::string> XDisplayProblem(const std::string& Title) {
  const char* Name = std::getenv("DISPLAY");
  if (WindowSystem::DisplayOpens()) return std::nullopt;
  // An unset and an empty DISPLAY get the same message, which also keeps a null Name out of the
  // concatenation below.
  if (!Name || !*Name) return Title + ": cannot open the X display (DISPLAY is not set)";
  return Title + ": cannot open the X display \"" + Name + "\"";
}

}  // namespace Platform
