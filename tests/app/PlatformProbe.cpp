// platform_probe keyed|layered|resurfaced - a form of the platform layer on its own,
// for the tests on a real X server.
//
//   keyed    "keyed probe" at 50,50, 100x60, in the key colour $100010 with
//            colour keying on; a red 30x20 label at 10,10 is all that is
//            not key-coloured.
//   layered  "layered probe" at 50,50, 100x60, with a per-pixel alpha
//            surface showing a premultiplied picture: the left half white
//            and opaque, the right half fully transparent, at constant
//            alpha 255; then, after a click on it, the same at 128.
//   resurfaced  "resurfaced probe": the keyed probe, which every click on its
//            label turns into a per-pixel-alpha form showing the layered
//            probe's picture, or back; it prints "opaque" or "alpha" once
//            the change is made.
#include <cstdio>
#include <cstring>

#include "KeyColor.h"
#include "platform/Application.h"
#include "platform/StdCtrls.h"

using namespace Platform;

namespace {

// 100 x 60, premultiplied: the left half white and opaque, the right half
// fully transparent.
void PaintHalfOpaque(Graphics::TBitmap& Picture) {
  Picture.SetPixelFormat(Graphics::pf32bit);
  Picture.SetSize(100, 60);
  for (int Y = 0; Y < 60; ++Y) {
    std::uint8_t* Row = Picture.Scanline(Y);
    std::memset(Row, 0, 100 * 4);
    std::memset(Row, 255, 50 * 4);
  }
}

class TKeyedProbe : public TForm {
 public:
  explicit TKeyedProbe(TComponent* AOwner) : TForm(AOwner) {
    SetCaption("keyed probe");
    SetBorderStyle(bsNone);
    SetBounds(50, 50, 100, 60);
    SetColor(TestColors::kKeyColor);
    SetTransparentColorValue(Color());
    SetTransparentColor(true);
    auto* Mark = new TLabel(this);
    Mark->SetParent(this);
    Mark->SetAutoSize(false);
    Mark->SetBounds(10, 10, 30, 20);
    Mark->SetColor(clRed);
    Mark->SetTransparent(false);
    Show();
  }
};

class TLayeredProbe : public TForm {
 public:
  explicit TLayeredProbe(TComponent* AOwner) : TForm(AOwner, TWindowSurface::PerPixelAlpha) {
    SetCaption("layered probe");
    SetBorderStyle(bsNone);
    SetBounds(50, 50, 100, 60);
    PaintHalfOpaque(Picture);
    Show();
    UpdateLayered(Picture, 255);
    OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
      UpdateLayered(Picture, 128);
      std::printf("pressed\n");
      std::fflush(stdout);
    };
  }

 private:
  Graphics::TBitmap Picture;
};

// The window's visual is chosen when it is made: each change of surface
// gives the form a new window.
class TResurfacedProbe : public TKeyedProbe {
 public:
  explicit TResurfacedProbe(TComponent* AOwner) : TKeyedProbe(AOwner) {
    SetCaption("resurfaced probe");
    PaintHalfOpaque(Picture);
    Controls(0)->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
      const bool Alpha = Surface() == TWindowSurface::Opaque;
      SetSurface(Alpha ? TWindowSurface::PerPixelAlpha : TWindowSurface::Opaque);
      if (Alpha) UpdateLayered(Picture, 255);
      std::printf("%s\n", Alpha ? "alpha" : "opaque");
      std::fflush(stdout);
    };
  }

 private:
  Graphics::TBitmap Picture;
};

}  // namespace

int main(int argc, char** argv) {
  Application.Initialize();
  if (argc == 2 && std::strcmp(argv[1], "keyed") == 0) {
    TKeyedProbe* Probe = nullptr;
    Application.CreateForm(Probe);
  } else if (argc == 2 && std::strcmp(argv[1], "layered") == 0) {
    TLayeredProbe* Probe = nullptr;
    Application.CreateForm(Probe);
  } else if (argc == 2 && std::strcmp(argv[1], "resurfaced") == 0) {
    TResurfacedProbe* Probe = nullptr;
    Application.CreateForm(Probe);
  } else {
    std::fprintf(stderr, "usage: platform_probe keyed|layered|resurfaced\n");
    return 2;
  }
  Application.Run();
  return 0;
}
