#include "ui/player_process.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace player_process {

namespace {

// Stop threads of every player in the process. A stop still running while the
// process ends would have libVLC's libraries torn down under it, so the end of
// the application (and, failing that, of the process) waits for them a while.
class StopThreads {
 public:
  static StopThreads& instance() {
    static StopThreads threads;
    return threads;
  }
  void begin() {
    std::call_once(hooked_, [] { qAddPostRoutine([] { StopThreads::instance().wait(); }); });
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    ended_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(5), [this] { return running_ == 0; });
  }
  ~StopThreads() { wait(); }

 private:
  StopThreads() = default;
  std::once_flag hooked_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

}  // namespace

// glibc raises its mmap threshold to the size of each large block freed, so
// after the first stream libVLC's picture and stream buffers come from the
// per-thread arenas instead, and every channel change leaves megabytes there
// that are never handed back. A fixed threshold keeps large blocks mapped
// and unmapped on free.
void keep_large_blocks_mapped() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
#endif
}

void stop_began() { StopThreads::instance().begin(); }
void stop_ended() { StopThreads::instance().end(); }

}  // namespace player_process
