// One writing process per data directory.
#include "database.h"
#include "utils/diagnostics.h"

#include <QMutex>
#include <QMutexLocker>

#ifdef _WIN32
#include <QLockFile>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace db {

bool lock_data_directory() {
  static QMutex mutex;
  QMutexLocker lock(&mutex);
#ifdef _WIN32
  // A lock of a process that died is found stale by its process id.
  static QLockFile* held = nullptr;
  if (held) return true;
  auto* file = new QLockFile(QString::fromLatin1(LOCK_FILE_NAME));
  file->setStaleLockTime(0);
  if (!file->tryLock(0)) {
    delete file;
    return false;
  }
  held = file;
  return true;
#else
  static int fd = -1;
  if (fd >= 0) return true;
  const int f = ::open(LOCK_FILE_NAME, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (f < 0) {
    diag::say(std::string("ERROR: cannot open the lock file ") + LOCK_FILE_NAME + ": " + std::strerror(errno));
    return false;
  }
  if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
    ::close(f);
    return false;
  }
  fd = f;  // kept open: the lock ends with the process
  return true;
#endif
}

}  // namespace db
