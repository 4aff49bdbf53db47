// The form unit's layered path on Qt's offscreen platform: one application
// object for the whole run, in a fresh working directory so that a stray
// "user32.dll" would show. An error box that no test expects fails the test
// that caused it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <filesystem>

#include "Application.h"
#include "LayeredTestSupport.h"

namespace {

QtMessageHandler ShownMessages = nullptr;

// The offscreen platform says at every window that it cannot shape or
// raise it; the tests look at the widgets' masks instead.
void QuietAboutOffscreenLimits(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Message.startsWith(QStringLiteral("This plugin does not support"))) return;
  if (ShownMessages)
    ShownMessages(Type, Context, Message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Message)));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  ShownMessages = qInstallMessageHandler(QuietAboutOffscreenLimits);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TWorkingDirectory::Instance();  // before anything might write a file
  Platform::Application.Initialize();
  Platform::Application.OnException = [](const std::string& Message) {
    ADD_FAILURE() << "unexpected error box: " << Message;
  };
  const int Result = RUN_ALL_TESTS();
  Platform::Application.Terminate();
  Platform::Application.Run();
  return Result;
}
