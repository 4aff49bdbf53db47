// The main form's description as the executable carries it, read into a
// probe with TForm1's published fields and method signatures, whose
// handlers only record that they ran: every stored value must arrive, and
// every event must be bound to the method of its name.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QWidget>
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

  TProbe* Form = nullptr;
};

std::vector<std::string> Names(const auto& Entries) {
  std::vector<std::string> Result;
  for (const auto& Entry : Entries) Result.push_back(Entry.Name);
  return Result;
}

void CheckFont(const TFont& Font, TColor Color) {
  EXPECT_EQ(Font.Name(), "MS Sans Serif");
  EXPECT_EQ(Font.Height(), -11);
  EXPECT_EQ(Font.Color(), Color);
  EXPECT_EQ(Font.Charset(), DEFAULT_CHARSET);
  EXPECT_EQ(Font.Style(), 0u);
}

}  // namespace

TEST(MainFormClass, PublishesItsFieldsAndMethodsInTheirOrder) {
  const TPublishedTable& Table = TForm1::Published();
  EXPECT_EQ(Table.ClassName(), "TForm1");
  EXPECT_EQ(Names(Table.Fields()),
            (std::vector<std::string>{"Final", "Button1", "Memo1", "Label1", "Timer1", "PaintBox1"}));
  EXPECT_EQ(Names(Table.Methods()),
            (std::vector<std::string>{"CaptureDesktop", "FormCreate", "FormDestroy", "FormMouseDown", "Timer1Timer",
                                      "FormWMNCActivateApp", "PaintBox1Paint", "Button1Click"}));
}

