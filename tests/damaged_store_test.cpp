// A profiles.db the store cannot use is told, keeps every byte, and can be
// moved aside for a new one.
#include "app_controller.h"
#include "credential_store.h"
#include "database.h"
#include "support/store_test_calls.h"
#include "support/temp_workdir.h"
#include "support/ui_probe.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <sys/fsuid.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

QByteArray read_file(const QString& name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void write_file(const QString& name, const QByteArray& bytes) {
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

void raw_exec(const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db::DB_NAME, &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close(raw);  // the last connection: the log is folded into the file
}

// A store of this program with a profile and a few thousand rows, all of it
// in the main file (the log checkpointed away).
void make_real_store() {
  db::init_db();
  db::add_profile("Kept", "u", "p", "http://127.0.0.1:9");
  db::RecordList rows;
  for (int i = 0; i < 3000; ++i) rows.append({{"profile_id", 1}, {"stream_id", i}, {"name", QString("Movie %1").arg(i)}});
  db::batch_insert("movies", rows);
  raw_exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Runs `body` as a user without the right to write what root could write
// anyway: on Linux the file-system user of this thread alone changes. False
// when that is not possible here.
bool as_unprivileged(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return true;
  }
  bool ran = false;
  std::thread worker([&] {
    ::setfsuid(65534);
    if (::setfsuid(-1) != 65534) return;
    body();
    ran = true;
  });
  worker.join();
  return ran;
}

std::optional<db::DamagedStore> damage_of_init() {
  try {
    db::init_db();
  } catch (const db::DamagedStore& e) {
    return e;
  }
  return std::nullopt;
}

class DamagedStoreTest : public testing::Test {
 protected:
  void SetUp() override { set_credential_store(std::make_shared<MemoryCredentialStore>()); }
  TempWorkdir dir;
};

TEST_F(DamagedStoreTest, EachDamageIsReportedWithItsReasonAndTheFileKeepsItsBytes) {
  using Reason = db::DamagedStore::Reason;
  struct Case {
    const char* name;
    std::function<void(const QString& dir)> make;
    Reason reason;
    const char* told;
    bool unprivileged = false;  // needs a user that permissions stop
  };
  const QString file = QString::fromUtf8(db::DB_NAME);
  const Case cases[] = {
      {"garbage bytes",
       [&](const QString&) {
         QByteArray bytes;
         for (int i = 0; i < 8192; ++i) bytes.append(char((i * 131 + 7) % 251));
         write_file(file, bytes);
       },
       Reason::NotADatabase, "profiles.db is not a database"},
      {"a few bytes of text", [&](const QString&) { write_file(file, "not a database\n"); }, Reason::NotADatabase,
       "profiles.db is not a database"},
      {"truncated real store",
       [&](const QString&) {
         make_real_store();
         QFile f(file);
         ASSERT_TRUE(f.resize(f.size() / 2));
       },
       Reason::Damaged, "profiles.db is damaged"},
      {"newer schema",
       [&](const QString&) {
         make_real_store();
         raw_exec(("PRAGMA user_version = " + std::to_string(db::SCHEMA_VERSION + 1)).c_str());
       },
       Reason::TooNew, "comes from a newer version of Tavik"},
      {"read-only file",
       [&](const QString& d) {
         make_real_store();
         QFile::setPermissions(d, QFileDevice::Permissions(0x7777));
         QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
       },
       Reason::CannotWrite, "profiles.db cannot be written: the file is read-only", true},
      {"read-only folder",
       [&](const QString& d) {
         make_real_store();
         QFile::setPermissions(file, QFileDevice::Permissions(0x6666));
         QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
       },
       Reason::CannotWrite, "profiles.db cannot be written: its folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkdir here;
    c.make(here.path());
    const QByteArray before = read_file(file);
    ASSERT_GT(before.size(), 0);
    std::optional<db::DamagedStore> first, again;
    const auto ask = [&] {
      first = damage_of_init();
      again = damage_of_init();  // asking twice changes nothing either
    };
    bool ran = true;
    if (c.unprivileged) {
      ran = as_unprivileged(ask);
    } else {
      ask();
    }
    QFile::setPermissions(here.path(), QFileDevice::Permissions(0x7700));
    if (!ran) {
      ADD_FAILURE() << "cannot act as a user without write rights here";
      continue;
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->reason(), c.reason);
    EXPECT_NE(std::string(first->what()).find(c.told), std::string::npos) << first->what();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->reason(), c.reason);
    EXPECT_TRUE(read_file(file) == before) << "the file was changed";
  }
}

TEST_F(DamagedStoreTest, MovedAsideTheOldFileKeepsItsLogAndANewStoreWorks) {
  make_real_store();
  // A newer program's file, its latest rows still only in the log.
  raw_exec(("PRAGMA user_version = " + std::to_string(db::SCHEMA_VERSION + 1)).c_str());
  db::batch_insert("movies", db::RecordList{{{"profile_id", 1}, {"name", "Only in the log"}}});
  ASSERT_TRUE(QFileInfo::exists(QString(db::DB_NAME) + "-wal"));
  const QByteArray before = read_file(db::DB_NAME);
  ASSERT_FALSE(damage_of_init() == std::nullopt);

  const QString aside = db::move_damaged_store_aside();
  EXPECT_TRUE(QRegularExpression("^profiles\\.db\\.damaged-\\d{8}-\\d{6}$").match(aside).hasMatch()) << aside.toStdString();
  EXPECT_TRUE(read_file(aside) == before);
  for (const char* suffix : {"-wal", "-shm"}) EXPECT_FALSE(QFileInfo::exists(QString(db::DB_NAME) + suffix)) << suffix;
  {
    // The old file still reads whole under its new name, log included.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(aside.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM movies WHERE name = 'Only in the log'", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    sqlite3_finalize(st);
    sqlite3_close(raw);
  }

  db::init_db();
  EXPECT_TRUE(db::get_profiles().isEmpty());
  const qint64 id = db::add_profile("New", "u", "p", "http://127.0.0.1:9");
  db::set_active_profile(id);
  ASSERT_TRUE(db::get_active_profile());
  EXPECT_EQ(store_test::query("PRAGMA user_version", {}, 1000).value(0).value("user_version").toInt(),
            db::SCHEMA_VERSION);

  // A second damaged file within the same second gets a name of its own.
  write_file(db::DB_NAME, "junk");
  const QString second = db::move_damaged_store_aside();
  EXPECT_NE(second, aside);
  EXPECT_EQ(read_file(second), QByteArray("junk"));
  EXPECT_THROW(db::move_damaged_store_aside(), std::runtime_error) << "nothing left to move";
}

// The start-up's question: quitting leaves everything; a new file moves the
// old one aside and opens a working store.
TEST_F(DamagedStoreTest, StartUpAsksAndDoesWhatWasAnswered) {
  struct Case {
    QMessageBox::StandardButton answer;
    bool opened;
  } cases[] = {{QMessageBox::Close, false}, {QMessageBox::Reset, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened ? "new file" : "quit");
    TempWorkdir here;
    write_file(db::DB_NAME, QByteArray(4096, '\x5a'));
    BoxWatcher boxes(c.answer);
    CaptureStdout();
    const bool opened = open_profile_store();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(opened, c.opened);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, "Profile Database Unusable");
    EXPECT_TRUE(boxes.boxes[0].text.contains("profiles.db is not a database")) << boxes.boxes[0].text.toStdString();
    EXPECT_NE(out.find("ERROR: The profile database cannot be used: profiles.db is not a database"), std::string::npos)
        << out;
    const QStringList aside = QDir(here.path()).entryList({"profiles.db.damaged-*"});
    if (c.opened) {
      ASSERT_EQ(aside.size(), 1);
      EXPECT_EQ(read_file(here.file(aside[0])), QByteArray(4096, '\x5a'));
      EXPECT_NE(out.find("moved aside as " + aside[0].toStdString()), std::string::npos) << out;
      EXPECT_TRUE(db::get_profiles().isEmpty());
    } else {
      EXPECT_TRUE(aside.isEmpty());
      EXPECT_EQ(read_file(db::DB_NAME), QByteArray(4096, '\x5a'));
    }
  }
}

// The program itself, started on a damaged file: told on standard output and
// in a box (closed unanswered, which quits), no window, and the file as it was.
TEST_F(DamagedStoreTest, ProgramStartedOnADamagedFileTellsAndQuits) {
  const QByteArray bytes = QByteArray("SQLite format 3") + QByteArray(2000, '\x01');
  write_file(db::DB_NAME, bytes);
  QProcess app;
  app.setProgram(QCoreApplication::applicationDirPath() + "/app_child");
  app.setWorkingDirectory(dir.path());
  app.start();
  ASSERT_TRUE(app.waitForFinished(60000));
  const QString out = QString::fromUtf8(app.readAllStandardOutput());
  const QString err = QString::fromUtf8(app.readAllStandardError());
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 1);
  EXPECT_TRUE(out.contains("ERROR: The profile database cannot be used: profiles.db")) << out.toStdString();
  EXPECT_TRUE(err.contains("BOX[Profile Database Unusable][Tavik cannot use its profile database")) << err.toStdString();
  EXPECT_FALSE(out.contains("STARTING APP")) << out.toStdString();
  EXPECT_EQ(read_file(db::DB_NAME), bytes);
  EXPECT_TRUE(QDir(dir.path()).entryList({"profiles.db.damaged-*"}).isEmpty());
}

// A new data folder whose store cannot be made (its name leads into a folder
// that does not exist): the login page made meanwhile is dropped unshown, and
// the program tells, asks nothing more and quits, as for any unusable store.
TEST_F(DamagedStoreTest, NewFolderWhoseStoreCannotBeMadeTellsAndQuitsWithoutAWindow) {
  ASSERT_TRUE(QFile::link(dir.file("missing/profiles.db"), db::DB_NAME));
  QProcess app;
  app.setProgram(QCoreApplication::applicationDirPath() + "/app_child");
  app.setWorkingDirectory(dir.path());
  app.start();
  ASSERT_TRUE(app.waitForFinished(60000));
  const QString out = QString::fromUtf8(app.readAllStandardOutput());
  const QString err = QString::fromUtf8(app.readAllStandardError());
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 1);
  EXPECT_TRUE(out.contains("ERROR: The profile database cannot be used: profiles.db cannot be written"))
      << out.toStdString();
  EXPECT_EQ(err.count("BOX["), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("BOX[Profile Database Unusable]")) << err.toStdString();
  EXPECT_FALSE(out.contains("STARTING APP")) << out.toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.file("missing")));
}

}  // namespace
