// One writer per data directory: a second copy of the program started on the
// directory of a running one says so and leaves without touching the database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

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

}  // namespace

TEST(SingleWriter, SecondCopyOnAHeldDirectoryRefusesAndLeavesTheDatabaseAlone) {
  TempWorkdir dir;
  // This process is the first copy: it holds the directory.
  ASSERT_TRUE(db::lock_data_directory());
  QProcess second;
  start_app(second, dir.path());
  ASSERT_TRUE(second.waitForFinished(20000));
  const QString out = QString::fromUtf8(second.readAllStandardOutput());
  const QString err = QString::fromUtf8(second.readAllStandardError());
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 1);
  const QString text = "Tavik is already running with this data directory. Only one copy may use it at a time.";
  EXPECT_TRUE(out.contains("ERROR: " + text)) << out.toStdString();
  EXPECT_TRUE(err.contains("BOX[Tavik Already Running][" + text + "]")) << err.toStdString();
  EXPECT_FALSE(out.contains("STARTING APP")) << out.toStdString();
  // It never opened the database, not even to create it.
  EXPECT_FALSE(QFileInfo::exists(dir.file(db::DB_NAME)));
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
