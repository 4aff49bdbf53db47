// Components and controls on their own: ownership, placement, stacking,
// drawing, and the way events reach handlers.
#include <gtest/gtest.h>

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <stdexcept>

#include "KeyColor.h"
#include "TestSupport.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/Screen.h"
#include "platform/StdCtrls.h"

using namespace Platform;

namespace {

// Ends a form through Free() when its TFormPtr goes out of scope. Controls created with the form
// as owner go with it, so the tests never delete those themselves.
struct TFormDeleter {
  void operator()(TForm* Form) const { Form->Free(); }
};
using TFormPtr = std::unique_ptr<TForm, TFormDeleter>;

// The form has no owner, so the returned pointer alone is responsible for it. The sizes are those
// of the client area, and the form stays hidden until a test calls Show().
TFormPtr NewForm(int ClientWidth = 60, int ClientHeight = 40) {
  TFormPtr Form(new TForm(nullptr));
  Form->SetClientWidth(ClientWidth);
  Form->SetClientHeight(ClientHeight);
  return Form;
}

// Logs its label when destroyed, which makes the order of destruction visible. The log is held by
// reference and must outlive every recorder.
class TRecorder : public TComponent {
 public:
  TRecorder(TComponent* AOwner, std::string Label, std::vector<std::string>& Log)
      : TComponent(AOwner), label_(std::move(Label)), log_(Log) {}
  // A derived destructor's body runs before the base class destructor, so an owner logs itself
  // before TComponent frees what it owns.
  ~TRecorder() override { log_.push_back(label_); }

 private:
  std::string label_;
  std::vector<std::string>& log_;
};

// Delivers the press directly and synchronously: the handlers have run by the time this returns,
// with no event loop or window system involved. Button is passed twice, as the button that changed
// and as the set of buttons now held.
void Press(QWidget* Widget, Qt::MouseButton Button, QPoint At, Qt::KeyboardModifiers Keys = Qt::NoModifier) {
  QMouseEvent Event(QEvent::MouseButtonPress, QPointF(At), Widget->mapToGlobal(QPointF(At)), Button, Button, Keys);
  QCoreApplication::sendEvent(Widget, &Event);
}

// The widget Tab moves the focus to from Widget.
QWidget* NextTabStop(QWidget* Widget) {
  // Qt's focus chain is a ring, so coming back to Widget means that no other widget accepts Tab.
  // Widgets without the Tab policy are part of the ring and have to be skipped.
  for (QWidget* Next = Widget->nextInFocusChain(); Next != Widget; Next = Next->nextInFocusChain())
    if (Next->focusPolicy() & Qt::TabFocus) return Next;
  return Widget;
}

// Paint events a widget receives.
class TPaintCounter : public QObject {
 public:
  // Qt drops the filter when either object is destroyed, so a counter on the stack may end before
  // the widget does.
  explicit TPaintCounter(QWidget* Widget) { Widget->installEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) ++Count;
    // Returning false passes the event on, so the widget still paints while it is being counted.
    return false;
  }
};

}  // namespace

TEST(Component, OwnerFreesWhatItOwnsLastFirstAndForgetsWhatIsFreedEarlier) {
  std::vector<std::string> Log;
  auto* Owner = new TRecorder(nullptr, "owner", Log);
  new TRecorder(Owner, "first", Log);
  auto* Second = new TRecorder(Owner, "second", Log);
  new TRecorder(Owner, "third", Log);
  // Freeing an owned component early must also take it off the owner's list. Otherwise the owner
  // would free it a second time below.
  Second->Free();
  EXPECT_EQ(Owner->ComponentCount(), 2);
  Owner->Free();
  EXPECT_EQ(Log, (std::vector<std::string>{"second", "owner", "third", "first"}));
}

TEST(Control, ClientAlignedControlsFillTheClientAreaAndFollowIt) {
  TFormPtr Form = NewForm(60, 40);
  auto* Box = new TPaintBox(Form.get());
  Box->SetBounds(5, 6, 7, 8);
  Box->SetParent(Form.get());
  Box->SetAlign(alClient);
  // Aligning replaces the bounds set earlier at once, without the form being shown.
  EXPECT_EQ(Box->BoundsRect(), QRect(0, 0, 60, 40));
  Form->SetClientWidth(90);
  EXPECT_EQ(Box->BoundsRect(), QRect(0, 0, 90, 40));
  Form->SetBorderWidth(3);
  // The border is taken off on both sides: 90 - 2 * 3 = 84 wide and 40 - 2 * 3 = 34 high, starting
  // at (3, 3).
  EXPECT_EQ(Box->BoundsRect(), QRect(3, 3, 84, 34));
  // Without alignment the control obeys explicit bounds again.
  Box->SetAlign(alNone);
  Box->SetBounds(1, 2, 3, 4);
  EXPECT_EQ(Box->BoundsRect(), QRect(1, 2, 3, 4));
}

