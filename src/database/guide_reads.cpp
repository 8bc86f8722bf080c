// Reads of the programme guide: now and next, time ranges, the span, counts.
#include "database/guide_store.h"
#include "database/guide_tables.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace db::guide {

using db::detail::Connection;
using db::detail::Statement;

namespace {

// Bound parameters per statement stay far below SQLite's limit.
constexpr qsizetype kIdsPerStatement = 500;

// programme_at reads these by position, so the order here and there must change together. The p
// alias has to exist in the query.
constexpr const char* kColumns =
    "p.start, p.stop, p.title, p.sub_title, p.description, p.category, p.episode_num, p.icon";

// `first` is the index of p.start in the row: programmes() passes 1 because column 0 holds the
// stream id.
Programme programme_at(const Statement& st, int first) {
  Programme p;
  p.start = st.int64(first);
  p.stop = st.int64(first + 1);
  p.title = st.column(first + 2).toString();
  p.sub_title = st.column(first + 3).toString();
  p.description = st.column(first + 4).toString();
  p.category = st.column(first + 5).toString();
  p.episode_num = st.column(first + 6).toString();
  p.icon = st.column(first + 7).toString();
  return p;
}

struct Import {
  qint64 first = 0, last = 0, longest = 0;
};

// The profile's import record, read inside the caller's transaction so the
// programme table read next is the one it describes.
std::optional<Import> import_of(Connection& conn, qint64 profile_id) {
  Statement st(conn,
               "SELECT first_start, last_stop, longest FROM guide_imports WHERE profile_id = ?");
  st.bind(1, QVariant(profile_id));
  // No record means no guide for this profile; the callers then return an empty result without
  // querying the programme table.
  if (!st.step()) return std::nullopt;
  return Import{st.int64(0), st.int64(1), st.int64(2)};
}

// Placeholders for an IN list: 3 gives "?,?,?" and 0 gives an empty string.
std::string marks(qsizetype n) {
  std::string out;
  for (qsizetype i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

// Runs `each` for slices of ids small enough for one statement.
template <typename Each>
void in_slices(const QList<qint64>& ids, Each&& each) {
  // With 1200 ids the slices hold 500, 500 and 200, as mid() stops at the end of the list. An
  // empty list runs nothing.
  for (qsizetype from = 0; from < ids.size(); from += kIdsPerStatement) {
    each(ids.mid(from, kIdsPerStatement));
  }
}

// `first` is a parameter number, which SQLite counts from 1, while the ids count from 0.
void bind_ids(Statement& st, int first, const QList<qint64>& ids) {
  for (qsizetype i = 0; i < ids.size(); ++i) st.bind(first + int(i), QVariant(ids[i]));
}

}  // namespace

QHash<qint64, NowNext> now_next(qint64 profile_id, const QList<qint64>& stream_ids, qint64 now_utc,
                                int busy_timeout_ms) {
  QHash<qint64, NowNext> out;
  if (stream_ids.isEmpty()) return out;
  Connection& conn = db::detail::kept_reader(busy_timeout_ms);
  // One transaction for all slices, so the import record and every slice's programmes come from
  // the same state of the database.
  db::detail::in_transaction(conn, [&] {
    if (!import_of(conn, profile_id)) return;
    const std::string table = detail::programme_table(profile_id);
    in_slices(stream_ids, [&](const QList<qint64>& ids) {
      // Per matched channel, from its (channel, start) index: the few latest
      // programmes that began by now (one of them is on air, also when
      // programmes overlap) and the first one after now.
      // Only what a row shows: the window asks this on every batch of rows.
      const std::string pick =
          std::string("SELECT m.stream_id, p.start, p.stop, p.title FROM guide_matches m JOIN ") +
          table + " p ON p.rowid IN (SELECT rowid FROM " + table + " WHERE channel = m.channel ";
      const std::string where =
          " WHERE m.profile_id = ? AND m.stream_id IN (" + marks(ids.size()) + ")";
      Statement st(conn, pick + "AND start <= ? ORDER BY start DESC LIMIT 4)" + where +
                             " UNION ALL " + pick + "AND start > ? ORDER BY start LIMIT 1)" +
                             where);
      // Parameters are numbered in the order they appear in the SQL, and both halves of the union
      // need the time, the profile and the ids. With two ids the first half takes 1, 2 and 3 to 4,
      // the second 5, 6 and 7 to 8.
      const int n = int(ids.size());
      st.bind(1, QVariant(now_utc));
      st.bind(2, QVariant(profile_id));
      bind_ids(st, 3, ids);
      st.bind(3 + n, QVariant(now_utc));
      st.bind(4 + n, QVariant(profile_id));
      bind_ids(st, 5 + n, ids);
      while (st.step()) {
        const qint64 stream = st.int64(0);
        Programme p;
        p.start = st.int64(1);
        p.stop = st.int64(2);
        const std::string_view title = st.text(3);
        p.title = QString::fromUtf8(title.data(), qsizetype(title.size()));
        // Creates the entry even if the programme turns out to be over; the loop at the end
        // removes entries left empty.
        NowNext& slot = out[stream];
        // The latest start wins among programmes on air. At 100, with 60 to 120 and 90 to 110 both
        // running, now is the one from 90. A programme that stops exactly at 100 is already over.
        if (p.start > now_utc) {
          slot.next = std::move(p);
        } else if (p.stop > now_utc && (!slot.now || p.start > slot.now->start)) {
          slot.now = std::move(p);
        }
      }
    });
  });
  // A channel with only past programmes has neither.
  for (auto it = out.begin(); it != out.end();) {
    // erase() returns the next entry, so the loop header must not advance the iterator itself.
    it = (!it->now && !it->next) ? out.erase(it) : std::next(it);
  }
  return out;
}

// Returns programmes that overlap the range from `from` up to but not including `to`, in start
// order for each stream. Streams without any are absent from the result, and an empty or reversed
// range returns before the database is opened.
QHash<qint64, QList<Programme>> programmes(qint64 profile_id, const QList<qint64>& stream_ids,
                                           qint64 from, qint64 to, int busy_timeout_ms) {
  QHash<qint64, QList<Programme>> out;
  if (stream_ids.isEmpty() || to <= from) return out;
  Connection conn(busy_timeout_ms);
  db::detail::in_transaction(conn, [&] {
    const std::optional<Import> import = import_of(conn, profile_id);
    if (!import) return;
    const std::string table = detail::programme_table(profile_id);
    in_slices(stream_ids, [&](const QList<qint64>& ids) {
      // No programme lasts longer than `longest`, which bounds the index
      // range from below as well.
      Statement st(conn,
                   std::string("SELECT m.stream_id, ") + kColumns + " FROM guide_matches m JOIN " +
                       table +
                       " p ON p.channel = m.channel AND p.start >= ? AND p.start < ? AND p.stop > ?"
                       " WHERE m.profile_id = ? AND m.stream_id IN (" +
                       marks(ids.size()) + ") ORDER BY m.stream_id, p.start");
      // A programme already running at `from` began at most `longest` earlier. With from 1000 and
      // longest 300 the scan starts at 700: one from 750 to 1010 is kept, while one from 700 to
      // 1000 is dropped by the stop condition.
      st.bind(1, QVariant(from - import->longest));
      st.bind(2, QVariant(to));
      st.bind(3, QVariant(from));
      st.bind(4, QVariant(profile_id));
      bind_ids(st, 5, ids);
      while (st.step()) out[st.int64(0)].append(programme_at(st, 1));
    });
  });
  return out;
}

std::optional<Span> span(qint64 profile_id, int busy_timeout_ms) {
  Connection conn(busy_timeout_ms);
  const std::optional<Import> import = import_of(conn, profile_id);
  // A record whose last stop is not after its first start covers no time and counts as no span.
  if (!import || import->last <= import->first) return std::nullopt;
  return Span{import->first, import->last};
}

qint64 matched_channel_count(qint64 profile_id, int busy_timeout_ms) {
  Connection conn(busy_timeout_ms);
  return db::detail::scalar(conn, "SELECT COUNT(*) FROM guide_matches WHERE profile_id = ?",
                            {profile_id});
}

std::optional<qint64> last_import(qint64 profile_id) {
  Connection conn;
  Statement st(conn, "SELECT imported_at FROM guide_imports WHERE profile_id = ?");
  st.bind(1, QVariant(profile_id));
  // No row means no import is recorded for the profile, which callers can tell apart from a stored
  // time of 0.
  if (!st.step()) return std::nullopt;
  return st.int64(0);
}

QList<Channel> channels(qint64 profile_id, int busy_timeout_ms) {
  Connection conn(busy_timeout_ms);
  Statement st(conn,
               "SELECT xmltv_id, display_names, icon FROM guide_channels WHERE profile_id = ? "
               "ORDER BY channel");
  st.bind(1, QVariant(profile_id));
  QList<Channel> out;
  while (st.step()) {
    Channel c;
    c.id = st.column(0).toString();
    // With exceptions turned off, malformed or missing JSON gives a value that is not an array.
    // The channel is then still listed, just without display names.
    const nlohmann::json names = nlohmann::json::parse(st.text(1), nullptr, false);
    if (names.is_array()) {
      for (const auto& n : names) {
        // Entries that are not strings are skipped, since get<std::string>() would throw on them.
        if (n.is_string()) c.display_names << QString::fromStdString(n.get<std::string>());
      }
    }
    c.icon = st.column(2).toString();
    out << c;
  }
  return out;
}

}  // namespace db::guide
