#include "app/Unit1.h"

#include <cstdio>

#include "platform/Desktop.h"
#include "toolkit/PixelOps.h"
#include "toolkit/UBmpTools.h"

#include <algorithm>

namespace Unit1 {

TForm1* Form1 = nullptr;

bool IsNTPlatform = false;
bool MouseWasDown = false;
TBitmap* DesktopBitmap = nullptr;
TBitmap* MaskBitmap = nullptr;
TBitmap* WorkBitmap = nullptr;
TBitmap* PictureCopy = nullptr;
TForm* LayerForm = nullptr;

namespace {

constexpr TColor KeyColor = 0x100010;
constexpr const char* StubLibraryName = "user32.dll";
constexpr std::uintptr_t SC_DRAGMOVE = SC_MOVE | HTCAPTION;  // $F012

StubLibrary::TStubLibraryFile StubLibraryFile(StubLibraryImage, StubLibraryImageSize);

void FreeBitmap(TBitmap*& Bitmap) {
  delete Bitmap;
  Bitmap = nullptr;
}

// The form goes on without the file when it cannot be written: the user is
// told why (one line on stderr, and the box), and gets the whole form all
// the same rather than a half-made one.
void WriteStubLibrary() {
  try {
    StubLibraryFile.Create(StubLibraryName);
  } catch (const StubLibrary::EFCreateError& Error) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", Application.Title().c_str(), Error.Path().c_str(),
                 Error.Reason().c_str());
    Application.HandleException(Error.what());
  }
}

bool SameRect(const TRect& A, const TRect& B) {
  return A.Left == B.Left && A.Top == B.Top && A.Width == B.Width && A.Height == B.Height;
}

// The smallest rectangle holding both.
TRect Span(const TRect& A, const TRect& B) {
  const int Left = std::min(A.Left, B.Left), Top = std::min(A.Top, B.Top);
  const int Right = std::max(A.Left + A.Width, B.Left + B.Width);
  const int Bottom = std::max(A.Top + A.Height, B.Top + B.Height);
  return {Left, Top, Right - Left, Bottom - Top};
}

// The one question the platform family answers here.
bool PerPixelAlphaPlatform() { return Win32Platform() == 2; }

}  // namespace

const TPublishedTable& TForm1::Published() {
  static const TPublishedTable Table = TPublished<TForm1>("TForm1")
                                           .Field("Final", &TForm1::Final)
                                           .Field("Button1", &TForm1::Button1)
                                           .Field("Memo1", &TForm1::Memo1)
                                           .Field("Label1", &TForm1::Label1)
                                           .Field("Timer1", &TForm1::Timer1)
                                           .Field("PaintBox1", &TForm1::PaintBox1)
                                           .Method("CaptureDesktop", &TForm1::CaptureDesktop)
                                           .Method("FormCreate", &TForm1::FormCreate)
                                           .Method("FormDestroy", &TForm1::FormDestroy)
                                           .Method("FormMouseDown", &TForm1::FormMouseDown)
                                           .Method("Timer1Timer", &TForm1::Timer1Timer)
                                           .Method("FormWMNCActivateApp", &TForm1::FormWMNCActivateApp)
                                           .Method("PaintBox1Paint", &TForm1::PaintBox1Paint)
                                           .Method("Button1Click", &TForm1::Button1Click)
                                           .Table();
  return Table;
}

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  OnActivationChange = [this](TWMNCActivate& Message) { FormWMNCActivateApp(Message); };
  // A screen of another size: the snapshot path composites anew (the poll
  // does it at its next tick).
  OnDisplayChange = [this](TObject*) { CompositeSoon(); };
  ReadDescription("TFORM1", Published());
}

void ApplyLayeredBitmap(TForm* Form, TBitmap* Bitmap, std::uint8_t ConstantAlpha) {
  // The window's extended style (WS_EX_LAYERED alone) has no counterpart
  // here: the layer form has had its alpha channel since it was created.
  Bitmap->SetPixelFormat(Graphics::pf32bit);
  Form->UpdateLayered(*Bitmap, ConstantAlpha);
}

void TForm1::OverlayFormSnapshot(TBitmap& Target) {
  TBitmap look;
  ClientBitmap(look);
  PixelOps::OverlayLook(Target, look, TransparentColorValue());
}

