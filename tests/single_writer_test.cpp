// One writer per data directory: a second copy of the program started on the
// directory of a running one says so and leaves without touching the database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "database.h"
#include "support/temp_workdir.h"

namespace {

void start_app(QProcess& p, const QString& dir) {
  p.setProgram(QCoreApplication::applicationDirPath() + "/app_child");
  p.setWorkingDirectory(dir);
  p.start();
}

// Waits until the running copy has printed `text`, keeping what it printed.
bool wait_output(QProcess& p, QString& seen, const QString& text, int timeout_ms) {
  return QTest::qWaitFor(
      [&] {
        seen += QString::fromUtf8(p.readAllStandardOutput());
        return seen.contains(text);
      },
      timeout_ms);
}

// The database file and its log as they stand.
QByteArray database_bytes(const TempWorkdir& dir) {
  QByteArray all;
  for (const QString& name : {QString(db::DB_NAME), QString(db::DB_NAME) + "-wal"}) {
    QFile f(dir.file(name));
    all += name.toUtf8() + (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)"));
  }
  return all;
}

// Takes the directory's lock as a running copy holds it; -1 on failure.
int hold_directory(const TempWorkdir& dir) {
  const int fd = ::open(dir.file(db::LOCK_FILE_NAME).toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// This process is the first copy and holds the directory, idle, so nothing but
// the second copy could change the files compared (a first copy in a child
// would still be writing its new database while the test looked).
TEST(SingleWriter, SecondCopyOnAHeldDirectoryRefusesAndLeavesTheDatabaseAlone) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "database present" : "no database yet");
    TempWorkdir dir;
    QByteArray before;
    if (existing) {
      db::init_db();
      db::add_profile("Kept", "u", "p", "http://127.0.0.1:9");
      before = database_bytes(dir);
      ASSERT_FALSE(before.isEmpty());
    }
    const int held = hold_directory(dir);
    ASSERT_GE(held, 0) << std::strerror(errno);
    QProcess second;
    start_app(second, dir.path());
    ASSERT_TRUE(second.waitForFinished(60000));
    const QString out = QString::fromUtf8(second.readAllStandardOutput());
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const QString text = "Tavik is already running with this data directory. Only one copy may use it at a time.";
    EXPECT_TRUE(out.contains("ERROR: " + text)) << out.toStdString();
    EXPECT_TRUE(err.contains("BOX[Tavik Already Running][" + text + "]")) << err.toStdString();
    EXPECT_FALSE(out.contains("STARTING APP")) << out.toStdString();
    if (existing) {
      EXPECT_EQ(database_bytes(dir), before);
    } else {
      // It never opened the database, not even to create it.
      EXPECT_FALSE(QFileInfo::exists(dir.file(db::DB_NAME)));
    }
    ::close(held);
  }
}

TEST(SingleWriter, DirectoryIsFreeAgainOnceTheFirstCopyIsKilled) {
  TempWorkdir dir;
  QProcess first;
  start_app(first, dir.path());
  QString seen;
  ASSERT_TRUE(wait_output(first, seen, "STARTING APP", 20000)) << seen.toStdString();
  first.kill();  // SIGKILL: nothing of it runs on to release anything
  ASSERT_TRUE(first.waitForFinished(10000));

  QProcess next;
  start_app(next, dir.path());
  QString next_seen;
  EXPECT_TRUE(wait_output(next, next_seen, "STARTING APP", 20000)) << next_seen.toStdString();
  EXPECT_FALSE(next_seen.contains("already running"));
  next.kill();
  next.waitForFinished(10000);
}
