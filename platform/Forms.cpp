#include "platform/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <stdexcept>

#include "BitmapImage.h"
#include "ControlWidget.h"
#include "HandlerGuard.h"
#include "KeyColorShaper.h"
#include "StartupTrace.h"
#include "WindowSystem.h"

namespace Platform {

namespace {

class TFormWidget : public TPressForwardingWidget<QWidget> {
 public:
  explicit TFormWidget(TForm* Form) : TPressForwardingWidget(Form) {}

  // Hidden first: a widget that believes itself shown would not show its
  // next native window.
  void DestroyNativeWindow() {
    hide();
    destroy(true, true);
  }

 protected:
  TForm* Form() const { return static_cast<TForm*>(control_); }

  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    Form()->PaintBackground(Painter);
    if (!painted_) {
      painted_ = true;
      StartupTrace::Mark("first paint of " + Form()->Name());
    }
  }

  bool event(QEvent* Event) override {
    if (Event->type() == QEvent::WindowActivate || Event->type() == QEvent::WindowDeactivate)
      Form()->WidgetActivationChanged(Event->type() == QEvent::WindowActivate);
    return TPressForwardingWidget::event(Event);
  }

  void closeEvent(QCloseEvent* Event) override {
    // Closing is the application's business (Terminate ends the program).
    Event->ignore();
    Form()->WidgetCloseRequested();
  }

  void resizeEvent(QResizeEvent*) override { Form()->WidgetResized(); }
  void moveEvent(QMoveEvent*) override { Form()->WidgetMoved(); }

  void changeEvent(QEvent* Event) override {
    // A window manager may offer full screen (or maximize) whatever the
    // window asks for; a form of one size goes back to it.
    if (Event->type() == QEvent::WindowStateChange && Form()->BorderStyle() == bsNone &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
      QMetaObject::invokeMethod(
          this, [this] { setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen)); },
          Qt::QueuedConnection);
    TPressForwardingWidget::changeEvent(Event);
  }

 private:
  bool painted_ = false;
};

// Lies over all of a per-pixel-alpha form's controls and shows the form's
// image in their place; it never takes the pointer.
class TSurfaceCover : public QWidget {
 public:
  TSurfaceCover(QWidget* Form, const QImage& Image) : QWidget(Form), image_(Image) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    Painter.setCompositionMode(QPainter::CompositionMode_Source);
    Painter.fillRect(rect(), Qt::transparent);
    Painter.drawImage(0, 0, image_);
  }

 private:
  const QImage& image_;
};

bool Sizeable(TFormBorderStyle Style) { return Style == bsSizeable || Style == bsSizeToolWin; }

TFormObserver*& Observer() {
  static TFormObserver* Current = nullptr;
  return Current;
}

}  // namespace

void SetFormObserver(TFormObserver* Value) { Observer() = Value; }

TForm::TForm(TComponent* AOwner, TWindowSurface Surface)
    : TWinControl(AOwner, new TFormWidget(this)), surface_(TWindowSurface::Opaque) {
  QWidget* Window = Widget();
  Window->setWindowFlags(Qt::Window);
  Window->setAttribute(Qt::WA_OpaquePaintEvent);  // PaintBackground fills everything
  shaper_ = std::make_unique<TKeyColorShaper>(Window);
  SetSurface(Surface);
  if (QScreen* Primary = QGuiApplication::primaryScreen())
    QObject::connect(Primary, &QScreen::geometryChanged, Window, [this](const QRect& Now) { DisplayChanged(Now); });
  TControl::SetVisible(false);
  SetParentFont(false);
  SetColor(clBtnFace);
}

void TForm::SetSurface(TWindowSurface Value) {
  if (Value == surface_) return;
  QWidget* Window = Widget();
  // A window's visual is fixed when it is made: the form gets a new window,
  // with the same bounds, shown again if it was shown.
  const bool Recreate = Window->testAttribute(Qt::WA_WState_Created);
  const bool WasShown = Recreate && Window->isVisible();
  const bool WasActive = WasShown && IsActive();
  if (Recreate) static_cast<TFormWidget*>(Window)->DestroyNativeWindow();
  surface_ = Value;
  const bool Alpha = surface_ == TWindowSurface::PerPixelAlpha;
  Window->setAttribute(Qt::WA_OpaquePaintEvent, !Alpha);
  Window->setAttribute(Qt::WA_TranslucentBackground, Alpha);
  if (Alpha && !surfaceCover_) surfaceCover_ = new TSurfaceCover(Window, layered_);
  ApplyColorKey();
  if (!WasShown) return;
  SetVisible(true);
  // The new window comes up on top; it takes the keyboard only if the old
  // one had it.
  if (WasActive)
    BringToFront();
  else
    Raise();
}

