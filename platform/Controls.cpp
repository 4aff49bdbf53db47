/*
 * Puts controls on top of Qt widgets: a control owns its widget and turns changes of bounds,
 * colour, font and parent into calls on it. A windowed control also lists the controls placed in
 * it, hands its colour down to them, numbers their tab order and stretches the client-aligned
 * ones. Setting a parent links both sides, the control lists here and the widget tree in Qt, so
 * the two have to change together. Mouse presses come back from the widget and reach OnMouseDown,
 * with their global position readable while the handler runs.
 */
#include "platform/Controls.h"

#include <QMouseEvent>
#include <QWidget>
#include <algorithm>

#include "HandlerGuard.h"

namespace Platform {

namespace {

std::optional<TMouseButton> ButtonOf(Qt::MouseButton Button) {
  switch (Button) {
    case Qt::LeftButton:
      return mbLeft;
    case Qt::RightButton:
      return mbRight;
    case Qt::MiddleButton:
      return mbMiddle;
    default:
      return std::nullopt;
  }
}

// Qt counts the button that caused a press among the held ones, so a left press with Ctrl down
// gives ssCtrl and ssLeft together.
TShiftState ShiftOf(const QMouseEvent& Event, bool DoubleClick) {
  TShiftState Shift = 0;
  const Qt::KeyboardModifiers Keys = Event.modifiers();
  if (Keys & Qt::ShiftModifier) Shift |= ssShift;
  if (Keys & Qt::AltModifier) Shift |= ssAlt;
  if (Keys & Qt::ControlModifier) Shift |= ssCtrl;
  const Qt::MouseButtons Held = Event.buttons();
  if (Held & Qt::LeftButton) Shift |= ssLeft;
  if (Held & Qt::RightButton) Shift |= ssRight;
  if (Held & Qt::MiddleButton) Shift |= ssMiddle;
  if (DoubleClick) Shift |= ssDouble;
  return Shift;
}

// Empty except while WidgetMousePressed has a press in hand; an inner press puts the outer one's
// position back when it ends.
std::optional<QPointF> CurrentPress;

// Publishes a press for as long as its handler runs (handlers may nest).
class TPressScope {
 public:
  explicit TPressScope(QPointF Global) : saved_(CurrentPress) { CurrentPress = Global; }
  ~TPressScope() { CurrentPress = saved_; }
  TPressScope(const TPressScope&) = delete;
  TPressScope& operator=(const TPressScope&) = delete;

 private:
  std::optional<QPointF> saved_;
};

}  // namespace

std::optional<QPointF> PressBeingHandled() { return CurrentPress; }

TControl::TControl(TComponent* AOwner, QWidget* Widget) : TComponent(AOwner), widget_(Widget) {
  // Any change to the font ends the following of the parent's font. The flag goes first because
  // ApplyFont chooses by it.
  font_.OnChange = [this] {
    parentFont_ = false;
    ApplyFont();
  };
}

TControl::~TControl() {
  // The parent must forget this control before the widget goes, or its lists would keep a dangling
  // pointer.
  if (parent_) parent_->RemoveControl(this);
  delete widget_;
}

void TControl::SetParent(TWinControl* Value) {
  if (Value == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = Value;
  if (parent_) parent_->InsertControl(this);
}

QRect TControl::BoundsRect() const { return widget_->geometry(); }

// Moves the widget without a Realign, which lets Realign itself use it.
void TControl::SetBoundsRect(const QRect& Bounds) { widget_->setGeometry(Bounds); }

double TControl::PixelRatio() const { return widget_->devicePixelRatioF(); }
// Rounded to whole device pixels: a width of 101 at ratio 1.5 is 151.5 and gives 152.
int TControl::DeviceWidth() const { return qRound(Width() * PixelRatio()); }
int TControl::DeviceHeight() const { return qRound(Height() * PixelRatio()); }

// Negative sizes become 0. An aligned control is laid out again at once, so one with alClient goes
// back to the parent's client area whatever was asked for.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  SetBoundsRect(QRect(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0)));
  if (parent_ && align_ != alNone) parent_->Realign();
}

void TControl::SetLeft(int Value) { SetBounds(Value, Top(), Width(), Height()); }
void TControl::SetTop(int Value) { SetBounds(Left(), Value, Width(), Height()); }
void TControl::SetWidth(int Value) { SetBounds(Left(), Top(), Value, Height()); }
void TControl::SetHeight(int Value) { SetBounds(Left(), Top(), Width(), Value); }

void TControl::SetAlign(TAlign Value) {
  if (Value == align_) return;
  align_ = Value;
  if (parent_) parent_->Realign();
}

void TControl::SetVisible(bool Value) {
  // Remembered without a parent too; InsertControl applies it once there is one.
  visible_ = Value;
  // Without a parent the widget would become a window of its own.
  if (parent_) widget_->setVisible(Value);
}

bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool Value) { widget_->setEnabled(Value); }

