#include "platform/Fonts.h"

#include <cstdlib>

namespace Platform {

namespace {

// Windows font faces that descriptions name and this system does not have.
bool IsWindowsOnlyFace(const std::string& Name) {
  return Name == "MS Sans Serif" || Name == "MS Shell Dlg" || Name == "MS Shell Dlg 2";
}

}  // namespace

void TFont::SetName(std::string Value) {
  if (Value == name_) return;
  name_ = std::move(Value);
  Changed();
}

void TFont::SetHeight(int Value) {
  if (Value == height_) return;
  height_ = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  if (Value == color_) return;
  color_ = Value;
  Changed();
}

void TFont::SetCharset(int Value) {
  // Text is Unicode here; the character set is kept only to be read back.
  if (Value == charset_) return;
  charset_ = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  if (Value == style_) return;
  style_ = Value;
  Changed();
}

QFont TFont::ToQFont() const {
  QFont Font;
  if (IsWindowsOnlyFace(name_)) {
    Font.setFamilies({QStringLiteral("sans-serif")});
    Font.setStyleHint(QFont::SansSerif);
  } else {
    Font.setFamilies({QString::fromStdString(name_)});
  }
  if (height_ != 0) Font.setPixelSize(std::abs(height_));
  Font.setBold(style_ & fsBold);
  Font.setItalic(style_ & fsItalic);
  Font.setUnderline(style_ & fsUnderline);
  Font.setStrikeOut(style_ & fsStrikeOut);
  return Font;
}

void TFont::Changed() {
  if (OnChange) OnChange();
}

}  // namespace Platform
