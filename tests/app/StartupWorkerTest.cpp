// The start-up worker against the main thread: the font database it fills
// is read by the main thread at the same time, the work it is given runs
// once on its own thread after the fill, and its end waits for that work.
// Built once more under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

#include <atomic>
#include <thread>

#include "StartupWorker.h"
#include "TestMain.h"

LUCENTA_TEST_MAIN(Options) { Options.QuietOffscreenLimits = true; }

namespace {

TEST(StartupWorker, RunsItsWorkOnceOnItsOwnThreadAndIsWaitedFor) {
  const std::thread::id Main = std::this_thread::get_id();
  std::atomic<int> Runs{0};
  std::thread::id Worker;
  QStringList FamiliesSeenByWork;
  {
    Platform::TStartupWorker Work([&] {
      Worker = std::this_thread::get_id();
      FamiliesSeenByWork = QFontDatabase::families();
      Runs.fetch_add(1);
    });
    // The main thread measures text meanwhile, as the form's labels do.
    const QFontMetrics Metrics{QFont()};
    EXPECT_GT(Metrics.horizontalAdvance(QStringLiteral("EXIT")), 0);
  }
  // The destructor waited: the work has run, once, and its results are
  // there without further synchronisation.
  EXPECT_EQ(Runs.load(), 1);
  EXPECT_NE(Worker, Main);
  EXPECT_EQ(FamiliesSeenByWork, QFontDatabase::families());
}

TEST(StartupWorker, WorksWithoutFollowUp) {
  { Platform::TStartupWorker Work({}); }
  EXPECT_FALSE(QFontDatabase::families().isEmpty());
}

}  // namespace
