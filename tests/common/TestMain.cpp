/*
 * Runs a GoogleTest program with the surroundings its settings ask for. main takes its own options
 * out of the arguments, lets GoogleTest take its share, sets the environment and, if wanted,
 * starts a private X server; only then does RunTests create the application, because Qt reads the
 * platform and display when it starts. ProcessEventsUntil and ProcessEventsFor let tests wait
 * while events are still handled.
 */
#include "TestMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "FakeWindowManager.h"
#include "XServer.h"
#include "platform/Application.h"

namespace TestMain {

namespace {

TPrivateX TheX;
QtMessageHandler ShownMessages = nullptr;

void QuietAboutOffscreenLimits(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && Message.startsWith(QStringLiteral("This plugin does not support"))) return;
  // Messages that are not filtered go on to the handler that was installed before, or to stderr if
  // there was none.
  if (ShownMessages)
    ShownMessages(Type, Context, Message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Message)));
}

// Takes the options of this main out of Arguments.
bool TakeOption(std::vector<char*>& Arguments, const char* Name) {
  // The search starts after the program's name, and only the first match is removed.
  for (auto It = Arguments.begin() + 1; It != Arguments.end(); ++It)
    if (*It && std::strcmp(*It, Name) == 0) {
      Arguments.erase(It);
      return true;
    }
  return false;
}

int RunTests(const TOptions& Options, std::vector<char*>& Arguments) {
  if (Options.Application == TApplication::Platform) {
    Platform::Application.Initialize();
    // An error box that no test expects fails the running test. A TErrorBoxes object replaces this
    // handler while it lives and then puts it back.
    Platform::Application.OnException = [](const std::string& Message) {
      ADD_FAILURE() << "unexpected error box: " << Message;
    };
    const int Result = RUN_ALL_TESTS();
    Platform::Application.Terminate();
    Platform::Application.Run();
    return Result;
  }
  if (Options.PlatformOnCommandLine) {
    Arguments.insert(Arguments.begin() + 1, {const_cast<char*>("-platform"), const_cast<char*>("offscreen")});
  }
  // The closing null is not counted: a program name, the two inserted words and the null make size
  // 4 and Count 3. QApplication keeps referring to Count and the array, so both must outlive it.
  int Count = static_cast<int>(Arguments.size()) - 1;
  QApplication Qt(Count, Arguments.data());
  return RUN_ALL_TESTS();
}

}  // namespace

const TPrivateX& PrivateX() { return TheX; }

bool ProcessEventsUntil(const std::function<bool()>& Done, int Milliseconds, int PauseMilliseconds) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    // The time is checked only between rounds, so a slow event handler can overrun the limit. Done
    // is asked once more at the end, and that answer is returned.
    if (Clock.elapsed() >= Milliseconds) return Done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (PauseMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMilliseconds));
  }
  return true;
}

void ProcessEventsFor(int Milliseconds, int PauseMilliseconds) {
  // A condition that is never met makes the wait last the whole time.
  ProcessEventsUntil([] { return false; }, Milliseconds, PauseMilliseconds);
}

}  // namespace TestMain

int main(int argc, char** argv) {
  using namespace TestMain;
  TOptions Settings;
  Configure(Settings);
  std::vector<char*> Arguments(argv, argv + argc);
  // Without PrivateX neither option is looked for, and both stay among the arguments.
  const bool WantCompositor = Settings.PrivateX && TakeOption(Arguments, "--compositor");
  const bool WantWindowManager = Settings.PrivateX && TakeOption(Arguments, "--window-manager");
  Arguments.push_back(nullptr);
  int Count = static_cast<int>(Arguments.size()) - 1;
  testing::InitGoogleTest(&Count, Arguments.data());
  // GoogleTest lowers Count by the options it removed and moves the rest up. One more element
  // keeps the closing null: a name, one GoogleTest option and the null shrink from 3 to 2.
  Arguments.resize(static_cast<std::size_t>(Count) + 1);

  for (const auto& [Name, Value] : Settings.Environment) setenv(Name.c_str(), Value.c_str(), 1);
  if (Settings.QuietOffscreenLimits) ShownMessages = qInstallMessageHandler(QuietAboutOffscreenLimits);

  // The window manager is declared after the server, so it is destroyed first, while its display
  // still exists.
  std::unique_ptr<x11test::XServer> Server;
  std::unique_ptr<x11test::FakeWindowManager> WindowManager;
  if (Settings.PrivateX) {
    Server = std::make_unique<x11test::XServer>(x11test::XServerOptions{
        .width = Settings.ScreenWidth, .height = Settings.ScreenHeight, .compositor = WantCompositor});
    TheX.Display = Server->displayName();
    TheX.Width = Settings.ScreenWidth;
    TheX.Height = Settings.ScreenHeight;
    TheX.Compositor = WantCompositor;
    if (WantWindowManager) {
      WindowManager = std::make_unique<x11test::FakeWindowManager>(TheX.Display);
      TheX.WindowManager = WindowManager.get();
    }
    // These overwrite what the caller or Settings.Environment gave, so the tests reach the private
    // server; the bus address below keeps a value already set.
    setenv("DISPLAY", TheX.Display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("LUCENTA_NO_SHM");
    // Without a session bus Qt's xcb platform would have dbus-launch start
    // one, which outlives the run.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  } else if (!Settings.PlatformOnCommandLine) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // The last step before the application exists: the environment is set and any private server is
  // running.
  if (Settings.BeforeApplication) Settings.BeforeApplication();
  return RunTests(Settings, Arguments);
}
