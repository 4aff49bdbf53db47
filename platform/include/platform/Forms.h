// Forms.h - the form: a top-level window that controls are placed on.
//
// A form is hidden until shown. Its Left/Top/Width/Height are the window's
// outer bounds on the screen; ClientWidth/ClientHeight the area inside the
// frame (the same without a frame). Forms built from a description read it
// in their constructor (ReadDescription); the description's Visible takes
// effect once creation has ended, after OnCreate.
//
// Colour keying (TransparentColor with TransparentColorValue): the window
// shows, and takes the pointer on, only the pixels of its look that differ
// from the key colour (through the window's shape, which every X server
// offers, with or without a compositor); the shape follows every change of
// the look.
//
// A form with TWindowSurface::PerPixelAlpha has a 32-bit window with an
// alpha channel (X11 fixes a window's visual when it is created, so a form
// whose surface changes after its window exists gets a new window). It shows nothing (fully
// transparent) until UpdateLayered gives it an image; its controls are drawn
// over that image. Such a form with a colour key is not shaped: wherever its
// look (background, image and controls, as they would be drawn opaque) has
// the key colour, the window shows its per-pixel-alpha image instead.
//
// A borderless form asks the window manager for a fixed size, no decoration
// and no menu entries beyond moving and closing.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Controls.h"
#include "platform/Messages.h"
#include "toolkit/Graphics.h"

class QPainter;

namespace Platform {

class TKeyColorShaper;
class TPublishedTable;

enum TFormBorderStyle : std::uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : unsigned { biSystemMenu = 1u << 0, biMinimize = 1u << 1, biMaximize = 1u << 2, biHelp = 1u << 3 };
using TBorderIcons = unsigned;
enum TPosition : std::uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter
};
class TForm;
using Graphics::TRect;

// What the application object hears of its forms. It registers itself, so
// that forms never call it by name.
class TFormObserver {
 public:
  virtual ~TFormObserver() = default;
  virtual void FormDestroyed(TForm* Form) = 0;
  // The window system asked to close the form's window (the window
  // manager's close, Alt+F4).
  virtual void FormCloseRequested(TForm* Form) = 0;
};
// nullptr: no one hears; a close request then hides the form.
void SetFormObserver(TFormObserver* Observer);