TEST(Control, WindowedControlsLieAboveTheOthersWhateverTheCreationOrder) {
  TFormPtr Form = NewForm();
  auto* Button = new TButton(Form.get());
  Button->SetParent(Form.get());
  auto* Image = new TImage(Form.get());
  Image->SetParent(Form.get());
  auto* Label = new TLabel(Form.get());
  Label->SetParent(Form.get());
  auto* Memo = new TMemo(Form.get());
  Memo->SetParent(Form.get());
  std::vector<QWidget*> Order;  // bottom to top
  // Qt keeps child widgets in stacking order, the last one on top. The controls were created as
  // button, image, label, memo, so the image and label must have been placed below the button,
  // each pair keeping its creation order.
  for (QObject* Child : Form->Widget()->children())
    if (auto* W = qobject_cast<QWidget*>(Child)) Order.push_back(W);
  EXPECT_EQ(Order, (std::vector<QWidget*>{Image->Widget(), Label->Widget(), Button->Widget(), Memo->Widget()}));
}

TEST(Control, TabOrderFollowsCreationUntilSetAndDecidesTheFocusChain) {
  TFormPtr Form = NewForm();
  std::vector<TButton*> Buttons;
  for (int I = 0; I < 3; ++I) {
    Buttons.push_back(new TButton(Form.get()));
    Buttons.back()->SetParent(Form.get());
    EXPECT_EQ(Buttons.back()->TabOrder(), I);
  }
  // Moving the last button to the front gives the order 2, 0, 1, and the numbers stay consecutive
  // from 0.
  Buttons[2]->SetTabOrder(0);  // the others move up one
  EXPECT_EQ(Buttons[2]->TabOrder(), 0);
  EXPECT_EQ(Buttons[0]->TabOrder(), 1);
  EXPECT_EQ(Buttons[1]->TabOrder(), 2);
  // The new numbers must also reach Qt's own chain, since that is what Tab follows. The three
  // checks go once round the ring.
  EXPECT_EQ(NextTabStop(Buttons[2]->Widget()), Buttons[0]->Widget());
  EXPECT_EQ(NextTabStop(Buttons[0]->Widget()), Buttons[1]->Widget());
  EXPECT_EQ(NextTabStop(Buttons[1]->Widget()), Buttons[2]->Widget());
  // Freeing a control has to take it out of its parent's order, so that no gap is left: button 2
  // keeps 0 and button 1 drops from 2 to 1.
  Buttons[0]->Free();  // the rest close up
  EXPECT_EQ(Buttons[2]->TabOrder(), 0);
  EXPECT_EQ(Buttons[1]->TabOrder(), 1);
}

TEST(Label, TakesTheSizeOfItsTextUnlessAutoSizeIsOff) {
  TFormPtr Form = NewForm(300, 40);
  auto* Label = new TLabel(Form.get());
  Label->SetParent(Form.get());
  Label->SetCaption("i");
  const int Narrow = Label->Width();
  // The two escapes are the UTF-8 bytes of one accented letter. The p that follows is not a
  // hexadecimal digit, so it ends the second escape.
  Label->SetCaption("Cliquer sur la form pour la d\xC3\xA9placer");
  EXPECT_GT(Label->Width(), Narrow * 10);
  EXPECT_EQ(Label->Widget()->size(), Label->Widget()->sizeHint());
  Label->SetAutoSize(false);
  Label->SetWidth(20);
  // With AutoSize off a new caption must leave the width as set, even when the text no longer
  // fits.
  Label->SetCaption("a much longer caption than before");
  EXPECT_EQ(Label->Width(), 20);
}

