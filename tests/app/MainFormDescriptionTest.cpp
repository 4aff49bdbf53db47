// The main form's description as the executable carries it, read into a
// probe with TForm1's published fields and method signatures, whose
// handlers only record that they ran: every event must be bound to the
// method of its name, and what the description sets must show on the
// widgets (the reader's handling of each kind of value is FormReaderTest's).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <type_traits>

#include "FormReader.h"
#include "TestSupport.h"
#include "app/Unit1.h"
#include "toolkit/BmpFile.h"

using namespace Platform;

namespace {

// TForm1's handlers have the signatures the probe copies.
using Unit1::TForm1;
static_assert(std::is_same_v<decltype(&TForm1::CaptureDesktop), void (TForm1::*)()>);
static_assert(std::is_same_v<decltype(&TForm1::FormCreate), void (TForm1::*)(TObject*)>);
static_assert(std::is_same_v<decltype(&TForm1::FormDestroy), void (TForm1::*)(TObject*)>);
static_assert(
    std::is_same_v<decltype(&TForm1::FormMouseDown), void (TForm1::*)(TObject*, TMouseButton, TShiftState, int, int)>);
static_assert(std::is_same_v<decltype(&TForm1::Timer1Timer), void (TForm1::*)(TObject*)>);
static_assert(std::is_same_v<decltype(&TForm1::FormWMNCActivateApp), void (TForm1::*)(TWMNCActivate&)>);
static_assert(std::is_same_v<decltype(&TForm1::PaintBox1Paint), void (TForm1::*)(TObject*)>);
static_assert(std::is_same_v<decltype(&TForm1::Button1Click), void (TForm1::*)(TObject*)>);

class TProbe : public TForm {
 public:
  static inline TProbe* Reference = nullptr;

  TImage* Final = nullptr;
  TButton* Button1 = nullptr;
  TMemo* Memo1 = nullptr;
  TLabel* Label1 = nullptr;
  TTimer* Timer1 = nullptr;
  TPaintBox* PaintBox1 = nullptr;

  std::vector<std::string> Ran;
  void CaptureDesktop() { Ran.push_back("CaptureDesktop"); }
  void FormCreate(TObject*) { Ran.push_back("FormCreate"); }
  void FormDestroy(TObject*) { Ran.push_back("FormDestroy"); }
  void FormMouseDown(TObject*, TMouseButton, TShiftState, int, int) { Ran.push_back("FormMouseDown"); }
  void Timer1Timer(TObject*) { Ran.push_back("Timer1Timer"); }
  void FormWMNCActivateApp(TWMNCActivate&) { Ran.push_back("FormWMNCActivateApp"); }
  void PaintBox1Paint(TObject*) { Ran.push_back("PaintBox1Paint"); }
  void Button1Click(TObject*) { Ran.push_back("Button1Click"); }

  explicit TProbe(TComponent* AOwner) : TForm(AOwner) { ReadDescription("TFORM1", Published()); }

  static const TPublishedTable& Published() {
    static const TPublishedTable Table = TPublished<TProbe>("TForm1")
                                             .Field("Final", &TProbe::Final)
                                             .Field("Button1", &TProbe::Button1)
                                             .Field("Memo1", &TProbe::Memo1)
                                             .Field("Label1", &TProbe::Label1)
                                             .Field("Timer1", &TProbe::Timer1)
                                             .Field("PaintBox1", &TProbe::PaintBox1)
                                             .Method("CaptureDesktop", &TProbe::CaptureDesktop)
                                             .Method("FormCreate", &TProbe::FormCreate)
                                             .Method("FormDestroy", &TProbe::FormDestroy)
                                             .Method("FormMouseDown", &TProbe::FormMouseDown)
                                             .Method("Timer1Timer", &TProbe::Timer1Timer)
                                             .Method("FormWMNCActivateApp", &TProbe::FormWMNCActivateApp)
                                             .Method("PaintBox1Paint", &TProbe::PaintBox1Paint)
                                             .Method("Button1Click", &TProbe::Button1Click)
                                             .Table();
    return Table;
  }
};

class MainFormDescription : public testing::Test {
 protected:
  static void SetUpTestSuite() { Application.CreateForm(TProbe::Reference); }
  static void TearDownTestSuite() { FreeAndNil(TProbe::Reference); }
  void SetUp() override {
    ASSERT_NE(TProbe::Reference, nullptr);
    Form = TProbe::Reference;
  }