// Setting a colour stops the following of the parent's, even when the value is the one already in
// use; only a real change is applied and passed on.
void TControl::SetColor(TColor Value) {
  parentColor_ = false;
  if (Value == color_) return;
  color_ = Value;
  ApplyColor();
  if (IsWindowed()) static_cast<TWinControl*>(this)->PassColorOn();
}

void TControl::SetParentColor(bool Value) {
  if (Value == parentColor_) return;
  parentColor_ = Value;
  if (Value && parent_) color_ = parent_->Color();
  ApplyColor();
}

void TControl::ApplyColor() {
  UpdatePalette();
  widget_->update();
}

void TControl::SetParentFont(bool Value) {
  if (Value == parentFont_) return;
  parentFont_ = Value;
  ApplyFont();
}

void TControl::ApplyFont() {
  // A default-constructed QFont resolves nothing: the widget follows its
  // parent's font.
  widget_->setFont(parentFont_ ? QFont() : font_.ToQFont());
  UpdatePalette();
  // While loading, a font change leaves the size as it is.
  if (!Loading()) AdjustSize();
}

// Builds the palette afresh each time, so roles set earlier do not linger. AddColorRoles comes
// last and can therefore replace the text roles set here.
void TControl::UpdatePalette() {
  QPalette Palette;  // no role set: all follow the parent
  if (!parentFont_) {
    const QColor Text = ColorToQColor(font_.Color(), widget_->palette());
    Palette.setColor(QPalette::WindowText, Text);
    Palette.setColor(QPalette::Text, Text);
    Palette.setColor(QPalette::ButtonText, Text);
  }
  AddColorRoles(Palette);
  widget_->setPalette(Palette);
}

void TControl::Invalidate() { widget_->update(); }

// The question climbs from parent to parent and ends in nullopt at a control that has none.
std::optional<TColor> TControl::SurfaceKey() const { return parent_ ? parent_->SurfaceKey() : std::nullopt; }
void TControl::Repaint() { widget_->repaint(); }

void TControl::WidgetMousePressed(QMouseEvent* Event, bool DoubleClick) {
  // Accepted before the button is looked at, so that Qt does not offer the press to the parent
  // widget, even for buttons that have no handler call.
  Event->accept();
  const auto Button = ButtonOf(Event->button());
  if (!Button) return;
  const QPoint At = Event->position().toPoint();
  const TPressScope Press(Event->globalPosition());
  CallHandler(OnMouseDown, this, *Button, ShiftOf(*Event, DoubleClick), At.x(), At.y());
}

TWinControl::~TWinControl() {
  // Controls placed here but owned elsewhere keep their widgets.
  for (TControl* Control : controls_) {
    // Without this the control's own destructor would later call RemoveControl on a dead parent.
    // Its widget is detached as well, because ~TControl is about to delete this widget and Qt
    // deletes child widgets along with it.
    Control->parent_ = nullptr;
    Control->widget_->setParent(nullptr);
  }
}