enum class TWindowSurface : std::uint8_t { Opaque, PerPixelAlpha };

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner, TWindowSurface Surface = TWindowSurface::Opaque);
  ~TForm() override;

  TWindowSurface Surface() const { return surface_; }
  // Once the native window exists, a change replaces it with a new one of
  // the new kind at the same bounds, with the same shape rules and window
  // manager hints; a shown form is shown again on top (and active if it
  // was). Hide the form first to show it later yourself.
  void SetSurface(TWindowSurface Value);
  // The key colour through which the per-pixel-alpha image shows (a
  // per-pixel-alpha form with a colour key), for the controls drawn on it.
  std::optional<TColor> SurfaceKey() const override;

  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientWidth(int Value);
  void SetClientHeight(int Value);
  QRect BoundsRect() const override;
  QRect ClientRect() const override;
  // The window on the screen in device pixels, where screen captures and
  // the pixels of UpdateLayered and of an image control's picture live, as
  // the window system has it now (one round trip): a window manager may
  // have moved the window since Qt heard of it, and scaled bounds can be a
  // device pixel off.
  TRect DeviceBoundsRect() const;

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string Value);

  bool TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(bool Value);
  TColor TransparentColorValue() const { return transparentColorValue_; }
  void SetTransparentColorValue(TColor Value);

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle Value);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons Value);
  // Width of the band inside the form's edge that client-aligned controls
  // leave free.
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int Value);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition Value) { position_ = Value; }

  // Kept for the descriptions' sake. Scaling would apply only when the
  // description's PixelsPerInch differs from the screen's, and everything
  // here runs at 96 dots per inch with Qt's scaling off.
  bool Scaled() const { return scaled_; }
  void SetScaled(bool Value) { scaled_ = Value; }
  int PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int Value) { pixelsPerInch_ = Value; }
  int TextHeight() const { return textHeight_; }
  void SetTextHeight(int Value) { textHeight_ = Value; }
  // True: OnCreate runs at the end of the constructor (ReadDescription);
  // false: in AfterConstruction.
  bool OldCreateOrder() const { return oldCreateOrder_; }
  void SetOldCreateOrder(bool Value) { oldCreateOrder_ = Value; }

  // Hiding returns once the window is off the screen (also its window
  // manager's frame).
  void SetVisible(bool Value) override;
  // Visible, brought to the front and activated.
  void Show();
  void Hide() { SetVisible(false); }
  // To the front of the ordinary windows, and activated; bounds unchanged.
  void BringToFront();
  // To the front of the ordinary windows; the active window stays active.
  void Raise();
  // Whether this is the program's active window.
  bool IsActive() const;

  // The window follows the pointer while the left button stays down;
  // returns after the release. Started from a press handler, the window
  // keeps the pressed point under the pointer (PressBeingHandled).
  void StartMoveLoop();
  // WM_SYSCOMMAND with SC_MOVE (any low bits) runs StartMoveLoop; other
  // messages are ignored. Returns the message's result (0).
  std::intptr_t Perform(unsigned Msg, std::uintptr_t WParam, std::intptr_t LParam);

  // The client area as currently drawn, controls included (Format_RGB32),
  // in device pixels.
  QImage ClientImage() const;
  // The same into Look: pf32bit, the form's device size, alpha 255.
  void ClientBitmap(Graphics::TBitmap& Look) const;

  // Shows the top-left DeviceWidth x DeviceHeight part of a premultiplied
  // 32-bit bitmap, one bitmap pixel to a device pixel,
  // at the form's bounds, every byte scaled by ConstantAlpha, and takes the
  // pointer only where the result's alpha is above 0 or a windowed control
  // lies. Painted with the next turn of the event loop. Only for a form with
  // TWindowSurface::PerPixelAlpha (EInvalidOperation otherwise).
  void UpdateLayered(const Graphics::TBitmap& Premultiplied, std::uint8_t ConstantAlpha);
  // While on, the window shows its per-pixel-alpha image alone, over its
  // controls: they keep their places and the focus but are not seen (an
  // image that already carries their look is shown meanwhile).
  void ShowSurfaceOnly(bool Value);
  bool ShowsSurfaceOnly() const;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  // OnDestroy alone, leaving the window be (the window system is gone); an
  // error escapes to the caller.
  void RunOnDestroy() {
    if (OnDestroy) OnDestroy(this);
  }
  // Runs on every activation and deactivation; without one, DefaultHandler.
  TNCActivateEvent OnActivationChange;
  // Runs when the screen changed size, after a form the screen no longer
  // showed has been moved back onto it.
  TNotifyEvent OnDisplayChange;
  // What happens to an activation message that nobody handles.
  void DefaultHandler(TWMNCActivate& Message) { Message.Result = 1; }

  // For a form built from a description; CreateForm calls it. Runs OnCreate
  // when OldCreateOrder is off, then shows the form if the description says
  // Visible.
  void AfterConstruction();

  // Called by the form's widget.
  void PaintBackground(QPainter& Painter);
  void WidgetActivationChanged(bool Active);
  void WidgetCloseRequested();
  void WidgetResized() { Realign(); }
  void WidgetMoved();
  void DisplayChanged(const QRect& Display);

 protected:
  // Reads the description stored as the resource ResourceName, creating the
  // components it lists, setting the fields and binding the events that
  // Published names; with OldCreateOrder, runs OnCreate at the end.
  void ReadDescription(std::string_view ResourceName, const TPublishedTable& Published);
  // The same from description text (tests).
  void ReadDescriptionText(std::string_view Text, const TPublishedTable& Published);

  void BeforeDestruction() override;
  void SetBoundsRect(const QRect& Bounds) override;

 private:
  void DoCreate();
  void ApplyWindowFlags();
  void ApplyWindowManagerHints();
  void ResizeClient(QSize Size);
  void ApplySurfaceShape();
  void ApplyColorKey();
  void PlaceForFirstShow();
  void KeepFirstPlace();

  TWindowSurface surface_;
  std::unique_ptr<TKeyColorShaper> shaper_;
  std::string caption_;
  bool transparentColor_ = false;
  TColor transparentColorValue_ = clNone;
  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  int borderWidth_ = 0;
  TPosition position_ = poDesigned;
  bool scaled_ = true;
  int pixelsPerInch_ = 96;
  int textHeight_ = 13;
  bool oldCreateOrder_ = false;
  bool describedVisible_ = false;
  bool createPending_ = false;
  bool shownOnce_ = false;
  bool grabbingLook_ = false;
  QImage layered_;
  QWidget* surfaceCover_ = nullptr;
  // Where the form asked to be when first shown, while a window manager may
  // still put it elsewhere.
  std::optional<QPoint> firstPlace_;
};

// Ends the capture of the mouse by a widget of the program (a widget that
// grabbed it), so that a move loop started from a press handler gets the
// pointer's events itself. Without a capture it does nothing.
void ReleaseCapture();

}  // namespace Platform
