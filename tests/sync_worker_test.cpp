// SyncWorker end to end: the local provider, a real profiles.db in a temp
// directory, signals recorded in the order the worker emits them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>

#include <QThread>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>

#include "credential_store.h"
#include "database.h"
#include "guide/catchup.h"
#include "local_provider.h"
#include "support/home_page_probe.h"
#include "support/temp_workdir.h"
#include "support/store_test_calls.h"
#include "support/time_limits.h"
#include "utils/list_prefetcher.h"
#include "utils/sync_worker.h"

namespace {

// Sets only body and content type. The status and the fault fields keep ProviderReply's defaults,
// so a caller can still turn the result into an error or a cut reply, as the cases of
// MovieListInFlightWhileLiveIsWritten do.
ProviderReply body_reply(std::string body, std::string type = "application/json; charset=utf-8") {
  ProviderReply r;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// Names count from 0 while num and stream_id count from 1 and first_id, so live_list(2) gives
// Channel 0 with id 1 and Channel 1 with id 2. With n = 0 the result is "[]", a valid empty list.
std::string live_list(int n, int first_id = 1) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":\"Channel " + std::to_string(i) +
           "\",\"stream_type\":\"live\",\"stream_id\":" + std::to_string(first_id + i) +
           ",\"stream_icon\":\"\",\"epg_channel_id\":null,\"added\":\"1700000000\","
           "\"category_id\":\"1\"}";
  }
  return out + "]";
}

// Ids follow first_id but names do not: movie_list(3, 55) gives ids 55, 56 and 57 named Movie 0 to
// Movie 2. Tests use first_id to give the same id another position in a later list, e.g. 55 is
// first here and 55th in movie_list(5000, 1).
std::string movie_list(int n, int first_id = 1) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "{\"name\":\"Movie " + std::to_string(i) + "\",\"stream_type\":\"movie\",\"stream_id\":" +
           std::to_string(first_id + i) +
           ",\"rating\":\"6.5\",\"category_id\":\"10\",\"container_extension\":\"mkv\"}";
  }
  return out + "]";
}

// Same shape as the other lists, but the id goes under series_id, which is also the column the
// checks on the series table have to use.
std::string series_list(int n, int first_id = 1) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "{\"series_id\":" + std::to_string(first_id + i) + ",\"name\":\"Series " + std::to_string(i) +
           "\",\"category_id\":\"20\",\"cover\":\"\",\"rating\":\"7\"}";
  }
  return out + "]";
}

// Ids are written as JSON texts and each name repeats its id: categories(2, 10) gives "10" named
// C10 and "11" named C11. Distinct first_id values keep the three sections' categories apart.
std::string categories(int n, int first_id) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "{\"category_id\":\"" + std::to_string(first_id + i) + "\",\"category_name\":\"C" +
           std::to_string(first_id + i) + "\"}";
  }
  return out + "]";
}

// Changes the first match only, and returns the text as it came when there is no match. A misspelt
// pattern therefore leaves a good reply in place, and the test using it has to notice that from
// its results.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Events are added on the worker's thread while the test thread may be polling the list, so both
// sides take the mutex. all() hands out a copy made under the lock, which later events do not
// change.
struct Recorder {
  QMutex mu;
  QStringList events;
  void add(const QString& e) {
    QMutexLocker lock(&mu);
    events << e;
  }
  QStringList all() {
    QMutexLocker lock(&mu);
    return events;
  }
};

class SyncWorkerTest : public ::testing::Test {
 protected:
  // The provider is started before its address goes into the profile, and the database is set up
  // before the profile is added. The six replies set at the end are a small baseline of two
  // categories and empty lists, so that a test replaces just the replies it is about. The live
  // category id is a text and the movie one a number, so both forms pass through the runs that
  // keep the baseline.
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions o;
    o.size.live = 3;
    o.size.movies = 3;
    o.size.series = 3;
    provider = std::make_unique<LocalProvider>(o);
    provider->start();
    db::init_db();
    profile = db::add_profile("Test", "demo", "demo", QString::fromStdString(provider->url()));
    provider->set_json("get_live_categories", R"([{"category_id": "1", "category_name": "News"}])");
    provider->set_json("get_vod_categories", R"([{"category_id": 10, "category_name": "Drama"}])");
    provider->set_json("get_series_categories", "[]");
    provider->set_json("get_live_streams", "[]");
    provider->set_json("get_vod_streams", "[]");
    provider->set_json("get_series", "[]");
  }

  // Runs one worker to its end; on_event may act inside the worker thread.
  QStringList run(std::function<void(SyncWorker&, const QString&)> on_event = {}) {
    // Shared because each connected lambda keeps its own copy of note, and with it a reference to
    // the recorder.
    auto rec = std::make_shared<Recorder>();
    SyncWorker w(QString::fromStdString(provider->url()), "demo", "demo", profile);
    // The event is recorded before on_event runs. A callback that stops the worker therefore
    // leaves the event it reacted to as the last one, which the stop tests check.
    auto note = [&, rec](const QString& e) {
      rec->add(e);
      if (on_event) on_event(w, e);
    };
    // Direct connections run the lambda in the thread that emits. The worker object belongs to the
    // test thread, so an automatic connection would queue the calls there, and that thread sits in
    // wait() without an event loop: nothing would be recorded.
    QObject::connect(&w, &SyncWorker::progress, &w, [note](QString m) { note("progress:" + m); },
                     Qt::DirectConnection);
    QObject::connect(&w, &SyncWorker::item_count_updated, &w,
                     [note](QString t, int n) { note(QString("count:%1:%2").arg(t).arg(n)); },
                     Qt::DirectConnection);
    QObject::connect(&w, &SyncWorker::section_finished, &w,
                     [note](QString s) { note("section:" + s); }, Qt::DirectConnection);
    QObject::connect(&w, &SyncWorker::sync_finished, &w, [note] { note("finished"); },
                     Qt::DirectConnection);
    QObject::connect(&w, &SyncWorker::error, &w, [note](QString m) { note("error:" + m); },
                     Qt::DirectConnection);
    w.start();
    // Blocks until the thread has ended, so the list returned below is complete. The limit of two
    // minutes turns a hanging run into a test failure.
    EXPECT_TRUE(w.wait(120000));
    return rec->all();
  }

  // Keeps the order of the events, so a result can be compared with an exact list. A longer prefix
  // narrows the choice: "count:" takes the counts of each section, "count:Movies" just those of
  // one.
  static QStringList only(const QStringList& events, const QString& prefix) {
    QStringList out;
    for (const QString& e : events) {
      if (e.startsWith(prefix)) out << e;
    }
    return out;
  }

  // The table name is joined into the statement because SQL cannot bind identifiers, while the
  // profile is bound. COUNT(*) gives a row even for an empty table, so at(0) has something to
  // read.
  qint64 count(const QString& table) {
    return store_test::query("SELECT COUNT(*) AS n FROM " + table + " WHERE profile_id = ?", {profile}, 5000)
        .at(0)
        .value("n")
        .toLongLong();
  }

  // Expects exactly one match. The check is an EXPECT because gtest's ASSERT macros need a
  // function returning void. With no match, value(0) gives a default record and the caller's own
  // checks then fail too, with the condition printed here to explain why. The profile is not added
  // to the condition.
  db::Record row(const QString& table, const QString& where, const QVariantList& params) {
    const db::RecordList rows =
        store_test::query("SELECT * FROM " + table + " WHERE " + where, params, 5000);
    EXPECT_EQ(rows.size(), 1) << where.toStdString();
    return rows.value(0);
  }

  // Declared first, so the directory exists before SetUp opens the database and is removed after
  // the provider is destroyed.
  TempWorkdir workdir;
  std::unique_ptr<LocalProvider> provider;
  qint64 profile = 0;
};

}  // namespace