std::optional<TColor> TForm::SurfaceKey() const {
  if (surface_ != TWindowSurface::PerPixelAlpha || !transparentColor_ || transparentColorValue_ == clNone)
    return std::nullopt;
  return transparentColorValue_;
}

TForm::~TForm() {
  shaper_.reset();
  if (Observer()) Observer()->FormDestroyed(this);
  // Controls before the window: their widgets are the window's children.
  DestroyComponents();
}

void TForm::BeforeDestruction() {
  Widget()->hide();
  CallHandler(OnDestroy, this);
}

int TForm::ClientWidth() const { return Widget()->width(); }
int TForm::ClientHeight() const { return Widget()->height(); }

void TForm::SetClientWidth(int Value) { ResizeClient(QSize(Value, Widget()->height())); }

void TForm::SetClientHeight(int Value) { ResizeClient(QSize(Widget()->width(), Value)); }

void TForm::ResizeClient(QSize Size) {
  QWidget* Window = Widget();
  // A form the user cannot resize tells the window manager its one size.
  if (Sizeable(borderStyle_)) {
    Window->resize(Size);
  } else {
    Window->setMinimumSize(0, 0);
    Window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    Window->resize(Size);
    Window->setFixedSize(Window->size());
  }
  Realign();
}

QRect TForm::BoundsRect() const { return Widget()->frameGeometry(); }

TRect TForm::DeviceBoundsRect() const {
  // Asked of the window system: Qt hears of a window manager's moves late,
  // and its scaled bounds can be a device pixel off.
  const QRect Bounds = WindowSystem::NativeBounds(Widget());
  return {Bounds.x(), Bounds.y(), Bounds.width(), Bounds.height()};
}

void TForm::SetBoundsRect(const QRect& Bounds) {
  const QSize Frame = Widget()->frameGeometry().size() - Widget()->size();
  if (Widget()->pos() != Bounds.topLeft()) {
    firstPlace_.reset();  // the form's own new place is the one to keep
    Widget()->move(Bounds.topLeft());
  }
  ResizeClient(Bounds.size() - Frame);
}

QRect TForm::ClientRect() const {
  return Widget()->rect().adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
}

void TForm::SetCaption(std::string Value) {
  caption_ = std::move(Value);
  Widget()->setWindowTitle(QString::fromStdString(caption_));
}

void TForm::SetTransparentColor(bool Value) {
  if (Value == transparentColor_) return;
  transparentColor_ = Value;
  ApplyColorKey();
}

void TForm::SetTransparentColorValue(TColor Value) {
  if (Value == transparentColorValue_) return;
  transparentColorValue_ = Value;
  ApplyColorKey();
}

void TForm::ApplyColorKey() {
  // Shapes exist on every X server, with or without a compositor, so the key
  // works on both presentations.
  const bool Keyed = transparentColor_ && transparentColorValue_ != clNone && surface_ == TWindowSurface::Opaque;
  shaper_->SetKey(Keyed ? std::optional<QRgb>(ColorToRgb(transparentColorValue_)) : std::nullopt);
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == borderStyle_) return;
  borderStyle_ = Value;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons Value) {
  if (Value == borderIcons_) return;
  borderIcons_ = Value;
  ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
  Qt::WindowFlags Flags = Qt::Window;
  if (borderStyle_ == bsNone) {
    Flags |= Qt::FramelessWindowHint;
  } else {
    if (borderStyle_ == bsToolWindow || borderStyle_ == bsSizeToolWin) Flags = Qt::Tool;
    Flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderIcons_ & biSystemMenu) Flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (borderIcons_ & biMinimize) Flags |= Qt::WindowMinimizeButtonHint;
    if (borderIcons_ & biMaximize) Flags |= Qt::WindowMaximizeButtonHint;
  }
  QWidget* Window = Widget();
  ResizeClient(Window->size());
  if (Window->windowFlags() == Flags) return;
  const bool WasVisible = Window->isVisible();
  Window->setWindowFlags(Flags);  // hides the window
  ApplyWindowManagerHints();
  if (WasVisible) Window->show();
}

