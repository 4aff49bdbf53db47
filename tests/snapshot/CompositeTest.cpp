// What the composites show, over a scripted display that shows the form
// itself wherever it stands: the prepared picture blended over the display
// as it is without the form, at the form's place, clamped to the display's
// edges, and the same after any number of refreshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "KeyColor.h"
#include "SnapshotFormFixture.h"
#include "toolkit/UBmpTools.h"

using namespace SnapshotTest;

namespace {

using TDesktopLook = std::function<TBgr(int X, int Y)>;

std::vector<TBgr> PicturePixels(const Graphics::TBitmap& Picture) {
  std::vector<TBgr> Pixels;
  const int Bpp = Graphics::BytesPerPixel(Picture.PixelFormat());
  for (int Y = 0; Y < Picture.Height(); ++Y) {
    const std::uint8_t* P = Picture.Scanline(Y);
    for (int X = 0; X < Picture.Width(); ++X, P += Bpp) Pixels.push_back({P[0], P[1], P[2]});
  }
  return Pixels;
}

// The composite for a form at (Left, Top) over a display that looks like
// Desktop where the form is not, worked out pixel by pixel from the
// prepared picture and its mask: key-coloured pixels stay so, opaque ones
// keep the picture, the others blend with the display point under them,
// taken at the nearest edge where the form sticks out of the display.
std::vector<TBgr> ExpectedComposite(int Left, int Top, int DisplayWidth, int DisplayHeight,
                                    const TDesktopLook& Desktop) {
  const Graphics::TBitmap& Picture = *Unit1::PictureCopy;
  const Graphics::TBitmap& Mask = *Unit1::MaskBitmap;
  const TBgr Key{TestColors::kKeyBlue, TestColors::kKeyGreen, TestColors::kKeyRed};
  std::vector<TBgr> Pixels;
  for (int Y = 0; Y < Picture.Height(); ++Y)
    for (int X = 0; X < Picture.Width(); ++X) {
      const std::uint8_t* F = Picture.Scanline(Y) + 3 * X;
      const TBgr Source{F[0], F[1], F[2]};
      const int A = Mask.Scanline(Y)[Graphics::BytesPerPixel(Mask.PixelFormat()) * X];
      if (Source == Key || A == 255) {
        Pixels.push_back(Source);
        continue;
      }
      const TBgr G = Desktop(std::clamp(Left + X, 0, DisplayWidth - 1), std::clamp(Top + Y, 0, DisplayHeight - 1));
      Pixels.push_back({UBmpTools::BlendByte(Source.Blue, G.Blue, A), UBmpTools::BlendByte(Source.Green, G.Green, A),
                        UBmpTools::BlendByte(Source.Red, G.Red, A)});
    }
  return Pixels;
}

// "" when equal, else where the first few differences are.
std::string Differences(const std::vector<TBgr>& Actual, const std::vector<TBgr>& Expected, int Width) {
  if (Actual.size() != Expected.size())
    return "size " + std::to_string(Actual.size()) + " instead of " + std::to_string(Expected.size());
  std::ostringstream Out;
  int Count = 0;
  for (std::size_t I = 0; I < Actual.size(); ++I) {
    if (Actual[I] == Expected[I]) continue;
    if (++Count <= 5) {
      const auto Show = [&](const TBgr& C) { Out << "(" << +C.Blue << "," << +C.Green << "," << +C.Red << ")"; };
      Out << "at " << I % Width << "," << I / Width << ": ";
      Show(Actual[I]);
      Out << " instead of ";
      Show(Expected[I]);
      Out << "; ";
    }
  }
  if (Count) Out << Count << " pixels differ";
  return Out.str();
}

class Composite : public SnapshotForm {
 protected:
  void SetUp() override {
    Desktop.DrawForm = true;
    CreateForm(1);
    DisplayWidth = Platform::Screen.DesktopWidth();
    DisplayHeight = Platform::Screen.DesktopHeight();
    ASSERT_GT(DisplayWidth, 600);
    ASSERT_GT(DisplayHeight, 400);
  }

  std::vector<TBgr> Shown() { return PicturePixels(Form().Final->Picture()); }
  int Width() { return Form().Final->Picture().Width(); }

