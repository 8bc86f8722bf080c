#pragma once
// Work that only saves time later (index builds, poster decodes) runs below
// the window's thread: on a machine with two cores it must yield to paints
// and keystrokes instead of sharing the cores evenly with them.

namespace thread_priority {

// Lowers the calling thread's priority; later calls on the same thread do
// nothing. Other threads of the process keep theirs.
void lower_this_thread();

}  // namespace thread_priority
