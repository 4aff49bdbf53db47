// The reader on small descriptions of its own: components land in the
// published fields, events reach the published methods, the picture block
// keeps every byte, and each kind of mistake is reported with its place.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>
#include <cstdio>

#include "FormReader.h"
#include "TestSupport.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/Published.h"
#include "platform/StdCtrls.h"
#include "toolkit/BmpFile.h"

using namespace Platform;

namespace {

// Publishes four fields and three methods of different shapes, so descriptions can bind them
// correctly or wrongly. The handlers write to Calls, which shows which one ran and with what
// arguments.
class TTestForm : public TForm {
 public:
  TLabel* Caption1 = nullptr;
  TButton* Go = nullptr;
  TImage* Picture1 = nullptr;
  TTimer* Ticker = nullptr;

  std::vector<std::string> Calls;

  void Clicked(TObject* Sender) { Calls.push_back(std::string("Clicked by ") + NameOf(Sender)); }
  void Pressed(TObject* Sender, TMouseButton Button, TShiftState, int X, int Y) {
    Calls.push_back("Pressed " + NameOf(Sender) + " " + std::to_string(Button) + " " + std::to_string(X) + "," +
                    std::to_string(Y));
  }
  // Takes no Sender, so it does not fit OnCreate although its name is published; the
  // ProcedureIsNoEvent case relies on this.
  void Plain() { Calls.push_back("Plain"); }

  explicit TTestForm(TComponent* AOwner) : TForm(AOwner) {}
  // Reading is kept out of the constructor so that a failed read leaves a form that can still be
  // inspected; an exception from the constructor would destroy it.
  void Read(std::string_view Text) { ReadDescriptionText(Text, Published()); }

  static const TPublishedTable& Published() {
    // Built on the first call and shared by later ones. The strings are the names a description
    // uses, and the member types decide what fits: Go accepts a TButton, not a TLabel.
    static const TPublishedTable Table = TPublished<TTestForm>("TTestForm")
                                             .Field("Caption1", &TTestForm::Caption1)
                                             .Field("Go", &TTestForm::Go)
                                             .Field("Picture1", &TTestForm::Picture1)
                                             .Field("Ticker", &TTestForm::Ticker)
                                             .Method("Clicked", &TTestForm::Clicked)
                                             .Method("Pressed", &TTestForm::Pressed)
                                             .Method("Plain", &TTestForm::Plain)
                                             .Table();
    return Table;
  }

 private:
  static std::string NameOf(TObject* Sender) {
    // The cast gives null for a null Sender as well as for an object that is no component; both
    // are logged as "?".
    auto* Component = dynamic_cast<TComponent*>(Sender);
    return Component ? Component->Name() : "?";
  }
};

// Lets unique_ptr release the form through Free instead of delete, also when a test leaves early
// on a failed assertion.
struct TFormDeleter {
  void operator()(TForm* Form) const { Form->Free(); }
};
using TFormPtr = std::unique_ptr<TTestForm, TFormDeleter>;

std::string Hex(const std::vector<std::uint8_t>& Bytes) {
  std::string Text;
  // Two hexadecimal digits and the terminating zero that snprintf writes.
  char Digits[3];
  for (std::uint8_t Byte : Bytes) {
    std::snprintf(Digits, sizeof Digits, "%02X", Byte);
    Text += Digits;
  }
  return Text;
}

// The picture block: class name, length, BMP file.
std::vector<std::uint8_t> PictureBlock(const std::vector<std::uint8_t>& Bmp, const std::string& ClassName = "TBitmap",
                                       std::int64_t LengthDelta = 0) {
  // The name is preceded by its length in one byte, 7 for "TBitmap", so it must not exceed 255
  // characters.
  std::vector<std::uint8_t> Block{static_cast<std::uint8_t>(ClassName.size())};
  for (char C : ClassName) Block.push_back(static_cast<std::uint8_t>(C));
  // The sum is made in signed 64 bits so that a delta of -1 subtracts as expected. A delta other
  // than 0 makes the stated length disagree with the bytes that follow.
  const auto Length = static_cast<std::uint32_t>(static_cast<std::int64_t>(Bmp.size()) + LengthDelta);
  // Lowest byte first: a length of 300 (0x12C) is written as 2C 01 00 00.
  for (int Shift = 0; Shift < 32; Shift += 8) Block.push_back(static_cast<std::uint8_t>(Length >> Shift));
  Block.insert(Block.end(), Bmp.begin(), Bmp.end());
  return Block;
}

// A 3x2 picture whose every byte differs, alpha included.
std::vector<std::uint8_t> SmallBmp(Graphics::TBitmap& Bitmap) {
  Bitmap.SetPixelFormat(Graphics::pf32bit);
  Bitmap.SetSize(3, 2);
  // Three pixels of four bytes make 12 bytes a row: the first row holds 1 to 12, the second 13 to
  // 24. Swapped channels, swapped rows or a lost alpha byte would all show in a comparison.
  std::uint8_t Next = 1;
  for (int Y = 0; Y < 2; ++Y)
    for (int I = 0; I < 12; ++I) Bitmap.Scanline(Y)[I] = Next++;
  // Returns the encoded file, while Bitmap keeps the pixels for the caller to compare with.
  return Graphics::EncodeBmp(Bitmap);
}

std::string Describe(const std::string& Body) { return "object Test1: TTestForm\n" + Body + "end\n"; }

}  // namespace

