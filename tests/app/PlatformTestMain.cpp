// Unit tests of the platform layer run on Qt's offscreen platform, with one
// application object for the whole run. An error box that no test expects
// fails the test that caused it.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "Application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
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
