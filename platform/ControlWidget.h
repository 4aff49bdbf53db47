// ControlWidget.h - (internal) a Qt widget that hands presses to its control.
#pragma once

#include <QMouseEvent>
#include <utility>

#include "platform/Controls.h"

namespace Platform {

template <class QtBase>
class TPressForwardingWidget : public QtBase {
 public:
  explicit TPressForwardingWidget(TControl* Control) : control_(Control) {}

 protected:
  void mousePressEvent(QMouseEvent* Event) override { control_->WidgetMousePressed(Event, false); }
  void mouseDoubleClickEvent(QMouseEvent* Event) override { control_->WidgetMousePressed(Event, true); }

  TControl* control_;
};

}  // namespace Platform
