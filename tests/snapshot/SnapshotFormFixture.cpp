#include "SnapshotFormFixture.h"

#include <QCoreApplication>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/Application.h"

// One application object for the whole run.
LUCENTA_TEST_MAIN(Options) {
  Options.Application = TestMain::TApplication::Platform;
  Options.QuietOffscreenLimits = true;
}

namespace SnapshotTest {

void SnapshotForm::CreateForm(int Platform, bool KeepRealActivation) {
  Desktop.PerPixelAlphaNow = Platform == 2;
  // The unit's flag starts false in a fresh program; earlier tests in this
  // process may have left it set.
  Unit1::MouseWasDown = false;
  Platform::Application.CreateForm(Unit1::Form1);
  if (!Unit1::Form1) throw std::runtime_error("the form was not created");
  CapturesAtCreation = Desktop.Captures;
  IntervalAtCreation = Form().Timer1->Interval();
  TimerEnabledAtCreation = Form().Timer1->Enabled();
  Form().Timer1->SetEnabled(false);
  if (!KeepRealActivation) Form().OnActivationChange = nullptr;
  Platform::Application.ProcessMessages();
}

void SnapshotForm::TearDown() {
  Platform::FreeAndNil(Unit1::Form1);
  Unit1::LayerForm = nullptr;  // went with the form that owned it
  Platform::Application.ProcessMessages();
}

}  // namespace SnapshotTest