void TForm1::FormCreate(TObject* /*Sender*/) {
  // Watched before it is asked, so that no start or stop of a compositing
  // manager falls between the two; the form follows one once it is ready.
  Desktop().WatchPerPixelAlpha([this] { RunGuarded([this] { PlatformChanged(); }); });
  IsNTPlatform = PerPixelAlphaPlatform();
  // Created exclusively and removed at exit only while it is still ours:
  // a file of that name that the user had is never replaced or deleted.
  // Removed also where a signal ends the program without FormDestroy.
  Application.OnAbruptEnd = [] { StubLibraryFile.Remove(); };
  if (!IsNTPlatform) WriteStubLibrary();

  Memo1->SetDoubleBuffered(true);
  Hide();
  SetDoubleBuffered(true);
  Label1->SetCaption(" -> Win95/98 ");
  if (IsNTPlatform) Label1->SetCaption(" -> WinXP ");
  SetColor(KeyColor);
  SetTransparentColorValue(Color());
  SetTransparentColor(true);
  SetScaled(false);
  SetBorderIcons(0);
  SetBorderStyle(bsNone);
  SetBorderWidth(0);
  Application.ProcessMessages();

  DesktopBitmap = new TBitmap;
  DesktopBitmap->SetPixelFormat(Graphics::pf24bit);
  if (Final->Align() != alClient) {
    SetWidth(Final->Width());
    SetHeight(Final->Height());
  }
  MaskBitmap = new TBitmap;
  WorkBitmap = new TBitmap;
  WorkBitmap->Assign(Final->Picture());
  // The picture is made once for the screen's scale, straight at the size
  // the image control covers in device pixels; nothing stretches it later.
  WorkBitmap->SetWidth(Final->DeviceWidth());
  WorkBitmap->SetHeight(Final->DeviceHeight());
  UBmpTools::ResampleBitmap(Final->Picture(), *WorkBitmap, MaskBitmap, UBmpTools::rfAuto);
  UBmpTools::BuildAlphaMask(*WorkBitmap, *MaskBitmap, Color());
  prepared_.Assign(*WorkBitmap);
  Final->Picture().Assign(*WorkBitmap);
  Final->Picture().SetPixelFormat(Graphics::pf24bit);
  Final->OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
    FormMouseDown(Sender, Button, Shift, X, Y);
  };
  PictureCopy = new TBitmap;
  PictureCopy->Assign(Final->Picture());
  if (IsNTPlatform) LayeredSetup();
  ClearCompositeDue();
  PaintBox1->Hide();
  if (!IsNTPlatform) SnapshotSetup();
  ready_ = true;
  if (platformChangePending_) PlatformChanged();
}

void TForm1::LayeredSetup() {
  WorkBitmap->SetPixelFormat(Graphics::pf32bit);
  PixelOps::PremultiplyByMask(*WorkBitmap, *MaskBitmap);

  // The form is its own layer: a window with an alpha channel shows the
  // premultiplied picture, and the controls are drawn over its opaque
  // pixels. One window keeps picture and controls together under every
  // window manager, in the stacking order and in task lists alike.
  LayerForm = this;
  SetSurface(TWindowSurface::PerPixelAlpha);
  OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
    FormMouseDown(Sender, Button, Shift, X, Y);
  };
  ApplyLayeredBitmap(LayerForm, WorkBitmap, 255);
  PictureCopy->Assign(*WorkBitmap);
  WorkBitmap->SetPixelFormat(Graphics::pf24bit);
  PixelOps::FillNonOpaqueWithKey(*WorkBitmap, *MaskBitmap, Color());
  Final->Picture().Assign(*WorkBitmap);
}

void TForm1::SnapshotSetup() {
  Timer1->SetEnabled(true);
  // A press or release anywhere may start what changes the display under
  // the form (a drag, a click that raises another window): the poll, asleep
  // while nothing is due, starts again on either.
  pollMaySleep_ = Desktop().WatchLeftButton([this] { LeftButtonChanged(); });
  // The whole display while the form is off it: a window manager may put
  // the form elsewhere than asked once it maps (i3 does), and the display
  // wherever it lands must be known without the form.
  RecordWholeDisplay();
  PaintBox1Paint(nullptr);
  // The display under the form is known only from before the form came; a
  // new wallpaper shows there too wherever no other window lies over it,
  // and the next composite blends over it.
  Desktop().WatchWallpaper([this] {
    if (Desktop().PaintWallpaper(cleanDesktop_.Pixels(), cleanDesktop_.Area(), *this)) CompositeSoon();
  });
}

void TForm1::WakePoll() {
  if (!pollMaySleep_ || Timer1->Enabled()) return;
  Timer1->SetInterval(10);
  Timer1->SetEnabled(true);
}

void TForm1::LeftButtonChanged() {
  // A press or a release: the button was down since the last composite,
  // however short the click (the poll alone misses one between two ticks).
  // The first tick after the release composites, 10 ms on, as the poll
  // would have.
  MouseWasDown = true;
  if (!pollMaySleep_) return;
  Timer1->SetInterval(10);
  Timer1->SetEnabled(true);
}

void TForm1::CompositeSoon() {
  MarkCompositeDue();
  WakePoll();
}