TEST_F(SyncWorkerTest, CountsChunksAndFinishesEverySection) {
  // The sizes are chosen around the chunk of 2000: 4500 leaves a remainder, which gets a count of
  // its own, and 4000 is an exact multiple, after which no third count may follow.
  provider->set_json("get_live_streams", live_list(4500));
  provider->set_json("get_vod_streams", movie_list(4000));
  const QStringList events = run();
  // The whole sequence is compared, so an extra, missing or reordered signal fails. Series is
  // empty: it reports no count, yet its section still finishes.
  EXPECT_EQ(events,
            (QStringList{"progress:Authenticating...", "progress:Syncing Categories...",
                         "progress:Syncing Live Channels...", "count:Channels:2000",
                         "count:Channels:4000", "count:Channels:4500", "section:live",
                         "progress:Syncing Movies...", "count:Movies:2000", "count:Movies:4000",
                         "section:movie", "progress:Syncing Series...", "section:series",
                         "finished"}));
  EXPECT_EQ(count("live_channels"), 4500);
  EXPECT_EQ(count("movies"), 4000);
  EXPECT_EQ(count("series"), 0);
  EXPECT_EQ(count("categories"), 2);
  // The reply gave this id as the number 10, and it is found here by the text "10". The type comes
  // from the list the category arrived in, since the reply itself does not carry one.
  const db::Record cat = row("categories", "ext_id = ?", {"10"});
  EXPECT_EQ(cat.value("type").toString(), "movie");
  EXPECT_EQ(cat.value("name").toString(), "Drama");
  // Stored ids read back as integers, in provider order.
  const db::Record first = store_test::query("SELECT * FROM live_channels ORDER BY id LIMIT 1", {}, 5000).at(0);
  // The stored type is checked as well as the value, because toLongLong() alone would also accept
  // a text "1".
  EXPECT_EQ(first.value("stream_id").metaType().id(), QMetaType::LongLong);
  EXPECT_EQ(first.value("stream_id").toLongLong(), 1);
}

TEST_F(SyncWorkerTest, CarriesFavouritesOverWhetherIdsComeAsNumbersOrTexts) {
  provider->set_json("get_live_streams", R"([{"stream_id": 7, "name": "L"}])");
  provider->set_json("get_vod_streams", R"([{"stream_id": 55, "name": "M"}, {"stream_id": 56}])");
  provider->set_json("get_series", R"([{"series_id": "9", "name": "S"}])");
  run();
  // toggle_favorite takes the local row id, not the provider's id, so each row is looked up first.
  store_test::toggle_favorite("live_channels", row("live_channels", "stream_id = 7", {}).value("id").toLongLong(), true);
  store_test::toggle_favorite("movies", row("movies", "stream_id = 55", {}).value("id").toLongLong(), true);
  store_test::toggle_favorite("series", row("series", "series_id = 9", {}).value("id").toLongLong(), true);

  // Second run: the ids change type; the marks follow the ids, not the rows.
  provider->set_json("get_live_streams", R"([{"stream_id": "7", "name": "L"}, {"stream_id": 8}])");
  // Besides the change of type, the order is turned round: 55 was the first movie and is now the
  // second. A mark carried over by position would land on 56.
  provider->set_json("get_vod_streams", R"([{"stream_id": 56}, {"stream_id": "55", "name": "M"}])");
  provider->set_json("get_series", R"([{"series_id": 9, "name": "S"}, {"series_id": 10}])");
  const QStringList events = run();
  EXPECT_TRUE(events.contains("finished"));
  EXPECT_EQ(row("live_channels", "stream_id = 7", {}).value("is_favorite").toInt(), 1);
  EXPECT_EQ(row("live_channels", "stream_id = 8", {}).value("is_favorite").toInt(), 0);
  EXPECT_EQ(row("movies", "stream_id = 55", {}).value("is_favorite").toInt(), 1);
  EXPECT_EQ(row("movies", "stream_id = 56", {}).value("is_favorite").toInt(), 0);
  EXPECT_EQ(row("series", "series_id = 9", {}).value("is_favorite").toInt(), 1);
  EXPECT_EQ(row("series", "series_id = 10", {}).value("is_favorite").toInt(), 0);
}

// The marks are set on rows read ahead in chunks: each lands on its own row
// in whichever chunk it falls, first, middle or last.
TEST_F(SyncWorkerTest, FavouritesAreCarriedOverInEveryChunk) {
  provider->set_json("get_vod_streams", movie_list(4500));
  run();
  // With chunks of 2000, ids 1 and 1999 fall in the first chunk, 2001 is the first row of the
  // second, and 4500 is the last row of the short third one.
  const std::set<int> marked = {1, 1999, 2001, 4500};
  for (int id : marked) {
    store_test::toggle_favorite("movies", row("movies", "stream_id = ?", {id}).value("id").toLongLong(), true);
  }
  ASSERT_TRUE(run().contains("finished"));
  // The neighbours of each marked id are checked too, so a mark that is off by one at a chunk edge
  // shows up as two wrong rows.
  for (int id : {1, 2, 1998, 1999, 2000, 2001, 2002, 4499, 4500}) {
    EXPECT_EQ(row("movies", "stream_id = ?", {id}).value("is_favorite").toInt(), marked.count(id) ? 1 : 0) << id;
  }
  // Covers the rows not looked at above: four favourites in total means that none of the other
  // 4496 movies gained a mark.
  EXPECT_EQ(db::get_favorites("movies", profile).size(), static_cast<qsizetype>(marked.size()));
}

