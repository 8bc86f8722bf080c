// Against a real Secret Service (gnome-keyring in the private D-Bus session
// that scripts/run-tests.sh starts).
#include "credential_store.h"
#include "database.h"
#include "support/db_files.h"
#include "support/temp_workdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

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
  EXPECT_TRUE(db_files_containing(dir.path(), "keyring-held-pw").isEmpty())
      << db_files_containing(dir.path(), "keyring-held-pw").join(", ").toStdString();

  const QString ref = db::query("SELECT password FROM profiles WHERE id = ?", {id}, 1000).value(0).value("password").toString();
  KeychainCredentialStore reader;
  ASSERT_TRUE(reader.read(ref));
  EXPECT_EQ(*reader.read(ref), "keyring-held-pw");
  EXPECT_EQ(db::get_profiles().value(0).value("password").toString(), "keyring-held-pw");

  db::delete_profile(id);
  EXPECT_FALSE(reader.read(ref));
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
    EXPECT_LT(took.captured(1).toInt(), 1000);
    QFile::remove(dir.filePath(db::DB_NAME));
  }
}
