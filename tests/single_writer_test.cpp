// One writer per data directory: a second copy of the program started on the
// directory of a running one says so and leaves without touching the database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "support/temp_workdir.h"

namespace {

QProcess* start_app(QProcess& p, const QString& dir) {
  p.setProgram(QCoreApplication::applicationDirPath() + "/app_child");
  p.setWorkingDirectory(dir);
  p.start();
  return &p;
}

}  // namespace

TEST(SingleWriter, SecondCopyOnTheSameDirectoryRefusesAndLeavesTheDatabaseAlone) {
  TempWorkdir dir;
  QProcess first;
  start_app(first, dir.path());
  ASSERT_TRUE(first.waitForStarted(10000));
  // The first copy has made its database once it shows its window.
  const QString db = dir.file("profiles.db");
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(db) && first.state() == QProcess::Running; }, 20000));
  const QFileInfo before(db);
  const qint64 size = before.size();
  const QDateTime modified = before.lastModified();
  const bool had_wal = QFileInfo::exists(db + "-wal");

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
  const QFileInfo after(db);
  EXPECT_EQ(after.size(), size);
  EXPECT_EQ(after.lastModified(), modified);
  EXPECT_EQ(QFileInfo::exists(db + "-wal"), had_wal);

  // Once the first copy is gone, however it ended, the directory is free again.
  first.kill();
  ASSERT_TRUE(first.waitForFinished(10000));
  QProcess third;
  start_app(third, dir.path());
  ASSERT_TRUE(third.waitForStarted(10000));
  EXPECT_FALSE(third.waitForFinished(1500));
  EXPECT_TRUE(QString::fromUtf8(third.readAllStandardOutput()).contains("STARTING APP"));
  third.kill();
  third.waitForFinished(10000);
}