TEST_F(SyncWorkerTest, RejectedAccountLeavesCatalogueAndFavouritesUntouched) {
  provider->set_json("get_vod_streams", movie_list(3, 55));
  run();
  store_test::toggle_favorite("movies", row("movies", "stream_id = 55", {}).value("id").toLongLong(), true);

  // An explicit refusal and a reply without any user_info must end the same way, with the
  // authentication error and no further progress.
  for (const char* reply : {R"({"user_info": {"auth": 0}})", R"({"nothing": true})"}) {
    provider->set_json("auth", reply);
    // An empty movie list is offered on purpose: if the run went on past the refused login, the
    // three stored movies would be replaced by nothing and the count below would drop to 0.
    provider->set_json("get_vod_streams", "[]");
    const QStringList events = run();
    EXPECT_EQ(events, (QStringList{"progress:Authenticating...", "error:Authentication failed."}))
        << reply;
    EXPECT_EQ(count("movies"), 3);
    EXPECT_EQ(count("categories"), 2);
    EXPECT_EQ(row("movies", "stream_id = 55", {}).value("is_favorite").toInt(), 1);
  }
  // Nothing listening: not a verdict on the account, and nothing is touched either.
  provider->stop();
  // The wording differs from the refusal above, so an unreachable server is not reported as a
  // wrong account.
  EXPECT_EQ(run(), (QStringList{"progress:Authenticating...",
                                "error:Cannot reach the server: connection refused"}));
  EXPECT_EQ(count("movies"), 3);
  EXPECT_EQ(row("movies", "stream_id = 55", {}).value("is_favorite").toInt(), 1);
}

TEST_F(SyncWorkerTest, StreamReplyThatIsJsonButNoListGivesAnEmptySection) {
  provider->set_json("get_live_streams", live_list(3));
  // A stream reply that parses but is an object counts as a list without items. The section is
  // still written and finished, unlike a category reply of that kind, which fails the run in
  // CategoryReplyThatIsNotAListFailsTheRun.
  provider->set_json("get_vod_streams", R"({"user_info": {"auth": 0}})");
  const QStringList events = run();
  EXPECT_EQ(only(events, "section:"), (QStringList{"section:live", "section:movie", "section:series"}));
  EXPECT_EQ(only(events, "count:"), QStringList{"count:Channels:3"});
  EXPECT_TRUE(events.contains("finished"));
  EXPECT_EQ(count("live_channels"), 3);
  EXPECT_EQ(count("movies"), 0);
}

TEST_F(SyncWorkerTest, ElementThatIsNotAnObjectIsLeftOut) {
  provider->set_json("get_live_streams", live_list(2));
  provider->set_json("get_vod_streams", R"([{"stream_id": 1}, "oops", null, {"stream_id": 3}])");
  const QStringList events = run();
  EXPECT_TRUE(events.contains("finished")) << events.join(" | ").toStdString();
  EXPECT_TRUE(only(events, "error:").isEmpty());
  // Positions count every element, the odd ones included.
  EXPECT_EQ(only(events, "count:Movies"), QStringList{"count:Movies:4"});
  // Four elements were counted but the text and the null have no row, so two remain. Id 3, which
  // comes after both, shows that reading went on past them.
  EXPECT_EQ(count("movies"), 2);
  EXPECT_EQ(row("movies", "stream_id = 3", {}).value("profile_id").toLongLong(), profile);
}

TEST_F(SyncWorkerTest, CategoryReplyThatIsNotAListFailsTheRun) {
  provider->set_json("get_vod_categories", R"({"1": "Drama"})");
  const QStringList events = run();
  const QStringList errors = only(events, "error:");
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("error:Sync failed: "));
  // Not even the live section is written, although only the movie categories were bad: all
  // category replies have to be accepted before the first section starts.
  EXPECT_TRUE(only(events, "section:").isEmpty());
  EXPECT_FALSE(events.contains("finished"));
}

TEST_F(SyncWorkerTest, StopDuringMoviesKeepsThePreviousMoviesAndEmitsNothingMore) {
  provider->set_json("get_vod_streams", movie_list(3, 55));
  run();
  store_test::toggle_favorite("movies", row("movies", "stream_id = 55", {}).value("id").toLongLong(), true);
  provider->set_json("get_live_streams", live_list(10));
  provider->set_json("get_vod_streams", movie_list(5000));
  // The callback runs on the worker's thread between two chunks, so the stop arrives at an exact
  // point, with 2000 of the 5000 movies handled and the section still open.
  const QStringList events = run([](SyncWorker& w, const QString& e) {
    if (e == "count:Movies:2000") w.stop();
  });
  // A stop is silent: no error, no section and no finish after the count that triggered it.
  EXPECT_EQ(events.last(), "count:Movies:2000");
  EXPECT_FALSE(events.contains("section:movie"));
  EXPECT_TRUE(only(events, "error:").isEmpty());
  // The live section was written whole; the movie section is still the old one.
  EXPECT_EQ(count("live_channels"), 10);
  EXPECT_EQ(count("movies"), 3);
  EXPECT_EQ(row("movies", "stream_id = 55", {}).value("is_favorite").toInt(), 1);
  // Live is new and movies are old, so the stored catalogue is a mixture and must not be taken for
  // the result of a full sync.
  EXPECT_FALSE(db::is_catalogue_complete(profile));
}

TEST_F(SyncWorkerTest, StopBeforeStartDoesNothing) {
  provider->set_json("get_live_streams", live_list(10));
  // An ordinary run stores ten channels first, so that the last check can tell an untouched
  // catalogue from one that was emptied.
  run();
  SyncWorker w(QString::fromStdString(provider->url()), "demo", "demo", profile);
  // A plain int is enough here: the lambdas change it on the worker's thread, and it is read after
  // wait() has returned.
  int signals_seen = 0;
  QObject::connect(&w, &SyncWorker::progress, &w, [&] { ++signals_seen; }, Qt::DirectConnection);
  QObject::connect(&w, &SyncWorker::error, &w, [&] { ++signals_seen; }, Qt::DirectConnection);
  // Clears the requests made by the first run, so the zero expected for "auth" speaks for this
  // worker alone.
  provider->reset_counts();
  // The stop has to survive the start that follows. If start() cleared it, the worker would log in
  // and the checks below would fail.
  w.stop();
  w.start();
  ASSERT_TRUE(w.wait(10000));
  EXPECT_EQ(signals_seen, 0);
  EXPECT_EQ(provider->request_count("auth"), 0);
  EXPECT_EQ(count("live_channels"), 10);
}

