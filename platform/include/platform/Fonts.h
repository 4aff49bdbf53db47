// Fonts.h - a font as the descriptions state it: a family name, a height in
// pixels (negative: the character height, positive: the cell height), a
// colour, a character set and a style.
#pragma once

#include <QFont>
#include <functional>
#include <string>

#include "platform/Colors.h"

namespace Platform {

enum TFontStyle : unsigned { fsBold = 1u << 0, fsItalic = 1u << 1, fsUnderline = 1u << 2, fsStrikeOut = 1u << 3 };
using TFontStyles = unsigned;

inline constexpr int DEFAULT_CHARSET = 1;

class TFont {
 public:
  const std::string& Name() const { return name_; }
  void SetName(std::string Value);
  int Height() const { return height_; }
  void SetHeight(int Value);
  TColor Color() const { return color_; }
  void SetColor(TColor Value);
  int Charset() const { return charset_; }
  void SetCharset(int Value);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles Value);

  // The font Qt draws with. Families that do not exist here are replaced by
  // fontconfig's "sans-serif" (the Windows bitmap face "MS Sans Serif"
  // among them); the height becomes a pixel size, so text keeps its size in
  // pixels whatever the screen's resolution.
  QFont ToQFont() const;

  // Called after every change.
  std::function<void()> OnChange;

 private:
  void Changed();

  std::string name_ = "MS Sans Serif";
  int height_ = -11;
  TColor color_ = clWindowText;
  int charset_ = DEFAULT_CHARSET;
  TFontStyles style_ = 0;
};

}  // namespace Platform
