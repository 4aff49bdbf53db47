// Unit1.h - the main form: its components and handlers. The form's layout,
// settings and event bindings come from its description (Unit1.dfm).
//
// The form shows a picture with per-pixel alpha in one of two ways
// (IsNTPlatform):
//   - with a compositing manager, the form's window has an alpha channel
//     (LayerForm is the form itself) and shows the whole premultiplied
//     picture, the controls drawn over its opaque pixels;
//   - without one, the main form shows the picture blended in software over
//     a capture of the display under it, refreshed by a poll timer.
// The choice is made when the form is created and made again whenever a
// compositing manager starts or stops while the program runs: the form then
// changes to the other way as if it had been created that way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/StubLibraryFile.h"
#include "platform/Application.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/Published.h"
#include "platform/Screen.h"
#include "platform/StdCtrls.h"
#include "toolkit/CleanDesktop.h"

namespace Unit1 {

using namespace Platform;
using Graphics::TBitmap;

class TForm1 : public TForm {
 public:
  // Published: the description stores its components in these fields and
  // binds its events to these methods, by name.
  TImage* Final = nullptr;
  TButton* Button1 = nullptr;
  TMemo* Memo1 = nullptr;
  TLabel* Label1 = nullptr;
  TTimer* Timer1 = nullptr;
  TPaintBox* PaintBox1 = nullptr;

  void CaptureDesktop();
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Timer1Timer(TObject* Sender);
  // Also the form's handler of activation changes.
  void FormWMNCActivateApp(TWMNCActivate& Message);
  void PaintBox1Paint(TObject* Sender);
  void Button1Click(TObject* Sender);

  explicit TForm1(TComponent* AOwner);

  // Paints the form's current look into Target wherever it is not the key
  // colour, at full opacity (the drag image).
  void OverlayFormSnapshot(TBitmap& Target);

  static const TPublishedTable& Published();

 private:
  void LayeredSetup();
  void SnapshotSetup();
  // The compositing manager came or went: the presentation follows, unless
  // a drag or a change is under way (then it follows once that is over).
  void PlatformChanged();
  void ChangePresentation(bool NTPlatform);
  // The whole display into the clean copy, before a drag takes the form
  // anywhere on it.
  void RecordWholeDisplay();
  // The snapshot path's poll runs only while something can change: these
  // start it again where it sleeps (see Timer1Timer).
  void WakePoll();
  void CompositeSoon();
  void LeftButtonChanged();
  // The form's Tag is the snapshot path's flag: 1 while a composite is due.
  void MarkCompositeDue() { SetTag(1); }
  void ClearCompositeDue() { SetTag(0); }
  bool CompositeDue() const { return Tag() == 1; }

  // The display as it looks without this form, for the composites.
  UBmpTools::TCleanDesktop cleanDesktop_;
  // Of the last capture: the form's rectangle on the display then, and the
  // rectangle of the display DesktopBitmap holds (the part a composite
  // reads), both in device pixels.
  Graphics::TRect capturedBounds_;
  Graphics::TRect capturedArea_;
  // The last composite, before it goes to the picture the form shows.
  TBitmap composite_;
  // The prepared picture (32-bit, with alpha, fully transparent pixels in
  // the key colour), from which either presentation is set up.
  TBitmap prepared_;
  // The move loop of a drag runs.
  bool moving_ = false;
  // Presses and releases anywhere wake the poll, so it may sleep while the
  // form is active and nothing is due.
  bool pollMaySleep_ = false;
  // FormCreate has set up a presentation.
  bool ready_ = false;
  bool changingPresentation_ = false;
  // A change of the compositing manager waits for the form to be ready, for
  // the end of a drag or for the end of the change under way.
  bool platformChangePending_ = false;
};

extern TForm1* Form1;

// Unit state, as the handlers share it.
extern bool IsNTPlatform;
extern bool MouseWasDown;
extern TBitmap* DesktopBitmap;
extern TBitmap* MaskBitmap;
extern TBitmap* WorkBitmap;
extern TBitmap* PictureCopy;
extern TForm* LayerForm;

// The stub library's image, written to "user32.dll" on the snapshot path.
extern const std::uint8_t StubLibraryImage[];
extern const std::size_t StubLibraryImageSize;

// Shows the top-left Width x Height of the premultiplied Bitmap on Form (a
// per-pixel-alpha form) at its bounds, at opacity alpha x ConstantAlpha / 255.
void ApplyLayeredBitmap(TForm* Form, TBitmap* Bitmap, std::uint8_t ConstantAlpha);

}  // namespace Unit1
