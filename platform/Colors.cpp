/*
 * Converts colour values to Qt colours and looks up colours by name. A value whose top byte marks
 * it as a system colour has an index in its low byte, which picks a role of the given palette; the
 * remaining values, clNone and clDefault aside, go through ColorToRgb.
 */
#include "platform/Colors.h"

#include <array>
#include <utility>

namespace Platform {

namespace {

// System colour index -> the palette role that plays its part in Qt.
std::optional<QPalette::ColorRole> SystemColorRole(unsigned Index) {
  switch (Index) {
    case 5:
      return QPalette::Base;  // window background
    case 8:
      return QPalette::WindowText;  // window text
    case 13:
      return QPalette::Highlight;
    case 14:
      return QPalette::HighlightedText;
    case 15:
      return QPalette::Button;  // button face
    case 18:
      return QPalette::ButtonText;
    default:
      return std::nullopt;
  }
}

constexpr std::array<std::pair<std::string_view, TColor>, 25> ColorNames{{
    {"clBlack", clBlack},         {"clMaroon", clMaroon},
    {"clGreen", clGreen},         {"clOlive", clOlive},
    {"clNavy", clNavy},           {"clPurple", clPurple},
    {"clTeal", clTeal},           {"clGray", clGray},
    {"clSilver", clSilver},       {"clRed", clRed},
    {"clLime", clLime},           {"clYellow", clYellow},
    {"clBlue", clBlue},           {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},           {"clWhite", clWhite},
    {"clWindow", clWindow},       {"clWindowText", clWindowText},
    {"clBtnFace", clBtnFace},     {"clBtnText", clBtnText},
    {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText},
    {"clNone", clNone},           {"clDefault", clDefault},
    {"clLtGray", clSilver},
}};

}  // namespace

QColor ColorToQColor(TColor Value, const QPalette& Palette) {
  if ((Value & 0xFF000000u) == clSystemColor) {
    // The Active group is read whatever state the window is in; an index with no role here, such
    // as 6, ends in black.
    if (auto Role = SystemColorRole(Value & 0xFFu)) return Palette.color(QPalette::Active, *Role);
    return QColor(Qt::black);
  }
  if (Value == clNone || Value == clDefault) return QColor(Qt::black);
  return QColor::fromRgb(ColorToRgb(Value));
}

// Exact, case-sensitive search: "clLtGray" gives the value of clSilver, while "clred" gives
// nullopt and leaves the choice to the caller.
std::optional<TColor> ColorFromName(std::string_view Name) {
  for (const auto& [Known, Value] : ColorNames)
    if (Known == Name) return Value;
  return std::nullopt;
}

}  // namespace Platform
