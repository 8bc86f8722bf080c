// Watch history in the store: positions and marks by provider id, Continue
// Watching, recent channels, and how they live through a refresh, a removed
// item, a deleted profile and an older file.
#include "credential_store.h"
#include "database.h"
#include "support/store_test_calls.h"
#include "support/temp_workdir.h"
#include "support/window_steps.h"

#include <gtest/gtest.h>


#include <memory>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

db::WatchItem movie(qint64 stream_id) {
  db::WatchItem m;
  m.item_id = stream_id;
  return m;
}

db::WatchItem episode(qint64 id, qint64 series_id, const QString& season, qint64 number) {
  return {db::WatchKind::Episode, id, series_id, season, number, QString("Episode title %1").arg(id), "mkv"};
}

db::RowBatch rows(const std::vector<std::string>& columns) {
  db::RowBatch b;
  b.columns = columns;
  return b;
}

class WatchHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    CaptureStdout();
    db::init_db();
    GetCapturedStdout();
    profile = db::add_profile("Watcher", "u", "p", "http://x");
    other = db::add_profile("Other", "u", "p", "http://y");
    write_catalogue(profile, 1, 60);
  }

  // Movies, series and channels with provider ids first..last, written as the
  // sync writes a section: its rows deleted and inserted anew in one
  // transaction, so every local id changes.
  void write_catalogue(qint64 owner, int first, int last) {
    db::RowBatch m = rows({"profile_id", "stream_id", "name", "container_extension"});
    db::RowBatch s = rows({"profile_id", "series_id", "name"});
    db::RowBatch l = rows({"profile_id", "stream_id", "name"});
    for (int i = first; i <= last; ++i) {
      for (db::RowBatch* b : {&m, &s, &l}) {
        b->values.emplace_back(std::int64_t(owner));
        b->values.emplace_back(std::int64_t(i));
      }
      m.values.emplace_back("Movie " + std::to_string(i));
      m.values.emplace_back(std::string("mp4"));
      s.values.emplace_back("Series " + std::to_string(i));
      l.values.emplace_back("Channel " + std::to_string(i));
    }
    db::WriteTransaction tx;
    for (const char* table : {"movies", "series", "live_channels"}) tx.delete_rows(table, owner);
    tx.insert("movies", m);
    tx.insert("series", s);
    tx.insert("live_channels", l);
    tx.commit();
  }

  static void land() { ASSERT_TRUE(db::wait_history_writes(30000)); }

  void progress(const db::WatchItem& item, qint64 position, qint64 duration, bool watched = false,
                qint64 owner = 0) {
    db::queue_watch_progress(owner ? owner : profile, item, position, duration, watched);
  }

  std::vector<qint64> continue_ids(int limit = db::kContinueWatchingLimit) {
    std::vector<qint64> ids;
    for (const db::ContinueItem& c : db::read_continue_watching(profile, limit)) ids.push_back(c.item.item_id);
    return ids;
  }

  qint64 history_rows(qint64 owner) {
    qint64 n = 0;
    for (const char* table : {"watch_positions", "watch_channels"}) {
      n += store_test::query(QString("SELECT COUNT(*) AS n FROM %1 WHERE profile_id = ?").arg(table), {owner}, 5000)
               .at(0)
               .value("n")
               .toLongLong();
    }
    return n;
  }

  TempWorkdir dir;
  qint64 profile = 0;
  qint64 other = 0;
};

TEST_F(WatchHistoryTest, PositionsAndMarksRoundTrip) {
  progress(movie(7), 120000, 5400000);
  progress(episode(7, 3, "1", 2), 30000, 1500000);  // same id, other kind
  land();
  std::optional<db::WatchState> m = db::read_watch_state(profile, db::WatchKind::Movie, 7);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->position_ms, 120000);
  EXPECT_EQ(m->duration_ms, 5400000);
  EXPECT_FALSE(m->watched);
  EXPECT_GT(m->updated_at_ms, 0);
  EXPECT_EQ(db::read_watch_state(profile, db::WatchKind::Episode, 7)->position_ms, 30000);
  EXPECT_FALSE(db::read_watch_state(other, db::WatchKind::Movie, 7)) << "history is per profile";

  // An unknown duration keeps the known one; negative values count as 0.
  progress(movie(7), 150000, 0);
  land();
  EXPECT_EQ(db::read_watch_state(profile, db::WatchKind::Movie, 7)->duration_ms, 5400000);
  progress(movie(8), -5, -1);
  land();
  EXPECT_EQ(db::read_watch_state(profile, db::WatchKind::Movie, 8)->position_ms, 0);

  // Watched stays on when later positions come in (watching it again).
  progress(movie(7), 5000000, 5400000, true);
  progress(movie(7), 60000, 5400000, false);
  land();
  m = db::read_watch_state(profile, db::WatchKind::Movie, 7);
  EXPECT_TRUE(m->watched);
  EXPECT_EQ(m->position_ms, 60000);

  // Marks: on an item never played, and off again, which forgets it; a mark
  // keeps a saved position.
  db::queue_watched_mark(profile, movie(9), true);
  progress(movie(10), 70000, 100000);
  db::queue_watched_mark(profile, movie(10), true);
  land();
  EXPECT_TRUE(db::read_watch_state(profile, db::WatchKind::Movie, 9)->watched);
  EXPECT_EQ(db::read_watch_state(profile, db::WatchKind::Movie, 10)->position_ms, 70000);
  db::queue_watched_mark(profile, movie(9), false);
  land();
  EXPECT_FALSE(db::read_watch_state(profile, db::WatchKind::Movie, 9));

  // A page of rows at once, more ids than one statement takes.
  QList<qint64> ids;
  for (qint64 i = 1; i <= 1200; ++i) {
    ids << i;
    if (i % 100 == 0) progress(movie(i), i * 1000, 2000000);
  }
  land();
  const QHash<qint64, db::WatchState> states = db::read_watch_states(profile, db::WatchKind::Movie, ids);
  EXPECT_EQ(states.size(), 12 + 3);  // 7, 8, 10 and the twelve hundreds
  EXPECT_EQ(states.value(1100).position_ms, 1100000);
  EXPECT_TRUE(states.value(7).watched);
  EXPECT_FALSE(states.contains(9));
  EXPECT_TRUE(db::read_watch_states(profile, db::WatchKind::Episode, {}).isEmpty());
}