void TForm1::PlatformChanged() {
  // Until the form is ready, and while a drag or a change runs, the change
  // waits: a drag ends in the presentation it began in.
  if (!ready_ || moving_ || changingPresentation_) {
    platformChangePending_ = true;
    return;
  }
  do {
    platformChangePending_ = false;
    const bool NTPlatform = PerPixelAlphaPlatform();
    if (NTPlatform != IsNTPlatform) ChangePresentation(NTPlatform);
  } while (platformChangePending_);
}

void TForm1::ChangePresentation(bool NTPlatform) {
  changingPresentation_ = true;
  const bool Shown = Visible();
  const bool Active = Shown && IsActive();
  IsNTPlatform = NTPlatform;
  // The snapshot path's first capture must show the display without the
  // form, so the form is off the screen until that composite is made. A
  // first capture costs far more than later ones (buffers and shared memory
  // touched for the first time): one made while the form still shows keeps
  // that time out of the gap. It counts for nothing where the form is.
  if (!IsNTPlatform) CaptureDesktop();
  // Off the screen while it changes, so that no half-made look shows; the
  // window goes too (SetSurface), since its visual changes.
  Hide();
  MouseWasDown = false;
  // Both presentations start from the prepared picture, as FormCreate left
  // it before choosing one.
  WorkBitmap->Assign(prepared_);
  Final->Picture().Assign(prepared_);
  Final->Picture().SetPixelFormat(Graphics::pf24bit);
  PictureCopy->Assign(Final->Picture());
  Label1->SetCaption(" -> Win95/98 ");
  if (IsNTPlatform) {
    Timer1->SetEnabled(false);
    Desktop().WatchLeftButton(nullptr);
    pollMaySleep_ = false;
    Desktop().WatchWallpaper(nullptr);
    DesktopBitmap->SetSize(0, 0);
    Label1->SetCaption(" -> WinXP ");
    LayeredSetup();
  } else {
    LayerForm = nullptr;
    OnMouseDown = nullptr;
    SetSurface(TWindowSurface::Opaque);
  }
  ClearCompositeDue();
  if (!IsNTPlatform) SnapshotSetup();
  if (Shown) {
    SetVisible(true);
    if (Active)
      BringToFront();
    else
      Raise();
  }
  changingPresentation_ = false;
  // The stub library last: when it cannot be written the error is reported
  // as at start, and the new presentation stands all the same.
  if (IsNTPlatform)
    StubLibraryFile.Remove();
  else
    WriteStubLibrary();
}

void TForm1::FormDestroy(TObject* /*Sender*/) {
  Desktop().WatchPerPixelAlpha(nullptr);
  if (!IsNTPlatform) {
    Desktop().WatchLeftButton(nullptr);
    Desktop().WatchWallpaper(nullptr);
  }
  FreeBitmap(DesktopBitmap);
  FreeBitmap(PictureCopy);
  FreeBitmap(MaskBitmap);
  FreeBitmap(WorkBitmap);
  // On the layered path no file is this run's: only the folder goes.
  StubLibraryFile.Close();
}