TEST(FormReader, FillsFieldsAndBindsEventsByName) {
  Graphics::TBitmap Expected;
  // SmallBmp also fills Expected, which the picture is compared with further down.
  const std::string Block = Hex(PictureBlock(SmallBmp(Expected)));
  TFormPtr Form(new TTestForm(nullptr));
  Form->Read(
      Describe("  Caption = 'Test'\n"
               "  object Picture1: TImage\n"
               "    Picture.Data = {" +
               Block +
               "}\n"
               "  end\n"
               "  object Caption1: TLabel\n"
               "    Caption = 'Hello'\n"
               "    OnMouseDown = Pressed\n"
               "  end\n"
               "  object Go: TButton\n"
               "    OnClick = Clicked\n"
               "  end\n"
               "  object Ticker: TTimer\n"
               "    Interval = 250\n"
               "    OnTimer = Clicked\n"
               "  end\n"));

  EXPECT_EQ(Form->Name(), "Test1");
  EXPECT_EQ(Form->Caption(), "Test");
  ASSERT_EQ(Form->ComponentCount(), 4);
  // Components follow the order of the description, not of the published table: Picture1 comes
  // first here although Caption1 is published first.
  EXPECT_EQ(Form->Components(0), Form->Picture1);
  EXPECT_EQ(Form->Components(1), Form->Caption1);
  EXPECT_EQ(Form->Components(2), Form->Go);
  EXPECT_EQ(Form->Components(3), Form->Ticker);
  for (TControl* Control : std::initializer_list<TControl*>{Form->Picture1, Form->Caption1, Form->Go}) {
    EXPECT_EQ(Control->Owner(), Form.get());
    EXPECT_EQ(Control->Parent(), Form.get());
    EXPECT_EQ(Control->Widget()->parentWidget(), Form->Widget());
  }
  EXPECT_EQ(Form->Caption1->Caption(), "Hello");
  EXPECT_EQ(Form->Ticker->Interval(), 250);

  // The picture keeps every byte, the fourth ones included.
  const Graphics::TBitmap& Picture = Form->Picture1->Picture();
  ASSERT_EQ(Picture.Width(), 3);
  ASSERT_EQ(Picture.Height(), 2);
  ASSERT_EQ(Picture.PixelFormat(), Graphics::pf32bit);
  for (int Y = 0; Y < 2; ++Y)
    EXPECT_TRUE(std::equal(Picture.Scanline(Y), Picture.Scanline(Y) + 12, Expected.Scanline(Y))) << "row " << Y;

  // The events are called directly, so this tests the binding and not mouse input or the timer's
  // 250 ms wait. In the log, the 1 after Caption1 is the value of mbRight.
  Form->Go->OnClick(Form->Go);
  Form->Caption1->OnMouseDown(Form->Caption1, mbRight, 0, 4, 5);
  Form->Ticker->OnTimer(Form->Ticker);
  EXPECT_EQ(Form->Calls, (std::vector<std::string>{"Clicked by Go", "Pressed Caption1 1 4,5", "Clicked by Ticker"}));
}

