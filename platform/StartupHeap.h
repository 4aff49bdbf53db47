// StartupHeap.h - the heap that start-up fills, made ready in one go.
//
// Bringing the forms up allocates a few megabytes (widgets, text layouts,
// the form's pictures) and touches each page of it for the first time. On
// a virtual machine a first touch costs a trap each (about 12 us measured
// here, against under 1 us a page for the whole range at once), so a range
// at the heap's top is asked of the kernel ready-made, in one call, and
// malloc carves start-up's allocations out of it.
//
// A fork makes every page present before it fault once more at its next
// write. Qt's accessibility bridge forks at start where no session bus runs
// (to launch one) and waits for the launch: the range is populated after
// that fork, by whichever thread comes first, the one waiting or another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Platform {

class TStartupHeap {
 public:
  // Keeps allocations under 4 MiB in the heap (form-sized pictures
  // included, instead of a fresh mapping each) and up to 8 MiB of freed
  // space at its top, and grows the heap by Bytes, untouched: the range
  // start-up's allocations come from.
  explicit TStartupHeap(std::size_t Bytes);

  // Faults the range in, once: the first call does it, later ones (from
  // any thread) return at once. What the range holds stays as it is, so
  // other threads may allocate from it meanwhile. Harmless where the kernel
  // cannot populate (before Linux 5.14): the pages then come one fault at a
  // time, as without it.
  void Populate();
  // Populate, if the process has forked since the range was set aside.
  void PopulateIfForked();

 private:
  std::uintptr_t begin_ = 0, end_ = 0;
  unsigned forksBefore_ = 0;
  std::atomic<bool> claimed_{false};
};

}  // namespace Platform
