// Against a real Secret Service (gnome-keyring in the private D-Bus session
// that scripts/run-tests.sh starts).
#include "credential_store.h"
#include "database.h"
#include "support/db_files.h"
#include "support/temp_workdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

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
