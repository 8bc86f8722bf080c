// Reads of the catalogue besides its searches: categories, favourites (with
// a cache the search keystrokes ask), counts and the top-rated rows.
#include "database/internal.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <list>
#include <memory>

namespace db {

using detail::Connection;
using detail::Statement;
using detail::text;

RecordList get_categories_by_type(const QString& cat_type, qint64 profile_id) {
  Connection conn;
  Statement st(conn, "SELECT * FROM categories WHERE type = ? AND profile_id = ? ORDER BY id");
  st.bind_all({cat_type, QVariant(profile_id)});
  return st.all();
}

RecordList get_favorites(const QString& table, qint64 profile_id) {
  detail::require_table(table, detail::item_tables());
  Connection conn;
  // Favourites lie scattered over the table: mapped pages are not copied.
  conn.exec("PRAGMA mmap_size=268435456");
  Statement st(conn, "SELECT * FROM " + text(table) + " WHERE profile_id = ? AND is_favorite = 1 ORDER BY id");
  st.bind(1, QVariant(profile_id));
  return st.all();
}

RecordList get_episodes(qint64 profile_id, qint64 series_id) {
  Connection conn;
  Statement st(conn, "SELECT * FROM episodes WHERE profile_id = ? AND series_id = ? ORDER BY id");
  st.bind_all({QVariant(profile_id), QVariant(series_id)});
  return st.all();
}

namespace {

// The favourites of a few recent table and profile pairs. Each search
// keystroke asks again, and reading them means visiting thousands of rows
// spread over the whole table; a connection kept open tells through
// data_version whether anything was committed since, and its page cache
// serves the reads that follow a change.
struct FavoriteCache {
  struct Entry {
    std::string table;
    qint64 profile = 0;
    qint64 data_version = -1;
    std::vector<IdName> rows;
  };
  QMutex mutex;
  std::unique_ptr<Connection> conn;
  std::list<Entry> entries;  // most recent first
};
constexpr std::size_t kMaxFavoriteSets = 4;

FavoriteCache& favorite_cache() {
  static FavoriteCache* cache = new FavoriteCache;
  return *cache;
}

// The cache's connection to the file in the working directory now: opened
// anew (and the entries dropped) when that is another file.
Connection* favorite_connection(FavoriteCache& cache, int busy_timeout_ms) {
  const std::string path = QFileInfo(QString::fromUtf8(DB_NAME)).absoluteFilePath().toStdString();
  if (!cache.conn || !cache.conn->is_file_at(path)) {
    cache.conn.reset();
    cache.entries.clear();
    if (!detail::FileIdentity::of(path)) return nullptr;
    try {
      cache.conn = std::make_unique<Connection>(Connection::Options{path, busy_timeout_ms, Connection::Open::Existing});
    } catch (const detail::SqlError&) {
      return nullptr;
    }
  }
  cache.conn->set_busy_timeout(busy_timeout_ms);
  return cache.conn.get();
}

std::vector<IdName> read_favorite_names(Connection& conn, const std::string& table, qint64 profile_id) {
  Statement st(conn, "SELECT id, name FROM " + table + " WHERE profile_id = ? AND is_favorite = 1 ORDER BY id");
  st.bind(1, QVariant(profile_id));
  std::vector<IdName> out;
  while (st.step()) {
    const std::string_view name = st.text(1);
    out.push_back({st.int64(0), st.type(1) == Statement::Type::Null
                                    ? QString()
                                    : QString::fromUtf8(name.data(), qsizetype(name.size()))});
  }
  return out;
}

// Rows of one profile in one table. COUNT(*) over a whole table is cheap
// (SQLite counts b-tree cells page by page), while counting one profile
// steps through each of its rows. So when the other profiles' rows are few,
// the total minus theirs is far faster; NULL, smaller and larger keys
// together are exactly the rows that do not equal the id.
qint64 count_rows_of(Connection& conn, const std::string& table, qint64 profile_id) {
  constexpr qint64 kOthersCap = 20000;
  const std::string others =
      "SELECT COUNT(*) FROM (SELECT 1 FROM " + table + " WHERE profile_id < ?1 UNION ALL SELECT 1 FROM " + table +
      " WHERE profile_id > ?1 UNION ALL SELECT 1 FROM " + table + " WHERE profile_id IS NULL LIMIT " +
      std::to_string(kOthersCap) + ")";
  const qint64 other_rows = detail::scalar(conn, others, {profile_id});
  if (other_rows < kOthersCap) return detail::scalar(conn, "SELECT COUNT(*) FROM " + table) - other_rows;
  return detail::scalar(conn, "SELECT COUNT(*) FROM " + table + " WHERE profile_id = ?1", {profile_id});
}

}  // namespace

std::vector<IdName> get_favorite_names(const QString& table, qint64 profile_id, int busy_timeout_ms) {
  detail::require_table(table, detail::item_tables());
  FavoriteCache& cache = favorite_cache();
  QMutexLocker lock(&cache.mutex);
  Connection* conn = favorite_connection(cache, busy_timeout_ms);
  if (!conn) {
    Connection own(busy_timeout_ms);  // reports why the file does not open
    return read_favorite_names(own, text(table), profile_id);
  }
  const std::string name = text(table);
  auto entry = std::find_if(cache.entries.begin(), cache.entries.end(), [&](const FavoriteCache::Entry& e) {
    return e.table == name && e.profile == profile_id;
  });
  // The version is read before the rows: a commit in between only makes the
  // next call read again.
  const qint64 version = conn->data_version();
  if (entry != cache.entries.end() && entry->data_version == version) {
    cache.entries.splice(cache.entries.begin(), cache.entries, entry);
    return entry->rows;
  }
  if (entry != cache.entries.end()) cache.entries.erase(entry);
  std::vector<IdName> rows = read_favorite_names(*conn, name, profile_id);
  cache.entries.push_front({name, profile_id, version, rows});
  if (cache.entries.size() > kMaxFavoriteSets) cache.entries.pop_back();
  return rows;
}

RecordList read_rows_by_id(const QString& table, const QList<qint64>& ids, int busy_timeout_ms) {
  detail::require_table(table, detail::item_tables());
  if (ids.isEmpty()) return {};
  std::string marks;
  QVariantList params;
  for (qint64 id : ids) {
    marks += marks.empty() ? "?" : ",?";
    params << id;
  }
  // On the favourites' own connection, whose schema and pages are warm.
  FavoriteCache& cache = favorite_cache();
  QMutexLocker lock(&cache.mutex);
  Connection* conn = favorite_connection(cache, busy_timeout_ms);
  std::optional<Connection> own;
  if (!conn) conn = &own.emplace(busy_timeout_ms);
  Statement st(*conn, "SELECT * FROM " + text(table) + " WHERE id IN (" + marks + ")");
  st.bind_all(params);
  QHash<qint64, Record> by_id;
  for (const Record& row : st.all()) by_id.insert(row.value(QStringLiteral("id")).toLongLong(), row);
  RecordList out;
  for (qint64 id : ids) {
    auto it = by_id.constFind(id);
    if (it != by_id.constEnd()) out << *it;
  }
  return out;
}

ProfileRowCounts count_profile_rows(qint64 profile_id, int busy_timeout_ms) {
  Connection conn(busy_timeout_ms);
  // One read transaction, so the three counts and each total-minus-others
  // pair see the same state while a sync writes.
  return detail::in_transaction(conn, [&] {
    ProfileRowCounts counts;
    counts.live_channels = count_rows_of(conn, "live_channels", profile_id);
    counts.movies = count_rows_of(conn, "movies", profile_id);
    counts.series = count_rows_of(conn, "series", profile_id);
    return counts;
  });
}

RecordList read_top_rated(const QString& table, qint64 profile_id, int limit) {
  detail::require_table(table, detail::item_tables());
  const std::string order = " ORDER BY rating DESC, id DESC LIMIT ?";
  Connection conn;
  {
    // The condition must match the index's own, literally, for SQLite to use it.
    Statement st(conn, "SELECT * FROM " + text(table) + " WHERE profile_id = ? AND rating >= " +
                           detail::kHighRating + order);
    st.bind_all({QVariant(profile_id), QVariant(limit)});
    RecordList rows = st.all();
    // Every row left out (a lower rating or none) ranks below all of these.
    if (rows.size() >= limit) return rows;
  }
  Statement st(conn, "SELECT * FROM " + text(table) + " WHERE profile_id = ?" + order);
  st.bind_all({QVariant(profile_id), QVariant(limit)});
  return st.all();
}

}  // namespace db