TEST(Label, DrawsItsColourOnlyWhenNotTransparent) {
  TFormPtr Form = NewForm(40, 20);
  Form->SetColor(clRed);
  auto* Label = new TLabel(Form.get());
  Label->SetParent(Form.get());
  Label->SetCaption("a");
  Label->SetColor(clBlue);
  Label->SetTransparent(true);
  // The corner pixel lies inside the label but clear of its letter, so it shows the background:
  // the form's red through a transparent label, the label's blue otherwise.
  EXPECT_EQ(Form->ClientImage().pixel(0, 0), qRgb(255, 0, 0));
  Label->SetTransparent(false);
  EXPECT_EQ(Form->ClientImage().pixel(0, 0), qRgb(0, 0, 255));
}

TEST(Form, DrawsItsColourAndSystemColoursFromThePalette) {
  TFormPtr Form = NewForm(10, 10);
  EXPECT_EQ(Form->Color(), clBtnFace);
  // A system colour is looked up in the widget's palette, so the expected value is read from there
  // too and the test holds under any theme.
  EXPECT_EQ(QColor(Form->ClientImage().pixel(5, 5)), Form->Widget()->palette().color(QPalette::Button));
  Form->SetColor(TestColors::kKeyColor);
  EXPECT_EQ(Form->ClientImage().pixel(5, 5), TestColors::kKeyRgb);
}

TEST(Image, ShowsItsPictureOpaqueAndStretchedPixelByPixel) {
  TFormPtr Form = NewForm(4, 2);
  auto* Image = new TImage(Form.get());
  Image->SetParent(Form.get());
  Image->SetAlign(alClient);
  Graphics::TBitmap& Picture = Image->Picture();
  Picture.SetPixelFormat(Graphics::pf32bit);
  Picture.SetSize(2, 1);
  std::uint8_t* Row = Picture.Scanline(0);
  const std::uint8_t Bytes[] = {30, 20, 10, 0, 3, 2, 1, 255};  // left pixel fully transparent
  std::copy(std::begin(Bytes), std::end(Bytes), Row);
  // The picture is 2x1 in a 4x2 control. Unstretched, it keeps its size at the top left, and
  // column 2 shows the form's colour.
  const QImage Unstretched = Form->ClientImage();
  EXPECT_EQ(Unstretched.pixel(0, 0), qRgb(10, 20, 30));
  EXPECT_EQ(Unstretched.pixel(1, 0), qRgb(1, 2, 3));
  EXPECT_EQ(QColor(Unstretched.pixel(2, 0)), Form->Widget()->palette().color(QPalette::Button));
  // Each picture pixel now covers a 2x2 block of the control. Exact colours on both sides of the
  // boundary rule out smoothing, which would blend columns 1 and 2.
  Image->SetStretch(true);
  const QImage Stretched = Form->ClientImage();
  for (int Y = 0; Y < 2; ++Y) {
    EXPECT_EQ(Stretched.pixel(0, Y), qRgb(10, 20, 30));
    EXPECT_EQ(Stretched.pixel(1, Y), qRgb(10, 20, 30));
    EXPECT_EQ(Stretched.pixel(2, Y), qRgb(1, 2, 3));
    EXPECT_EQ(Stretched.pixel(3, Y), qRgb(1, 2, 3));
  }
}

TEST(Image, RepaintsWhenItsPictureReportsAChange) {
  TFormPtr Form = NewForm(20, 20);
  auto* Image = new TImage(Form.get());
  Image->SetParent(Form.get());
  Image->SetAlign(alClient);
  Form->Show();
  // Lets the paints caused by showing the form finish first, so that they are not counted as a
  // reaction to the picture.
  ProcessEventsFor(50);
  TPaintCounter Paints(Image->Widget());
  Image->Picture().SetSize(5, 5);  // a resize notifies
  EXPECT_TRUE(ProcessEventsUntil([&] { return Paints.Count > 0; }, 1000));
  Paints.Count = 0;
  // Scanline hands out a raw pointer, so the picture cannot tell that a byte changed. Code that
  // draws this way has to ask for the repaint itself.
  Image->Picture().Scanline(0)[0] = 7;  // pixel writes do not
  ProcessEventsFor(100);
  EXPECT_EQ(Paints.Count, 0);
  Graphics::TBitmap Other;
  Other.SetSize(3, 3);
  Image->Picture().Assign(Other);
  EXPECT_TRUE(ProcessEventsUntil([&] { return Paints.Count > 0; }, 1000));
}

