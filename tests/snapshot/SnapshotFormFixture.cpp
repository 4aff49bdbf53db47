#include "SnapshotFormFixture.h"

#include <QCoreApplication>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Application.h"

// One application object for the whole run.
LUCENTA_TEST_MAIN(Options) {
  Options.Application = TestMain::TApplication::Platform;
  Options.QuietOffscreenLimits = true;
}

namespace SnapshotTest {

TWorkingDirectory::TWorkingDirectory() : previous_(std::filesystem::current_path()) {
  std::string Template = (std::filesystem::temp_directory_path() / "snapshot-form-XXXXXX").string();
  if (!mkdtemp(Template.data())) throw std::runtime_error("cannot make a scratch folder");
  path_ = Template;
  std::filesystem::current_path(path_);
}

TWorkingDirectory::~TWorkingDirectory() {
  std::filesystem::current_path(previous_);
  std::error_code Ignored;
  std::filesystem::remove_all(path_, Ignored);
}

void SnapshotForm::CreateForm(int Platform, bool KeepRealActivation) {
  Desktop.Platform = Platform;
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