TEST_F(WatchHistoryTest, ContinueWatchingIsNewestUnfinishedFirstOnePerSeriesUpTo30) {
  for (qint64 i = 1; i <= 40; ++i) progress(movie(i), 60000 + i, 6000000);
  progress(movie(41), db::kResumeMinimumMs - 1, 6000000);  // barely begun
  progress(movie(42), 3000000, 6000000, true);             // watched
  progress(movie(999), 60000, 6000000);                    // not in the catalogue
  land();
  std::vector<qint64> ids = continue_ids();
  ASSERT_EQ(ids.size(), 30u);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(ids[k], 40 - k) << k;
  EXPECT_EQ(continue_ids(5), (std::vector<qint64>{40, 39, 38, 37, 36}));

  // Series 5: its latest unfinished episode stands for it. Series 6: a later
  // episode was finished, so the older one is not offered.
  progress(episode(501, 5, "1", 1), 200000, 1500000);
  progress(episode(502, 5, "1", 2), 300000, 1500000);
  progress(episode(601, 6, "2", 1), 200000, 1500000);
  progress(episode(602, 6, "2", 2), 1500000, 1500000, true);
  progress(movie(3), 90000, 6000000);
  land();
  const std::vector<db::ContinueItem> items = db::read_continue_watching(profile);
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[0].item.kind, db::WatchKind::Movie);
  EXPECT_EQ(items[0].item.item_id, 3);
  EXPECT_EQ(items[0].row.value("name").toString(), "Movie 3");
  EXPECT_EQ(items[0].row.value("container_extension").toString(), "mp4");
  EXPECT_EQ(items[0].state.position_ms, 90000);
  const db::ContinueItem& ep = items[1];
  EXPECT_EQ(ep.item.kind, db::WatchKind::Episode);
  EXPECT_EQ(ep.item.item_id, 502);
  EXPECT_EQ(ep.item.series_id, 5);
  EXPECT_EQ(ep.item.season, "1");
  EXPECT_EQ(ep.item.episode_num, 2);
  EXPECT_EQ(ep.item.title, "Episode title 502");
  EXPECT_EQ(ep.item.container_extension, "mkv");
  EXPECT_EQ(ep.row.value("name").toString(), "Series 5");
  for (const db::ContinueItem& c : items) {
    EXPECT_NE(c.item.item_id, 501);
    EXPECT_NE(c.item.series_id, 6);
  }
  EXPECT_EQ(items.size(), 30u);

  // A short clip left halfway is continued; one barely begun is not.
  progress(movie(43), 6000, 12000);
  progress(movie(44), 1100, 12000);
  land();
  EXPECT_EQ(continue_ids(2), (std::vector<qint64>{43, 3}));
}

