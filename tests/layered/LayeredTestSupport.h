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

#include "Graphics.h"
#include "TestMain.h"
#include "Unit1.h"

// A fresh temporary directory made the current one for the whole run.
class TWorkingDirectory {
 public:
  static TWorkingDirectory& Instance() {
    static TWorkingDirectory Directory;
    return Directory;
  }
  const std::filesystem::path& Path() const { return path_; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(path_)) Names.push_back(Entry.path().filename());
    return Names;
  }

 private:
  TWorkingDirectory() {
    std::string Template = (std::filesystem::temp_directory_path() / "layered-cwd-XXXXXX").string();
    if (!mkdtemp(Template.data())) throw std::runtime_error("mkdtemp failed");
    path_ = Template;
    std::filesystem::current_path(path_);
  }
  ~TWorkingDirectory() {
    std::error_code Ignored;
    std::filesystem::remove_all(path_, Ignored);
  }
  std::filesystem::path path_;
};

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
