// FontDatabaseLoader.h - Qt's font database, filled on a thread of its own.
//
// The first text a widget measures makes Qt read fontconfig's whole
// configuration and list every installed font: the largest single cost of
// a Qt program's start-up. Nothing about it needs the main thread (Qt's
// font database functions are thread-safe, behind one lock), so a thread
// fills it while the main thread goes on; a font lookup that comes first
// waits on the lock for the rest.
#pragma once

#include <thread>

namespace Platform {

class TFontDatabaseLoader {
 public:
  // Needs the application object (QGuiApplication) and must end before it.
  TFontDatabaseLoader();
  // Waits for the filling to finish.
  ~TFontDatabaseLoader();

 private:
  std::jthread thread_;
};

}  // namespace Platform
