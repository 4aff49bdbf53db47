// StdCtrls.h - the label, the push button and the multi-line edit.
#pragma once

#include <string>
#include <vector>

#include "platform/Controls.h"

namespace Platform {

// One line of text. With AutoSize (the default) the control takes the size
// of its text in its font; when not Transparent it fills its area with its
// Color first.
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string Value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool Value);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);

 protected:
  void AdjustSize() override;
  void AddColorRoles(QPalette& Palette) const override;
  void Loaded() override { AdjustSize(); }

 private:
  std::string caption_;
  bool transparent_ = false;
  bool autoSize_ = true;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string Value);

  // Called when the button is clicked (pressed and released over it).
  TNotifyEvent OnClick;

 private:
  std::string caption_;
};

// Plain text over several lines; no scroll bars.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* AOwner);

  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& Value);
};

}  // namespace Platform