TEST_F(WatchHistoryTest, RecentChannelsKeepTheLast20NewestFirst) {
  for (qint64 i = 1; i <= 25; ++i) db::queue_channel_watched(profile, i);
  db::queue_channel_watched(profile, 10);   // again: first now
  db::queue_channel_watched(profile, 777);  // not in the catalogue
  db::queue_channel_watched(other, 1);
  land();
  const db::RecordList recent = db::read_recent_channels(profile);
  std::vector<qint64> ids;
  for (const db::Record& r : recent) ids.push_back(r.value("stream_id").toLongLong());
  // 777 took one of the 20 places: 19 channels of the catalogue are shown.
  std::vector<qint64> expected{10};
  for (qint64 i = 25; i >= 7; --i) {
    if (i != 10) expected.push_back(i);
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(recent[0].value("name").toString(), "Channel 10");
  EXPECT_GE(recent[0].value("watched_at_ms").toLongLong(), recent[1].value("watched_at_ms").toLongLong());
  EXPECT_EQ(store_test::query("SELECT COUNT(*) AS n FROM watch_channels WHERE profile_id = ?", {profile}, 5000)
                .at(0)
                .value("n")
                .toLongLong(),
            db::kRecentChannels);
  EXPECT_EQ(db::read_recent_channels(profile, 3).size(), 3);
  EXPECT_EQ(db::read_recent_channels(other).size(), 0) << "the other profile has no catalogue";
}

TEST_F(WatchHistoryTest, ARefreshKeepsPositionsMarksAndChannelsByProviderId) {
  progress(movie(5), 400000, 6000000);
  progress(movie(6), 6000000, 6000000, true);
  progress(movie(60), 500000, 6000000);
  progress(episode(901, 7, "1", 1), 100000, 1500000);
  db::queue_channel_watched(profile, 12);
  db::queue_channel_watched(profile, 60);
  land();
  const qint64 local_id = db::read_continue_watching(profile).at(2).row.value("id").toLongLong();

  // The provider now lists 1..59: item 60 is gone, the rest get new local ids.
  write_catalogue(profile, 1, 59);
  EXPECT_EQ(db::read_watch_state(profile, db::WatchKind::Movie, 5)->position_ms, 400000);
  EXPECT_TRUE(db::read_watch_state(profile, db::WatchKind::Movie, 6)->watched);
  std::vector<db::ContinueItem> items = db::read_continue_watching(profile);
  ASSERT_EQ(items.size(), 2u) << "the removed movie is simply not shown";
  EXPECT_EQ(items[0].item.item_id, 901);
  EXPECT_EQ(items[1].item.item_id, 5);
  EXPECT_NE(items[1].row.value("id").toLongLong(), local_id) << "the catalogue row is the new one";
  db::RecordList recent = db::read_recent_channels(profile);
  ASSERT_EQ(recent.size(), 1);
  EXPECT_EQ(recent[0].value("stream_id").toLongLong(), 12);

  // A forced refresh empties the catalogue first; the history stays, and an
  // item listed again comes back with its position.
  db::clear_profile_content(profile);
  EXPECT_TRUE(db::read_continue_watching(profile).empty());
  write_catalogue(profile, 1, 60);
  EXPECT_EQ(continue_ids(), (std::vector<qint64>{901, 60, 5}));
  EXPECT_EQ(db::read_recent_channels(profile).size(), 2);
}

TEST_F(WatchHistoryTest, ADeletedProfileLeavesNoHistory) {
  write_catalogue(other, 1, 5);
  for (qint64 owner : {profile, other}) {
    progress(movie(2), 100000, 6000000, false, owner);
    progress(episode(3, 4, "1", 1), 100000, 6000000, false, owner);
    db::queue_channel_watched(owner, 2);
  }
  land();
  ASSERT_EQ(history_rows(profile), 3);
  db::delete_profile(profile);
  EXPECT_EQ(history_rows(profile), 0);
  EXPECT_EQ(history_rows(other), 3);

  // A write that was still on its way (the player stopped just before the
  // deletion) does not bring the profile's history back.
  progress(movie(2), 200000, 6000000);
  db::queue_watched_mark(profile, movie(3), true);
  db::queue_channel_watched(profile, 3);
  land();
  EXPECT_EQ(history_rows(profile), 0);
}

TEST_F(WatchHistoryTest, LandedRunsOnTheUiThreadUnlessTheContextIsGone) {
  QObject context;
  bool landed = false;
  db::queue_watch_progress(profile, movie(4), 80000, 90000, false, &context, [&] { landed = true; });
  ASSERT_TRUE(wait_for([&] { return landed; }, 30000));
  EXPECT_EQ(db::read_watch_state(profile, db::WatchKind::Movie, 4)->position_ms, 80000);

  bool ran = false;
  auto gone = std::make_unique<QObject>();
  db::queue_channel_watched(profile, 4, gone.get(), [&] { ran = true; });
  gone.reset();
  land();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(WatchHistoryUpgrade, AnOlderFileGainsTheTablesAndKeepsItsRows) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  // A file as the previous version left it: catalogue and profiles, no history.
  CaptureStdout();
  db::init_db();
  GetCapturedStdout();
  const qint64 profile = db::add_profile("Old", "u", "p", "http://x");
  db::batch_insert("movies", db::RecordList{{{"profile_id", profile}, {"stream_id", 70}, {"name", "Kept"}}});
  store_test::query("DROP TABLE watch_positions", {}, 5000);
  store_test::query("DROP TABLE watch_channels", {}, 5000);
  store_test::query("DROP INDEX provider_key_movies", {}, 5000);
  ASSERT_TRUE(store_test::query("SELECT name FROM sqlite_master WHERE name LIKE 'watch_%'", {}, 5000).isEmpty());

  CaptureStdout();
  db::init_db();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(store_test::query("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'watch_%'", {}, 5000)
                .size(),
            2);
  EXPECT_EQ(db::get_favorites("movies", profile).size(), 0);
  db::WatchItem kept;
  kept.item_id = 70;
  db::queue_watch_progress(profile, kept, 50000, 100000, false);
  ASSERT_TRUE(db::wait_history_writes(30000));
  const std::vector<db::ContinueItem> items = db::read_continue_watching(profile);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].row.value("name").toString(), "Kept");
}

}  // namespace