TEST_F(SyncWorkerTest, AHeldStartRunsWithoutGoAndAStopWhileHeldEndsIt) {
  // Held by a starter whose event loop never comes back to say go: the run
  // still happens; stopped while held, nothing is asked of the provider.
  provider->set_json("get_live_streams", live_list(10));
  const struct {
    const char* what;
    bool stop;
  } cases[] = {{"never released", false}, {"stopped while held", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    provider->reset_counts();
    SyncWorker w(QString::fromStdString(provider->url()), "demo", "demo", profile);
    // Atomic because the increment happens on the worker's thread through the direct connection.
    std::atomic_int finished{0};
    QObject::connect(&w, &SyncWorker::sync_finished, &w, [&] { ++finished; }, Qt::DirectConnection);
    w.start_held();
    if (c.stop) w.stop();
    // Nothing in this test releases the hold, so the worker has to get past it by itself within
    // these 20 seconds, or end at once when stopped.
    ASSERT_TRUE(w.wait(20000));
    EXPECT_EQ(finished.load(), c.stop ? 0 : 1);
    EXPECT_EQ(provider->request_count("auth"), c.stop ? 0 : 1);
  }
  // Both cases leave ten rows: the first wrote them, and the second must not have changed them.
  EXPECT_EQ(count("live_channels"), 10);
}

TEST_F(SyncWorkerTest, StoresConvertedFields) {
  // One category lacks an id and the other has the number 2.0. They are stored as the texts "None"
  // and "2.0", so a fractional form is not shortened to "2".
  provider->set_json("get_live_categories", R"([{"category_name": "No id"}, {"category_id": 2.0, "category_name": "Two"}])");
  // Each channel covers some forms of the same fields: ids 1 to 6 vary the rating between unusable
  // text, padded text, empty, blank, null and number, and id 7 has values beyond the range of a
  // 64-bit integer and of a double.
  provider->set_json("get_live_streams", R"([
    {"stream_id": 1, "name": "A", "rating": "N/A", "added": 1700000000, "epg_channel_id": "a.ch",
     "tv_archive": 1, "tv_archive_duration": "7"},
    {"stream_id": 2, "name": "B", "rating": " 7.5 ", "category_id": 2.0, "added": 17.25, "tv_archive": "1",
     "tv_archive_duration": 3},
    {"stream_id": 3, "name": "C", "rating": "", "category_id": null},
    {"stream_id": 4, "name": "D", "rating": "  "},
    {"stream_id": 5, "name": "E", "rating": null, "stream_icon": null},
    {"stream_id": 6, "name": "F", "rating": 8, "stream_icon": "http://x/6.png"},
    {"stream_id": 7, "name": "G", "added": 100000000000000000000, "rating": 1e400}])");
  provider->set_json("get_vod_streams", R"([
    {"stream_id": 10, "name": "M1", "youtube_trailer": ["a", "b"], "rating": false, "container_extension": "mkv"},
    {"stream_id": 11, "name": "M2", "youtube_trailer": [], "rating": 6.25},
    {"stream_id": 12, "name": "M3", "youtube_trailer": null, "rating": "abc"},
    {"stream_id": 13, "name": "M4", "youtube_trailer": "xyz", "rating": "1e1"},
    {"stream_id": 14, "name": "M5", "youtube_trailer": [1, 2.5, null]}])");
  // The three series differ in which picture field is usable: an empty cover, a filled cover, and
  // no cover at all.
  provider->set_json("get_series", R"([
    {"series_id": 20, "name": "S1", "cover": "", "stream_icon": "icon.png", "backdrop_path": ["b1", "b2"], "last_modified": "1700", "plot": "Two friends and a map."},
    {"series_id": 21, "name": "S2", "cover": "cover.png", "stream_icon": "icon.png", "backdrop_path": [], "rating": "9.1", "plot": null},
    {"series_id": 22, "name": "S3", "stream_icon": "icon.png", "last_modified": 5, "plot": ""}])");
  const QStringList events = run();
  ASSERT_TRUE(events.contains("finished")) << events.join(" | ").toStdString();

  EXPECT_EQ(row("categories", "name = 'No id'", {}).value("ext_id").toString(), "None");
  EXPECT_EQ(row("categories", "name = 'Two'", {}).value("ext_id").toString(), "2.0");
  // Expected values by stream_id. For id 2, " 7.5 " is trimmed to 7.5, the category 2.0 becomes
  // "2.0" and 17.25 stays "17.25". For id 7, 1e400 overflows a double and becomes infinity, while
  // the long added value keeps its digits as text.
  struct LiveCase {
    int id;
    double rating;
    const char* category;
    const char* added;
  } live[] = {{1, 0.0, "None", "1700000000"}, {2, 7.5, "2.0", "17.25"}, {3, 0.0, "None", "None"},
              {4, 0.0, "None", "None"},        {5, 0.0, "None", "None"},  {6, 8.0, "None", "None"},
              {7, HUGE_VAL, "None", "100000000000000000000"}};
  for (const LiveCase& c : live) {
    const db::Record r = row("live_channels", "stream_id = ?", {c.id});
    EXPECT_DOUBLE_EQ(r.value("rating").toDouble(), c.rating) << c.id;
    EXPECT_EQ(r.value("category_id").toString(), c.category) << c.id;
    EXPECT_EQ(r.value("added").toString(), c.added) << c.id;
  }
  // Unlike category_id and added, which turn null into the text "None", these two columns stay
  // NULL when the field is null (the icon of id 5) or missing (the guide id of id 3).
  EXPECT_TRUE(row("live_channels", "stream_id = 5", {}).value("stream_icon").isNull());
  EXPECT_TRUE(row("live_channels", "stream_id = 3", {}).value("epg_channel_id").isNull());
  EXPECT_EQ(row("live_channels", "stream_id = 1", {}).value("epg_channel_id").toString(), "a.ch");
  // The archive as each form of the fields says it; none where the fields are missing.
  for (const auto& [id, days] : std::vector<std::pair<int, int>>{{1, 7}, {2, 3}, {3, 0}}) {
    const db::Record r = row("live_channels", "stream_id = ?", {id});
    EXPECT_EQ(catchup::has_archive(r), days > 0) << id;
    EXPECT_EQ(catchup::archive_days(r), days) << id;
  }

  // A trailer given as a list is joined with ", ", and a null inside the list becomes "None",
  // while a null or empty field as a whole gives an empty text. Among the ratings, false and "abc"
  // give 0, and "1e1" is read as 10.
  struct MovieCase {
    int id;
    const char* trailer;
    double rating;
  } movies[] = {{10, "a, b", 0.0}, {11, "", 6.25}, {12, "", 0.0}, {13, "xyz", 10.0}, {14, "1, 2.5, None", 0.0}};
  for (const MovieCase& c : movies) {
    const db::Record r = row("movies", "stream_id = ?", {c.id});
    EXPECT_EQ(r.value("youtube_trailer").toString(), c.trailer) << c.id;
    EXPECT_DOUBLE_EQ(r.value("rating").toDouble(), c.rating) << c.id;
  }
  EXPECT_EQ(row("movies", "stream_id = 10", {}).value("container_extension").toString(), "mkv");
  EXPECT_TRUE(row("movies", "stream_id = 11", {}).value("container_extension").isNull());

  const db::Record s1 = row("series", "series_id = 20", {});
  // The cover is preferred when it has text, as series 21 shows. An empty cover here and a missing
  // one in series 22 both fall back to the reply's stream_icon.
  EXPECT_EQ(s1.value("stream_icon").toString(), "icon.png");
  EXPECT_EQ(s1.value("backdrop_path").toString(), "b1, b2");
  EXPECT_EQ(s1.value("last_modified").toString(), "1700");
  EXPECT_EQ(s1.value("youtube_trailer").toString(), "");
  const db::Record s2 = row("series", "series_id = 21", {});
  EXPECT_EQ(s2.value("stream_icon").toString(), "cover.png");
  EXPECT_EQ(s2.value("backdrop_path").toString(), "");
  EXPECT_DOUBLE_EQ(s2.value("rating").toDouble(), 9.1);
  const db::Record s3 = row("series", "series_id = 22", {});
  EXPECT_EQ(s3.value("stream_icon").toString(), "icon.png");
  EXPECT_EQ(s3.value("last_modified").toString(), "5");

  // The list's plot reaches the home banner; a missing or empty one reads as none.
  const struct {
    // These are the records read back from the database, so the check runs from the provider's
    // reply through storage to the label.
    db::Record series;
    QString shown;
  } banners[] = {{s1, "Two friends and a map."}, {s2, "No description available."}, {s3, "No description available."}};
  for (const auto& b : banners) {
    FeaturedCarousel banner({b.series});
    EXPECT_EQ(FeaturedCarouselProbe::description_label(banner)->text(), b.shown) << b.series.value("name").toString().toStdString();
  }
}