void TWinControl::InsertControl(TControl* Control) {
  controls_.push_back(Control);
  QWidget* Child = Control->Widget();
  Child->setParent(Widget());
  if (!Control->IsWindowed()) {
    // Below the lowest windowed sibling (children() lists bottom to top).
    for (QObject* Sibling : Widget()->children()) {
      auto Windowed = std::find_if(controls_.begin(), controls_.end(),
                                   [&](TControl* C) { return C->IsWindowed() && C->Widget() == Sibling; });
      if (Windowed != controls_.end()) {
        Child->stackUnder((*Windowed)->Widget());
        break;
      }
    }
  } else {
    // The wish is read before the list is renumbered. A negative one means the end: with two
    // siblings the list has three entries after push_back, so the position is 2. An order set
    // before there was a parent is honoured here.
    auto* Windowed = static_cast<TWinControl*>(Control);
    const int Wanted = Windowed->tabOrder_;
    tabOrderList_.push_back(Windowed);
    MoveInTabOrder(Windowed, Wanted < 0 ? static_cast<int>(tabOrderList_.size()) - 1 : Wanted);
  }
  // Qt hides a widget when its parent changes, so visibility has to be set after setParent.
  Child->setVisible(Control->Visible());
  if (Control->ParentColor()) {
    Control->color_ = Color();
    Control->ApplyColor();
  }
  if (Control->Align() != alNone) Realign();
}

// Compares Control by address and reads nothing from it: ~TControl calls this when the derived
// parts are already gone. The remaining tab positions are closed up to run from 0 without gaps.
void TWinControl::RemoveControl(TControl* Control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), Control), controls_.end());
  const auto Gone = std::remove(tabOrderList_.begin(), tabOrderList_.end(), Control);
  if (Gone != tabOrderList_.end()) {
    tabOrderList_.erase(Gone, tabOrderList_.end());
    for (std::size_t I = 0; I < tabOrderList_.size(); ++I) tabOrderList_[I]->tabOrder_ = static_cast<int>(I);
  }
}

void TWinControl::SetTabOrder(int Value) {
  if (Value == tabOrder_) return;
  if (Parent())
    Parent()->MoveInTabOrder(this, Value);
  else
    tabOrder_ = Value;
}

// Position counts in the list without Control: moving A to 2 in A, B, C leaves B, C and gives B,
// C, A. A position of 9 is clamped to the same place.
void TWinControl::MoveInTabOrder(TWinControl* Control, int Position) {
  tabOrderList_.erase(std::remove(tabOrderList_.begin(), tabOrderList_.end(), Control), tabOrderList_.end());
  const auto At = std::clamp<std::ptrdiff_t>(Position, 0, static_cast<std::ptrdiff_t>(tabOrderList_.size()));
  tabOrderList_.insert(tabOrderList_.begin() + At, Control);
  for (std::size_t I = 0; I < tabOrderList_.size(); ++I) tabOrderList_[I]->tabOrder_ = static_cast<int>(I);
  ApplyTabOrder();
}

void TWinControl::ApplyTabOrder() {
  // Each call puts the second widget right after the first, so the chain is built from the front.
  for (std::size_t I = 1; I < tabOrderList_.size(); ++I)
    QWidget::setTabOrder(tabOrderList_[I - 1]->Widget(), tabOrderList_[I]->Widget());
}

void TWinControl::PassColorOn() {
  for (TControl* Control : controls_)
    if (Control->ParentColor() && Control->color_ != Color()) {
      // Written directly, since SetColor would clear the child's parentColor_ and end the
      // following.
      Control->color_ = Color();
      Control->ApplyColor();
    }
}

QRect TWinControl::ClientRect() const { return Widget()->rect(); }

// Uses SetBoundsRect, not SetBounds: the latter calls Realign for an aligned control and the two
// would recurse without end.
void TWinControl::Realign() {
  const QRect Client = ClientRect();
  for (TControl* Control : controls_)
    if (Control->Align() == alClient) Control->SetBoundsRect(Client);
}

}  // namespace Platform
