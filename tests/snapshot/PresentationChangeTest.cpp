// A compositing manager that starts or stops while the program runs: the
// form changes to the other presentation exactly as if it had been created
// that way (flag, label, timer, window surface, every bitmap byte for byte,
// the stub library in the current directory), and back again. The scripted
// display shows the form wherever it is visible, so a first composite made
// with the form on screen would differ from the one made at creation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "SnapshotFormFixture.h"
#include "platform/Application.h"

using namespace SnapshotTest;
using Platform::TWindowSurface;

namespace {

struct TBitmapState {
  Graphics::TPixelFormat Format = Graphics::pfDevice;
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Bytes;  // without the rows' padding
  friend bool operator==(const TBitmapState&, const TBitmapState&) = default;
};

TBitmapState StateOf(const Graphics::TBitmap& Bitmap) {
  TBitmapState State{Bitmap.PixelFormat(), Bitmap.Width(), Bitmap.Height(), {}};
  const std::size_t Row = static_cast<std::size_t>(Bitmap.Width()) * Graphics::BytesPerPixel(Bitmap.PixelFormat());
  for (int Y = 0; Y < Bitmap.Height(); ++Y)
    State.Bytes.insert(State.Bytes.end(), Bitmap.Scanline(Y), Bitmap.Scanline(Y) + Row);
  return State;
}

// Everything by which the two presentations differ.
struct TPresentation {
  bool NTPlatform = false;
  std::string Caption;
  bool TimerEnabled = false;
  TWindowSurface Surface = TWindowSurface::Opaque;
  bool FormIsItsLayer = false;
  bool PressesOnTheFormDrag = false;
  bool Visible = false;
  int Left = 0, Top = 0;
  TBitmapState Final, PictureCopy, WorkBitmap, MaskBitmap, DesktopBitmap;
  // The stub library's bytes in the current directory, if it is there.
  std::optional<std::string> StubFile;
  friend bool operator==(const TPresentation&, const TPresentation&) = default;
};

// Format, size and a digest of the bytes, enough to see which one differs.
void PrintTo(const TBitmapState& B, std::ostream* Out) {
  std::uint32_t Digest = 2166136261u;
  for (std::uint8_t Byte : B.Bytes) Digest = (Digest ^ Byte) * 16777619u;
  *Out << "format " << static_cast<int>(B.Format) << " " << B.Width << "x" << B.Height << " #" << std::hex << Digest
       << std::dec;
}

void PrintTo(const TPresentation& P, std::ostream* Out) {
  *Out << (P.NTPlatform ? "layered" : "snapshot") << ", label \"" << P.Caption << "\", timer "
       << (P.TimerEnabled ? "on" : "off") << ", surface " << static_cast<int>(P.Surface) << ", layer "
       << (P.FormIsItsLayer ? "form" : "none") << ", form presses " << P.PressesOnTheFormDrag << ", visible "
       << P.Visible << " at " << P.Left << "," << P.Top;
  const std::pair<const char*, const TBitmapState*> Bitmaps[] = {{"Final", &P.Final},
                                                                 {"PictureCopy", &P.PictureCopy},
                                                                 {"WorkBitmap", &P.WorkBitmap},
                                                                 {"MaskBitmap", &P.MaskBitmap},
                                                                 {"DesktopBitmap", &P.DesktopBitmap}};
  for (const auto& [Name, Bitmap] : Bitmaps) {
    *Out << ", " << Name << " ";
    PrintTo(*Bitmap, Out);
  }
  *Out << ", stub file " << (P.StubFile ? std::to_string(P.StubFile->size()) + " bytes" : "none");
}

std::optional<std::string> StubFileBytes() {
  std::ifstream In("user32.dll", std::ios::binary);
  if (!In) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(In), {});
}

TPresentation PresentationOf(Unit1::TForm1& Form) {
  return {Unit1::IsNTPlatform,
          Form.Label1->Caption(),
          Form.Timer1->Enabled(),
          Form.Surface(),
          Unit1::LayerForm == &Form,
          static_cast<bool>(Form.OnMouseDown),
          Form.Visible(),
          Form.Left(),
          Form.Top(),
          StateOf(Form.Final->Picture()),
          StateOf(*Unit1::PictureCopy),
          StateOf(*Unit1::WorkBitmap),
          StateOf(*Unit1::MaskBitmap),
          StateOf(*Unit1::DesktopBitmap),
          StubFileBytes()};
}

class PresentationChange : public SnapshotForm, public testing::WithParamInterface<int> {
 protected:
  // Creates the form on Platform and reads its presentation (the fixture
  // stops the timer after creation: what matters is whether creation
  // started it).
  TPresentation Created(int Platform) {
    CreateForm(Platform);
    TPresentation Made = PresentationOf(Form());
    Made.TimerEnabled = TimerEnabledAtCreation;
    return Made;
  }