TEST_F(SyncWorkerTest, MissingCategoryIdMatchesBetweenCategoryAndChannel) {
  provider->set_json("get_live_categories", R"([{"category_name": "Loose"}])");
  provider->set_json("get_live_streams", R"([{"stream_id": 1, "name": "X"}])");
  run();
  // Both sides lack the id and both are stored as "None". That shared text is what lets the join
  // find the channel; a NULL on either side would not compare equal and the channel would have no
  // category.
  const db::RecordList rows = store_test::query(
      "SELECT l.name FROM live_channels l JOIN categories c ON c.ext_id = l.category_id AND "
      "c.profile_id = l.profile_id WHERE c.name = 'Loose'",
      {}, 5000);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value("name").toString(), "X");
}

TEST_F(SyncWorkerTest, TruncatedOrTrailingJsonFailsAndKeepsTheSection) {
  provider->set_json("get_live_streams", live_list(4));
  run();
  // In turn: a list that is never closed, a second value after a complete list, and an end right
  // after a comma. Each begins with a good element, so storing items while reading must still be
  // undone when the error turns up later.
  for (const char* body : {"[{\"stream_id\": 1}", "[{\"stream_id\": 1}] [2]", "[{\"stream_id\": 1},"}) {
    provider->set_reply("get_live_streams", body_reply(body));
    const QStringList events = run();
    EXPECT_FALSE(events.contains("finished")) << body;
    ASSERT_EQ(only(events, "error:").size(), 1) << body;
    EXPECT_TRUE(only(events, "error:")[0].startsWith("error:Sync failed: ")) << body;
    // The same four channels serve as the baseline for each body, since a failed run leaves them
    // in place.
    EXPECT_EQ(count("live_channels"), 4) << body;
  }
}

// Each fault comes after a complete sync with a favourite in every section.
// The previous catalogue has 5 items and 1 category per section, the new one
// 6 and 2, so every section shows whether it is whole and which one it is.
TEST_F(SyncWorkerTest, HostileRepliesLeaveEachSectionWholeWithItsFavourites) {
  // Which catalogue a section must hold after the second run: the one from the complete first sync
  // or the one offered with the fault.
  enum Expect { Old, New };
  struct Case {
    const char* name;
    std::function<void(LocalProvider&)> fault;
    std::function<void()> store_fault;  // also undone after the case
    const char* error;                  // nullptr: the run completes
    Expect live, movies, series;
  };
  // Builds a fault that swaps one reply. The inner lambda captures by value because it is called
  // long after this one has returned and its parameters are gone.
  auto status = [](const char* key, int code, std::string body, std::string type) {
    return [=](LocalProvider& p) {
      ProviderReply r;
      r.status = code;
      r.body = body;
      r.content_type = type;
      p.set_reply(key, r);
    };
  };
  const std::string html = "<html><body>Service Unavailable</body></html>";
  const std::string movies6 = movie_list(6);
  // The reply breaks off after half of its own body, so the transfer itself fails. That is a
  // different path from a complete reply whose JSON is short, which
  // TruncatedOrTrailingJsonFailsAndKeepsTheSection covers.
  auto cut_movies = [movies6](LocalProvider& p) {
    ProviderReply r;
    r.body = movies6;
    r.cut_after = static_cast<long>(movies6.size() / 2);
    p.set_reply("get_vod_streams", r);
  };
  // Fields in order: name, provider fault, store fault, expected error text, then the state of
  // live, movies and series. The two cases with bad characters expect no error: one damaged name
  // must not cost the whole list.
  std::vector<Case> cases = {
      {"HTML with 503 for series categories", status("get_series_categories", 503, html, "text/html"), {},
       "status 503", Old, Old, Old},
      {"{} for live categories", [](LocalProvider& p) { p.set_json("get_live_categories", "{}"); }, {},
       "not a list", Old, Old, Old},
      {"movie list cut in the middle", cut_movies, {}, "get_vod_streams", New, Old, Old},
      {"invalid UTF-8 in one movie name",
       [movies6](LocalProvider& p) { p.set_json("get_vod_streams", replaced(movies6, "Movie 3", "Mo\xffvie 3")); },
       {}, nullptr, New, New, New},
      {"lone surrogate in one series name",
       [](LocalProvider& p) { p.set_json("get_series", replaced(series_list(6), "Series 3", "Se\\ud800ries 3")); },
       {}, nullptr, New, New, New},
      {"a store write that fails", {},
       [] {
         // The trigger makes SQLite refuse the first insert into movies with this message. Live
         // has been written by then and stays new, movies keep their old rows, and series is not
         // reached.
         store_test::query("CREATE TRIGGER fail_movies BEFORE INSERT ON movies BEGIN "
                   "SELECT RAISE(ABORT, 'database or disk is full'); END", {}, 5000);
       },
       "disk is full", New, Old, Old},
  };
  // Every list answered with an error status, and with an HTML page.
  const struct {
    // Categories are fetched before any section is written, so a failure there leaves all three
    // sections old. A failing stream list spares the sections before it: with get_series failing,
    // live and movies are new and series is old.
    const char* key;
    Expect live, movies, series;  // sections before the failing list are new
  } lists[] = {{"get_live_categories", Old, Old, Old}, {"get_vod_categories", Old, Old, Old},
               {"get_series_categories", Old, Old, Old}, {"get_live_streams", Old, Old, Old},
               {"get_vod_streams", New, Old, Old},         {"get_series", New, New, Old}};
  std::vector<std::string> names;  // the cases point into it
  // Needed because the cases keep c_str() pointers. Two names for each of the six lists make 12;
  // without the room reserved, a growing vector would move its strings and leave earlier pointers
  // dangling.
  names.reserve(std::size(lists) * 2);
  for (const auto& l : lists) {
    names.push_back(std::string("500 for ") + l.key);
    cases.push_back({names.back().c_str(), status(l.key, 500, R"({"error": "internal"})", "application/json"), {},
                     "status 500", l.live, l.movies, l.series});
    names.push_back(std::string("HTML page for ") + l.key);
    cases.push_back({names.back().c_str(), status(l.key, 200, html, "text/html"), {}, "not JSON", l.live,
                     l.movies, l.series});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the fault of the previous case along with its lists. Everything the first sync needs
    // is then set again, because the fixture's baseline is gone as well.
    provider->clear_replies();
    provider->set_json("get_live_categories", categories(1, 1));
    provider->set_json("get_vod_categories", categories(1, 10));
    provider->set_json("get_series_categories", categories(1, 20));
    provider->set_json("get_live_streams", live_list(5));
    provider->set_json("get_vod_streams", movie_list(5));
    provider->set_json("get_series", series_list(5));
    ASSERT_TRUE(run().contains("finished"));
    for (const char* table : {"live_channels", "movies", "series"}) {
      const char* id = QString(table) == "series" ? "series_id" : "stream_id";
      // Item 2 exists in the old lists and in the new ones, so its mark must be there whichever of
      // the two the section ends up with.
      store_test::toggle_favorite(table, row(table, QString(id) + " = 2", {}).value("id").toLongLong(), true);
    }

    provider->set_json("get_live_categories", categories(2, 1));
    provider->set_json("get_vod_categories", categories(2, 10));
    provider->set_json("get_series_categories", categories(2, 20));
    provider->set_json("get_live_streams", live_list(6));
    provider->set_json("get_vod_streams", movies6);
    provider->set_json("get_series", series_list(6));
    // Applied after the new lists are in place, since the fault overrides one of these replies.
    // Set earlier, it would be overwritten by the good list.
    if (c.fault) c.fault(*provider);
    if (c.store_fault) c.store_fault();
    const QStringList events = run();
    // Dropped straight after the run: the first sync of a following case has to insert movies
    // again.
    if (c.store_fault) store_test::query("DROP TRIGGER fail_movies", {}, 5000);

    const QStringList errors = only(events, "error:");
    QStringList sections_written;
    if (c.live == New) sections_written << "section:live";
    if (c.movies == New) sections_written << "section:movie";
    if (c.series == New) sections_written << "section:series";
    EXPECT_EQ(only(events, "section:"), sections_written);
    if (c.error) {
      ASSERT_EQ(errors.size(), 1) << events.join(" | ").toStdString();
      EXPECT_TRUE(errors[0].startsWith("error:Sync failed: ")) << errors[0].toStdString();
      EXPECT_TRUE(errors[0].contains(c.error)) << errors[0].toStdString();
      EXPECT_FALSE(events.contains("finished"));
      // Claims something only for cases that stored a new live section before failing, which
      // leaves a mixed catalogue. Where all sections stayed old, nothing is asserted about
      // completeness.
      EXPECT_FALSE(db::is_catalogue_complete(profile) && c.live == New);
    } else {
      EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
      EXPECT_TRUE(events.contains("finished"));
      EXPECT_TRUE(db::is_catalogue_complete(profile));
    }
    const struct {
      const char* table;
      const char* type;
      Expect expect;
    } checks[] = {{"live_channels", "live", c.live}, {"movies", "movie", c.movies}, {"series", "series", c.series}};
    for (const auto& k : checks) {
      EXPECT_EQ(count(k.table), k.expect == New ? 6 : 5) << k.table;
      // Categories must change together with their section. If the movie list fails, movies keep 5
      // items and 1 category, even though the new movie categories had already arrived without
      // fault.
      EXPECT_EQ(db::get_categories_by_type(k.type, profile).size(), k.expect == New ? 2 : 1) << k.table;
      const db::RecordList favs = db::get_favorites(k.table, profile);
      ASSERT_EQ(favs.size(), 1) << k.table;
      // One favourite with the provider's id 2 shows that the mark was neither lost, doubled nor
      // moved to another item.
      EXPECT_EQ(favs[0].value(QString(k.table) == "series" ? "series_id" : "stream_id").toLongLong(), 2);
    }
  }
}

