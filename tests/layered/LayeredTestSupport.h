// LayeredTestSupport.h - a private working directory, and ways to look at
// bitmaps and images in tests.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestMain.h"
#include "WorkingDirectory.h"
#include "app/Unit1.h"
#include "toolkit/Graphics.h"

// A fresh temporary directory made the current one for the whole run.
inline TWorkingDirectory& RunDirectory() {
  static TWorkingDirectory Directory("layered-cwd");
  return Directory;
}

// Every byte of the pixels (the padding at the end of rows left out).
inline std::vector<std::uint8_t> PixelBytes(const Graphics::TBitmap& Bitmap) {
  std::vector<std::uint8_t> Bytes;
  const std::size_t RowLength =
      static_cast<std::size_t>(Bitmap.Width()) * Graphics::BytesPerPixel(Bitmap.PixelFormat());
  for (int Y = 0; Y < Bitmap.Height(); ++Y)
    Bytes.insert(Bytes.end(), Bitmap.Scanline(Y), Bitmap.Scanline(Y) + RowLength);
  return Bytes;
}

using TestMain::ProcessEventsUntil;

// Reports the events a widget receives while the watch lives.
class TWidgetWatch : public QObject {
 public:
  TWidgetWatch(QObject* Watched, std::function<void(QEvent::Type)> Seen) : watched_(Watched), seen_(std::move(Seen)) {
    watched_->installEventFilter(this);
  }
  ~TWidgetWatch() override { watched_->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == watched_) seen_(Event->type());
    return false;
  }

 private:
  QObject* watched_;
  std::function<void(QEvent::Type)> seen_;
};
