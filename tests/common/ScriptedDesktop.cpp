/*
 * Paints the display copies that a test's scripted desktop hands out. CopyScreen records the area,
 * counts the copy as whole or partial, fills it from DesktopPattern and, when DrawForm is set,
 * lays the visible form's picture on top.
 */
#include "ScriptedDesktop.h"

TBgr DesktopPattern(int x, int y, int generation) {
  // Blue and green hold the low bytes of x and y, red their next four bits: x 0x123, y 0x245 gives
  // blue 0x23, green 0x45, red 0x21, and generation 1 adds 37 to red.
  const int highNibbles = ((x >> 8) & 0x0F) | (((y >> 8) & 0x0F) << 4);
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(highNibbles + 37 * generation)};
}

void TScriptedDesktop::CopyScreen(Graphics::TBitmap& dest, const Graphics::TRect& area) {
  CopiedAreas.push_back(area);
  const Graphics::TRect display = Platform::Screen.DesktopRect();
  if (area.Left == 0 && area.Top == 0 && area.Width == display.Width && area.Height == display.Height) {
    ++WholeCopies;
  } else {
    ++Captures;
    // Runs before any pixel is written, so a Generation or DrawForm changed by the callback
    // already shows in this copy.
    if (OnCapture) OnCapture();
  }
  dest.SetPixelFormat(Graphics::pf24bit);
  dest.SetSize(area.Width, area.Height);
  for (int y = 0; y < dest.Height(); ++y) {
    std::uint8_t* pixel = dest.Scanline(y);
    for (int x = 0; x < dest.Width(); ++x, pixel += 3) {
      const TBgr c = DesktopPattern(area.Left + x, area.Top + y, Generation);
      pixel[0] = c.Blue;
      pixel[1] = c.Green;
      pixel[2] = c.Red;
    }
  }
  const Unit1::TForm1* shownForm = Unit1::Form1;
  if (!DrawForm || !shownForm || !shownForm->Visible()) return;
  const Graphics::TBitmap& look = shownForm->Final->Picture();
  const Graphics::TColor key = shownForm->TransparentColorValue();
  const int bpp = Graphics::BytesPerPixel(look.PixelFormat());
  for (int y = 0; y < look.Height(); ++y) {
    // Form row to display row to row of the copy: with Top 50 and area.Top 40, row 0 lands on row
    // 10. Rows outside the copy are skipped.
    const int screenY = shownForm->Top() + y - area.Top;
    if (screenY < 0 || screenY >= dest.Height()) continue;
    const std::uint8_t* from = look.Scanline(y);
    std::uint8_t* row = dest.Scanline(screenY);
    for (int x = 0; x < look.Width(); ++x, from += bpp) {
      const int screenX = shownForm->Left() + x - area.Left;
      if (screenX < 0 || screenX >= dest.Width() || Graphics::PixelIsColor(from, key)) continue;
      for (int k = 0; k < 3; ++k) row[3 * screenX + k] = from[k];
    }
  }
}