void TForm1::FormMouseDown(TObject* /*Sender*/, TMouseButton Button, TShiftState /*Shift*/, int /*X*/, int /*Y*/) {
  if (Button != mbLeft) return;
  Screen.SetCursor(crSizeAll);
  if (IsNTPlatform) {
    WorkBitmap->Assign(*PictureCopy);
    BringToFront();
    OverlayFormSnapshot(*WorkBitmap);
    ApplyLayeredBitmap(LayerForm, WorkBitmap, 200);
    // The controls give way to the drag image, which carries their look.
    LayerForm->ShowSurfaceOnly(true);
    ReleaseCapture();
    moving_ = true;
    LayerForm->Perform(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
    moving_ = false;
    // The picture goes back before the controls do, so that no frame shows
    // them over the drag image.
    ApplyLayeredBitmap(LayerForm, PictureCopy, 255);
    LayerForm->ShowSurfaceOnly(false);
    Show();
    Repaint();
  } else {
    // No composite while the window moves: its place is not known until the
    // move is over.
    moving_ = true;
    RecordWholeDisplay();
    ReleaseCapture();
    Perform(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
    moving_ = false;
    MouseWasDown = true;
    WakePoll();
  }
  Screen.SetCursor(crDefault);
  // A compositing manager that started or stopped during the drag.
  if (platformChangePending_) PlatformChanged();
}

void TForm1::CaptureDesktop() {
  if (IsNTPlatform) return;
  // Only the part of the display the composite reads: the form's rectangle,
  // its edges held onto the display (points off it read the nearest edge).
  const TRect Display = Screen.DesktopRect();
  capturedBounds_ = DeviceBoundsRect();
  capturedArea_ = UBmpTools::BackgroundArea(capturedBounds_.Top, capturedBounds_.Left, PictureCopy->Width(),
                                            PictureCopy->Height(), Display.Width, Display.Height);
  // To the front, but the keyboard stays where the user put it.
  Raise();
  Desktop().CopyScreen(*DesktopBitmap, capturedArea_);
  // The capture shows this form wherever it is on screen; under it, the
  // composite must see the display as it is without the form, or every
  // refresh would blend the shadow over its own previous look. A window
  // manager may have moved the form meanwhile: it lay somewhere in the
  // span of both places, and the next composite is made where it is now.
  TRect Covered;
  if (Visible()) {
    const TRect Now = DeviceBoundsRect();
    Covered = Span(capturedBounds_, Now);
    if (!SameRect(Now, capturedBounds_)) CompositeSoon();
  }
  cleanDesktop_.Record(*DesktopBitmap, capturedArea_, Covered);
}

void TForm1::RecordWholeDisplay() {
  // Wherever a move ends, the form then covers display it never saw without
  // itself: this copy, made while it covers only its own place, has it.
  const TRect Display = Screen.DesktopRect();
  cleanDesktop_.RecordInPlace(Display, Visible() ? DeviceBoundsRect() : TRect{},
                              [&](TBitmap& Copy) { Desktop().CopyScreen(Copy, Display); });
}

void TForm1::PaintBox1Paint(TObject* /*Sender*/) {
  if (IsNTPlatform) return;
  CaptureDesktop();
  // DesktopBitmap holds just the area the blend reads, so the blend is told
  // of a desktop of that area's size with the form placed relative to its
  // corner: the same points are read as over the whole display.
  UBmpTools::TFixedDesktop Area(capturedArea_.Width, capturedArea_.Height);
  UBmpTools::BlendOverBackground(composite_, *PictureCopy, DesktopBitmap, MaskBitmap,
                                 capturedBounds_.Top - capturedArea_.Top, capturedBounds_.Left - capturedArea_.Left,
                                 Color(), Area);
  // Repainting the form costs several times the composite; when nothing
  // under it changed (the usual refresh) the form shows this look already.
  if (!Graphics::SamePixels(composite_, Final->Picture())) Final->Picture().Assign(composite_);
  Application.ProcessMessages();
}

void TForm1::Timer1Timer(TObject* /*Sender*/) {
  Timer1->SetInterval(10);
  if (IsNTPlatform) return;
  if (moving_ || Desktop().LeftButtonDown()) {
    // A press on the form seen first here may start a window manager's move
    // of it (a drag with a modifier key): the display it may go to is
    // copied now, while the form still covers only its own place. Presses
    // elsewhere cost no more than the composite after them.
    if (!moving_ && !MouseWasDown && Visible()) {
      const TRect Bounds = DeviceBoundsRect();
      if (Desktop().PointerWithin(Bounds)) RecordWholeDisplay();
    }
    MouseWasDown = true;
    // Its release wakes the poll: until then a slow pace does, which only
    // makes sure of the button should its release never be reported.
    if (pollMaySleep_ && !moving_) Timer1->SetInterval(100);
    return;
  }
  if (MouseWasDown) MarkCompositeDue();
  bool Inactive = false;
  if (!CompositeDue() && !Desktop().IsActiveWindow(*this)) {
    MarkCompositeDue();
    Inactive = true;
  }
  if (CompositeDue()) {
    MouseWasDown = false;
    ClearCompositeDue();
    PaintBox1Paint(nullptr);
    // A composite leaves the focus with the user's window, so the form stays
    // inactive: while it does, refresh at the pace of an activation change
    // rather than at every tick.
    if (Inactive) Timer1->SetInterval(500);
  }
  // Nothing due and the form active: nothing under it changes until a
  // press, a release, an activation change, a new wallpaper or screen size,
  // each of which wakes the poll. While the form is inactive the windows
  // above what it covers may change at any time, so it refreshes every
  // 500 ms as before.
  if (pollMaySleep_ && !moving_ && !MouseWasDown && !CompositeDue() && Timer1->Interval() == 10 &&
      Desktop().IsActiveWindow(*this))
    Timer1->SetEnabled(false);
}

void TForm1::FormWMNCActivateApp(TWMNCActivate& Message) {
  // A window manager that takes the pointer for a move and gives it back
  // changes the activation twice on the way; the end of the move brings
  // its own composite (the button was down), 500 ms sooner.
  if (!moving_) {
    MarkCompositeDue();
    Timer1->SetInterval(500);
    if (pollMaySleep_) Timer1->SetEnabled(true);
  }
  DefaultHandler(Message);
}

void TForm1::Button1Click(TObject* /*Sender*/) { Application.Terminate(); }

}  // namespace Unit1