TEST(FormReader, ComponentsWithoutAFieldAreStillCreated) {
  TFormPtr Form(new TTestForm(nullptr));
  Form->Read(Describe("  object Extra: TPaintBox\n    Width = 7\n  end\n"));
  // Without a published field the component can be reached only by name. The cast also checks that
  // it was created with the described class.
  auto* Extra = dynamic_cast<TPaintBox*>(Form->FindComponent("Extra"));
  ASSERT_NE(Extra, nullptr);
  EXPECT_EQ(Extra->Width(), 7);
}

// What a screen reader says for each control: a label and a button their
// caption, any other control the name its description gives.
TEST(FormReader, EveryControlHasANameAnAssistiveToolReads) {
  TFormPtr form(new TTestForm(nullptr));
  form->Read(
      Describe("  object Picture1: TImage\n  end\n"
               "  object Caption1: TLabel\n    Caption = 'Hello'\n  end\n"
               "  object Go: TButton\n    Caption = 'EXIT'\n  end\n"
               "  object Notes: TMemo\n  end\n"
               "  object Box: TPaintBox\n  end\n"));
  // Pairs of component name and expected accessible name. Picture1, Notes and Box have no caption
  // in the description, so their own names are expected.
  const std::pair<const char*, const char*> expected[] = {
      {"Picture1", "Picture1"}, {"Caption1", "Hello"}, {"Go", "EXIT"}, {"Notes", "Notes"}, {"Box", "Box"}};
  for (const auto& [component, name] : expected) {
    SCOPED_TRACE(component);
    auto* control = dynamic_cast<TControl*>(form->FindComponent(component));
    ASSERT_NE(control, nullptr);
    // Qt keeps ownership of the interface, so it must not be deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control->Widget());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), name);
  }
}

// Name also becomes part of the gtest test name, so it must be unique and hold just letters,
// digits and underscores. Body and Expected are strings because the picture cases assemble their
// bodies at run time.
struct TBadDescription {
  const char* Name;
  std::string Body;
  std::string Expected;  // the start of the message
};
// Prints the short name in place of the whole body, which for pictures is a long run of
// hexadecimal digits.
void PrintTo(const TBadDescription& Case, std::ostream* Out) { *Out << Case.Name; }

class BadDescription : public testing::TestWithParam<TBadDescription> {};

TEST_P(BadDescription, IsReportedWithComponentPropertyAndLine) {
  TFormPtr Form(new TTestForm(nullptr));
  // FAIL returns from the test when the description is accepted. An exception of another type is
  // not caught here and fails the test through gtest.
  try {
    Form->Read(Describe(GetParam().Body));
    FAIL() << "accepted";
  } catch (const EReadError& Error) {
    EXPECT_EQ(std::string(Error.what()).rfind(GetParam().Expected, 0), 0u) << Error.what();
  }
}