TEST_F(MainFormDescription, FormSettings) {
  EXPECT_EQ(Form->Name(), "Form1");
  EXPECT_EQ(Form->Left(), 133);
  EXPECT_EQ(Form->Top(), 100);
  EXPECT_EQ(Form->BorderStyle(), bsNone);
  EXPECT_TRUE(Form->Widget()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(Form->Caption(), " Lucenta - Quillan - 28/06/06 ");
  EXPECT_EQ(Form->Widget()->windowTitle(), QString(" Lucenta - Quillan - 28/06/06 "));
  EXPECT_EQ(Form->ClientHeight(), 127);
  EXPECT_EQ(Form->ClientWidth(), 260);
  EXPECT_EQ(Form->Color(), 0x8000000Fu);
  EXPECT_EQ(Form->TransparentColorValue(), 0x1FFFFFFFu);
  EXPECT_FALSE(Form->TransparentColor());
  CheckFont(Form->Font(), 0x80000008u);
  EXPECT_TRUE(Form->OldCreateOrder());
  EXPECT_EQ(Form->PixelsPerInch(), 96);
  EXPECT_EQ(Form->TextHeight(), 13);
  EXPECT_TRUE(Form->Visible());
  EXPECT_TRUE(Form->Widget()->isVisible());
  EXPECT_EQ(Form->Ran, std::vector<std::string>{"FormCreate"});  // once, during creation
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

TEST_F(MainFormDescription, Final) {
  TImage& Final = *Form->Final;
  EXPECT_EQ(Final.BoundsRect(), QRect(0, 0, 260, 127));
  EXPECT_EQ(Final.Align(), alClient);
  EXPECT_TRUE(Final.Stretch());
  EXPECT_TRUE(Final.IncrementalDisplay());
  EXPECT_FALSE(Final.OnMouseDown);

  Graphics::TBitmap Expected;
  Graphics::LoadBmpFile(Expected, ARTWORK_DIR "/Final.bmp");
  const Graphics::TBitmap& Picture = Final.Picture();
  ASSERT_EQ(Picture.Width(), 261);
  ASSERT_EQ(Picture.Height(), 114);
  ASSERT_EQ(Picture.PixelFormat(), Graphics::pf32bit);
  int Transparent = 0, Opaque = 0;
  for (int Y = 0; Y < 114; ++Y) {
    ASSERT_TRUE(std::equal(Picture.Scanline(Y), Picture.Scanline(Y) + 261 * 4, Expected.Scanline(Y))) << "row " << Y;
    for (int X = 0; X < 261; ++X) {
      const std::uint8_t Alpha = Picture.Scanline(Y)[X * 4 + 3];
      Transparent += Alpha == 0;
      Opaque += Alpha == 255;
    }
  }
  // The alpha bytes came through: the picture has both kinds of pixel.
  EXPECT_GT(Transparent, 0);
  EXPECT_GT(Opaque, 0);
}

TEST_F(MainFormDescription, PaintBox1) {
  EXPECT_EQ(Form->PaintBox1->BoundsRect(), QRect(0, 0, 260, 127));
  EXPECT_EQ(Form->PaintBox1->Align(), alClient);
  EXPECT_FALSE(Form->PaintBox1->OnPaint);
  Form->Ran.clear();
  Form->PaintBox1->OnMouseDown(Form->PaintBox1, mbLeft, 0, 1, 1);
  EXPECT_EQ(Form->Ran, std::vector<std::string>{"FormMouseDown"});
}

TEST_F(MainFormDescription, Label1) {
  TLabel& Label = *Form->Label1;
  EXPECT_EQ(Label.Left(), 29);
  EXPECT_EQ(Label.Top(), 39);
  EXPECT_EQ(Label.Caption(), "Cliquer sur la form pour la d\xC3\xA9placer");
  EXPECT_EQ(Label.Color(), 0x008080u);
  EXPECT_FALSE(Label.ParentColor());
  EXPECT_TRUE(Label.Transparent());
  EXPECT_TRUE(Label.AutoSize());
  CheckFont(Label.Font(), 0xFFFFFFu);
  EXPECT_FALSE(Label.ParentFont());
  EXPECT_EQ(Label.Widget()->palette().color(QPalette::WindowText), QColor(255, 255, 255));
  // Its size follows its text in its font.
  EXPECT_EQ(Label.Widget()->size(), Label.Widget()->sizeHint());
  Form->Ran.clear();
  Label.OnMouseDown(&Label, mbLeft, 0, 1, 1);
  EXPECT_EQ(Form->Ran, std::vector<std::string>{"FormMouseDown"});
}

TEST_F(MainFormDescription, Button1) {
  TButton& Button = *Form->Button1;
  EXPECT_EQ(Button.BoundsRect(), QRect(143, 58, 42, 20));
  EXPECT_EQ(Button.Caption(), "EXIT");
  EXPECT_EQ(Button.TabOrder(), 0);
  EXPECT_TRUE(Button.ParentFont());
  Form->Ran.clear();
  Button.OnClick(&Button);
  EXPECT_EQ(Form->Ran, std::vector<std::string>{"Button1Click"});
  // Tab moves from the button to the memo.
  QWidget* Next = Button.Widget()->nextInFocusChain();
  while (!(Next->focusPolicy() & Qt::TabFocus)) Next = Next->nextInFocusChain();
  EXPECT_EQ(Next, Form->Memo1->Widget());
}

TEST_F(MainFormDescription, Memo1) {
  EXPECT_EQ(Form->Memo1->BoundsRect(), QRect(39, 59, 100, 20));
  EXPECT_EQ(Form->Memo1->Lines(), std::vector<std::string>{"Memo1"});
  EXPECT_EQ(Form->Memo1->TabOrder(), 1);
  EXPECT_TRUE(Form->Memo1->ParentFont());
}

TEST_F(MainFormDescription, Timer1) {
  TTimer& Timer = *Form->Timer1;
  EXPECT_FALSE(Timer.Enabled());
  EXPECT_FALSE(Timer.Active());
  EXPECT_EQ(Timer.Interval(), 1000);
  Form->Ran.clear();
  Timer.OnTimer(&Timer);
  EXPECT_EQ(Form->Ran, std::vector<std::string>{"Timer1Timer"});
}

TEST_F(MainFormDescription, PictureIsDrawnStretchedAndOpaqueUnderTheControls) {
  const QImage Look = Form->ClientImage();
  ASSERT_EQ(Look.size(), QSize(260, 127));
  // The picture's fully transparent corner shows its colour bytes, opaque.
  const std::uint8_t* Corner = Form->Final->Picture().Scanline(0);
  EXPECT_EQ(Look.pixel(0, 0), qRgb(Corner[2], Corner[1], Corner[0]));
  // The bottom-right pixel is the picture's bottom-right pixel.
  const std::uint8_t* Last = Form->Final->Picture().Scanline(113) + 260 * 4;
  EXPECT_EQ(Look.pixel(259, 126), qRgb(Last[2], Last[1], Last[0]));
}