TEST(PaintBox, RunsOnPaintWhenPainted) {
  TFormPtr Form = NewForm(20, 20);
  auto* Box = new TPaintBox(Form.get());
  Box->SetParent(Form.get());
  Box->SetAlign(alClient);
  int Paints = 0;
  Box->OnPaint = [&](TObject* Sender) {
    EXPECT_EQ(Sender, Box);
    ++Paints;
  };
  Form->Show();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Paints > 0; }, 1000));
  const int Before = Paints;
  // Repaint has to paint before it returns: the count is compared straight away, with no events
  // processed in between.
  Box->Repaint();
  EXPECT_GT(Paints, Before);
}

// The first two fields are what Qt sends, the last two what the handler must receive for it.
struct TPressCase {
  Qt::MouseButton QtButton;
  Qt::KeyboardModifiers Keys;
  TMouseButton Button;
  TShiftState Shift;
};
void PrintTo(const TPressCase& Case, std::ostream* Out) {
  *Out << "button " << static_cast<int>(Case.Button) << " shift " << Case.Shift;
}

class MouseDown : public testing::TestWithParam<TPressCase> {};

TEST_P(MouseDown, ReachesTheHandlerWithButtonKeysAndPlace) {
  TFormPtr Form = NewForm(100, 50);
  auto* Label = new TLabel(Form.get());
  Label->SetParent(Form.get());
  Label->SetCaption("press here");
  // Moves the label away from the form's left edge, so that the handler's X tells the two
  // coordinate systems apart: 3 within the label, 13 within the form.
  Label->SetLeft(10);
  std::vector<std::tuple<TObject*, TMouseButton, TShiftState, int, int>> Calls;
  Label->OnMouseDown = [&](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
    Calls.emplace_back(Sender, Button, Shift, X, Y);
  };
  Press(Label->Widget(), GetParam().QtButton, QPoint(3, 4), GetParam().Keys);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0], std::make_tuple(static_cast<TObject*>(Label), GetParam().Button, GetParam().Shift, 3, 4));
}

// The expected shift state holds the pressed button as well as the modifier keys, so even a plain
// left press gives ssLeft and not an empty state.
INSTANTIATE_TEST_SUITE_P(Cases, MouseDown,
                         testing::Values(TPressCase{Qt::LeftButton, Qt::NoModifier, mbLeft, ssLeft},
                                         TPressCase{Qt::RightButton, Qt::ShiftModifier, mbRight, ssRight | ssShift},
                                         TPressCase{Qt::MiddleButton, Qt::ControlModifier | Qt::AltModifier, mbMiddle,
                                                    ssMiddle | ssCtrl | ssAlt}));

TEST(Form, HandlerErrorsFromPressesClicksAndActivationAreReportedAndLeaveTheFormWorking) {
  TErrorBoxes Boxes;
  TFormPtr Form = NewForm(100, 50);
  Form->OnMouseDown = [](TObject*, TMouseButton, TShiftState, int, int) { throw std::runtime_error("Press failed"); };
  auto* Button = new TButton(Form.get());
  Button->SetParent(Form.get());
  int Clicks = 0;
  // Only the first click throws. The second one shows that the button still reaches its handler
  // after an error.
  Button->OnClick = [&](TObject*) {
    if (++Clicks == 1) throw std::runtime_error("Click failed");
  };
  std::vector<bool> Activations;
  Form->OnActivationChange = [&](TWMNCActivate& Message) {
    // Recorded before the throw, so the list shows that each activation change arrived although
    // both calls fail.
    Activations.push_back(Message.Active);
    throw std::logic_error("Activation failed");
  };
  Press(Form->Widget(), Qt::LeftButton, QPoint(80, 40));
  static_cast<QPushButton*>(Button->Widget())->click();
  static_cast<QPushButton*>(Button->Widget())->click();
  // Activation events are sent by hand, so the result does not depend on whether a window manager
  // really activates the form.
  QEvent Activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(Form->Widget(), &Activate);
  QEvent Deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(Form->Widget(), &Deactivate);
  EXPECT_EQ(Clicks, 2);
  // The deactivation arrives even though the handler threw on the activation before it.
  EXPECT_EQ(Activations, (std::vector<bool>{true, false}));
  EXPECT_EQ(Boxes.Messages,
            (std::vector<std::string>{"Press failed", "Click failed", "Activation failed", "Activation failed"}));
}

TEST(Form, WithoutAnActivationHandlerTheDefaultHandlingAnswers) {
  TFormPtr Form = NewForm();
  TWMNCActivate Message{true};
  Form->DefaultHandler(Message);
  EXPECT_EQ(Message.Result, 1);
}