  QRect ClientRect() const { return QRect(0, 0, Form->ClientWidth(), Form->ClientHeight()); }

  TProbe* Form = nullptr;
};

std::vector<std::string> Names(const auto& Entries) {
  std::vector<std::string> Result;
  for (const auto& Entry : Entries) Result.push_back(Entry.Name);
  return Result;
}

}  // namespace

// The probe stands for TForm1: the same fields and methods, in the same
// order (the signatures are asserted above).
TEST(MainFormClass, TheProbePublishesWhatTForm1Publishes) {
  const TPublishedTable& Form1 = TForm1::Published();
  const TPublishedTable& Probe = TProbe::Published();
  EXPECT_EQ(Probe.ClassName(), Form1.ClassName());
  EXPECT_EQ(Names(Probe.Fields()), Names(Form1.Fields()));
  EXPECT_EQ(Names(Probe.Methods()), Names(Form1.Methods()));
}

// Each event the description binds runs the method it names, and nothing
// else; the unbound ones stay empty.
TEST_F(MainFormDescription, EveryEventRunsTheMethodItNames) {
  EXPECT_EQ(Form->Ran, std::vector<std::string>{"FormCreate"}) << "once, during creation";
  const struct {
    const char* Event;
    std::function<void()> Fire;
    const char* Handler;
  } Bindings[] = {
      {"PaintBox1.OnMouseDown", [&] { Form->PaintBox1->OnMouseDown(Form->PaintBox1, mbLeft, 0, 1, 1); },
       "FormMouseDown"},
      {"Label1.OnMouseDown", [&] { Form->Label1->OnMouseDown(Form->Label1, mbLeft, 0, 1, 1); }, "FormMouseDown"},
      {"Button1.OnClick", [&] { Form->Button1->OnClick(Form->Button1); }, "Button1Click"},
      {"Timer1.OnTimer", [&] { Form->Timer1->OnTimer(Form->Timer1); }, "Timer1Timer"},
  };
  for (const auto& Binding : Bindings) {
    Form->Ran.clear();
    Binding.Fire();
    EXPECT_EQ(Form->Ran, std::vector<std::string>{Binding.Handler}) << Binding.Event;
  }
  EXPECT_FALSE(Form->Final->OnMouseDown) << "the program binds it itself";
  EXPECT_FALSE(Form->PaintBox1->OnPaint) << "the program binds it itself";
}

