#pragma once
// What every player of the process shares: the background stop threads still
// running, and the allocator's threshold for large blocks.

namespace player_process {

// Around each background stop. The application's end waits for the running
// ones (5 s at most), so libVLC is not torn down under them.
void stop_began();
void stop_ended();

// Once per process, before the first stream.
void keep_large_blocks_mapped();

}  // namespace player_process
