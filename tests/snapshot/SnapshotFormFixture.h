// SnapshotFormFixture.h - the main form created through the application
// object on Qt's offscreen platform, over a scripted desktop, in a folder of
// its own (the snapshot path writes its stub library into the current
// directory).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ScriptedDesktop.h"
#include "TestMain.h"
#include "WorkingDirectory.h"
#include "app/Unit1.h"

namespace SnapshotTest {

using TestMain::ProcessEventsUntil;

class SnapshotForm : public testing::Test {
 protected:
  void TearDown() override;

  // Creates Form1 on the platform family given; the poll's own countdown is
  // stopped at once, so ticks come only from the test. With
  // KeepRealActivation false, the activation changes that Qt's offscreen
  // platform makes on its own (showing and activating the form) stay away
  // from the handler; tests then call FormWMNCActivateApp themselves.
  void CreateForm(int Platform, bool KeepRealActivation = false);

  Unit1::TForm1& Form() { return *Unit1::Form1; }

  TScriptedDesktop Desktop;
  // Captures the form made while it was created (the first composite).
  int CapturesAtCreation = 0;
  int IntervalAtCreation = 0;
  bool TimerEnabledAtCreation = false;

 private:
  TScriptedDesktopInstalled installed_{Desktop};
  TWorkingDirectory folder_{"snapshot-form"};
};

}  // namespace SnapshotTest