void TForm::ApplyWindowManagerHints() {
  // Qt writes its own Motif hints whenever the native window is made or its
  // flags change; they would offer maximizing a window without a frame.
  if (borderStyle_ == bsNone && Widget()->testAttribute(Qt::WA_WState_Created))
    WindowSystem::SetBorderlessWindowHints(Widget());
}

void TForm::SetBorderWidth(int Value) {
  if (Value == borderWidth_) return;
  borderWidth_ = Value;
  Realign();
}

void TForm::SetVisible(bool Value) {
  TControl::SetVisible(Value);
  if (Loading()) {
    describedVisible_ = Value;
    return;
  }
  QWidget* Window = Widget();
  if (!Value) {
    WindowSystem::HideTopLevel(Window);
    return;
  }
  if (!shownOnce_) {
    PlaceForFirstShow();
    KeepFirstPlace();
  }
  shownOnce_ = true;
  if (surface_ == TWindowSurface::PerPixelAlpha)
    WindowSystem::CreateArgbWindow(Window);
  else
    Window->winId();
  ApplyWindowManagerHints();
  // Shaped before it is mapped: the key colour never shows.
  if (shaper_->Key()) shaper_->ApplyNow();
  if (surface_ == TWindowSurface::PerPixelAlpha) ApplySurfaceShape();
  Window->show();
}

void TForm::KeepFirstPlace() {
  // A window manager may put a new window elsewhere than it asked (i3 puts
  // a floating one where its frame would have gone, below a title bar it
  // then leaves out). Asked once more, one that lets windows move
  // themselves puts it there; one that places windows its own way (sway
  // centres them) leaves it be. Only for a while: the user moves it later.
  firstPlace_ = Widget()->pos();
  QTimer::singleShot(2000, Widget(), [this] { firstPlace_.reset(); });
}

void TForm::WidgetMoved() {
  if (!firstPlace_ || Widget()->pos() == *firstPlace_) return;
  const QPoint Asked = *firstPlace_;
  firstPlace_.reset();
  Widget()->move(Asked);
}

void TForm::PlaceForFirstShow() {
  if (position_ != poScreenCenter && position_ != poDesktopCenter) return;
  const QSize Screen = WindowSystem::ScreenSize() / PixelRatio();
  Widget()->move((Screen.width() - Width()) / 2, (Screen.height() - Height()) / 2);
}

void TForm::Show() {
  // A window made for this show is created on top of its siblings, and a
  // window manager puts a new window on top of the others. Raising it as
  // well would only have the server report a new configuration, which Qt
  // answers with four round trips before the first paint.
  const bool MadeNow = !Widget()->testAttribute(Qt::WA_WState_Created);
  SetVisible(true);
  if (MadeNow)
    Widget()->activateWindow();
  else
    BringToFront();
}

void TForm::BringToFront() {
  Widget()->raise();
  Widget()->activateWindow();
}

void TForm::Raise() { Widget()->raise(); }

void TForm::DisplayChanged(const QRect& Display) {
  // A form the smaller screen no longer shows comes back onto it, whole
  // where it fits.
  const QRect Bounds = BoundsRect();
  if (Visible() && !Display.intersects(Bounds)) {
    const int X =
        std::clamp(Bounds.x(), Display.left(), std::max(Display.left(), Display.right() + 1 - Bounds.width()));
    const int Y =
        std::clamp(Bounds.y(), Display.top(), std::max(Display.top(), Display.bottom() + 1 - Bounds.height()));
    SetBoundsRect(QRect(QPoint(X, Y), Bounds.size()));
  }
  CallHandler(OnDisplayChange, this);
}

bool TForm::IsActive() const { return QApplication::activeWindow() == Widget(); }

void TForm::StartMoveLoop() {
  firstPlace_.reset();
  WindowSystem::RunMoveLoop(Widget(), PressBeingHandled());
  if (const std::string Ended = WindowSystem::LastMoveEnd(); !Ended.empty()) StartupTrace::Mark("move ended: " + Ended);
}

