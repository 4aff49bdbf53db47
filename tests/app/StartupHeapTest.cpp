// The start-up heap: the range it prepares serves the allocations that
// follow without a page fault each.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "StartupHeap.h"

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

bool KernelPopulates() {
  const long Page = sysconf(_SC_PAGESIZE);
  void* Probe = mmap(nullptr, Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Probe == MAP_FAILED) return false;
  const bool Supported = madvise(Probe, Page, MADV_POPULATE_WRITE) == 0;
  munmap(Probe, Page);
  return Supported;
}

long MinorFaults() {
  rusage Use{};
  getrusage(RUSAGE_SELF, &Use);
  return Use.ru_minflt;
}

// Allocates 2.5 MiB in blocks of 64 KiB, writes every byte, and returns
// the page faults that cost. The blocks stay allocated until the end.
long FaultsForStartupSizedWork() {
  std::vector<void*> Blocks;
  const long Before = MinorFaults();
  for (int I = 0; I < 40; ++I) {
    void* Block = std::malloc(64 << 10);
    if (!Block) std::abort();
    std::memset(Block, I, 64 << 10);
    Blocks.push_back(Block);
  }
  const long Faults = MinorFaults() - Before;
  for (void* Block : Blocks) std::free(Block);
  return Faults;
}

enum class TPreparation { None, Populate, PopulateIfForkedWithoutFork, PopulateIfForkedAfterFork };

// Each case runs in a fresh process (the heap's tuning is process-wide) and
// exits 0 when the faults are where they should be, printing them either way.
[[noreturn]] void ExitWithFaults(TPreparation Preparation, long Lowest, long Highest) {
  if (Preparation != TPreparation::None) {
    static Platform::TStartupHeap Heap(std::size_t{3} << 20);
    switch (Preparation) {
      case TPreparation::Populate:
        Heap.Populate();
        Heap.Populate();  // a second call finds the work done
        break;
      case TPreparation::PopulateIfForkedWithoutFork:
        Heap.PopulateIfForked();
        break;
      case TPreparation::PopulateIfForkedAfterFork:
        if (const pid_t Child = fork(); Child == 0) {
          _exit(0);
        } else if (Child > 0) {
          waitpid(Child, nullptr, 0);
        }
        Heap.PopulateIfForked();
        break;
      case TPreparation::None:
        break;
    }
  }
  const long Faults = FaultsForStartupSizedWork();
  std::fprintf(stderr, "faults: %ld\n", Faults);
  std::exit(Faults >= Lowest && Faults <= Highest ? 0 : 1);
}

}  // namespace

TEST(StartupHeap, AllocationsAfterItTakeNoFaultEach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!KernelPopulates()) GTEST_SKIP() << "the kernel cannot populate a range (Linux 5.14 and later can)";
#if defined(__SANITIZE_ADDRESS__)
  // The range is set aside at the top of glibc's heap; AddressSanitizer's
  // allocator takes its memory elsewhere, so there is nothing to measure.
  GTEST_SKIP() << "AddressSanitizer's allocator does not use the heap the range is set aside in";
#endif
  // 640 pages written: without the populated range most of them fault
  // once; with it, only a few (the allocator's own bookkeeping, the stack).
  EXPECT_EXIT(ExitWithFaults(TPreparation::None, 320, 100000), testing::ExitedWithCode(0), "faults: ");
  EXPECT_EXIT(ExitWithFaults(TPreparation::Populate, 0, 32), testing::ExitedWithCode(0), "faults: ");
  // The worker's call populates only after a fork (before one, the pages
  // would fault again after it), and then like Populate.
  EXPECT_EXIT(ExitWithFaults(TPreparation::PopulateIfForkedWithoutFork, 320, 100000), testing::ExitedWithCode(0),
              "faults: ");
  EXPECT_EXIT(ExitWithFaults(TPreparation::PopulateIfForkedAfterFork, 0, 32), testing::ExitedWithCode(0), "faults: ");
}
