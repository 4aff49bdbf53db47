// StartupHeap.h - the heap that start-up fills, made ready in one go.
//
// Bringing the forms up allocates a few megabytes (widgets, text layouts,
// the form's pictures) and touches each page of it for the first time. On
// a virtual machine a first touch costs a trap each (about 12 us measured
// here, against under 1 us a page for the whole range at once), so the
// range is asked of the kernel ready-made, in one call, and handed to
// malloc, which carves start-up's allocations out of it.
#pragma once

#include <cstddef>

namespace Platform {

// Keeps allocations under 4 MiB in the heap (form-sized pictures included,
// instead of a fresh mapping each) and up to 8 MiB of freed space at its
// top, then grows the heap by Bytes and populates that range. Harmless
// where the kernel cannot populate (before Linux 5.14): the pages then come
// one fault at a time, as before.
void PrepareStartupHeap(std::size_t Bytes);

}  // namespace Platform
