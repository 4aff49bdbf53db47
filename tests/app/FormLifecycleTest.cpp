// A form's life through the application object: the reference is set
// before construction, OnCreate runs inside it, the described Visible wins
// over a hide in OnCreate, OnDestroy runs on the whole form, and errors in
// either are reported without stopping anything.
#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/Published.h"
#include "platform/StdCtrls.h"

using namespace Platform;

namespace {

// Read while the form is constructed and destroyed. CreateForm does the constructing, so a test
// has to choose its settings before that call.
struct TLifeSettings {
  bool ThrowInCreate = false;
  bool HideInCreate = false;
  bool ThrowInDestroy = false;
  bool OldCreateOrder = true;
};

// A form that logs the stages of its own life. Its settings and log are static because they must
// exist before the form does and be readable after it is gone.
class TLifeForm : public TForm {
 public:
  static inline TLifeForm* Reference = nullptr;
  static inline TLifeSettings Settings;
  static inline std::vector<std::string> Log;

  TLabel* Part = nullptr;
  // A member of the derived class, destroyed before the TForm destructor starts. Reading "whole"
  // in FormDestroy therefore shows that the handler ran while this part of the object still
  // existed.
  std::string Identity = "whole";

  explicit TLifeForm(TComponent* AOwner) : TForm(AOwner) {
    Log.push_back(Reference == this ? "constructor: reference set" : "constructor: reference missing");
    // With OldCreateOrder set to True, FormCreate runs during this call, so its entries come
    // before "constructor: end"; with False they come after it.
    ReadDescriptionText(std::string("object Life1: TLifeForm\n") +
                            "  OldCreateOrder = " + (Settings.OldCreateOrder ? "True" : "False") +
                            "\n"
                            "  Visible = True\n"
                            "  OnCreate = FormCreate\n"
                            "  OnDestroy = FormDestroy\n"
                            "  object Part: TLabel\n"
                            "  end\n"
                            "end\n",
                        Published());
    Log.push_back("constructor: end");
  }

  void FormCreate(TObject* Sender) {
    // Visible is True in the description, yet the widget is expected to be hidden here: the form
    // is shown only after the handler.
    Log.push_back(std::string("create: ") +
                  (Reference == this && Sender == this ? "reference set" : "reference missing") +
                  (Widget()->isVisible() ? ", visible" : ", hidden"));
    if (Settings.HideInCreate) Hide();
    // Throwing skips "create: end", so the log tells a handler that was cut short from one that
    // finished.
    if (Settings.ThrowInCreate) throw std::runtime_error("Create failed");
    Log.push_back("create: end");
  }

  void FormDestroy(TObject* /*Sender*/) {
    Log.push_back("destroy: " + Identity + (Part && Part->Widget() ? ", part alive" : ", part gone"));
    if (Settings.ThrowInDestroy) throw std::runtime_error("Destroy failed");
    Log.push_back("destroy: end");
  }

  static const TPublishedTable& Published() {
    static const TPublishedTable Table = TPublished<TLifeForm>("TLifeForm")
                                             .Field("Part", &TLifeForm::Part)
                                             .Method("FormCreate", &TLifeForm::FormCreate)
                                             .Method("FormDestroy", &TLifeForm::FormDestroy)
                                             .Table();
    return Table;
  }
};

class FormLifecycle : public testing::Test {
 protected:
  void SetUp() override {
    TLifeForm::Reference = nullptr;
    // Assigning an empty initializer brings back the defaults written in the struct, so
    // OldCreateOrder is True again and no setting leaks into the next test.
    TLifeForm::Settings = {};
    TLifeForm::Log.clear();
  }
  // Frees a form the test left behind, before the next SetUp overwrites the pointer to it.
  void TearDown() override { FreeAndNil(TLifeForm::Reference); }

  std::vector<std::string>& Log = TLifeForm::Log;
};

}  // namespace

TEST_F(FormLifecycle, ReferenceIsSetBeforeConstructionAndOnCreateRunsInsideIt) {
  Application.CreateForm(TLifeForm::Reference);
  ASSERT_NE(TLifeForm::Reference, nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"constructor: reference set", "create: reference set, hidden", "create: end",
                                           "constructor: end"}));
  EXPECT_TRUE(TLifeForm::Reference->Widget()->isVisible());
  EXPECT_TRUE(TLifeForm::Reference->Visible());
  EXPECT_EQ(Application.MainForm(), TLifeForm::Reference);
}

TEST_F(FormLifecycle, WithoutOldCreateOrderOnCreateRunsAfterTheConstructor) {
  TLifeForm::Settings.OldCreateOrder = false;
  Application.CreateForm(TLifeForm::Reference);
  EXPECT_EQ(Log, (std::vector<std::string>{"constructor: reference set", "constructor: end",
                                           "create: reference set, hidden", "create: end"}));
}