TEST_F(SyncWorkerTest, BadSequencesInNamesBecomeReplacementCharacters) {
  // Movie 1 gets a raw byte 0xC3, which opens a two-byte UTF-8 sequence that the letter v does not
  // complete. Movie 2 gets a lone low surrogate followed by a proper pair, so one name holds both
  // a bad and a good escape.
  provider->set_json("get_vod_streams", replaced(replaced(movie_list(3), "Movie 1", "Mo\xc3vie 1"), "Movie 2",
                                                 "Mo\\udc00vie \\ud83d\\ude00 2"));
  const QStringList events = run();
  ASSERT_TRUE(events.contains("finished")) << events.join(" | ").toStdString();
  EXPECT_EQ(row("movies", "stream_id = 1", {}).value("name").toString(), "Movie 0");
  // One replacement character stands for the bad byte and the letter after it is kept. In the next
  // name the valid pair still becomes the single character U+1F600.
  EXPECT_EQ(row("movies", "stream_id = 2", {}).value("name").toString(), QString::fromUtf8("Mo\uFFFDvie 1"));
  EXPECT_EQ(row("movies", "stream_id = 3", {}).value("name").toString(),
            QString::fromUtf8("Mo\uFFFDvie \U0001F600 2"));
}

TEST_F(SyncWorkerTest, StopReachesAStalledOrTricklingTransfer) {
  provider->set_json("get_vod_streams", movie_list(3));
  run();
  struct Case {
    const char* name;
    ProviderReply reply;
  } cases[2];
  // Two ways to hang: the first sends 20 bytes and then nothing for a minute, the second keeps
  // sending but would need more than a quarter of an hour for its body of over a thousand bytes. A
  // limit on idle time alone would not catch the second.
  cases[0].name = "stalled";
  cases[0].reply.body = movie_list(10);
  cases[0].reply.stall_after = 20;
  cases[0].reply.stall_for = std::chrono::seconds(60);
  cases[1].name = "one byte a second";
  cases[1].reply.body = movie_list(10);
  cases[1].reply.trickle_every = std::chrono::seconds(1);
  // Runs on over both cases, so the second waits for the second slowed reply and is not satisfied
  // by the one left from the first.
  int slowed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider->reset_counts();
    provider->set_reply("get_vod_streams", c.reply);
    // run() does not fit here: a held transfer emits no signal to stop from, so the stop has to
    // come from the test thread while the worker is waiting.
    auto rec = std::make_shared<Recorder>();
    SyncWorker w(QString::fromStdString(provider->url()), "demo", "demo", profile);
    QObject::connect(&w, &SyncWorker::error, &w, [rec](QString m) { rec->add("error:" + m); }, Qt::DirectConnection);
    QObject::connect(&w, &SyncWorker::sync_finished, &w, [rec] { rec->add("finished"); }, Qt::DirectConnection);
    QObject::connect(&w, &SyncWorker::section_finished, &w, [rec](QString s) { rec->add("section:" + s); },
                     Qt::DirectConnection);
    w.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (provider->request_count("get_vod_streams") == 0 && std::chrono::steady_clock::now() < deadline) {
      QThread::msleep(5);
    }
    ASSERT_EQ(provider->request_count("get_vod_streams"), 1);
    // The reply's first bytes are out and the provider holds back the rest;
    // the live section, read before it, is written meanwhile.
    ASSERT_TRUE(provider->wait_slowed(++slowed, std::chrono::seconds(10)));
    // The movie list downloads while the live section is written; the stop
    // must find the writer waiting on the held transfer, not still writing.
    const auto live_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!rec->all().contains("section:live") && std::chrono::steady_clock::now() < live_deadline) {
      QThread::msleep(5);
    }
    // Progress and counts are not connected in this test, which is why the finished live section
    // is the only event expected.
    ASSERT_EQ(rec->all(), QStringList{"section:live"});
    w.stop();
    // Half a second is far below both the stall and the trickle, so the worker can only meet it if
    // the stop breaks into the transfer.
    EXPECT_TRUE(w.wait(500));
    // Returns at once if the thread has already ended. Otherwise it gives a late worker time to
    // finish, because destroying a QThread that is still running aborts the whole program.
    EXPECT_TRUE(w.wait(10000));
    EXPECT_EQ(rec->all(), QStringList{"section:live"});
    // The three old movies, not the ten of the held reply.
    EXPECT_EQ(count("movies"), 3);
  }
}

