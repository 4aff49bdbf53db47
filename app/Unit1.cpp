#include "Unit1.h"

namespace Unit1 {

TForm1* Form1 = nullptr;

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
  ReadDescription("TFORM1", Published());
}

void TForm1::CaptureDesktop() {}

void TForm1::FormCreate(TObject* /*Sender*/) {}

void TForm1::FormDestroy(TObject* /*Sender*/) {}

void TForm1::FormMouseDown(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                           int /*Y*/) {}

void TForm1::Timer1Timer(TObject* /*Sender*/) {}

void TForm1::FormWMNCActivateApp(TWMNCActivate& /*Message*/) {}

void TForm1::PaintBox1Paint(TObject* /*Sender*/) {}

void TForm1::Button1Click(TObject* /*Sender*/) { Application.Terminate(); }

}  // namespace Unit1