TEST_F(FormLifecycle, AnErrorInOnCreateIsReportedAndTheFormIsStillShown) {
  TLifeForm::Settings.ThrowInCreate = true;
  // Must exist before the form is created, since the message arrives during creation.
  TErrorBoxes Boxes;
  Application.CreateForm(TLifeForm::Reference);
  EXPECT_EQ(Boxes.Messages, std::vector<std::string>{"Create failed"});
  // "create: end" is missing because the handler threw, while "constructor: end" is there because
  // the exception did not leave the constructor.
  EXPECT_EQ(Log, (std::vector<std::string>{"constructor: reference set", "create: reference set, hidden",
                                           "constructor: end"}));
  ASSERT_NE(TLifeForm::Reference, nullptr);
  EXPECT_TRUE(TLifeForm::Reference->Widget()->isVisible());
}

TEST_F(FormLifecycle, AHideInOnCreateDoesNotKeepTheDescribedFormHidden) {
  TLifeForm::Settings.HideInCreate = true;
  Application.CreateForm(TLifeForm::Reference);
  EXPECT_TRUE(TLifeForm::Reference->Widget()->isVisible());
}

TEST_F(FormLifecycle, OnDestroyRunsOnTheWholeFormBeforeItsComponentsGo) {
  Application.CreateForm(TLifeForm::Reference);
  // A QPointer turns null when its widget is deleted, so it can be tested after the form is gone;
  // a plain pointer would dangle.
  QPointer<QWidget> PartWidget = TLifeForm::Reference->Part->Widget();
  // Drops the entries from creation, leaving just those of destruction to compare.
  Log.clear();
  FreeAndNil(TLifeForm::Reference);
  EXPECT_EQ(Log, (std::vector<std::string>{"destroy: whole, part alive", "destroy: end"}));
  EXPECT_TRUE(PartWidget.isNull());
  EXPECT_EQ(Application.MainForm(), nullptr);
}

TEST_F(FormLifecycle, AnErrorInOnDestroyIsReportedAndDestructionGoesOn) {
  TLifeForm::Settings.ThrowInDestroy = true;
  Application.CreateForm(TLifeForm::Reference);
  QPointer<QWidget> FormWidget = TLifeForm::Reference->Widget();
  QPointer<QWidget> PartWidget = TLifeForm::Reference->Part->Widget();
  TErrorBoxes Boxes;
  FreeAndNil(TLifeForm::Reference);
  EXPECT_EQ(Boxes.Messages, std::vector<std::string>{"Destroy failed"});
  EXPECT_TRUE(PartWidget.isNull());
  EXPECT_TRUE(FormWidget.isNull());
}

TEST_F(FormLifecycle, AFormOwnedByAFormGoesWithItAfterTheOwnersOnDestroy) {
  Application.CreateForm(TLifeForm::Reference);
  // Owned by the first form, which frees it; deleting it here as well would free it twice.
  auto* Layer = new TForm(TLifeForm::Reference, TWindowSurface::PerPixelAlpha);
  bool LayerDestroyedAfterOwnerHandler = false;
  // When the layer goes, the last log entry must be the end of the owner's handler. The flag
  // starts as false, so the test also fails if the layer is not destroyed at all. The lambda holds
  // references to locals, so the owner has to be freed inside this test.
  Layer->OnDestroy = [&](TObject*) { LayerDestroyedAfterOwnerHandler = !Log.empty() && Log.back() == "destroy: end"; };
  Log.clear();
  FreeAndNil(TLifeForm::Reference);
  EXPECT_TRUE(LayerDestroyedAfterOwnerHandler);
}

// The screen shrinks under a visible form: where it no longer shows any of
// the form, the form comes back onto it; either way OnDisplayChange runs.
TEST_F(FormLifecycle, AScreenThatNoLongerShowsTheFormBringsItBack) {
  struct TCase {
    QRect Display;
    QPoint Expected;
  };
  // The form lies at (133, 100) and is 260 x 127. A 1000 x 800 display still shows it, so it
  // stays. On 120 x 90 both coordinates lie outside and both become 0. On 400 x 90 the column 133
  // is still inside, so only the row changes, to 0.
  for (const TCase& Case : {TCase{QRect(0, 0, 1000, 800), QPoint(133, 100)}, TCase{QRect(0, 0, 120, 90), QPoint(0, 0)},
                            TCase{QRect(0, 0, 400, 90), QPoint(133, 0)}}) {
    TForm Form(nullptr);
    Form.SetBounds(133, 100, 260, 127);
    Form.Show();
    int Changes = 0;
    Form.OnDisplayChange = [&](TObject*) { ++Changes; };
    Form.DisplayChanged(Case.Display);
    EXPECT_EQ(Form.BoundsRect().topLeft(), Case.Expected)
        << "display " << Case.Display.width() << "x" << Case.Display.height();
    // The handler runs once in each case, including the first, where the form does not move.
    EXPECT_EQ(Changes, 1);
  }
}