TEST(Form, KeepsBoundsCaptionAndBorderStyle) {
  TFormPtr Form = NewForm();
  Form->SetBounds(133, 100, 260, 127);
  EXPECT_EQ(Form->BoundsRect(), QRect(133, 100, 260, 127));
  // The client area equals the whole bounds: the title bar and frame that the window system may
  // add are not counted in them.
  EXPECT_EQ(Form->ClientWidth(), 260);
  EXPECT_EQ(Form->ClientHeight(), 127);
  Form->SetCaption(" Lucenta ");
  EXPECT_EQ(Form->Widget()->windowTitle(), QString(" Lucenta "));
  EXPECT_FALSE(Form->Widget()->windowFlags() & Qt::FramelessWindowHint);
  Form->SetBorderStyle(bsNone);
  EXPECT_TRUE(Form->Widget()->windowFlags() & Qt::FramelessWindowHint);
  // Changing the border style alters the window flags, and the form must still be a top-level
  // window afterwards.
  EXPECT_TRUE(Form->Widget()->isWindow());
}

TEST(Form, AnOpaqueFormRefusesLayeredContent) {
  TFormPtr Form = NewForm();
  Graphics::TBitmap Bitmap;
  Bitmap.SetPixelFormat(Graphics::pf32bit);
  Bitmap.SetSize(2, 2);
  // NewForm leaves the surface at its default, so the form is opaque. The bitmap itself is a valid
  // 32-bit one, which leaves the surface as the reason for the refusal.
  EXPECT_THROW(Form->UpdateLayered(Bitmap, 255), EInvalidOperation);
}

TEST(Form, ALayeredFormIsTransparentUntilItsFirstImageAndThenShowsIt) {
  TFormPtr Layer(new TForm(nullptr, TWindowSurface::PerPixelAlpha));
  Layer->SetBorderStyle(bsNone);
  Layer->SetBounds(0, 0, 3, 1);
  EXPECT_TRUE(Layer->Widget()->testAttribute(Qt::WA_TranslucentBackground));
  Layer->Show();
  // Grabbing renders the widget itself and not the screen, so nothing behind the window mixes in.
  // The premultiplied format lets the bytes be compared directly.
  QImage Before = Layer->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int X = 0; X < 3; ++X) EXPECT_EQ(qAlpha(Before.pixel(X, 0)), 0) << X;

  Graphics::TBitmap Picture;  // premultiplied: white opaque, half grey, nothing
  Picture.SetPixelFormat(Graphics::pf32bit);
  Picture.SetSize(3, 1);
  const std::uint8_t Bytes[] = {255, 255, 255, 255, 64, 64, 64, 128, 0, 0, 0, 0};
  std::copy(std::begin(Bytes), std::end(Bytes), Picture.Scanline(0));
  // The constant 200 scales every channel with rounding: 255 gives 200, 64 gives (12800 + 127) /
  // 255 = 50 and 128 gives (25600 + 127) / 255 = 100.
  Layer->UpdateLayered(Picture, 200);
  const QImage After = Layer->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(After.pixel(0, 0), qRgba(200, 200, 200, 200));
  EXPECT_EQ(After.pixel(1, 0), qRgba(50, 50, 50, 100));
  EXPECT_EQ(After.pixel(2, 0), 0u);
}

TEST(Form, ReleaseCaptureEndsAWidgetsGrabOfTheMouse) {
  TFormPtr Form = NewForm();
  Form->Show();
  // Qt lets only a visible widget grab the mouse, so the form gets time to appear first.
  ProcessEventsFor(20);
  Form->Widget()->grabMouse();
  ASSERT_EQ(QWidget::mouseGrabber(), Form->Widget());
  ReleaseCapture();
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  ReleaseCapture();  // nothing to release: no harm
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST(Screen, CursorOverridesTheProgramsCursorOnceAndGivesItBack) {
  // The override cursor belongs to the whole program, so the checks below only hold if none is set
  // at the start.
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  Screen.SetCursor(crSizeAll);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeAllCursor);
  // Qt stacks override cursors, one for each set call. Repeated changes must replace the one
  // entry; if they piled up, the single crDefault below would uncover an older cursor instead of
  // clearing it.
  Screen.SetCursor(crSizeAll);
  Screen.SetCursor(crHourGlass);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Screen.SetCursor(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Screen.Cursor(), crDefault);
}
