/*
 * Loads Qt's font families on a separate thread, then runs the optional callback there; destroying
 * the std::jthread member joins it.
 */
#include "StartupWorker.h"

#include <QFontDatabase>
#include <QStringList>

#include <utility>

namespace Platform {

TStartupWorker::TStartupWorker(std::function<void()> Afterwards)
    : thread_([Afterwards = std::move(Afterwards)] {
        static_cast<void>(QFontDatabase::families());
        if (Afterwards) Afterwards();
      }) {}

TStartupWorker::~TStartupWorker() = default;

}  // namespace Platform
