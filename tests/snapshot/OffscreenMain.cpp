// The form unit's tests on Qt's offscreen platform, with one application
// object for the whole run. An error box that no test expects fails the
// test that caused it.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstring>

#include "Application.h"

namespace {

// The offscreen platform has no window stacking and no window shapes; its
// notes about them on every raise and every shape say nothing about a test.
QtMessageHandler PreviousHandler = nullptr;

void QuietAboutOffscreenLimits(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  const QByteArray Bytes = Text.toUtf8();
  if (Type == QtWarningMsg && std::strstr(Bytes.constData(), "This plugin does not support")) return;
  if (PreviousHandler) PreviousHandler(Type, Context, Text);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  PreviousHandler = qInstallMessageHandler(QuietAboutOffscreenLimits);
  Platform::Application.Initialize();
  Platform::Application.OnException = [](const std::string& Message) {
    ADD_FAILURE() << "unexpected error box: " << Message;
  };
  const int Result = RUN_ALL_TESTS();
  // Without a main form Run returns at once, freeing what is left and
  // taking Qt down before the process's statics go.
  Platform::Application.Terminate();
  Platform::Application.Run();
  return Result;
}