  std::vector<TBgr> Expected(int Generation) {
    return ExpectedComposite(Form().Left(), Form().Top(), DisplayWidth, DisplayHeight,
                             [=](int X, int Y) { return DesktopPattern(X, Y, Generation); });
  }

  // A press anywhere and its release, as the poll sees them.
  void ClickElsewhere() {
    Desktop.ButtonDown = true;
    Form().Timer1Timer(nullptr);
    Desktop.ButtonDown = false;
    Form().Timer1Timer(nullptr);
  }

  void MoveTo(int Left, int Top) {
    Form().SetLeft(Left);
    Form().SetTop(Top);
    Platform::Application.ProcessMessages();
    ASSERT_EQ(Form().Left(), Left);
    ASSERT_EQ(Form().Top(), Top);
  }

  // A move by the window manager: the button goes down on the form (the
  // poll sees it), the form moves, the button comes up.
  void DragTo(int Left, int Top) {
    Desktop.PointerX = Form().Left() + 130;
    Desktop.PointerY = Form().Top() + 60;
    Desktop.ButtonDown = true;
    Form().Timer1Timer(nullptr);
    MoveTo(Left, Top);
    Desktop.ButtonDown = false;
    Form().Timer1Timer(nullptr);
  }

  // The part of the display the last composite copied: just what it reads.
  void ExpectOnlyTheReadAreaCopied() {
    ASSERT_FALSE(Desktop.CopiedAreas.empty());
    const Graphics::TRect Copied = Desktop.CopiedAreas.back();
    const Graphics::TRect Read =
        UBmpTools::BackgroundArea(Form().Top(), Form().Left(), 260, 127, DisplayWidth, DisplayHeight);
    EXPECT_EQ(std::tie(Copied.Left, Copied.Top, Copied.Width, Copied.Height),
              std::tie(Read.Left, Read.Top, Read.Width, Read.Height));
  }

  int DisplayWidth = 0, DisplayHeight = 0;
};

}  // namespace

TEST_F(Composite, TheFirstCompositeIsThePictureBlendedOverTheDisplayUnderTheHiddenForm) {
  ASSERT_EQ(Form().Left(), 133);
  ASSERT_EQ(Form().Top(), 100);
  ASSERT_EQ(Form().Final->Picture().PixelFormat(), Graphics::pf24bit);
  ASSERT_EQ(Width(), 260);
  ASSERT_EQ(Form().Final->Picture().Height(), 127);
  EXPECT_EQ(Differences(Shown(), Expected(0), Width()), "");
}

TEST_F(Composite, TenRefreshesWithTheFormOnTheDisplayLeaveEveryPixelAsTheFirstCompositeMadeIt) {
  const std::vector<TBgr> First = Shown();
  int Composites = Desktop.Captures;
  for (int Refresh = 1; Refresh <= 10; ++Refresh) {
    switch (Refresh % 3) {
      case 0:
        ClickElsewhere();
        break;
      case 1: {
        Platform::TWMNCActivate Message{false};
        Form().FormWMNCActivateApp(Message);
        Form().Timer1Timer(nullptr);
        break;
      }
      case 2:
        Desktop.Active = false;
        Form().Timer1Timer(nullptr);
        Desktop.Active = true;
        break;
    }
    ASSERT_EQ(Desktop.Captures, ++Composites) << "refresh " << Refresh << " made no composite";
    ASSERT_EQ(Differences(Shown(), First, Width()), "") << "after refresh " << Refresh;
  }
}

// Without a compositor the form cannot see what changes under it: where it
// stands, the composite keeps the display as it was when those pixels were
// last uncovered; a move shows what the newly covered pixels looked like.
TEST_F(Composite, AfterAMoveTheCompositeShowsTheDisplayAtTheNewPlace) {
  const std::vector<TBgr> First = Shown();
  Desktop.Generation = 1;  // everything on the display changes
  ClickElsewhere();
  ASSERT_EQ(Differences(Shown(), First, Width()), "") << "the form saw under itself";

  const int OldLeft = Form().Left(), OldTop = Form().Top();
  DragTo(OldLeft + 100, OldTop + 50);
  const auto WasUnderTheForm = [&](int X, int Y) {
    return X >= OldLeft && X < OldLeft + 260 && Y >= OldTop && Y < OldTop + 127;
  };
  const auto Look = [&](int X, int Y) { return DesktopPattern(X, Y, WasUnderTheForm(X, Y) ? 0 : 1); };
  EXPECT_EQ(
      Differences(Shown(), ExpectedComposite(Form().Left(), Form().Top(), DisplayWidth, DisplayHeight, Look), Width()),
      "");

  ExpectOnlyTheReadAreaCopied();

  // Back where it was: the part it left is seen as it is now.
  DragTo(OldLeft, OldTop);
  const auto UnderBoth = [&](int X, int Y) { return WasUnderTheForm(X, Y) && X >= OldLeft + 100 && Y >= OldTop + 50; };
  EXPECT_EQ(Differences(Shown(),
                        ExpectedComposite(OldLeft, OldTop, DisplayWidth, DisplayHeight,
                                          [&](int X, int Y) { return DesktopPattern(X, Y, UnderBoth(X, Y) ? 0 : 1); }),
                        Width()),
            "");
}

