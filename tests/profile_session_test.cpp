// The profile session without a window: the one rule that rejects an
// account, which start_sync downloads and which it skips, and a worker
// replaced while it runs, and when the programme guide is imported.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "database/guide_store.h"
#include "guide/guide_import.h"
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

// When the guide is imported: missing or older than twelve hours, only when
// on, never beside a download, not again at once after a failure.
TEST_F(ProfileSessionTest, TheGuideIsImportedByItsAgeAndItsSwitch) {
  db::batch_insert("live_channels", db::RecordList{{{"profile_id", id}, {"stream_id", 1}, {"name", "One"},
                                                    {"epg_channel_id", "ch1.demo"}}});
  db::set_setting(id, db::CATALOGUE_COMPLETE_KEY, "1");
  ProfileSession session(profile);
  qint64 now = QDateTime::currentSecsSinceEpoch();
  session.set_clock([&now] { return now; });
  QSignalSpy finished(&session, &ProfileSession::guide_finished);
  QSignalSpy failed(&session, &ProfileSession::guide_failed);
  QSignalSpy progress(&session, &ProfileSession::guide_progress);
  const auto import_runs = [&] {
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.guide_worker() == nullptr; }, 30000));
    session.check_guide();
    const bool started = session.guide_worker() != nullptr;
    if (started) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return session.guide_worker() == nullptr; }, 30000));
    }
    return started;
  };

  // A stored catalogue: the start-up path looks at the guide's age.
  session.start_sync(profile);
  ASSERT_NE(session.guide_worker(), nullptr) << "never imported";
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_EQ(finished.at(0).at(0).toLongLong(), 1);
  EXPECT_EQ(progress.last().at(0).toInt(), 100);
  const qint64 imported = db::guide::last_import(id).value_or(0);
  ASSERT_GT(imported, 0);

  now = imported + ProfileSession::GUIDE_MAX_AGE_S - 60;
  EXPECT_FALSE(import_runs()) << "younger than twelve hours";
  db::set_setting(id, db::guide::ENABLED_KEY, "0");
  now = imported + ProfileSession::GUIDE_MAX_AGE_S;
  EXPECT_FALSE(import_runs()) << "turned off";
  session.refresh_guide();
  EXPECT_EQ(session.guide_worker(), nullptr) << "turned off, also when asked";
  db::set_setting(id, db::guide::ENABLED_KEY, "1");
  EXPECT_TRUE(import_runs()) << "twelve hours old";
  EXPECT_EQ(finished.count(), 2);

  // A failure is told and not retried at once.
  ProviderReply broken;
  broken.status = 500;
  broken.body = "no";
  provider->set_reply("/xmltv.php", broken);
  now += ProfileSession::GUIDE_MAX_AGE_S;
  session.refresh_guide();
  ASSERT_TRUE(failed.wait(30000));
  EXPECT_EQ(failed.at(0).at(0).toString(), "Guide update failed: Server returned status 500");
  EXPECT_FALSE(import_runs()) << "right after a failure";
  provider->clear_reply("/xmltv.php");
  now += ProfileSession::GUIDE_RETRY_S;
  EXPECT_TRUE(import_runs()) << "an hour after it";
  EXPECT_EQ(finished.count(), 3);

  // Not beside a download; the download's end brings a new guide.
  provider->hold("get_live_streams");
  session.start_sync(profile, true);
  ASSERT_TRUE(provider->wait_held("get_live_streams", 1, std::chrono::seconds(20)));
  now += 2 * ProfileSession::GUIDE_MAX_AGE_S;
  session.check_guide();
  EXPECT_EQ(session.guide_worker(), nullptr);
  provider->release("get_live_streams");
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_EQ(finished.count(), 4);
  EXPECT_EQ(finished.last().at(0).toLongLong(), 27);  // the provider's catalogue now
}

// Logout and deletion stop the import: nothing more is signalled, and a
// deleted profile's guide is gone.
TEST_F(ProfileSessionTest, LogoutAndDeletionStopTheImport) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "logout");
    ProfileSession session(profile);
    QSignalSpy finished(&session, &ProfileSession::guide_finished);
    QSignalSpy failed(&session, &ProfileSession::guide_failed);
    provider->hold("/xmltv.php");
    session.refresh_guide();
    QPointer<GuideImportWorker> worker = session.guide_worker();
    ASSERT_TRUE(worker);
    ASSERT_TRUE(provider->wait_held("/xmltv.php", 1, std::chrono::seconds(20)));
    if (remove) {
      ASSERT_TRUE(session.delete_current());
    } else {
      session.logout();
    }
    EXPECT_EQ(session.guide_worker(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 10000));
    provider->release("/xmltv.php");
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_FALSE(db::guide::last_import(id));
  }
}

}  // namespace