  TPresentation ChangeTo(int Platform) {
    Desktop.PerPixelAlphaNow = Platform == 2;
    EXPECT_TRUE(Desktop.PlatformWatch) << "the form does not watch the compositing manager";
    if (Desktop.PlatformWatch) Desktop.PlatformWatch();
    return PresentationOf(Form());
  }
};

std::string StubImage() {
  return {reinterpret_cast<const char*>(Unit1::StubLibraryImage), Unit1::StubLibraryImageSize};
}

}  // namespace

TEST_P(PresentationChange, LeadsToThePresentationOfAFormCreatedThatWayAndBack) {
  const int From = GetParam(), To = 3 - GetParam();
  Desktop.DrawForm = true;
  const TPresentation Original = Created(From);
  const int CapturesBefore = Desktop.Captures;
  const TPresentation Changed = ChangeTo(To);
  // Only the snapshot path captures the display.
  EXPECT_EQ(Desktop.Captures > CapturesBefore, To == 1);
  const TPresentation Back = ChangeTo(From);
  // A notice that changes nothing leaves everything as it is.
  EXPECT_EQ(ChangeTo(From), Back);
  Platform::FreeAndNil(Unit1::Form1);
  Unit1::LayerForm = nullptr;
  EXPECT_FALSE(Desktop.PlatformWatch) << "the destroyed form still watches the compositing manager";
  EXPECT_EQ(StubFileBytes(), std::nullopt) << "the stub library outlived the form";

  const TPresentation Fresh = Created(To);
  EXPECT_EQ(Changed, Fresh);
  EXPECT_EQ(Back, Original);
  // What the comparison rests on: the two presentations do differ.
  EXPECT_NE(Fresh.NTPlatform, Original.NTPlatform);
  EXPECT_NE(Fresh.Final, Original.Final);
  EXPECT_EQ((To == 1 ? Fresh : Original).StubFile, std::optional<std::string>(StubImage()));
}

INSTANTIATE_TEST_SUITE_P(From, PresentationChange, testing::Values(2, 1),
                         [](const auto& Info) { return Info.param == 2 ? "Layered" : "Snapshot"; });

// Where the stub library cannot be written, the change to the snapshot path
// reports it as creation does, and the new presentation stands all the same.
TEST_F(SnapshotForm, AStubLibraryThatCannotBeWrittenIsReportedAndTheSnapshotPathStands) {
  CreateForm(2);
  std::vector<std::string> Reported;
  const auto PreviousReport = Platform::Application.OnException;
  Platform::Application.OnException = [&](const std::string& Message) { Reported.push_back(Message); };
  const std::filesystem::path Here = std::filesystem::current_path();
  std::filesystem::current_path("/proc");  // not even root creates files there
  Desktop.PerPixelAlphaNow = false;
  ASSERT_TRUE(Desktop.PlatformWatch);
  Desktop.PlatformWatch();
  std::filesystem::current_path(Here);
  Platform::Application.OnException = PreviousReport;

  EXPECT_EQ(Reported,
            std::vector<std::string>{"Impossible de créer le fichier user32.dll.\n/proc: No such file or directory"});
  EXPECT_FALSE(Unit1::IsNTPlatform);
  EXPECT_TRUE(Form().Timer1->Enabled());
  EXPECT_EQ(Form().Surface(), TWindowSurface::Opaque);
  EXPECT_EQ(Form().Label1->Caption(), " -> Win95/98 ");
  EXPECT_TRUE(Form().Visible());
}

// Where the stub library cannot be written at creation, the error is
// reported and the rest of the creation runs: the snapshot presentation is
// the one made in a folder that takes the file, the file aside.
TEST_F(PresentationChange, AStubLibraryThatCannotBeWrittenAtCreationIsReportedAndTheFormIsWhole) {
  TPresentation Expected = Created(1);
  ASSERT_TRUE(Expected.StubFile);
  Expected.StubFile = std::nullopt;
  Platform::FreeAndNil(Unit1::Form1);
  Unit1::LayerForm = nullptr;

  std::vector<std::string> Reported;
  const auto PreviousReport = Platform::Application.OnException;
  Platform::Application.OnException = [&](const std::string& Message) { Reported.push_back(Message); };
  const std::filesystem::path Here = std::filesystem::current_path();
  std::filesystem::current_path("/proc");
  const TPresentation Made = Created(1);
  std::filesystem::current_path(Here);
  Platform::Application.OnException = PreviousReport;

  EXPECT_EQ(Reported,
            std::vector<std::string>{"Impossible de créer le fichier user32.dll.\n/proc: No such file or directory"});
  EXPECT_EQ(Made, Expected);
}
