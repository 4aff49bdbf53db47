// StartupWorker.h - start-up work that needs no main thread, done on a
// thread of its own while the main thread goes on.
//
// The first text a widget measures makes Qt read fontconfig's whole
// configuration and list every installed font: the largest single cost of
// a Qt program's start-up. Nothing about it needs the main thread (Qt's
// font database functions are thread-safe, behind one lock), so the worker
// fills it first; a font lookup on the main thread that comes before the
// end waits on the lock for the rest. Then it does what it is given.
#pragma once

#include <functional>
#include <thread>

namespace Platform {

class TStartupWorker {
 public:
  // Needs the application object (QGuiApplication) and must end before it.
  explicit TStartupWorker(std::function<void()> Afterwards);
  // Waits for the work to finish.
  ~TStartupWorker();

 private:
  std::jthread thread_;
};

}  // namespace Platform
