#include "utils/thread_priority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace thread_priority {

void lower_this_thread() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
#if defined(__linux__)
  // On Linux a thread's nice value is its own (the thread id names it).
  // Ten steps below weighs about a tenth of a thread at the default.
  setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace thread_priority
