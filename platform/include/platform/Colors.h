// Colors.h - colour values (red in the low byte) and how they are drawn.
// Values with the high byte 0x80 name a colour of the system's scheme by its
// index; they are drawn with the matching colour of Qt's palette.
#pragma once

#include <QColor>
#include <QPalette>
#include <QRgb>
#include <optional>
#include <string_view>

#include "toolkit/Graphics.h"

namespace Platform {

using Graphics::TColor;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr TColor clSystemColor = 0x80000000;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;

inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

// The colour to draw for Value: a plain colour as it is, a system colour
// from Palette. clNone and unknown system colours draw as black.
QColor ColorToQColor(TColor Value, const QPalette& Palette);

// The red, green and blue of a plain colour as a QRgb (alpha 255).
constexpr QRgb ColorToRgb(TColor Value) {
  return 0xFF000000u | ((Value & 0xFFu) << 16) | (Value & 0xFF00u) | ((Value >> 16) & 0xFFu);
}

// "clOlive" -> 0x008080; nullopt for a name that is no colour.
std::optional<TColor> ColorFromName(std::string_view Name);

}  // namespace Platform
