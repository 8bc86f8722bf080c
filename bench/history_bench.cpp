// Watch history on a large catalogue (300,000 movies, 40,000 series, 50,000
// channels) with 10,000 history rows.
//
// Measures: what queuing a position costs the caller (median, 99th
// percentile, maximum), also while another connection holds the write lock
// as a sync does; how long the writer takes to land them; and the reads
// Home, the grids and the live page make, each against a floor measured in
// alternating rounds: the same rows read by one plain prepared statement by
// their local ids.
//
//   history_bench [--runs N] [--keep DIR]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "database.h"

namespace {

// MOVIES is also the range the random movie picks in main are drawn from, so the picks follow the
// catalogue when this changes. The two HISTORY counts add up to the 10,000 positions queued in the
// first measurement.
constexpr int MOVIES = 300000;
constexpr int SERIES = 40000;
constexpr int CHANNELS = 50000;
constexpr int HISTORY_MOVIES = 7000;
constexpr int HISTORY_EPISODES = 3000;

using bench::median;

// A RowBatch is one flat list of values, so each row must append exactly one value per column, in
// the order of columns; a skipped value would shift every later row. Series and channel ids run
// upward from 1 without gaps, and main relies on that when it makes up ids that must exist.
void build_catalogue(qint64 profile) {
  db::RowBatch movies = bench::movie_batch(MOVIES);
  for (int i = 0; i < MOVIES; ++i) {
    bench::add_movie(movies, profile, i, {"Movie " + std::to_string(i), std::to_string(i % 300), "", 5.0, false});
  }
  db::batch_insert("movies", movies);
  db::RowBatch series;
  series.columns = {"profile_id", "series_id", "name"};
  for (int i = 0; i < SERIES; ++i) {
    series.values.emplace_back(std::int64_t(profile));
    series.values.emplace_back(std::int64_t(1 + i));
    series.values.emplace_back("Series " + std::to_string(i));
  }
  db::batch_insert("series", series);
  db::RowBatch live;
  live.columns = {"profile_id", "stream_id", "name"};
  for (int i = 0; i < CHANNELS; ++i) {
    live.values.emplace_back(std::int64_t(profile));
    live.values.emplace_back(std::int64_t(1 + i));
    live.values.emplace_back("Channel " + std::to_string(i));
  }
  db::batch_insert("live_channels", live);
}

double us_since(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e3; }

// Takes the vector by value, so sorting leaves the caller's samples in their order. The index is p
// times the count, cut to a whole number: 10,000 samples at 0.99 give index 9,900. The clamp keeps
// p = 1 on the last element, and an empty vector yields 0.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// The floor: rows by local id, one prepared statement per table, into
// records as the store returns them. Like the store's reads it opens one
// connection of its own.
struct Wanted {
  // Pasted into the SQL text, since SQLite cannot bind a table name as a parameter; pass only
  // fixed names.
  const char* table;
  // Borrowed, not copied: the vector must outlive the call to rows_by_id.
  const std::vector<qint64>* ids;
};

db::RecordList rows_by_id(std::initializer_list<Wanted> wanted) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(db::DB_NAME, &raw, SQLITE_OPEN_READONLY, nullptr);
  db::RecordList out;
  for (const Wanted& w : wanted) {
    std::string sql = std::string("SELECT * FROM ") + w.table + " WHERE id IN (";
    // One placeholder per id, so three ids give "?,?,?". No ids give "IN ()", which SQLite accepts
    // and which matches no row, so a history without series still works.
    for (std::size_t i = 0; i < w.ids->size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr);
    // SQLite numbers parameters from 1, the vector from 0.
    for (std::size_t i = 0; i < w.ids->size(); ++i) sqlite3_bind_int64(st, int(i) + 1, (*w.ids)[i]);
    while (sqlite3_step(st) == SQLITE_ROW) {
      db::Record r;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // Stays an invalid QVariant for NULL and blob columns, which fall to the default case
        // below.
        QVariant v;
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER: v = qlonglong(sqlite3_column_int64(st, c)); break;
          case SQLITE_FLOAT: v = sqlite3_column_double(st, c); break;
          case SQLITE_TEXT:
            // SQLite owns the text only until the next step, so it is copied into a QString here.
            v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                  sqlite3_column_bytes(st, c));
            break;
          default: break;
        }
        r.insert(QString::fromUtf8(sqlite3_column_name(st, c)), v);
      }
      out.append(std::move(r));
    }
    // Must come before the close: sqlite3_close refuses to close a connection that still has open
    // statements.
    sqlite3_finalize(st);
  }
  sqlite3_close(raw);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(argc, argv, 21);
  QCoreApplication app(argc, argv);
  // Line buffering makes each result appear as soon as it is printed, even when the output goes to
  // a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bench::Workdir workdir(options.keep_dir);
  bench::open_store();
  const qint64 profile = db::add_profile("Bench", "demo", "secret", "http://127.0.0.1:1");

  QElapsedTimer clock;
  clock.start();
  build_catalogue(profile);
  std::printf("history_bench: catalogue written in %lld ms\n", static_cast<long long>(clock.elapsed()));

  // 1. Queuing positions: 10,000 rows of history, as many writes.
  std::mt19937 rng(7);
  std::vector<double> queue_us;
  // Reserved up front so that growing the vector adds nothing to the total queuing time.
  queue_us.reserve(HISTORY_MOVIES + HISTORY_EPISODES);
  clock.restart();
  for (int i = 0; i < HISTORY_MOVIES + HISTORY_EPISODES; ++i) {
    db::WatchItem item;
    if (i < HISTORY_MOVIES) {
      // One in twenty is an item the provider no longer lists.
      item.item_id = i % 20 == 0 ? 9000000 + i : 500000 + qint64(rng() % MOVIES);
    } else {
      item.kind = db::WatchKind::Episode;
      item.item_id = 7000000 + i;
      // The 3,000 episodes spread over series 1 to 600, five each. The series page further down
      // draws half its ids from the same range.
      item.series_id = 1 + (i % 600);
      item.season = QString::number(1 + i % 5);
      item.episode_num = 1 + i % 12;
      item.title = QStringLiteral("Episode");
      item.container_extension = QStringLiteral("mkv");
    }
    // About six rows in ten are watched. The others stop between 60,000 and 69,999 of 6,000,000,
    // so they count as started but unfinished.
    const bool watched = rng() % 10 < 6;
    QElapsedTimer t;
    t.start();
    db::queue_watch_progress(profile, item, watched ? 5900000 : 60000 + i, 6000000, watched);
    queue_us.push_back(us_since(t));
  }
  // Read before the wait and without a restart, so the landing time printed next to it includes
  // the queuing time.
  const qint64 queued_ms = clock.elapsed();
  db::wait_history_writes(600000);
  std::printf("history_bench: %zu positions queued in %lld ms, landed after %lld ms\n", queue_us.size(),
              static_cast<long long>(queued_ms), static_cast<long long>(clock.elapsed()));
  std::printf("history_bench: queue_watch_progress on the caller: median %.1f us, p99 %.1f us, max %.3f ms\n",
              median(queue_us), percentile(queue_us, 0.99), *std::max_element(queue_us.begin(), queue_us.end()) / 1e3);

  // While a sync holds the write lock, the writer waits; the caller must not.
  {
    std::vector<double> held_us;
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread sync([&] {
      db::WriteTransaction tx;
      tx.delete_rows("categories", profile);
      // Set only after the delete has run inside the transaction, so the write lock is already
      // held when the main thread starts timing.
      locked = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    db::WatchItem item;
    item.item_id = 500001;
    for (int i = 0; i < 1000; ++i) {
      QElapsedTimer t;
      t.start();
      db::queue_watch_progress(profile, item, 70000 + i, 6000000, false);
      held_us.push_back(us_since(t));
    }
    // The order matters: the thread ends only once release is set, so joining first would hang,
    // and the queued positions can land only after its transaction is gone.
    release = true;
    sync.join();
    db::wait_history_writes(600000);
    std::printf("history_bench: the same while a sync holds the write lock: median %.1f us, max %.3f ms\n",
                median(held_us), *std::max_element(held_us.begin(), held_us.end()) / 1e3);
  }
  // Channel ids 997 to 24,925, all within the 50,000 in the catalogue.
  for (qint64 c = 1; c <= 25; ++c) db::queue_channel_watched(profile, c * 997);
  db::wait_history_writes(60000);

  // 2. The reads against their floors, alternating.
  const std::vector<db::ContinueItem> shown = db::read_continue_watching(profile);
  std::vector<qint64> movie_ids, series_ids;
  // The floor looks rows up by the local id column, not by the provider's ids held in the history.
  // Entries that are not movies carry a series row, so their ids go to the series table.
  for (const db::ContinueItem& c : shown) {
    (c.item.kind == db::WatchKind::Movie ? movie_ids : series_ids).push_back(c.row.value("id").toLongLong());
  }
  const db::RecordList channels = db::read_recent_channels(profile);
  std::vector<qint64> channel_ids;
  for (const db::Record& r : channels) channel_ids.push_back(r.value("id").toLongLong());
  QList<qint64> page;
  // These are provider stream ids, which start at 500,000 in the catalogue, unlike the local ids
  // collected above.
  for (int i = 0; i < 100; ++i) page << 500000 + qint64(rng() % MOVIES);
  // Half of them with episodes in the history.
  QList<qint64> series_page;
  // Odd positions draw from series 1 to 600, which have episodes in the history; even ones draw
  // from all 40,000.
  for (int i = 0; i < 100; ++i) series_page << (i % 2 ? 1 + qint64(rng() % 600) : 1 + qint64(rng() % SERIES));

  std::vector<double> cw, cw_floor, recent, recent_floor, marks, series_marks;
  for (int r = 0; r < options.runs; ++r) {
    QElapsedTimer t;
    t.start();
    db::read_continue_watching(profile);
    cw.push_back(t.nsecsElapsed() / 1e6);
    // Restarted after the previous sample is stored, so no reading includes the bookkeeping of the
    // one before.
    t.restart();
    rows_by_id({{"movies", &movie_ids}, {"series", &series_ids}});
    cw_floor.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    db::read_recent_channels(profile);
    recent.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    rows_by_id({{"live_channels", &channel_ids}});
    recent_floor.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    db::read_watch_states(profile, db::WatchKind::Movie, page);
    marks.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    db::read_series_states(profile, series_page);
    series_marks.push_back(t.nsecsElapsed() / 1e6);
  }
  // The lower bound of 1e-6 ms keeps the ratio from dividing by zero if the floor's median is 0.
  std::printf("history_bench: continue watching (%zu items of %d history rows): %.2f ms, floor %.2f ms, ratio %.1f\n",
              shown.size(), HISTORY_MOVIES + HISTORY_EPISODES, median(cw), median(cw_floor),
              median(cw) / std::max(1e-6, median(cw_floor)));
  std::printf("history_bench: recent channels (%lld): %.2f ms, floor %.2f ms, ratio %.1f\n",
              static_cast<long long>(channels.size()), median(recent), median(recent_floor),
              median(recent) / std::max(1e-6, median(recent_floor)));
  std::printf("history_bench: marks for a page of 100 movies: %.2f ms, of 100 series (their latest episodes): %.2f ms "
              "(medians over %d runs)\n",
              median(marks), median(series_marks), options.runs);
  return 0;
}
