#include "StartupHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace Platform {

void PrepareStartupHeap(std::size_t Bytes) {
  // Below the mapping threshold the block comes from the heap's top; with
  // the trim threshold above it, freeing it leaves the populated range
  // there for the allocations that follow.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  void* Block = std::malloc(Bytes);
  if (!Block) return;
  const auto Page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto Start = reinterpret_cast<std::uintptr_t>(Block);
  const std::uintptr_t Begin = (Start + Page - 1) / Page * Page;
  const std::uintptr_t End = (Start + Bytes) / Page * Page;
  if (End > Begin) madvise(reinterpret_cast<void*>(Begin), End - Begin, MADV_POPULATE_WRITE);
  std::free(Block);
}

}  // namespace Platform
