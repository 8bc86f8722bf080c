// The profile session without a window: the one rule that rejects an
// account, which start_sync downloads and which it skips, and a worker
// replaced while it runs.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/temp_workdir.h"
#include "utils/api_handler.h"
#include "utils/profile_session.h"
#include "utils/sync_worker.h"

namespace {

using nlohmann::ordered_json;

TEST(AccountRule, OnlyNoAnswerOrTheNumberZeroRejects) {
  const struct {
    const char* reply;  // nullptr: no answer at all
    bool rejected;
  } cases[] = {
      {nullptr, true},
      {R"({"user_info": {"auth": 0}})", true},
      {R"({"user_info": {"auth": 0.0}})", true},
      {R"({"user_info": {"auth": false}})", true},
      {R"({"user_info": {"auth": "0"}})", false},
      {R"({"user_info": {"auth": 1}})", false},
      {R"({"user_info": {"status": "Active"}})", false},
      {R"({"user_info": [0], "auth": 0})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "no answer");
    const std::optional<ordered_json> reply =
        c.reply ? std::optional<ordered_json>(ordered_json::parse(c.reply)) : std::nullopt;
    EXPECT_EQ(account_rejected(reply), c.rejected);
  }
}

class ProfileSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions opt;
    opt.size = {30, 20, 10, 2, 2, 2, 2, 1};
    provider = std::make_unique<LocalProvider>(opt);
    provider->start();
    db::init_db();
    id = db::add_profile("P", "demo", "demo", QString::fromStdString(provider->url()));
    profile = {{"id", id}, {"name", "P"}, {"username", "demo"}, {"password", "demo"},
               {"url", QString::fromStdString(provider->url())}};
  }

  TempWorkdir dir;
  std::unique_ptr<LocalProvider> provider;
  qint64 id = 0;
  QVariantMap profile;
};

// Stored rows alone do not skip the download: only a catalogue written whole does.
TEST_F(ProfileSessionTest, DownloadsUnlessTheStoredCatalogueIsWhole) {
  const struct {
    const char* name;
    bool rows;
    const char* complete;  // the stored mark, nullptr for none
    bool force;
    bool skipped;
  } cases[] = {
      {"empty", false, nullptr, false, false},
      {"whole", true, "1", false, true},
      {"unfinished", true, "0", false, false},
      {"whole, forced", true, "1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::clear_profile_content(id);
    if (c.rows) {
      db::batch_insert("live_channels", db::RecordList{{{"profile_id", id}, {"stream_id", 1}, {"name", "One"}}});
    }
    if (c.complete) db::set_setting(id, db::CATALOGUE_COMPLETE_KEY, c.complete);
    ProfileSession session(profile);
    QSignalSpy skipped(&session, &ProfileSession::sync_skipped);
    QSignalSpy started(&session, &ProfileSession::sync_started);
    QSignalSpy changed(&session, &ProfileSession::profile_changed);
    QSignalSpy finished(&session, &ProfileSession::sync_finished);
    session.start_sync(profile, c.force);
    EXPECT_EQ(skipped.count(), c.skipped ? 1 : 0);
    EXPECT_EQ(started.count(), c.skipped ? 0 : 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toLongLong(), id);
    EXPECT_EQ(session.sync_worker() != nullptr, !c.skipped);
    if (!c.skipped) {
      ASSERT_TRUE(finished.wait(20000));
      EXPECT_TRUE(db::is_catalogue_complete(id));
    }
  }
}

// A second download replaces the first while it is held: only the new
// worker's signals leave the session, and the old object goes once it ends.
TEST_F(ProfileSessionTest, AReplacedWorkerIsSilentAndReleased) {
  ProfileSession session(profile);
  QSignalSpy counts(&session, &ProfileSession::item_count_updated);
  QSignalSpy finished(&session, &ProfileSession::sync_finished);
  QSignalSpy errors(&session, &ProfileSession::sync_error);
  provider->hold("get_live_streams");
  session.start_sync(profile, true);
  QPointer<SyncWorker> first = session.sync_worker();
  ASSERT_TRUE(first);
  ASSERT_TRUE(provider->wait_held("get_live_streams", 1, std::chrono::seconds(20)));

  session.start_sync(profile, true);
  QPointer<SyncWorker> second = session.sync_worker();
  ASSERT_NE(second, first);
  provider->release("get_live_streams");

  ASSERT_TRUE(finished.wait(30000));
  // The old object goes after its run; whatever it queued before is delivered by then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));
  EXPECT_EQ(finished.count(), 1);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(session.sync_worker(), second.data());
  // A first run left going would count and finish a second time.
  QStringList kinds;
  for (const QList<QVariant>& args : counts) kinds << args.at(0).toString();
  EXPECT_EQ(kinds, QStringList({"Channels", "Movies", "Series"}));
}

// Deleting the profile while its download runs stops the download first:
// nothing of the profile is left behind.
TEST_F(ProfileSessionTest, DeletingDuringADownloadLeavesNothing) {
  ProfileSession session(profile);
  QSignalSpy finished(&session, &ProfileSession::sync_finished);
  provider->hold("get_vod_streams");
  session.start_sync(profile, true);
  QPointer<SyncWorker> worker = session.sync_worker();
  ASSERT_TRUE(provider->wait_held("get_vod_streams", 1, std::chrono::seconds(20)));
  ASSERT_TRUE(session.delete_current());
  EXPECT_EQ(session.sync_worker(), nullptr);
  provider->release("get_vod_streams");
  EXPECT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 20000));
  EXPECT_TRUE(finished.isEmpty());
  EXPECT_FALSE(db::has_profile_content(id));
  for (const QVariantMap& p : db::get_profiles()) EXPECT_NE(p.value("id").toLongLong(), id);
}

}  // namespace
