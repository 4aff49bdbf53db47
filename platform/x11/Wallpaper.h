// Wallpaper.h - the root window's background picture (_XROOTPMAP_ID, which
// hsetroot, feh and the desktops set): told when it changes, and read where
// no window covers it.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QRect>
#include <functional>

#include "XcbContext.h"

class QWidget;

namespace Graphics {
class TBitmap;
}

namespace X11Support::Detail {

// Calls Changed whenever the root's background picture is replaced, for as
// long as it lives (on Qt's connection, which follows the root's properties).
class WallpaperWatch : public QAbstractNativeEventFilter {
 public:
  WallpaperWatch(XcbContext& Context, std::function<void()> Changed);
  ~WallpaperWatch() override;
  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

 private:
  xcb_window_t root_;
  xcb_atom_t property_;
  std::function<void()> changed_;
};

// Writes the background picture into Dest, which holds the screen's
// rectangle Shows (see X11Support::PaintWallpaper), wherever no viewable
// top-level other than Own's lies over it. False when there is no picture
// to read or Dest is not Shows' size.
bool PaintWallpaper(XcbContext& Context, Graphics::TBitmap& Dest, const QRect& Shows, QWidget* Own);

}  // namespace X11Support::Detail
