// Watch history: positions and watched marks of movies and episodes, and the
// recently watched live channels, written through the store's writer thread.
#include "database/internal.h"
#include "database/serial_writer.h"
#include "utils/diagnostics.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <atomic>

namespace db {

using detail::Connection;
using detail::Statement;

namespace {

const char* kind_text(WatchKind kind) { return kind == WatchKind::Movie ? "movie" : "episode"; }

// Write times only go forward within a run, so writes asked one after the
// other in the same millisecond still come back in the order asked.
qint64 next_stamp() {
  static std::atomic<qint64> last{0};
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  qint64 seen = last.load();
  qint64 stamp = 0;
  do {
    stamp = std::max(now, seen + 1);
  } while (!last.compare_exchange_weak(seen, stamp));
  return stamp;
}

QVariant or_null(qint64 v) { return v ? QVariant(v) : QVariant(); }
QVariant or_null(const QString& v) { return v.isEmpty() ? QVariant() : QVariant(v); }

// Runs `body` on the writer thread; a failure is printed, never thrown.
void queue_write(std::function<void(Connection&)> body, QObject* context, std::function<void()> landed) {
  detail::store_writer().push([path = detail::store_path_now(), body = std::move(body),
                               landed = detail::on_ui_thread_after(context, std::move(landed))] {
    try {
      detail::write_retrying(path, [&](Connection& conn) {
        detail::in_transaction(conn, [&] { body(conn); }, "BEGIN IMMEDIATE");
      });
    } catch (const std::exception& e) {
      diag::say(std::string("Error saving watch history: ") + e.what());
    }
    if (landed) landed();
  });
}

// One statement for positions and marks: a row is made when missing, only
// while its profile exists; `keep_position` leaves a stored position alone.
// The watched mark only ever goes on here.
void upsert(Connection& conn, qint64 profile_id, const WatchItem& item, qint64 position_ms, qint64 duration_ms,
            bool watched, bool keep_position, qint64 stamp) {
  Statement st(conn,
               "INSERT INTO watch_positions (profile_id, kind, item_id, series_id, season, episode_num, title, "
               "container_extension, position_ms, duration_ms, watched, updated_at) "
               "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12 "
               "WHERE EXISTS (SELECT 1 FROM profiles WHERE id = ?1) "
               "ON CONFLICT (profile_id, kind, item_id) DO UPDATE SET "
               "position_ms = CASE WHEN ?13 THEN position_ms ELSE excluded.position_ms END, "
               "duration_ms = CASE WHEN excluded.duration_ms > 0 THEN excluded.duration_ms ELSE duration_ms END, "
               "watched = MAX(watched, excluded.watched), updated_at = excluded.updated_at, "
               "series_id = COALESCE(excluded.series_id, series_id), season = COALESCE(excluded.season, season), "
               "episode_num = COALESCE(excluded.episode_num, episode_num), title = COALESCE(excluded.title, title), "
               "container_extension = COALESCE(excluded.container_extension, container_extension)");
  const bool episode = item.kind == WatchKind::Episode;
  st.bind_all({QVariant(profile_id), QString::fromLatin1(kind_text(item.kind)), QVariant(item.item_id),
               episode ? or_null(item.series_id) : QVariant(), episode ? or_null(item.season) : QVariant(),
               episode ? or_null(item.episode_num) : QVariant(), episode ? or_null(item.title) : QVariant(),
               episode ? or_null(item.container_extension) : QVariant(), QVariant(std::max<qint64>(0, position_ms)),
               QVariant(std::max<qint64>(0, duration_ms)), QVariant(watched ? 1 : 0), QVariant(stamp),
               QVariant(keep_position ? 1 : 0)});
  st.run();
}

// Columns of a history row as the reads select them, from `first` on.
constexpr const char* kStateColumns = "position_ms, duration_ms, watched, updated_at";

WatchState state_at(const Statement& st, int first) {
  return {st.int64(first), st.int64(first + 1), st.int64(first + 2) != 0, st.int64(first + 3)};
}

// The profile's catalogue row with this provider id; the first when a
// provider listed it twice.
std::optional<Record> row_by_provider_id(Statement& lookup, qint64 profile_id, qint64 provider_id) {
  lookup.reset();
  lookup.bind(1, QVariant(profile_id));
  lookup.bind(2, QVariant(provider_id));
  if (!lookup.step()) return std::nullopt;
  return lookup.record();
}

}  // namespace

void queue_watch_progress(qint64 profile_id, const WatchItem& item, qint64 position_ms, qint64 duration_ms,
                          bool watched, QObject* context, std::function<void()> landed) {
  const qint64 stamp = next_stamp();
  queue_write(
      [=](Connection& conn) { upsert(conn, profile_id, item, position_ms, duration_ms, watched, false, stamp); },
      context, std::move(landed));
}

void queue_watched_mark(qint64 profile_id, const WatchItem& item, bool watched, QObject* context,
                        std::function<void()> landed) {
  const qint64 stamp = next_stamp();
  queue_write(
      [=](Connection& conn) {
        if (watched) {
          upsert(conn, profile_id, item, 0, 0, true, true, stamp);
          return;
        }
        Statement st(conn, "DELETE FROM watch_positions WHERE profile_id = ? AND kind = ? AND item_id = ?");
        st.bind_all({QVariant(profile_id), QString::fromLatin1(kind_text(item.kind)), QVariant(item.item_id)});
        st.run();
      },
      context, std::move(landed));
}

void queue_channel_watched(qint64 profile_id, qint64 stream_id, QObject* context, std::function<void()> landed) {
  const qint64 stamp = next_stamp();
  queue_write(
      [=](Connection& conn) {
        Statement put(conn,
                      "INSERT INTO watch_channels (profile_id, stream_id, watched_at) SELECT ?1, ?2, ?3 "
                      "WHERE EXISTS (SELECT 1 FROM profiles WHERE id = ?1) "
                      "ON CONFLICT (profile_id, stream_id) DO UPDATE SET watched_at = excluded.watched_at");
        put.bind_all({QVariant(profile_id), QVariant(stream_id), QVariant(stamp)});
        put.run();
        Statement trim(conn,
                       "DELETE FROM watch_channels WHERE profile_id = ?1 AND stream_id NOT IN (SELECT stream_id "
                       "FROM watch_channels WHERE profile_id = ?1 ORDER BY watched_at DESC LIMIT ?2)");
        trim.bind_all({QVariant(profile_id), QVariant(kRecentChannels)});
        trim.run();
      },
      context, std::move(landed));
}

bool wait_history_writes(int timeout_ms) { return detail::store_writer().wait_idle(timeout_ms); }

void after_history_writes(QObject* context, std::function<void()> done) {
  // The writer runs jobs in order: this one comes after every write queued.
  detail::store_writer().push([done = detail::on_ui_thread_after(context, std::move(done))] {
    if (done) done();
  });
}

std::optional<WatchState> read_watch_state(qint64 profile_id, WatchKind kind, qint64 item_id) {
  Connection& conn = detail::kept_reader();
  Statement st(conn, std::string("SELECT ") + kStateColumns +
                         " FROM watch_positions WHERE profile_id = ? AND kind = ? AND item_id = ?");
  st.bind_all({QVariant(profile_id), QString::fromLatin1(kind_text(kind)), QVariant(item_id)});
  if (!st.step()) return std::nullopt;
  return state_at(st, 0);
}

namespace {

// The states `select` gives for `ids`, keyed by its first column; `select`
// ends in "IN (" and `bound` are the values before the ids.
QHash<qint64, WatchState> states_of(const std::string& select, const std::string& tail, const QVariantList& bound,
                                    const QList<qint64>& ids) {
  QHash<qint64, WatchState> out;
  if (ids.isEmpty()) return out;
  Connection& conn = detail::kept_reader();
  // Chunks stay well under SQLite's limit on bound values.
  constexpr qsizetype kChunk = 500;
  for (qsizetype from = 0; from < ids.size(); from += kChunk) {
    const qsizetype n = std::min(kChunk, ids.size() - from);
    std::string marks;
    for (qsizetype i = 0; i < n; ++i) marks += i ? ", ?" : "?";
    Statement st(conn, select + marks + ")" + tail);
    for (int i = 0; i < bound.size(); ++i) st.bind(i + 1, bound[i]);
    for (qsizetype i = 0; i < n; ++i) st.bind(int(bound.size() + i) + 1, QVariant(ids[from + i]));
    while (st.step()) out.insert(st.int64(0), state_at(st, 1));
  }
  return out;
}

}  // namespace

QHash<qint64, WatchState> read_watch_states(qint64 profile_id, WatchKind kind, const QList<qint64>& item_ids) {
  return states_of(std::string("SELECT item_id, ") + kStateColumns +
                       " FROM watch_positions WHERE profile_id = ? AND kind = ? AND item_id IN (",
                   "", {QVariant(profile_id), QVariant(QString::fromLatin1(kind_text(kind)))}, item_ids);
}

QHash<qint64, WatchState> read_series_states(qint64 profile_id, const QList<qint64>& series_ids) {
  // With MAX(), SQLite takes the other columns from the row holding the maximum.
  return states_of(
      "SELECT series_id, position_ms, duration_ms, watched, MAX(updated_at) FROM watch_positions "
      "WHERE profile_id = ? AND kind = 'episode' AND series_id IN (",
      " GROUP BY series_id", {QVariant(profile_id)}, series_ids);
}

std::vector<ContinueItem> read_continue_watching(qint64 profile_id, int limit) {
  std::vector<ContinueItem> out;
  if (limit <= 0) return out;
  Connection& conn = detail::kept_reader();
  // Newest first, read only as far as needed: most rows are skipped only
  // when the provider dropped many of the items.
  Statement rows(
      conn,
      std::string(
          "SELECT kind, item_id, series_id, season, episode_num, title, container_extension, ") +
          kStateColumns +
          " FROM watch_positions WHERE profile_id = ?1 AND watched = 0 AND position_ms > 0 AND "
          "position_ms >= CASE WHEN duration_ms > 0 AND duration_ms / 10 < ?2 "
          "THEN duration_ms / 10 ELSE ?2 END ORDER BY updated_at DESC");
  rows.bind_all({QVariant(profile_id), QVariant(kResumeMinimumMs)});
  Statement movie(conn, "SELECT * FROM movies WHERE profile_id = ? AND stream_id = ? ORDER BY id LIMIT 1");
  Statement series(conn, "SELECT * FROM series WHERE profile_id = ? AND series_id = ? ORDER BY id LIMIT 1");
  // A series stands for its latest episode: once a later one is finished,
  // the series is not continued from an older one.
  Statement newer(conn,
                  "SELECT 1 FROM watch_positions WHERE profile_id = ? AND kind = 'episode' AND series_id = ? "
                  "AND updated_at > ? AND watched = 1 LIMIT 1");
  QSet<qint64> series_seen;
  while (int(out.size()) < limit && rows.step()) {
    ContinueItem entry;
    entry.item.kind = rows.text(0) == "episode" ? WatchKind::Episode : WatchKind::Movie;
    entry.item.item_id = rows.int64(1);
    entry.state = state_at(rows, 7);
    std::optional<Record> row;
    if (entry.item.kind == WatchKind::Movie) {
      row = row_by_provider_id(movie, profile_id, entry.item.item_id);
    } else {
      entry.item.series_id = rows.int64(2);
      entry.item.season = rows.column(3).toString();
      entry.item.episode_num = rows.int64(4);
      entry.item.title = rows.column(5).toString();
      entry.item.container_extension = rows.column(6).toString();
      if (series_seen.contains(entry.item.series_id)) continue;
      series_seen.insert(entry.item.series_id);
      newer.reset();
      newer.bind_all({QVariant(profile_id), QVariant(entry.item.series_id), QVariant(entry.state.updated_at_ms)});
      if (newer.step()) continue;
      row = row_by_provider_id(series, profile_id, entry.item.series_id);
    }
    if (!row) continue;  // no longer in the catalogue
    entry.row = std::move(*row);
    out.push_back(std::move(entry));
  }
  return out;
}

RecordList read_recent_channels(qint64 profile_id, int limit) {
  RecordList out;
  if (limit <= 0) return out;
  Connection& conn = detail::kept_reader();
  Statement recent(conn,
                   "SELECT stream_id, watched_at FROM watch_channels WHERE profile_id = ? ORDER BY watched_at DESC");
  recent.bind(1, QVariant(profile_id));
  Statement channel(conn, "SELECT * FROM live_channels WHERE profile_id = ? AND stream_id = ? ORDER BY id LIMIT 1");
  while (int(out.size()) < limit && recent.step()) {
    std::optional<Record> row = row_by_provider_id(channel, profile_id, recent.int64(0));
    if (!row) continue;
    row->insert(QStringLiteral("watched_at_ms"), recent.int64(1));
    out.append(std::move(*row));
  }
  return out;
}

}  // namespace db
