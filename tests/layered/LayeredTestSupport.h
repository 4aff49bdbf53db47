// LayeredTestSupport.h - a scripted desktop for the form unit, a private
// working directory, and ways to look at bitmaps and images in tests.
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

// The desktop the form sees: a compositing manager or not, the button never
// down, the form always active. A capture of the screen is counted (the
// layered path must never take one) and comes out grey.
class TScriptedDesktop : public Unit1::TWindowServices {
 public:
  explicit TScriptedDesktop(int Platform) : platform_(Platform) {}
  int Win32Platform() override {
    ++PlatformQueries;
    return platform_;
  }
  bool LeftButtonDown() override { return false; }
  bool IsActiveWindow(const Platform::TForm&) override { return true; }
  void CopyScreen(Graphics::TBitmap& Dest) override {
    ++ScreenCopies;
    Dest.SetPixelFormat(Graphics::pf24bit);
    for (int Y = 0; Y < Dest.Height(); ++Y)
      for (int X = 0; X < Dest.Width() * 3; ++X) Dest.Scanline(Y)[X] = 0x80;
  }

  int PlatformQueries = 0;
  int ScreenCopies = 0;

 private:
  int platform_;
};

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
  const std::size_t RowLength = static_cast<std::size_t>(Bitmap.Width()) * Graphics::BytesPerPixel(Bitmap.PixelFormat());
  for (int Y = 0; Y < Bitmap.Height(); ++Y) Bytes.insert(Bytes.end(), Bitmap.Scanline(Y), Bitmap.Scanline(Y) + RowLength);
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