TEST_F(MainFormDescription, TheFormIsAFramelessWindowOfItsClientSizeWithItsCaption) {
  EXPECT_EQ(Form->Name(), "Form1");
  EXPECT_TRUE(Form->Widget()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(Form->Widget()->windowTitle(), QString::fromStdString(Form->Caption()));
  EXPECT_FALSE(Form->Caption().empty());
  EXPECT_EQ(Form->Widget()->size(), ClientRect().size());
  EXPECT_TRUE(Form->Widget()->isVisible());
}

TEST_F(MainFormDescription, FormFontIsSansSerifAtElevenPixelsAndPassesToButtonAndMemo) {
  for (QWidget* Widget : {Form->Widget(), Form->Button1->Widget(), Form->Memo1->Widget()}) {
    EXPECT_EQ(Widget->font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(Widget->font()).pixelSize(), 11);
  }
  EXPECT_EQ(Form->Widget()->font().families(), QStringList{"sans-serif"});
}

TEST_F(MainFormDescription, ComponentsInCreationOrder) {
  ASSERT_EQ(Form->ComponentCount(), 6);
  const std::vector<TComponent*> Expected{Form->Final,   Form->PaintBox1, Form->Label1,
                                          Form->Button1, Form->Memo1,     Form->Timer1};
  for (int I = 0; I < 6; ++I) {
    ASSERT_NE(Expected[static_cast<std::size_t>(I)], nullptr) << I;
    EXPECT_EQ(Form->Components(I), Expected[static_cast<std::size_t>(I)]) << I;
  }
  // Image, paint box and label on the form's surface in that order; button
  // and memo above them.
  std::vector<QWidget*> Stacking;
  for (QObject* Child : Form->Widget()->children())
    if (auto* Widget = qobject_cast<QWidget*>(Child)) Stacking.push_back(Widget);
  EXPECT_EQ(Stacking, (std::vector<QWidget*>{Form->Final->Widget(), Form->PaintBox1->Widget(), Form->Label1->Widget(),
                                             Form->Button1->Widget(), Form->Memo1->Widget()}));
}

// The picture stored in the description arrives byte for byte, alpha
// included, and the image and the paint box cover the client area.
TEST_F(MainFormDescription, TheStoredPictureArrivesWholeAndCoversTheForm) {
  EXPECT_EQ(Form->Final->BoundsRect(), ClientRect());
  EXPECT_EQ(Form->PaintBox1->BoundsRect(), ClientRect());
  Graphics::TBitmap Expected;
  Graphics::LoadBmpFile(Expected, ARTWORK_DIR "/Final.bmp");
  const Graphics::TBitmap& Picture = Form->Final->Picture();
  ASSERT_EQ(Picture.Width(), Expected.Width());
  ASSERT_EQ(Picture.Height(), Expected.Height());
  ASSERT_EQ(Picture.PixelFormat(), Graphics::pf32bit);
  const std::size_t RowBytes = 4 * static_cast<std::size_t>(Picture.Width());
  for (int Y = 0; Y < Picture.Height(); ++Y)
    ASSERT_TRUE(std::equal(Picture.Scanline(Y), Picture.Scanline(Y) + RowBytes, Expected.Scanline(Y))) << "row " << Y;
}

// What the description sets shows on the controls' widgets.
TEST_F(MainFormDescription, TheControlsShowWhatTheDescriptionSets) {
  TLabel& Label = *Form->Label1;
  const TColor FontColor = Label.Font().Color();
  EXPECT_EQ(Label.Widget()->palette().color(QPalette::WindowText),
            QColor(FontColor & 0xFF, (FontColor >> 8) & 0xFF, (FontColor >> 16) & 0xFF));
  EXPECT_EQ(Label.Widget()->size(), Label.Widget()->sizeHint()) << "its size follows its text in its font";

  TButton& Button = *Form->Button1;
  EXPECT_EQ(Button.Widget()->geometry(), Button.BoundsRect());
  EXPECT_EQ(qobject_cast<QAbstractButton*>(Button.Widget())->text(), QString::fromStdString(Button.Caption()));
  // Tab moves from the button to the memo.
  QWidget* Next = Button.Widget()->nextInFocusChain();
  while (!(Next->focusPolicy() & Qt::TabFocus)) Next = Next->nextInFocusChain();
  EXPECT_EQ(Next, Form->Memo1->Widget());

  TMemo& Memo = *Form->Memo1;
  EXPECT_EQ(Memo.Widget()->geometry(), Memo.BoundsRect());
  ASSERT_EQ(Memo.Lines().size(), 1u);
  EXPECT_EQ(qobject_cast<QPlainTextEdit*>(Memo.Widget())->toPlainText(), QString::fromStdString(Memo.Lines()[0]));

  // The timer stays off until the program turns it on.
  EXPECT_FALSE(Form->Timer1->Active());
}

TEST_F(MainFormDescription, PictureIsDrawnStretchedAndOpaqueUnderTheControls) {
  const QImage Look = Form->ClientImage();
  ASSERT_EQ(Look.size(), ClientRect().size());
  const Graphics::TBitmap& Picture = Form->Final->Picture();
  // The picture's fully transparent corner shows its colour bytes, opaque.
  const std::uint8_t* Corner = Picture.Scanline(0);
  EXPECT_EQ(Look.pixel(0, 0), qRgb(Corner[2], Corner[1], Corner[0]));
  // The bottom-right pixel is the picture's bottom-right pixel.
  const std::uint8_t* Last = Picture.Scanline(Picture.Height() - 1) + 4 * (Picture.Width() - 1);
  EXPECT_EQ(Look.pixel(Look.width() - 1, Look.height() - 1), qRgb(Last[2], Last[1], Last[0]));
}
