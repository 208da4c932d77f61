// Freed memory goes back to the system.
//
// glibc raises its trim threshold each time a large block that it had mapped
// on its own is freed (its "dynamic mmap threshold"); from then on a process
// keeps freed heap of up to twice the largest such block instead of returning
// it. The window's processes free large blocks while they start and load the
// dashboard, and kept about 13 MiB (UI) and 8 MiB (web process) of freed heap
// for good that way (bench/README.md). A fixed threshold, at glibc's own
// default of 128 KiB, turns that growth off.
#pragma once

namespace kelvara_vort::gtk {

// At start, before any thread: fixes the threshold for this process and, by
// the environment that WebKit's helper processes start with, for them too,
// unless the user tuned malloc themselves. The application's own children
// do not get the variable.
void keep_heaps_trimmed();

}  // namespace kelvara_vort::gtk
