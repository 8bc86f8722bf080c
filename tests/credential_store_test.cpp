// Against a real Secret Service (gnome-keyring in the private D-Bus session
// that scripts/run-tests.sh starts).
#include "credential_store.h"
#include "database.h"
#include "support/db_files.h"
#include "support/temp_workdir.h"
#include "support/store_test_calls.h"
#include "support/time_limits.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <future>

namespace {

bool have_session_bus() { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

TEST(KeychainCredentialStore, WritesReadsAndRemovesThroughTheSecretService) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session: run through scripts/run-tests.sh";
  KeychainCredentialStore store("tavik-test");
  const QString key = "entry-" + QString::number(QCoreApplication::applicationPid());
  ASSERT_TRUE(store.write(key, QString::fromUtf8("pä55 wörd")));
  KeychainCredentialStore other("tavik-test");  // a fresh client sees the same entry
  ASSERT_TRUE(other.read(key));
  EXPECT_EQ(*other.read(key), QString::fromUtf8("pä55 wörd"));
  EXPECT_TRUE(store.remove(key));
  EXPECT_FALSE(other.read(key));
}

TEST(KeychainCredentialStore, ProfilePasswordLivesInTheKeyringNotTheFile) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session: run through scripts/run-tests.sh";
  TempWorkdir dir;
  auto store = std::make_shared<KeychainCredentialStore>();
  set_credential_store(store);
  db::init_db();
  const qint64 id = db::add_profile("Real", "user", "keyring-held-pw", "http://127.0.0.1:9");
  ASSERT_TRUE(wait_secret_writes(20000));
  EXPECT_TRUE(db_files_containing(dir.path(), "keyring-held-pw").isEmpty())
      << db_files_containing(dir.path(), "keyring-held-pw").join(", ").toStdString();

  const QString ref = store_test::query("SELECT password FROM profiles WHERE id = ?", {id}, 1000).value(0).value("password").toString();
  KeychainCredentialStore reader;
  ASSERT_TRUE(reader.read(ref));
  EXPECT_EQ(*reader.read(ref), "keyring-held-pw");
  EXPECT_EQ(db::get_profiles().value(0).value("password").toString(), "keyring-held-pw");

  db::delete_profile(id);
  ASSERT_TRUE(wait_secret_writes(20000));
  EXPECT_FALSE(reader.read(ref));
  set_credential_store(std::make_shared<MemoryCredentialStore>());
}

// A store that answers but takes its time over every write and removal, as a
// Secret Service does that waits on an unlock prompt.
class SlowStore : public CredentialStore {
 public:
  QSemaphore go;
  MemoryCredentialStore kept;
  bool write(const QString& key, const QString& secret) override {
    go.acquire();
    return kept.write(key, secret);
  }
  std::optional<QString> read(const QString& key) override { return kept.read(key); }
  bool remove(const QString& key) override {
    go.acquire();
    return kept.remove(key);
  }
};

// The store holds every write and removal until released, so a profile call
// that waited for it would not come back at all; the calls run on a helper
// thread so that such a fault fails the test instead of hanging it.
TEST(SlowCredentialStore, AddingAndDeletingProfilesNeverWaitsForIt) {
  TempWorkdir dir;
  auto store = std::make_shared<SlowStore>();
  set_credential_store(store);
  db::init_db();
  QString kept_ref, dropped_ref;
  auto calls = std::async(std::launch::async, [&] {
    auto ref_of = [](qint64 id) {
      return store_test::query("SELECT password FROM profiles WHERE id = ?", {id}, 1000).value(0).value("password").toString();
    };
    kept_ref = ref_of(db::add_profile("Kept", "user", "kept-pw", "http://127.0.0.1:9"));
    const qint64 dropped = db::add_profile("Dropped", "user", "dropped-pw", "http://127.0.0.1:9");
    dropped_ref = ref_of(dropped);
    db::delete_profile(dropped);  // queued behind its own write
    return db::get_profiles();
  });
  const bool returned = calls.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_FALSE(wait_secret_writes(0));
  store->go.release(3);
  ASSERT_TRUE(returned) << "a profile call waited for the credential store";
  // Usable for the run while the store had not answered yet.
  const db::RecordList profiles = calls.get();
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles[0].value("password").toString(), "kept-pw");

  ASSERT_TRUE(wait_secret_writes(20000));
  EXPECT_EQ(store->kept.read(kept_ref), std::optional<QString>("kept-pw"));
  // The dropped profile's secret was written, then removed, in that order.
  EXPECT_FALSE(store->kept.read(dropped_ref).has_value());
  set_credential_store(std::make_shared<MemoryCredentialStore>());
}


}  // namespace

// No credential store to be had: a bus address that leads nowhere, and a bus
// that accepts the connection but never says a word. Each child adds a
// profile: the store is given up on within a second, nothing crashes, and the
// password stays usable for the run.
TEST(NoCredentialStore, IsDecidedQuicklyAndTheProfileStillWorks) {
  QTemporaryDir dir;
  QLocalServer deaf;
  const QString deaf_path = dir.filePath("deaf-bus");
  ASSERT_TRUE(deaf.listen(deaf_path));
  const struct {
    const char* name;
    QString address;
  } cases[] = {{"nowhere", "unix:path=" + dir.filePath("no-such-bus")}, {"never answers", "unix:path=" + deaf_path}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess child;
    child.setProgram(QCoreApplication::applicationDirPath() + "/credential_child");
    child.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", c.address);
    env.remove("DISPLAY");
    child.setProcessEnvironment(env);
    child.start();
    ASSERT_TRUE(child.waitForFinished(20000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("no credential store answered")) << out.toStdString();
    EXPECT_TRUE(out.contains("PASSWORD usable")) << out.toStdString();
    const QRegularExpressionMatch took = QRegularExpression("ADD_MS (\\d+)").match(out);
    ASSERT_TRUE(took.hasMatch()) << out.toStdString();
    EXPECT_LT(took.captured(1).toInt(), time_limit_ms(1000));
    QFile::remove(dir.filePath(db::DB_NAME));
  }
}
