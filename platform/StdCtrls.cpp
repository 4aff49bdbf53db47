/*
 * Presents Qt's label, push button and plain text editor as controls with std::string properties.
 * Each constructor creates the Qt widget that the casts of Widget() rely on later. Label and
 * button setters drop an unchanged value, and otherwise store it before updating the widget.
 * Clicks go from Qt's signal through CallHandler to OnClick.
 */
#include "platform/StdCtrls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include "ControlWidget.h"
#include "HandlerGuard.h"

namespace Platform {

namespace {

QLabel* LabelWidget(const TControl& Control) { return static_cast<QLabel*>(Control.Widget()); }

// Return and Enter click a focused button, as Space does.
class TButtonWidget : public QPushButton {
 protected:
  void keyPressEvent(QKeyEvent* Event) override {
    // The keypad's Enter carries KeypadModifier, so that bit is masked out; Ctrl+Enter still goes
    // to QPushButton.
    const bool Plain = (Event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && Plain) {
      click();
      return;
    }
    QPushButton::keyPressEvent(Event);
  }
};

}  // namespace

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new TPressForwardingWidget<QLabel>(this)) {
  QLabel* Label = LabelWidget(*this);
  // Qt's default would guess the format and could render a caption such as "<b>x</b>" as markup.
  Label->setTextFormat(Qt::PlainText);
  Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::SetCaption(std::string Value) {
  if (Value == caption_) return;
  caption_ = std::move(Value);
  LabelWidget(*this)->setText(QString::fromStdString(caption_));
  // During loading the bounds are left alone, so a caption set then does not resize the label.
  if (!Loading()) AdjustSize();
}

void TLabel::SetTransparent(bool Value) {
  if (Value == transparent_) return;
  transparent_ = Value;
  ApplyColor();
}

void TLabel::SetAutoSize(bool Value) {
  if (Value == autoSize_) return;
  autoSize_ = Value;
  if (!Loading()) AdjustSize();
}

void TLabel::AdjustSize() {
  if (!autoSize_) return;
  const QSize Size = LabelWidget(*this)->sizeHint();
  // Left and Top stay fixed, so the label grows or shrinks at its right and bottom edges.
  SetBounds(Left(), Top(), Size.width(), Size.height());
}

void TLabel::AddColorRoles(QPalette& Palette) const {
  // A transparent label paints no background and leaves the Window role as it was, letting the
  // parent show through.
  Widget()->setAutoFillBackground(!transparent_);
  if (!transparent_) Palette.setColor(QPalette::Window, ColorToQColor(Color(), Widget()->palette()));
}

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, new TButtonWidget) {
  // OnClick is read at each click, so a handler assigned or replaced after construction is the one
  // called.
  QObject::connect(static_cast<QPushButton*>(Widget()), &QPushButton::clicked, [this] { CallHandler(OnClick, this); });
}

void TButton::SetCaption(std::string Value) {
  if (Value == caption_) return;
  caption_ = std::move(Value);
  static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(caption_));
}

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner, new QPlainTextEdit) {
  auto* Edit = static_cast<QPlainTextEdit*>(Widget());
  Edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A memo that does not want tabs passes Tab on to the next control.
  Edit->setTabChangesFocus(true);
  SetColor(clWindow);
}

std::vector<std::string> TMemo::Lines() const {
  const QString Text = static_cast<const QPlainTextEdit*>(Widget())->toPlainText();
  std::vector<std::string> Result;
  // Splitting an empty text would give one empty line. As a result, a memo set to a single empty
  // line reads back as no lines.
  if (Text.isEmpty()) return Result;
  for (const QString& Line : Text.split(QLatin1Char('\n'))) Result.push_back(Line.toStdString());
  return Result;
}

void TMemo::SetLines(const std::vector<std::string>& Value) {
  QStringList Lines;
  for (const std::string& Line : Value) Lines << QString::fromStdString(Line);
  // Newlines go between lines only: "a" and "" become "a\n", which Lines splits into the same two.
  static_cast<QPlainTextEdit*>(Widget())->setPlainText(Lines.join(QLatin1Char('\n')));
}

}  // namespace Platform