// The whole display is copied only when a press may start a move of the
// form, once a press; every composite copies just what it reads.
TEST_F(Composite, OnlyAPressOnTheFormCopiesTheWholeDisplay) {
  const int Whole = Desktop.WholeCopies;
  ClickElsewhere();
  EXPECT_EQ(Desktop.WholeCopies, Whole);
  ExpectOnlyTheReadAreaCopied();

  Desktop.PointerX = Form().Left();
  Desktop.PointerY = Form().Top() + 126;
  Desktop.ButtonDown = true;
  Form().Timer1Timer(nullptr);
  Form().Timer1Timer(nullptr);
  EXPECT_EQ(Desktop.WholeCopies, Whole + 1);
  Desktop.ButtonDown = false;
  Form().Timer1Timer(nullptr);
  EXPECT_EQ(Desktop.WholeCopies, Whole + 1);
  ExpectOnlyTheReadAreaCopied();
}

struct TEdgeCase {
  const char* Name;
  // Offsets of the form's place from the display's right and bottom edges
  // when RightEdge / BottomEdge, else from 0.
  int Left, Top;
  bool RightEdge, BottomEdge;
};

void PrintTo(const TEdgeCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CompositeAtTheEdge : public Composite, public testing::WithParamInterface<TEdgeCase> {};

TEST_P(CompositeAtTheEdge, PixelsOffTheDisplayBlendWithTheNearestEdgePixel) {
  const TEdgeCase& Case = GetParam();
  const int Left = Case.RightEdge ? DisplayWidth + Case.Left : Case.Left;
  const int Top = Case.BottomEdge ? DisplayHeight + Case.Top : Case.Top;
  DragTo(Left, Top);
  EXPECT_EQ(Differences(Shown(), Expected(0), Width()), "");
  ExpectOnlyTheReadAreaCopied();

  // The clamping itself, on pixels of the shadow and the soft edge: every
  // picture column left of the display shows the blend with column 0.
  if (Left < 0) {
    const Graphics::TBitmap& Mask = *Unit1::MaskBitmap;
    int Checked = 0;
    for (int Y = 0; Y < 127; ++Y)
      for (int X = 0; X < -Left; ++X) {
        const int A = Mask.Scanline(Y)[3 * X];
        const std::uint8_t* F = Unit1::PictureCopy->Scanline(Y) + 3 * X;
        if (A == 0 || A == 255) continue;
        const TBgr G = DesktopPattern(0, std::clamp(Top + Y, 0, DisplayHeight - 1), 0);
        const std::uint8_t* Got = Form().Final->Picture().Scanline(Y) + 3 * X;
        ASSERT_EQ(Got[0], UBmpTools::BlendByte(F[0], G.Blue, A)) << X << "," << Y;
        ++Checked;
      }
    EXPECT_GT(Checked, 0) << "no translucent pixel off the left edge";
  }
}

INSTANTIATE_TEST_SUITE_P(Places, CompositeAtTheEdge,
                         testing::Values(TEdgeCase{"OffTheLeftAndTop", -40, -30, false, false},
                                         TEdgeCase{"FarOffTheLeft", -200, 50, false, false},
                                         TEdgeCase{"OffTheRightAndBottom", -100, -60, true, true},
                                         TEdgeCase{"OffTheBottomOnly", 10, -20, false, true}),
                         [](const testing::TestParamInfo<TEdgeCase>& Info) { return std::string(Info.param.Name); });