// The movie list downloads while the live section is written (the gate shows
// its request in flight from inside the live section); what becomes of it
// then must match a run that fetched it afterwards.
TEST_F(SyncWorkerTest, MovieListInFlightWhileLiveIsWritten) {
  provider->set_json("get_live_streams", live_list(10));
  provider->set_json("get_vod_streams", movie_list(3));
  run();
  struct Case {
    const char* name;
    ProviderReply movies;
    bool stop;           // else the gate opens and the reply comes
    const char* error;   // nullptr: no error
  } cases[3] = {{"stopped", body_reply(movie_list(50)), true, nullptr},
                {"answered 500", body_reply(R"({"error": "internal"})"), false,
                 "Sync failed: get_vod_streams: the server answered with status 500"},
                {"cut in the middle", body_reply(movie_list(50)), false, "Sync failed: get_vod_streams: "}};
  // body_reply leaves the status and the cut alone, so they are added here. The cut is computed
  // from the stored body to fall in the middle of it.
  cases[1].movies.status = 500;
  cases[2].movies.cut_after = static_cast<long>(cases[2].movies.body.size() / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 4500 channels the count of 2000 comes while the live section is still open and has more
    // chunks to write.
    provider->set_json("get_live_streams", live_list(4500));
    provider->set_reply("get_vod_streams", c.movies);
    // The provider receives the request but holds its answer until release(), which keeps the
    // movie download in flight for as long as the callback needs.
    provider->hold("get_vod_streams");
    bool in_flight = false;
    QElapsedTimer since_stop;
    const QStringList events = run([&](SyncWorker& w, const QString& e) {
      if (e != "count:Channels:2000") return;
      // Blocks the worker's thread inside the live section. The request can still arrive only
      // because another thread makes it, which is what this test is there to show.
      in_flight = provider->wait_held("get_vod_streams", 1, std::chrono::seconds(10));
      if (c.stop) {
        since_stop.start();
        w.stop();
      } else {
        provider->release("get_vod_streams");
      }
    });
    // The clock started just before the stop, and run() returns after the thread has ended, so
    // this covers the whole shutdown. It stays 0 when the case did not stop the worker.
    const qint64 stop_took = since_stop.isValid() ? since_stop.elapsed() : 0;
    // In the stopped case the callback did not open the gate, so it is opened here before the next
    // case sets it again.
    provider->release("get_vod_streams");
    EXPECT_TRUE(in_flight);
    EXPECT_FALSE(events.contains("finished"));
    EXPECT_EQ(count("movies"), 3);
    if (c.stop) {
      // Worker and download ended together, within the limit, silently.
      EXPECT_LT(stop_took, 500);
      EXPECT_EQ(events.last(), "count:Channels:2000");
      // The live section was open when the stop came, so its first 2000 rows are rolled back and
      // the ten from before remain.
      EXPECT_EQ(count("live_channels"), 10);
    } else {
      const QStringList errors = only(events, "error:");
      ASSERT_EQ(errors.size(), 1) << events.join(" | ").toStdString();
      EXPECT_TRUE(errors[0].startsWith(QString("error:") + c.error)) << errors[0].toStdString();
      // The live section was finished whole before the failure was reported.
      EXPECT_EQ(events.mid(events.size() - 3),
                (QStringList{"section:live", "progress:Syncing Movies...", errors[0]}));
      EXPECT_EQ(count("live_channels"), 4500);
      // Brings the catalogue back to ten channels and three movies, the state the next case counts
      // from.
      provider->set_json("get_live_streams", live_list(10));
      provider->set_json("get_vod_streams", movie_list(3));
      ASSERT_TRUE(run().contains("finished"));
    }
  }
}

// At most one finished reply waits for its reader: the next request starts
// only once it is taken, and the replies come in the order asked.
TEST_F(SyncWorkerTest, PrefetcherKeepsOneReplyAhead) {
  provider->set_json("get_live_streams", live_list(2));
  provider->set_json("get_vod_streams", movie_list(3));
  provider->set_json("get_series", series_list(4));
  // Client and prefetcher share this flag. It stays true throughout, so the replies run to their
  // end without a stop.
  std::atomic_bool running{true};
  XtreamClient client(QString::fromStdString(provider->url()), "demo", "demo");
  client.set_running_flag(&running);
  // Polls because the state is reached on another thread. After 30 seconds it returns the state as
  // it is, and the caller's assertion fails instead of the test hanging.
  auto held_back = [](ListPrefetcher& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!p.held_back() && std::chrono::steady_clock::now() < deadline) QThread::msleep(2);
    return p.held_back();
  };
  const char* actions[] = {"get_live_streams", "get_vod_streams", "get_series"};
  const std::string bodies[] = {live_list(2), movie_list(3), series_list(4)};
  {
    ListPrefetcher lists(client, &running, {actions[0], actions[1], actions[2]});
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(actions[k]);
      // Holding back needs a later request to hold. After the second reply is taken only the last
      // request is left, so there is nothing to check for k = 2.
      if (k < 2) {
        ASSERT_TRUE(held_back(lists));
        EXPECT_EQ(lists.waiting(), 1u);
        // The reply for k is ready but not taken, and no later list may have reached the provider
        // yet. Taking it with next() below is what lets the following request go out.
        for (int later = k + 1; later < 3; ++later) EXPECT_EQ(provider->request_count(actions[later]), 0);
      }
      const std::optional<XtreamClient::Response> reply = lists.next();
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(reply->ok);
      EXPECT_EQ(reply->body, bodies[k]);
    }
    // Once the three replies are taken, next() gives an empty result instead of waiting for more.
    EXPECT_FALSE(lists.next().has_value());
  }
  // Checked after the block has destroyed the prefetcher, so a repeated request made at its end
  // would be counted as well.
  for (const char* a : actions) EXPECT_EQ(provider->request_count(a), 1) << a;
}