std::intptr_t TForm::Perform(unsigned Msg, std::uintptr_t WParam, std::intptr_t /*LParam*/) {
  if (Msg == WM_SYSCOMMAND && (WParam & 0xFFF0u) == SC_MOVE) StartMoveLoop();
  return 0;
}

QImage TForm::ClientImage() const {
  // A per-pixel-alpha form's look is drawn as an opaque form would draw it:
  // its colour where no control covers it, never its image.
  auto* Self = const_cast<TForm*>(this);
  Self->grabbingLook_ = true;
  const bool Covered = surfaceCover_ && surfaceCover_->isVisible();
  if (Covered) surfaceCover_->hide();
  QImage Look = Widget()->grab(Widget()->rect()).toImage().convertToFormat(QImage::Format_RGB32);
  if (Covered) surfaceCover_->show();
  Self->grabbingLook_ = false;
  return Look;
}

void TForm::ClientBitmap(Graphics::TBitmap& Look) const { OpaqueBitmap(ClientImage(), Look); }

void TForm::UpdateLayered(const Graphics::TBitmap& Premultiplied, std::uint8_t ConstantAlpha) {
  if (surface_ != TWindowSurface::PerPixelAlpha)
    throw EInvalidOperation("UpdateLayered needs a form with a per-pixel alpha surface");
  layered_ = PremultipliedImage(Premultiplied, DeviceWidth(), DeviceHeight(), ConstantAlpha);
  // One pixel of the image to a device pixel when painted.
  layered_.setDevicePixelRatio(PixelRatio());
  ApplySurfaceShape();
  Widget()->update();
}

void TForm::ApplySurfaceShape() {
  if (layered_.isNull() || !Widget()->testAttribute(Qt::WA_WState_Created)) return;
  QImage Takes = layered_;
  Takes.setDevicePixelRatio(1);
  if (!ShowsSurfaceOnly()) {
    // Every device pixel a windowed control draws on, however its scaled
    // edges fall.
    const qreal Ratio = layered_.devicePixelRatio();
    QPainter Painter(&Takes);
    for (int Index = 0; Index < ControlCount(); ++Index)
      if (TControl* Control = Controls(Index); Control->IsWindowed() && Control->Visible()) {
        const QRectF Bounds(Control->BoundsRect());
        Painter.fillRect(QRectF(Bounds.topLeft() * Ratio, Bounds.size() * Ratio).toAlignedRect(), Qt::black);
      }
  }
  WindowSystem::ShapeFromAlpha(Widget(), Takes);
}

void TForm::ShowSurfaceOnly(bool Value) {
  if (!surfaceCover_ || Value == ShowsSurfaceOnly()) return;
  if (Value) {
    surfaceCover_->setGeometry(Widget()->rect());
    surfaceCover_->raise();
  }
  surfaceCover_->setVisible(Value);
  ApplySurfaceShape();
}

bool TForm::ShowsSurfaceOnly() const { return surfaceCover_ && surfaceCover_->isVisible(); }

void TForm::PaintBackground(QPainter& Painter) {
  const QRect Area = Widget()->rect();
  if (surface_ == TWindowSurface::PerPixelAlpha && !grabbingLook_) {
    Painter.setCompositionMode(QPainter::CompositionMode_Source);
    Painter.fillRect(Area, Qt::transparent);
    if (!layered_.isNull()) Painter.drawImage(0, 0, layered_);
    return;
  }
  Painter.fillRect(Area, ColorToQColor(Color(), Widget()->palette()));
}

void TForm::WidgetActivationChanged(bool Active) {
  TWMNCActivate Message{Active};
  if (OnActivationChange)
    CallHandler(OnActivationChange, Message);
  else
    DefaultHandler(Message);
}

void TForm::WidgetCloseRequested() {
  if (Observer())
    Observer()->FormCloseRequested(this);
  else
    Hide();
}

void ReleaseCapture() {
  if (QWidget* Grabber = QWidget::mouseGrabber()) Grabber->releaseMouse();
}

void TForm::DoCreate() { CallHandler(OnCreate, this); }

void TForm::AfterConstruction() {
  if (createPending_) {
    createPending_ = false;
    DoCreate();
  }
  if (describedVisible_) {
    describedVisible_ = false;
    Show();
  }
}

}  // namespace Platform
