#include "StartupHeap.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace Platform {

namespace {

std::atomic<unsigned> Forks{0};

void CountFork() { Forks.fetch_add(1, std::memory_order_relaxed); }

unsigned ForksSoFar() {
  static const bool Counting = pthread_atfork(nullptr, CountFork, nullptr) == 0;
  static_cast<void>(Counting);
  return Forks.load(std::memory_order_relaxed);
}

}  // namespace

TStartupHeap::TStartupHeap(std::size_t Bytes) : forksBefore_(ForksSoFar()) {
  // Below the mapping threshold the block comes from the heap's top; with
  // the trim threshold above it, freeing it leaves the range there, and the
  // pages stay unmade until populated or used.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  void* Block = std::malloc(Bytes);
  if (!Block) return;
  const auto Page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto Start = reinterpret_cast<std::uintptr_t>(Block);
  begin_ = (Start + Page - 1) / Page * Page;
  end_ = (Start + Bytes) / Page * Page;
  std::free(Block);
}

void TStartupHeap::Populate() {
  if (claimed_.exchange(true) || end_ <= begin_) return;
  madvise(reinterpret_cast<void*>(begin_), end_ - begin_, MADV_POPULATE_WRITE);
}

void TStartupHeap::PopulateIfForked() {
  if (ForksSoFar() != forksBefore_) Populate();
}

}  // namespace Platform