// A heart clicked while a section's transaction is open must not wait for it,
// and must land on the rows the sync leaves behind (new local ids), whether
// the section is replaced or rolled back.
TEST_F(SyncWorkerTest, FavouriteToggledDuringASectionTransactionReturnsAtOnceAndLands) {
  provider->set_json("get_vod_streams", movie_list(3, 55));
  run();
  store_test::toggle_favorite("movies", row("movies", "stream_id = 55", {}).value("id").toLongLong(), true);
  // Both records are read before the next sync and so carry local ids that are gone once the
  // section is replaced. Writing by those ids would then miss the rows or hit others.
  const db::Record marked = row("movies", "stream_id = 55", {});
  const db::Record unmarked = row("movies", "stream_id = 56", {});
  struct Case {
    const char* name;
    bool replaced;  // else the run is stopped inside the transaction
  } cases[] = {
      {"section replaced", true},
      {"section rolled back", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 55 and 56 move to other positions, so to other local ids.
    provider->set_json("get_vod_streams", movie_list(5000, 1));
    // A handshake: the worker signals that its movie transaction is open and then waits, so both
    // clicks surely happen inside it.
    QSemaphore in_transaction, go_on;
    // The sync runs on its own thread because run() blocks until the worker ends, and this thread
    // has to click while the worker is paused.
    auto sync = std::async(std::launch::async, [&] {
      return run([&](SyncWorker& w, const QString& e) {
        if (e == "count:Movies:2000") {
          in_transaction.release();
          go_on.acquire();
          // The stop comes after the clicks are queued, so this case rolls back a transaction that
          // was open throughout both of them.
          if (!c.replaced) w.stop();
        }
      });
    });
    ASSERT_TRUE(in_transaction.tryAcquire(1, 60000));
    QElapsedTimer clock;
    clock.start();
    db::queue_favorite("movies", marked, false);
    db::queue_favorite("movies", unmarked, true);
    // Taken before the worker may go on. If queue_favorite waited for the open transaction, it
    // could not return within the limit, since that transaction cannot end until go_on is
    // released.
    const qint64 took = clock.elapsed();
    go_on.release();
    const QStringList events = sync.get();
    EXPECT_LT(took, time_limit_ms(50));
    EXPECT_EQ(events.contains("finished"), c.replaced) << events.join(" | ").toStdString();
    // The clicks return before their writes are stored, so the queue has to be empty before the
    // rows are read.
    ASSERT_TRUE(db::wait_favorite_writes(60000));
    EXPECT_EQ(count("movies"), c.replaced ? 5000 : 3);
    // The sync carries over the marks of the old catalogue, in which 55 was the favourite. The
    // later click must win, so 55 ends unmarked and 56 marked in both cases.
    EXPECT_EQ(row("movies", "stream_id = 55", {}).value("is_favorite").toInt(), 0);
    EXPECT_EQ(row("movies", "stream_id = 56", {}).value("is_favorite").toInt(), 1);
    EXPECT_EQ(db::get_favorites("movies", profile).size(), 1);
    // Back to the marks of the first sync for the next case.
    db::queue_favorite("movies", row("movies", "stream_id = 55", {}), true);
    db::queue_favorite("movies", row("movies", "stream_id = 56", {}), false);
    ASSERT_TRUE(db::wait_favorite_writes(10000));
    // The three-movie list brings 55 and 56 back to the first two positions, so the second case
    // starts like the first. The records in marked and unmarked are not read again.
    provider->set_json("get_vod_streams", movie_list(3, 55));
    run();
  }
}

// Integers keep their digits. Fractions take the shortest form that reads back as the same double:
// 2.50 gives 2.5, 1e3 gives 1000.0, and 1e16 switches to an exponent. Null and a missing field
// both give None, and the booleans are capitalised, the same forms as Python's str gives.
TEST(SyncFields, TextForm) {
  struct Case {
    std::optional<std::string> json;
    const char* text;
  } cases[] = {
      {"42", "42"},         {"-7", "-7"},           {"1.0", "1.0"},
      {"2.50", "2.5"},      {"0.1", "0.1"},         {"1e3", "1000.0"},
      {"1e16", "1e+16"},    {"1.5e-7", "1.5e-07"},  {"0.0001", "0.0001"},
      {"-0.0", "-0.0"},     {"123456789012345678", "123456789012345678"},
      {"\"abc\"", "abc"},   {"\" 7 \"", " 7 "},     {"\"\"", ""},
      {"null", "None"},     {std::nullopt, "None"}, {"18446744073709551615", "18446744073709551615"},
      {"true", "True"},     {"false", "False"},     {"0.30000000000000004", "0.30000000000000004"},
      // Beyond 64 bits: the digits as written.
      {"100000000000000000000", "100000000000000000000"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"1e400", "inf"},
  };
  for (const Case& c : cases) {
    // The message shows the JSON of the failing case; a missing field has none, so a placeholder
    // is printed.
    EXPECT_EQ(sync_fields::text_form(c.json), c.text) << c.json.value_or("<missing>");
  }
}

// A text is trimmed and must then be a plain decimal number as a whole: "\t3\n" gives 3, while
// "7,5" gives 0 and not 7. The words nan and inf and the hexadecimal 0x10, which C's strtod would
// accept, count as no number and give 0.
TEST(SyncFields, RatingNumber) {
  struct Case {
    std::optional<std::string> json;
    double value;
  } cases[] = {
      {"7", 7.0},       {"7.5", 7.5},      {"\" 7.5 \"", 7.5}, {"\"8\"", 8.0},   {"\"N/A\"", 0.0},
      {"\"\"", 0.0},    {"\"  \"", 0.0},   {"null", 0.0},      {std::nullopt, 0.0},
      {"false", 0.0},   {"0", 0.0},        {"\"-2.5e1\"", -25.0}, {"\"7,5\"", 0.0},
      {"\"nan\"", 0.0}, {"\"inf\"", 0.0},  {"\"0x10\"", 0.0},  {"[1]", 0.0},     {"\"\\t3\\n\"", 3.0},
      {"100000000000000000000", 1e20},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(sync_fields::rating_number(c.json), c.value) << c.json.value_or("<missing>");
  }
}

// Null has two meanings here: as the whole field it gives an empty text, as an element of a list
// it becomes "None". Elements keep their own text form, so [1, 1.0] gives "1, 1.0", and a single
// value that is not in a list is returned as its text without a separator.
TEST(SyncFields, JoinedText) {
  struct Case {
    std::optional<std::string> json;
    const char* text;
  } cases[] = {
      {R"(["a", "b"])", "a, b"}, {"[]", ""},     {"null", ""},        {std::nullopt, ""},
      {"\"one\"", "one"},        {"[1, 1.0]", "1, 1.0"}, {"3", "3"}, {"[null, \"x\"]", "None, x"},
      {"[\"\"]", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sync_fields::joined_text(c.json), c.text) << c.json.value_or("<missing>");
  }
}
