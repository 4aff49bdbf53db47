#include "ScriptedDesktop.h"

TBgr DesktopPattern(int X, int Y, int Generation) {
  const int HighNibbles = ((X >> 8) & 0x0F) | (((Y >> 8) & 0x0F) << 4);
  return {static_cast<std::uint8_t>(X), static_cast<std::uint8_t>(Y),
          static_cast<std::uint8_t>(HighNibbles + 37 * Generation)};
}

void TScriptedDesktop::CopyScreen(Graphics::TBitmap& Dest, const Graphics::TRect& Area) {
  CopiedAreas.push_back(Area);
  const Graphics::TRect Display = Platform::Screen.DesktopRect();
  if (Area.Left == 0 && Area.Top == 0 && Area.Width == Display.Width && Area.Height == Display.Height) {
    ++WholeCopies;
  } else {
    ++Captures;
    if (OnCapture) OnCapture();
  }
  Dest.SetPixelFormat(Graphics::pf24bit);
  Dest.SetSize(Area.Width, Area.Height);
  for (int Y = 0; Y < Dest.Height(); ++Y) {
    std::uint8_t* Pixel = Dest.Scanline(Y);
    for (int X = 0; X < Dest.Width(); ++X, Pixel += 3) {
      const TBgr C = DesktopPattern(Area.Left + X, Area.Top + Y, Generation);
      Pixel[0] = C.Blue;
      Pixel[1] = C.Green;
      Pixel[2] = C.Red;
    }
  }
  const Unit1::TForm1* ShownForm = Unit1::Form1;
  if (!DrawForm || !ShownForm || !ShownForm->Visible()) return;
  const Graphics::TBitmap& Look = ShownForm->Final->Picture();
  const Graphics::TColor Key = ShownForm->TransparentColorValue();
  const int Bpp = Graphics::BytesPerPixel(Look.PixelFormat());
  for (int Y = 0; Y < Look.Height(); ++Y) {
    const int ScreenY = ShownForm->Top() + Y - Area.Top;
    if (ScreenY < 0 || ScreenY >= Dest.Height()) continue;
    const std::uint8_t* From = Look.Scanline(Y);
    std::uint8_t* Row = Dest.Scanline(ScreenY);
    for (int X = 0; X < Look.Width(); ++X, From += Bpp) {
      const int ScreenX = ShownForm->Left() + X - Area.Left;
      if (ScreenX < 0 || ScreenX >= Dest.Width() || Graphics::PixelIsColor(From, Key)) continue;
      for (int K = 0; K < 3; ++K) Row[3 * ScreenX + K] = From[K];
    }
  }
}
