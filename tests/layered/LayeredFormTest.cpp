// The form's creation on the layered path and its press handler, on Qt's
// offscreen platform with a scripted desktop that reports a compositing
// manager (platform 2). Expected pixels come from the artwork through the
// toolkit (ExpectedPicture), not from the form unit's own pixel code.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <stdexcept>

#include "ExpectedPicture.h"
#include "LayeredTestSupport.h"
#include "ScriptedDesktop.h"
#include "app/Unit1.h"
#include "platform/Screen.h"

// One application object for the whole run, in a fresh working directory
// made before anything might write a file, so that a stray "user32.dll"
// would show.
LUCENTA_TEST_MAIN(Options) {
  Options.Application = TestMain::TApplication::Platform;
  Options.QuietOffscreenLimits = true;
  Options.BeforeApplication = [] { RunDirectory(); };
}

using namespace Platform;
using LayeredExpectation::KeyBgr;
using LayeredExpectation::KeyColor;
using LayeredExpectation::TExpectedPicture;

namespace {

constexpr int FormWidth = 260, FormHeight = 127;

const TExpectedPicture& Expected() {
  static const TExpectedPicture Picture(ARTWORK_DIR "/Final.bmp", FormWidth, FormHeight);
  return Picture;
}

// Where a control covers the picture (form coordinates).
bool UnderAControl(const Unit1::TForm1& Form, int X, int Y) {
  for (const TControl* Control : {static_cast<const TControl*>(Form.Label1), static_cast<const TControl*>(Form.Button1),
                                  static_cast<const TControl*>(Form.Memo1)})
    if (Control->BoundsRect().contains(X, Y)) return true;
  return false;
}

bool IsKey(QRgb Pixel) { return qRed(Pixel) == 16 && qGreen(Pixel) == 0 && qBlue(Pixel) == 16; }

// The drag image a press must build from the form's look: the look at full
// opacity wherever it is not the key colour, the premultiplied picture
// elsewhere. Bytes blue, green, red, alpha.
std::array<std::uint8_t, 4> DragImagePixel(const QImage& Look, int X, int Y) {
  const QRgb Shown = Look.pixel(X, Y);
  if (IsKey(Shown)) return Expected().Premultiplied(X, Y);
  return {static_cast<std::uint8_t>(qBlue(Shown)), static_cast<std::uint8_t>(qGreen(Shown)),
          static_cast<std::uint8_t>(qRed(Shown)), 255};
}

// What the form's window shows: its rendering (picture, controls over it),
// premultiplied.
QImage LayerLook() {
  return Unit1::LayerForm->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The widget that lies over the controls while the form shows its image
// alone (the one child that never takes the pointer).
QObject* SurfaceCover(const Unit1::TForm1& Form) {
  for (QWidget* Child : Form.Widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (Child->testAttribute(Qt::WA_TransparentForMouseEvents)) return Child;
  throw std::runtime_error("the form has no cover for its controls");
}

// The layer's pixel for premultiplied bytes at ConstantAlpha.
QRgb LayerPixel(const std::array<std::uint8_t, 4>& Bgra, int ConstantAlpha) {
  const auto Scale = [&](int Byte) { return (Byte * ConstantAlpha + 127) / 255; };
  return qRgba(Scale(Bgra[2]), Scale(Bgra[1]), Scale(Bgra[0]), Scale(Bgra[3]));
}

class LayeredForm : public testing::Test {
 protected:
  void SetUp() override {
    Platform::SetDesktop(&Desktop);
    Application.CreateForm(Unit1::Form1);
    ASSERT_NE(Unit1::Form1, nullptr);
    Form = Unit1::Form1;
    // Shapes follow paints through a zero timer; let them settle.
    ProcessEventsUntil([] { return false; }, 50);
  }
  void TearDown() override {
    FreeAndNil(Unit1::Form1);
    Platform::SetDesktop(nullptr);
    Screen.SetCursor(crDefault);
  }

  // A compositing manager; the button never down, the form always active.
  TScriptedDesktop Desktop{true};
  Unit1::TForm1* Form = nullptr;
};

}  // namespace

TEST(LayeredExpectation, ThePictureHasTransparentTranslucentRimAndOpaquePixels) {
  // Without all four kinds the comparisons below would prove less than they
  // claim.
  int Transparent = 0, Translucent = 0, Rim = 0, Opaque = 0;
  for (int Y = 0; Y < FormHeight; ++Y)
    for (int X = 0; X < FormWidth; ++X) {
      const int A = Expected().Alpha(X, Y);
      Transparent += A == 0;
      Translucent += A > 0 && A < 254;
      Rim += A == 254;
      Opaque += A == 255;
    }
  EXPECT_GT(Transparent, 100);
  EXPECT_GT(Translucent, 100);
  EXPECT_GT(Rim, 0);
  EXPECT_GT(Opaque, 10000);
}

TEST_F(LayeredForm, ThePicturesOfTheFormEndInTheirLayeredStates) {
  const TExpectedPicture& E = Expected();
  ASSERT_NE(Unit1::WorkBitmap, nullptr);
  ASSERT_NE(Unit1::MaskBitmap, nullptr);
  ASSERT_NE(Unit1::PictureCopy, nullptr);
  ASSERT_NE(Unit1::DesktopBitmap, nullptr);

  struct TState {
    const char* Name;
    const Graphics::TBitmap* Bitmap;
    Graphics::TPixelFormat Format;
    std::function<std::vector<std::uint8_t>(int, int)> Pixel;
  };
  const auto Bytes3 = [](std::array<std::uint8_t, 3> P) { return std::vector<std::uint8_t>(P.begin(), P.end()); };
  const std::vector<TState> States{
      {"picture of Final", &Form->Final->Picture(), Graphics::pf24bit,
       [&](int X, int Y) { return Bytes3(E.KeyFilled(X, Y)); }},
      {"WorkBitmap", Unit1::WorkBitmap, Graphics::pf24bit, [&](int X, int Y) { return Bytes3(E.KeyFilled(X, Y)); }},
      {"PictureCopy", Unit1::PictureCopy, Graphics::pf32bit,
       [&](int X, int Y) {
         const auto P = E.Premultiplied(X, Y);
         return std::vector<std::uint8_t>(P.begin(), P.end());
       }},
      {"MaskBitmap", Unit1::MaskBitmap, Graphics::pf24bit,
       [&](int X, int Y) { return std::vector<std::uint8_t>(3, E.Alpha(X, Y)); }},
  };
  for (const TState& State : States) {
    SCOPED_TRACE(State.Name);
    ASSERT_EQ(State.Bitmap->Width(), FormWidth);
    ASSERT_EQ(State.Bitmap->Height(), FormHeight);
    ASSERT_EQ(State.Bitmap->PixelFormat(), State.Format);
    const int Size = Graphics::BytesPerPixel(State.Format);
    int Wrong = 0;
    for (int Y = 0; Y < FormHeight; ++Y)
      for (int X = 0; X < FormWidth; ++X) {
        const std::uint8_t* Got = State.Bitmap->Scanline(Y) + Size * X;
        const std::vector<std::uint8_t> Want = State.Pixel(X, Y);
        if (std::vector<std::uint8_t>(Got, Got + Size) != Want && ++Wrong <= 5)
          ADD_FAILURE() << "pixel " << X << "," << Y << " (alpha " << int(E.Alpha(X, Y)) << ")";
      }
    EXPECT_EQ(Wrong, 0);
  }
  // Fully transparent pixels of the layer picture are nothing at all.
  for (int Y = 0; Y < FormHeight; ++Y)
    for (int X = 0; X < FormWidth; ++X)
      if (E.Alpha(X, Y) == 0) {
        const std::uint8_t* P = Unit1::PictureCopy->Scanline(Y) + 4 * X;
        ASSERT_EQ((std::array<int, 4>{P[0], P[1], P[2], P[3]}), (std::array<int, 4>{0, 0, 0, 0})) << X << "," << Y;
      }
  EXPECT_EQ(Unit1::DesktopBitmap->PixelFormat(), Graphics::pf24bit);
  EXPECT_TRUE(Unit1::DesktopBitmap->Empty());
  EXPECT_EQ(Desktop.Captures, 0);
}

// What the user meets on this path: the label names it; one frameless
// window of the form's one size at its described place; a press on the
// panel reaches the picture (the paint box over it in the description is
// out of the way); nothing polls the button or the display, not even after
// the described timer's first interval. The platform is asked once. The key
// colour's part is in the look the test below checks.
TEST_F(LayeredForm, TheFormIsLabelledForThisPathFramelessOfOneSizeTakesPressesOnThePictureAndNeverPolls) {
  EXPECT_TRUE(Unit1::IsNTPlatform);
  EXPECT_EQ(Form->Label1->Caption(), " -> WinXP ");
  EXPECT_TRUE(Form->Widget()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(Form->Widget()->isVisible());
  EXPECT_EQ(Form->BoundsRect(), QRect(133, 100, FormWidth, FormHeight));
  EXPECT_EQ(Form->Widget()->minimumSize(), QSize(FormWidth, FormHeight));
  EXPECT_EQ(Form->Widget()->maximumSize(), QSize(FormWidth, FormHeight));
  int panelPoints = 0, wrong = 0;
  for (int y = 0; y < FormHeight; y += 7)
    for (int x = 0; x < FormWidth; x += 7) {
      if (Expected().Alpha(x, y) != 255 || UnderAControl(*Form, x, y)) continue;
      ++panelPoints;
      if (Form->Widget()->childAt(x, y) != Form->Final->Widget() && ++wrong <= 5)
        ADD_FAILURE() << "a press at " << x << "," << y << " does not reach the picture";
    }
  EXPECT_GT(panelPoints, 100);
  EXPECT_EQ(wrong, 0);

  ProcessEventsUntil([] { return false; }, 1100);
  EXPECT_EQ(Desktop.ButtonQueries, 0);
  EXPECT_EQ(Desktop.Captures, 0);
  EXPECT_EQ(Desktop.WholeCopies, 0);
  EXPECT_EQ(Desktop.PlatformQueries, 1);
}

TEST_F(LayeredForm, NoStubLibraryIsWrittenOnThisPath) {
  EXPECT_EQ(RunDirectory().Entries(), std::vector<std::string>{});
  FreeAndNil(Unit1::Form1);
  EXPECT_EQ(RunDirectory().Entries(), std::vector<std::string>{});
}

TEST_F(LayeredForm, TheFormIsItsOwnPerPixelAlphaLayerAndTheOnlyWindow) {
  EXPECT_EQ(Unit1::LayerForm, Form);
  EXPECT_EQ(Form->Surface(), TWindowSurface::PerPixelAlpha);
  EXPECT_TRUE(Form->Widget()->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_FALSE(Form->ShowsSurfaceOnly());
  int Shown = 0;
  for (const QWidget* Window : QApplication::topLevelWidgets()) Shown += Window->isVisible();
  EXPECT_EQ(Shown, 1);
  EXPECT_FALSE(Form->Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
}

// The window shows the premultiplied picture wherever no control lies, and
// takes the pointer where the picture is not fully transparent. The look the
// form draws as an opaque form would (the drag image's source) has the
// opaque pixels and the controls, the key colour elsewhere.
TEST_F(LayeredForm, TheWindowShowsThePremultipliedPictureUnderTheControlsAndTakesThePointerOnlyWhereItIsSeen) {
  const QImage Shown = LayerLook();
  const QImage Look = Form->ClientImage();
  ASSERT_EQ(Shown.size(), QSize(FormWidth, FormHeight));
  ASSERT_EQ(Look.size(), QSize(FormWidth, FormHeight));
  const QRegion Input = Form->Widget()->mask();
  int Wrong = 0, Holes = 0, ControlsSeen = 0;
  for (int Y = 0; Y < FormHeight; ++Y)
    for (int X = 0; X < FormWidth; ++X) {
      const QRgb Picture = LayerPixel(Expected().Premultiplied(X, Y), 255);
      if (!UnderAControl(*Form, X, Y)) {
        if (Shown.pixel(X, Y) != Picture && ++Wrong <= 5) ADD_FAILURE() << "window pixel " << X << "," << Y;
        const auto Want = Expected().KeyFilled(X, Y);
        if (Look.pixel(X, Y) != qRgb(Want[2], Want[1], Want[0]) && ++Wrong <= 5)
          ADD_FAILURE() << "look at " << X << "," << Y << " alpha " << int(Expected().Alpha(X, Y));
      } else {
        ControlsSeen += Shown.pixel(X, Y) != Picture;
      }
      Holes += IsKey(Look.pixel(X, Y));
      if (Input.contains(QPoint(X, Y)) != (Expected().Alpha(X, Y) > 0) && ++Wrong <= 5)
        ADD_FAILURE() << "input at " << X << "," << Y << " alpha " << int(Expected().Alpha(X, Y));
    }
  EXPECT_EQ(Wrong, 0);
  EXPECT_GT(Holes, 1000);
  EXPECT_GT(ControlsSeen, 500) << "the controls should be drawn over the picture";
}

struct TIgnoredPress {
  TMouseButton Button;
  TCursor CursorBefore;
  const char* Sender;  // which control the press came through
};
void PrintTo(const TIgnoredPress& Case, std::ostream* Out) {
  *Out << (Case.Button == mbRight ? "right" : "middle") << " on " << Case.Sender << " with cursor "
       << int(Case.CursorBefore);
}

class IgnoredPress : public LayeredForm, public testing::WithParamInterface<TIgnoredPress> {};

TEST_P(IgnoredPress, ChangesNothing) {
  const TIgnoredPress Case = GetParam();
  Screen.SetCursor(Case.CursorBefore);
  TObject* Sender = std::string_view(Case.Sender) == "LayerForm" ? static_cast<TObject*>(Unit1::LayerForm)
                    : std::string_view(Case.Sender) == "Label1"  ? static_cast<TObject*>(Form->Label1)
                                                                 : static_cast<TObject*>(Form->Final);
  const auto Work = PixelBytes(*Unit1::WorkBitmap);
  const auto Copy = PixelBytes(*Unit1::PictureCopy);
  const auto Mask = PixelBytes(*Unit1::MaskBitmap);
  const auto Picture = PixelBytes(Form->Final->Picture());
  const QImage Layer = LayerLook();
  const QRect Bounds = Form->BoundsRect();

  bool HiddenMeanwhile = false;
  TWidgetWatch Watch(Form->Widget(), [&](QEvent::Type Type) { HiddenMeanwhile |= Type == QEvent::Hide; });
  bool CoveredMeanwhile = false;
  TWidgetWatch CoverWatch(SurfaceCover(*Form), [&](QEvent::Type Type) { CoveredMeanwhile |= Type == QEvent::Show; });
  Form->FormMouseDown(Sender, Case.Button, Case.Button == mbRight ? ssRight : ssMiddle, 20, 100);

  EXPECT_EQ(Screen.Cursor(), Case.CursorBefore);
  EXPECT_FALSE(HiddenMeanwhile);
  EXPECT_FALSE(CoveredMeanwhile);
  EXPECT_TRUE(Form->Widget()->isVisible());
  EXPECT_EQ(PixelBytes(*Unit1::WorkBitmap), Work);
  EXPECT_EQ(PixelBytes(*Unit1::PictureCopy), Copy);
  EXPECT_EQ(PixelBytes(*Unit1::MaskBitmap), Mask);
  EXPECT_EQ(PixelBytes(Form->Final->Picture()), Picture);
  EXPECT_EQ(Unit1::WorkBitmap->PixelFormat(), Graphics::pf24bit);
  EXPECT_EQ(LayerLook(), Layer);
  EXPECT_EQ(Form->BoundsRect(), Bounds);
  EXPECT_EQ(Unit1::LayerForm->BoundsRect(), Bounds);
}

INSTANTIATE_TEST_SUITE_P(Buttons, IgnoredPress,
                         testing::Values(TIgnoredPress{mbRight, crDefault, "Final"},
                                         TIgnoredPress{mbMiddle, crDefault, "Final"},
                                         TIgnoredPress{mbRight, crHourGlass, "LayerForm"},
                                         TIgnoredPress{mbMiddle, crHandPoint, "Label1"}),
                         [](const testing::TestParamInfo<TIgnoredPress>& Info) {
                           return std::string(Info.param.Button == mbRight ? "Right" : "Middle") + "On" +
                                  Info.param.Sender + "Cursor" + std::to_string(int(Info.param.CursorBefore));
                         });

// Offscreen there is no pointer to follow: the move loop returns at once,
// so a left press runs the whole drag in place. What the window shows while
// the controls give way is caught at the moment they do.
TEST_F(LayeredForm, ALeftPressShowsTheDragImageAtTwoHundredInPlaceOfTheControlsAndRestsInPlaceAfterwards) {
  const QImage Look = Form->ClientImage();
  const QRect Bounds = Form->BoundsRect();
  const auto Copy = PixelBytes(*Unit1::PictureCopy);
  const QImage RestingLayer = LayerLook();
  Screen.SetCursor(crHourGlass);

  std::optional<QImage> WindowWhileDragging;
  TCursor CursorWhileDragging = crDefault;
  bool HiddenMeanwhile = false;
  TWidgetWatch Watch(Form->Widget(), [&](QEvent::Type Type) { HiddenMeanwhile |= Type == QEvent::Hide; });
  TWidgetWatch CoverWatch(SurfaceCover(*Form), [&](QEvent::Type Type) {
    if (Type != QEvent::Show || WindowWhileDragging) return;
    WindowWhileDragging = LayerLook();
    CursorWhileDragging = Screen.Cursor();
  });
  Form->FormMouseDown(Form->Final, mbLeft, ssLeft, 200, 110);

  ASSERT_TRUE(WindowWhileDragging) << "the controls never gave way to the drag image";
  EXPECT_FALSE(HiddenMeanwhile) << "the one window must stay on screen";
  EXPECT_EQ(CursorWhileDragging, crSizeAll);
  ASSERT_EQ(Unit1::WorkBitmap->PixelFormat(), Graphics::pf32bit);
  int Wrong = 0, FromLook = 0, ControlPixels = 0;
  for (int Y = 0; Y < FormHeight; ++Y)
    for (int X = 0; X < FormWidth; ++X) {
      const auto Want = DragImagePixel(Look, X, Y);
      const std::uint8_t* Got = Unit1::WorkBitmap->Scanline(Y) + 4 * X;
      if (!std::equal(Want.begin(), Want.end(), Got) && ++Wrong <= 5)
        ADD_FAILURE() << "drag image at " << X << "," << Y;
      if (WindowWhileDragging->pixel(X, Y) != LayerPixel(Want, 200) && ++Wrong <= 5)
        ADD_FAILURE() << "window during the drag at " << X << "," << Y;
      // Outside the controls the look adds nothing to the picture.
      if (!UnderAControl(*Form, X, Y) && Want != Expected().Premultiplied(X, Y) && ++Wrong <= 5)
        ADD_FAILURE() << "look outside the controls at " << X << "," << Y;
      FromLook += !IsKey(Look.pixel(X, Y));
      ControlPixels += UnderAControl(*Form, X, Y) && Want != Expected().Premultiplied(X, Y);
    }
  EXPECT_EQ(Wrong, 0);
  EXPECT_GT(FromLook, 10000);
  EXPECT_GT(ControlPixels, 500) << "the controls should mark the drag image";

  EXPECT_EQ(Screen.Cursor(), crDefault);
  EXPECT_TRUE(Form->Widget()->isVisible());
  EXPECT_FALSE(Form->ShowsSurfaceOnly());
  EXPECT_EQ(Form->BoundsRect(), Bounds);
  EXPECT_EQ(PixelBytes(*Unit1::PictureCopy), Copy);
  EXPECT_EQ(LayerLook(), RestingLayer);
}
