// Unit1.h - the main form: its components and handlers. The form's layout,
// settings and event bindings come from its description (Unit1.dfm).
#pragma once

#include "Application.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Published.h"
#include "StdCtrls.h"

namespace Unit1 {

using namespace Platform;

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

  static const TPublishedTable& Published();
};

extern TForm1* Form1;

}  // namespace Unit1