namespace {

// A function and not a constant table, since the picture cases need a BMP encoded first.
std::vector<TBadDescription> BadDescriptions() {
  Graphics::TBitmap Scratch;
  const std::vector<std::uint8_t> Bmp = SmallBmp(Scratch);
  std::vector<std::uint8_t> Corrupt = Bmp;
  // A BMP file starts with the letters BM; changing the first leaves the length right but the
  // signature wrong.
  Corrupt[0] = 'X';
  const auto PictureBody = [](const std::vector<std::uint8_t>& Block) {
    return "  object Picture1: TImage\n    Picture.Data = {" + Hex(Block) + "}\n  end\n";
  };
  // Messages name the component, the property and the line, with "object" in place of the property
  // when the component itself is at fault. An unknown class is reported under the new component's
  // name, X, but a child in a label under the label, Caption1, with the child's line.
  // PictureTruncatedHeader announces seven letters and supplies two. PictureNotABmp stops after
  // the line number, leaving the reason open.
  return {
      {"UnknownProperty", "  Colour = clRed\n", "Error reading Test1.Colour (line 2): Property Colour does not exist"},
      {"UnknownClass", "  object X: TSpinner\n  end\n", "Error reading X.object (line 2): Class TSpinner not found"},
      {"IntegerExpected", "  Left = 'x'\n", "Error reading Test1.Left (line 2): Invalid property value"},
      {"BooleanExpected", "  Visible = Yes\n", "Error reading Test1.Visible (line 2): Invalid property value"},
      {"UnknownEnum", "  BorderStyle = bsFancy\n", "Error reading Test1.BorderStyle (line 2): Invalid property value"},
      {"UnknownSetElement", "  BorderIcons = [biClose]\n", "Error reading Test1.BorderIcons (line 2): Invalid"},
      {"UnknownColour", "  Color = clMauve\n", "Error reading Test1.Color (line 2): Invalid property value"},
      {"MissingMethod", "  object Go: TButton\n    OnClick = Vanished\n  end\n",
       "Error reading Go.OnClick (line 3): Method Vanished not found"},
      {"MethodOfAnotherKind", "  object Go: TButton\n    OnClick = Pressed\n  end\n",
       "Error reading Go.OnClick (line 3): Method Pressed does not fit this event"},
      {"ProcedureIsNoEvent", "  OnCreate = Plain\n",
       "Error reading Test1.OnCreate (line 2): Method Plain does not fit"},
      {"FieldOfAnotherClass", "  object Go: TLabel\n  end\n",
       "Error reading Go.object (line 2): Field Go is not of class TLabel"},
      {"NotAContainer", "  object Caption1: TLabel\n    object Inner: TLabel\n    end\n  end\n",
       "Error reading Caption1.object (line 2): TLabel cannot hold other components"},
      {"PictureOfAnotherClass", PictureBody(PictureBlock(Bmp, "TIcon")),
       "Error reading Picture1.Picture.Data (line 3): Unsupported graphic class TIcon"},
      {"PictureLengthTooLong", PictureBody(PictureBlock(Bmp, "TBitmap", +1)),
       "Error reading Picture1.Picture.Data (line 3): Picture data holds"},
      {"PictureLengthTooShort", PictureBody(PictureBlock(Bmp, "TBitmap", -1)),
       "Error reading Picture1.Picture.Data (line 3): Picture data holds"},
      {"PictureTruncatedHeader", PictureBody({7, 'T', 'B'}),
       "Error reading Picture1.Picture.Data (line 3): Picture data is truncated"},
      {"PictureNotABmp", PictureBody(PictureBlock(Corrupt)), "Error reading Picture1.Picture.Data (line 3): "},
  };
}

}  // namespace

// Names each test after its case instead of its index, so a failure can be told from the test
// list.
INSTANTIATE_TEST_SUITE_P(Cases, BadDescription, testing::ValuesIn(BadDescriptions()),
                         [](const testing::TestParamInfo<TBadDescription>& Info) { return Info.param.Name; });

TEST(FormReader, RejectsADescriptionOfAnotherClass) {
  TFormPtr Form(new TTestForm(nullptr));
  // The header's class must match the published one, TTestForm; the description is otherwise well
  // formed.
  EXPECT_THROW(Form->Read("object Other1: TOtherForm\nend\n"), EReadError);
}

TEST(FormReader, CorruptPictureLeavesTheImageEmpty) {
  Graphics::TBitmap Scratch;
  std::vector<std::uint8_t> Bmp = SmallBmp(Scratch);
  // The block's length is computed after this cut and agrees with the data, so the error has to
  // come from decoding the BMP, not from the length check.
  Bmp.resize(Bmp.size() - 1);  // one byte of pixels short
  TFormPtr Form(new TTestForm(nullptr));
  try {
    Form->Read(Describe("  object Picture1: TImage\n    Picture.Data = {" + Hex(PictureBlock(Bmp)) + "}\n  end\n"));
    FAIL() << "accepted a truncated BMP";
  } catch (const EReadError&) {
  }
  // The field is already set when the picture fails, so the image exists, but it must hold no
  // half-read pixels.
  ASSERT_NE(Form->Picture1, nullptr);
  EXPECT_TRUE(Form->Picture1->Picture().Empty());
}
