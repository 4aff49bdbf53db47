// Controls.h - controls: things with a place on a parent, drawn by a Qt
// widget that they own. TWinControl is a control that others can be placed
// on and that takes part in keyboard focus (a form, a button, a memo).
//
// Stacking follows the two kinds of control: non-windowed controls
// (image, paint box, label) are drawn on their parent's surface in creation
// order; windowed controls (button, memo) always lie above all of them.
#pragma once

#include <QPalette>
#include <QPoint>
#include <QRect>
#include <optional>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"

class QMouseEvent;
class QWidget;

namespace Platform {

class TWinControl;

enum TAlign : std::uint8_t { alNone, alClient };

class TControl : public TComponent {
 public:
  ~TControl() override;

  // The widget that shows the control.
  QWidget* Widget() const { return widget_; }

  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* Value);

  int Left() const { return BoundsRect().x(); }
  int Top() const { return BoundsRect().y(); }
  int Width() const { return BoundsRect().width(); }
  int Height() const { return BoundsRect().height(); }
  void SetLeft(int Value);
  void SetTop(int Value);
  void SetWidth(int Value);
  void SetHeight(int Value);
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  // Position in the parent's client area (a form: on the screen) and size.
  virtual QRect BoundsRect() const;

  // Device pixels per unit of the bounds: the desktop's scale (1 unless the
  // user asked Qt for another, through Xft.dpi or QT_SCALE_FACTOR).
  double PixelRatio() const;
  // The size in device pixels, as Qt sizes a window at that scale: each side
  // times the ratio, a half rounded up (127 at 1.5 gives 191).
  int DeviceWidth() const;
  int DeviceHeight() const;

  TAlign Align() const { return align_; }
  void SetAlign(TAlign Value);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  bool Enabled() const;
  void SetEnabled(bool Value);

  TColor Color() const { return color_; }
  void SetColor(TColor Value);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool Value);

  // Changing the font makes the control stop following its parent's.
  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool Value);

  // Paint later / paint now.
  void Invalidate();
  void Repaint();

  TMouseEvent OnMouseDown;

  // Called by the control's widget on a press (a double click's second press
  // too, with ssDouble).
  void WidgetMousePressed(QMouseEvent* Event, bool DoubleClick);

  virtual bool IsWindowed() const { return false; }

  // The colour in which a non-windowed control leaves its pixels undrawn,
  // so that its form's per-pixel-alpha image shows there; that of the
  // parent (see TForm).
  virtual std::optional<TColor> SurfaceKey() const;

 protected:
  // Takes ownership of Widget.
  TControl(TComponent* AOwner, QWidget* Widget);

  virtual void SetBoundsRect(const QRect& Bounds);
  // Font and colour changes reach the widget through these: the widget's
  // font, and a palette that sets only what the control sets itself (so
  // everything else follows the parent).
  void ApplyFont();
  virtual void ApplyColor();
  void UpdatePalette();
  // Roles a control adds for its own colour (a label's background).
  virtual void AddColorRoles(QPalette& /*Palette*/) const {}
  // The control's size follows its content (a label's text).
  virtual void AdjustSize() {}

 private:
  friend class TWinControl;

  QWidget* widget_;
  TWinControl* parent_ = nullptr;
  TAlign align_ = alNone;
  bool visible_ = true;
  TColor color_ = clBtnFace;
  bool parentColor_ = true;
  TFont font_;
  bool parentFont_ = true;
};

// Where on the screen the press whose OnMouseDown handler is running went
// down (global coordinates); empty outside such a handler. A move loop
// started from the handler keeps this point under the pointer, however far
// the pointer has gone since.
std::optional<QPointF> PressBeingHandled();

class TWinControl : public TControl {
 public:
  ~TWinControl() override;

  bool IsWindowed() const override { return true; }

  // Place in its parent's Tab sequence: 0, 1, ... in creation order until
  // set; setting it moves the control there and renumbers the others.
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int Value);

  // Kept for the descriptions' sake: every Qt widget already paints through
  // its window's back buffer, so there is nothing to switch on.
  bool DoubleBuffered() const { return doubleBuffered_; }
  void SetDoubleBuffered(bool Value) { doubleBuffered_ = Value; }

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int Index) const { return controls_.at(static_cast<std::size_t>(Index)); }

  // The area, in the widget's own coordinates, that client-aligned children
  // fill.
  virtual QRect ClientRect() const;
  // Lays the client-aligned children out again.
  void Realign();

 protected:
  using TControl::TControl;

 private:
  friend class TControl;
  void InsertControl(TControl* Control);
  void RemoveControl(TControl* Control);
  void MoveInTabOrder(TWinControl* Control, int Position);
  void ApplyTabOrder();
  // Children that follow this control's colour take the new one.
  void PassColorOn();

  std::vector<TControl*> controls_;
  std::vector<TWinControl*> tabOrderList_;
  int tabOrder_ = -1;
  bool doubleBuffered_ = false;
};

}  // namespace Platform
