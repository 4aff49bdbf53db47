/*
 * Runs the program in its own X session and judges it from outside, by window stacking and
 * captured pixels. The constructor prepares the marker and pointer before starting the program;
 * StartedAndSettled must then succeed, because it finds the window that the other calls measure.
 * Quiet and the marker detect composites by stacking order, while Shows polls position and pixels
 * until both agree with the expected composite.
 */
#include "SnapshotScreen.h"

#include <algorithm>

namespace SnapshotTest {

using namespace x11test;
using namespace std::chrono_literals;

namespace {

constexpr const char* FormCaption = " Lucenta - Quillan - 28/06/06 ";

}  // namespace

TCompositeMarker::TCompositeMarker(const std::string& DisplayName, XConnection& Connection, Rect Area)
    : window_(DisplayName, Area), connection_(Connection) {}

void TCompositeMarker::Arm() {
  const std::uint32_t Above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_.get(), window_.window(), XCB_CONFIG_WINDOW_STACK_MODE, &Above);
  connection_.sync();
}

// The stacking order runs from bottom to top, so a later position means higher. A window missing
// from the list gives false, not an error.
bool TCompositeMarker::FormAbove(xcb_window_t Form) const {
  WindowInspector Windows(connection_);
  const std::vector<xcb_window_t> Order = Windows.stackingOrder();
  const auto FormAt = std::find(Order.begin(), Order.end(), Windows.topLevelAncestor(Form));
  const auto MarkerAt = std::find(Order.begin(), Order.end(), window_.window());
  return FormAt != Order.end() && MarkerAt != Order.end() && FormAt > MarkerAt;
}

// The session's initializer reads width_ and height_, so they must stay declared before session_.
TSnapshotScreen::TSnapshotScreen(const TSnapshotScreenOptions& options)
    : width_(options.Width),
      height_(options.Height),
      session_(LUCENTA12_PATH, {.Name = options.ArtifactPrefix, .Server = {.width = width_, .height = height_}}) {
  // In the bottom-right corner, away from everything the tests look at.
  marker_ =
      std::make_unique<TCompositeMarker>(session_.DisplayName(), session_.X(), Rect{width_ - 12, height_ - 12, 8, 8});
  session_.Mouse().moveTo({width_ - 100, height_ - 100});
  session_.Start();
}

TSnapshotScreen::~TSnapshotScreen() = default;

Rect TSnapshotScreen::FormBounds() const {
  const auto Bounds = session_.Windows().geometry(form_);
  return Bounds ? *Bounds : Rect{};
}

// Timeout applies to each of the three waits separately, so the default 20 s can add up to about a
// minute. form_ has to be set before Quiet, which looks for that window.
bool TSnapshotScreen::StartedAndSettled(std::chrono::milliseconds Timeout) {
  const auto Window = session_.Windows().findByName(FormCaption, Timeout);
  if (!Window || !session_.Windows().waitUntilViewable(*Window, Timeout)) return false;
  form_ = *Window;
  return Quiet(1500ms, Timeout);
}

// Each composite seen starts a new round with the marker raised again. The deadline is checked
// only between rounds, so with the defaults a last round can end near 16.5 s.
bool TSnapshotScreen::Quiet(std::chrono::milliseconds Quiet, std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < Deadline) {
    marker_->Arm();
    if (!waitUntil([&] { return marker_->FormAbove(form_); }, Quiet)) return true;
  }
  return false;
}

std::vector<PixelMismatch> TSnapshotScreen::Mismatches(const TExpectedComposite& Expected, std::size_t Limit) {
  const Point Origin = Expected.Origin();
  const TPreparedPicture& Picture = PreparedPicture();
  // Clips the picture to the screen. With the origin at x = -200 and a picture 600 wide, Visible
  // starts at 0 and is 400 wide, and the first FormPoint.x is 200. A picture wholly off the screen
  // gives an empty list, just as a perfect match does.
  const Rect Visible{std::max(Origin.x, 0), std::max(Origin.y, 0),
                     std::min(Origin.x + Picture.Width(), width_) - std::max(Origin.x, 0),
                     std::min(Origin.y + Picture.Height(), height_) - std::max(Origin.y, 0)};
  std::vector<PixelMismatch> Found;
  if (Visible.width <= 0 || Visible.height <= 0) return Found;
  const Image Screen = captureRect(session_.X(), Visible);
  for (int Y = Visible.y; Y < Visible.y + Visible.height && Found.size() < Limit; ++Y)
    for (int X = Visible.x; X < Visible.x + Visible.width && Found.size() < Limit; ++X) {
      const Point FormPoint{X - Origin.x, Y - Origin.y};
      if (InControl(FormPoint)) continue;
      const Rgb Want = Expected.ScreenAt(FormPoint);
      const Rgb Got = Screen.atScreen({X, Y});
      if (Got != Want) Found.push_back({{X, Y}, Want, Got});
    }
  return Found;
}

bool TSnapshotScreen::Shows(const TExpectedComposite& Expected, std::chrono::milliseconds Timeout,
                            std::chrono::milliseconds Interval) {
  return waitUntil(
      [&] {
        const Rect Bounds = FormBounds();
        // The position is compared first, so nothing is captured while the form is elsewhere; a
        // limit of 1 ends the scan at the first difference.
        return Bounds.topLeft() == Expected.Origin() && Mismatches(Expected, 1).empty();
      },
      Timeout, Interval);
}

xcb_window_t TSnapshotScreen::Focus() const {
  XcbReply<xcb_get_input_focus_reply_t> Reply(
      xcb_get_input_focus_reply(session_.X().get(), xcb_get_input_focus(session_.X().get()), nullptr));
  return Reply ? Reply->focus : XCB_NONE;
}

void TSnapshotScreen::GiveFocusTo(xcb_window_t Window) {
  xcb_set_input_focus(session_.X().get(), XCB_INPUT_FOCUS_POINTER_ROOT, Window, XCB_CURRENT_TIME);
  session_.X().sync();
}

void TSnapshotScreen::KeepEvidence() { session_.KeepForInspection(); }

}  // namespace SnapshotTest
