// The catalogue pages' counts and pages, with name searches answered from
// an in-memory index of each recent table and profile.
#include "database/internal.h"
#include "name_index.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace db {

using detail::Connection;
using detail::Statement;
using detail::text;

namespace {

// Catalogue searches run against an in-memory copy of a profile's names
// (detail::NameIndex) instead of a LIKE scan of the table: a scan costs tens
// of milliseconds at a few hundred thousand rows, whatever it finds.
//
// Freshness. A long-lived watcher connection per file answers "has anything
// been committed since?" (PRAGMA data_version) in microseconds, and its open
// file keeps the inode from being reused, so a file deleted and made anew at
// the same path is told apart by its inode. When something was committed,
// the table's row count and its AUTOINCREMENT counter tell what: ids are
// never reused and rows are only ever added (above the counter) or deleted,
// so rows above the old counter are appended when the count shows no
// deletion. Anything else needs a new index. The program never rewrites a
// name or a category in place (favourite marks are not indexed), and row
// values always come from the file, read by id.
//
// Building an index reads the whole table (a hundred milliseconds or more
// at 300,000 rows), so it runs on the global thread pool; until it is ready,
// SQLite answers as it always did.
constexpr std::size_t kMaxIndexes = 4;
constexpr qint64 kMaxRowsCaughtUp = 20000;  // about 10 ms of reading

// A reader used by one thread only.
Connection::Options reader(const std::string& path, int busy_timeout_ms) {
  Connection::Options o{path, busy_timeout_ms, Connection::Open::Existing};
  o.one_thread = true;
  return o;
}

struct MatchCache {
  bool valid = false;
  std::optional<std::string> category;
  std::string text;
  std::vector<std::uint32_t> rows;
};

struct IndexKey {
  std::string path;
  std::string table;
  qint64 profile = 0;
  bool operator<(const IndexKey& o) const {
    return std::tie(path, table, profile) < std::tie(o.path, o.table, o.profile);
  }
  bool operator==(const IndexKey& o) const { return path == o.path && table == o.table && profile == o.profile; }
};

struct IndexEntry {
  IndexKey key;
  qint64 data_version = -1;  // the watcher's, when last brought up to date
  qint64 table_rows = 0;     // COUNT(*) of the whole table then
  qint64 sequence = 0;       // its AUTOINCREMENT counter then
  std::uint64_t last_use = 0;
  detail::NameIndex index;
  MatchCache last;
};

struct IndexCache {
  QMutex mutex;
  std::map<std::string, std::unique_ptr<Connection>> watchers;
  std::list<IndexEntry> entries;
  std::set<IndexKey> building;
  std::set<std::pair<std::string, std::string>> refused;  // files and tables not indexable
  std::uint64_t clock = 0;
};

// Never destroyed: a build may still run on the thread pool while statics go.
IndexCache& index_cache() {
  static IndexCache* cache = new IndexCache;
  return *cache;
}

class NotIndexable : public std::runtime_error {
 public:
  NotIndexable() : std::runtime_error("table not indexable") {}
};

void tune_reader(Connection& conn) {
  // Mapping the file spares copying every page of a scan into a cold cache.
  conn.exec("PRAGMA mmap_size=268435456");
}

// The columns the index relies on must have the affinities the file rules
// give them, and ids must come from AUTOINCREMENT.
void check_indexable(Connection& conn, const std::string& table) {
  Statement sql(conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
  sql.bind(1, QVariant(QString::fromStdString(table)));
  if (!sql.step() || !sql.column(0).toString().contains("AUTOINCREMENT", Qt::CaseInsensitive)) {
    throw NotIndexable();
  }
  Statement info(conn, "PRAGMA table_info(\"" + table + "\")");
  int seen = 0;
  while (info.step()) {
    const QString name = info.column(1).toString();
    const QString type = info.column(2).toString().toUpper();
    if ((name == "profile_id" && type == "INTEGER") || (name == "category_id" && type == "TEXT") ||
        (name == "name" && type == "TEXT")) {
      ++seen;
    }
  }
  if (seen != 3) throw NotIndexable();
}

struct Fingerprint {
  qint64 table_rows = 0;
  qint64 sequence = 0;
};

Fingerprint fingerprint(Connection& conn, const std::string& table) {
  return {detail::scalar(conn, "SELECT COUNT(*) FROM \"" + table + "\""),
          detail::scalar(conn, "SELECT seq FROM sqlite_sequence WHERE name = ?", {QString::fromStdString(table)})};
}

// Appends the profile's rows with ids above `after`; returns how many rows of
// any profile there were.
qint64 read_rows_into(Connection& conn, const std::string& table, qint64 profile, qint64 after,
                      detail::NameIndex& index) {
  using Type = Statement::Type;
  const bool blobs_match = detail::like_matches_blobs();
  Statement st(conn, "SELECT id, profile_id, category_id, name FROM \"" + table + "\" WHERE id > ? ORDER BY id");
  st.bind(1, QVariant(after));
  qint64 seen = 0;
  while (st.step()) {
    ++seen;
    if (st.type(1) != Type::Integer || st.int64(1) != profile) continue;
    std::optional<std::string_view> category;
    if (st.type(2) == Type::Text) category = st.text(2);
    const std::int64_t id = st.int64(0);
    const Type type = st.type(3);
    if (type == Type::Null || (type == Type::Blob && !blobs_match)) {
      index.append(id, category, detail::NameIndex::Name::Null, {});
      continue;
    }
    // Numbers are matched by their text form, as LIKE converts them.
    index.append(id, category, detail::NameIndex::Name::Text, st.text(3));
  }
  return seen;
}

// Brings a built entry up to the connection's snapshot by appending; false
// when rows were deleted, or too many added, and a new index is needed.
bool catch_up(Connection& conn, IndexEntry& e) {
  const Fingerprint now = fingerprint(conn, e.key.table);
  if (now.sequence == e.sequence && now.table_rows == e.table_rows) return true;
  if (now.sequence < e.sequence) return false;
  // Reading many rows here would hold the caller's thread: build anew instead.
  if (now.sequence - e.sequence > kMaxRowsCaughtUp) return false;
  const std::size_t before = e.index.size();
  const qint64 appended = read_rows_into(conn, e.key.table, e.key.profile, e.sequence, e.index);
  if (now.table_rows != e.table_rows + appended) return false;
  if (e.index.size() != before) e.last = {};
  e.table_rows = now.table_rows;
  e.sequence = now.sequence;
  return true;
}

bool path_in_use(const IndexCache& cache, const std::string& path) {
  return std::any_of(cache.entries.begin(), cache.entries.end(), [&](const IndexEntry& e) { return e.key.path == path; }) ||
         std::any_of(cache.building.begin(), cache.building.end(), [&](const IndexKey& k) { return k.path == path; });
}

void drop_path(IndexCache& cache, const std::string& path) {
  cache.entries.remove_if([&](const IndexEntry& e) { return e.key.path == path; });
  cache.watchers.erase(path);
}

// Installs a finished index in place of an older one, making room first.
void install(IndexCache& cache, IndexEntry&& fresh) {
  cache.entries.remove_if([&](const IndexEntry& e) { return e.key == fresh.key; });
  while (cache.entries.size() >= kMaxIndexes) {
    auto oldest = std::min_element(cache.entries.begin(), cache.entries.end(),
                                   [](const IndexEntry& a, const IndexEntry& b) { return a.last_use < b.last_use; });
    const std::string old_path = oldest->key.path;
    cache.entries.erase(oldest);
    const bool in_use = std::any_of(cache.entries.begin(), cache.entries.end(),
                                    [&](const IndexEntry& e) { return e.key.path == old_path; });
    if (!in_use && old_path != fresh.key.path) drop_path(cache, old_path);
  }
  fresh.last_use = ++cache.clock;
  cache.entries.push_back(std::move(fresh));
}

// `watched` is the file the watcher saw when the build was asked: an index
// read from a file that replaced it is not installed.
void build_in_background(IndexKey key, std::optional<detail::FileIdentity> watched) {
  IndexEntry fresh;
  fresh.key = key;
  bool refused = false;
  bool built = false;
  try {
    Connection conn(reader(key.path, detail::kBusyTimeoutMs));
    tune_reader(conn);
    detail::in_transaction(conn, [&] {
      check_indexable(conn, key.table);
      const Fingerprint at = fingerprint(conn, key.table);
      fresh.index.reserve(std::size_t(std::max<qint64>(0, at.table_rows)), 0);
      read_rows_into(conn, key.table, key.profile, std::numeric_limits<qint64>::min(), fresh.index);
      fresh.table_rows = at.table_rows;
      fresh.sequence = at.sequence;
    });
    fresh.index.compact();
    built = true;
  } catch (const NotIndexable&) {
    refused = true;
  } catch (const std::exception&) {
    // The file went away or could not be read: searches stay with SQLite.
  }
  IndexCache& cache = index_cache();
  QMutexLocker lock(&cache.mutex);
  cache.building.erase(key);
  if (refused) cache.refused.emplace(key.path, key.table);
  auto w = cache.watchers.find(key.path);
  // A file replaced while the index was read is not the file it describes.
  if (!built || w == cache.watchers.end() || w->second->identity() != watched) return;
  install(cache, std::move(fresh));
}

// The watcher of the file now at `path`, opened when there is none; nullptr
// when the file cannot be opened.
Connection* watcher_for(IndexCache& cache, const std::string& path, const std::string& table) {
  auto w = cache.watchers.find(path);
  if (w != cache.watchers.end() && !w->second->is_file_at(path)) {
    drop_path(cache, path);
    cache.refused.erase({path, table});
    w = cache.watchers.end();
  }
  if (w != cache.watchers.end()) return w->second.get();
  // Files no index refers to any more (other working directories) are let go.
  for (auto it = cache.watchers.begin(); it != cache.watchers.end();) {
    it = path_in_use(cache, it->first) ? std::next(it) : cache.watchers.erase(it);
  }
  try {
    auto opened = std::make_unique<Connection>(Connection::Options{path, detail::kBusyTimeoutMs, Connection::Open::Existing});
    return cache.watchers.emplace(path, std::move(opened)).first->second.get();
  } catch (const detail::SqlError&) {
    return nullptr;
  }
}

// Runs `use` with an up-to-date index of the filter's table and profile, on a
// read transaction of `conn`. False when there is none ready (one is then
// being built) or the file cannot be indexed: the caller asks SQLite.
template <typename Use>
bool with_name_index(const CatalogueFilter& f, Connection& conn, int busy_timeout_ms, Use&& use) {
  const std::string path = QFileInfo(QString::fromUtf8(DB_NAME)).absoluteFilePath().toStdString();
  if (!detail::FileIdentity::of(path)) return false;
  const IndexKey key{path, text(f.table), f.profile_id};

  IndexCache& cache = index_cache();
  QMutexLocker lock(&cache.mutex);
  if (cache.refused.count({path, key.table})) return false;
  Connection* watcher = watcher_for(cache, path, key.table);
  if (!watcher) return false;
  watcher->set_busy_timeout(busy_timeout_ms);
  qint64 version = 0;
  try {
    version = watcher->data_version();
  } catch (const detail::SqlError&) {
    return false;
  }

  auto start_build = [&] {
    if (!cache.building.insert(key).second) return;
    QThreadPool::globalInstance()->start(
        [key, watched = watcher->identity()] { build_in_background(key, watched); });
  };
  auto entry =
      std::find_if(cache.entries.begin(), cache.entries.end(), [&](const IndexEntry& e) { return e.key == key; });
  if (entry == cache.entries.end()) {
    start_build();
    return false;
  }
  entry->last_use = ++cache.clock;

  conn.exec("BEGIN");
  try {
    if (entry->data_version != version) {
      if (!catch_up(conn, *entry)) {
        conn.rollback_quietly();
        cache.entries.erase(entry);
        start_build();
        return false;
      }
      entry->data_version = version;
    }
    use(*entry);
    conn.exec("COMMIT");
  } catch (...) {
    conn.rollback_quietly();
    cache.entries.erase(entry);
    throw;
  }
  return true;
}

// The rows of the index that pass the filter, reusing the last answer: a
// count and the page that follows it, or the batches of one search, ask the
// same question.
const std::vector<std::uint32_t>& matching_rows(IndexEntry& e, const CatalogueFilter& f, const detail::NameQuery& q) {
  std::optional<std::string> category;
  if (f.category_id) category = text(*f.category_id);
  if (!e.last.valid || e.last.category != category || e.last.text != q.folded) {
    e.last.rows = e.index.match(q, category);
    e.last.category = category;
    e.last.text = q.folded;
    e.last.valid = true;
  }
  return e.last.rows;
}

// Favourites are few and their marks change all the time: SQLite answers
// those directly, as it does texts the index cannot match byte-wise.
std::optional<detail::NameQuery> index_query(const CatalogueFilter& f, Connection& conn) {
  if (!detail::item_tables().contains(f.table) || f.favorites_only) return std::nullopt;
  detail::NameQuery q = detail::make_name_query(text(f.pattern), conn.like_pattern_limit());
  if (!q.usable) return std::nullopt;
  return q;
}

// The WHERE clause shared by the count and the page of a catalogue filter.
std::string catalogue_where(const CatalogueFilter& f, QVariantList& params) {
  if (!detail::item_tables().contains(f.table)) throw std::runtime_error("not a catalogue table: " + text(f.table));
  std::string where = " WHERE profile_id = ?";
  params << f.profile_id;
  if (f.favorites_only) where += " AND is_favorite = 1";
  if (f.category_id) {
    where += " AND category_id = ?";
    params << *f.category_id;
  }
  if (!f.pattern.isEmpty()) {
    where += " AND name LIKE ?";
    params << (QStringLiteral("%") + f.pattern + QStringLiteral("%"));
  }
  return where;
}

// When every row of the table is the profile's (one provider account, the
// usual case), its count is the table's, which SQLite reads from the pages'
// headers instead of walking a quarter of a million index entries.
std::optional<qint64> sole_profile_count(Connection& conn, const std::string& table, qint64 profile) {
  return detail::in_transaction(conn, [&]() -> std::optional<qint64> {
    Statement st(conn, "SELECT (SELECT min(profile_id) FROM \"" + table + "\"), (SELECT max(profile_id) FROM \"" +
                           table + "\"), EXISTS (SELECT 1 FROM \"" + table + "\" WHERE profile_id IS NULL)");
    if (!st.step()) return std::nullopt;
    using Type = Statement::Type;
    const bool sole = st.type(0) == Type::Integer && st.type(1) == Type::Integer && st.int64(0) == profile &&
                      st.int64(1) == profile && st.int64(2) == 0;
    if (!sole) return std::nullopt;
    return detail::scalar(conn, "SELECT COUNT(*) FROM \"" + table + "\"");
  });
}

}  // namespace

qint64 count_catalogue(const CatalogueFilter& filter, int busy_timeout_ms) {
  Connection conn(reader(DB_NAME, busy_timeout_ms));
  if (const auto q = index_query(filter, conn)) {
    qint64 n = 0;
    if (with_name_index(filter, conn, busy_timeout_ms, [&](IndexEntry& e) {
          n = (q->folded.empty() && !filter.category_id) ? qint64(e.index.size())
                                                         : qint64(matching_rows(e, filter, *q).size());
        })) {
      return n;
    }
  }
  // Only a scan gains from the mapping; unmapping it on close costs every
  // thread of the process a TLB flush, which answers from the index skip.
  tune_reader(conn);
  QVariantList params;
  const std::string sql = "SELECT COUNT(*) AS n FROM " + text(filter.table) + catalogue_where(filter, params);
  if (!filter.favorites_only && !filter.category_id && filter.pattern.isEmpty()) {
    if (const auto n = sole_profile_count(conn, text(filter.table), filter.profile_id)) return *n;
  }
  Statement st(conn, sql);
  st.bind_all(params);
  const RecordList rows = st.all();
  return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("n")).toLongLong();
}

RecordList read_catalogue(const CatalogueFilter& filter, qint64 offset, int limit, int busy_timeout_ms) {
  Connection conn(reader(DB_NAME, busy_timeout_ms));
  if (const auto q = index_query(filter, conn)) {
    RecordList out;
    if (with_name_index(filter, conn, busy_timeout_ms, [&](IndexEntry& e) {
          // LIMIT and OFFSET as SQLite reads them: a negative limit is none,
          // a negative offset is zero.
          const bool everything = q->folded.empty() && !filter.category_id;
          const std::size_t total = everything ? e.index.size() : matching_rows(e, filter, *q).size();
          const std::size_t first = std::size_t(std::max<qint64>(0, offset));
          if (first >= total) return;
          std::size_t last = total;
          if (limit >= 0) last = std::min(total, first + std::size_t(limit));
          Statement row(conn, "SELECT * FROM " + text(filter.table) + " WHERE id = ?");
          for (std::size_t i = first; i < last; ++i) {
            const std::uint32_t at = everything ? std::uint32_t(i) : e.last.rows[i];
            row.bind(1, QVariant(qlonglong(e.index.id(at))));
            if (row.step()) out.append(row.record());
            row.reset();
          }
        })) {
      return out;
    }
  }
  tune_reader(conn);
  QVariantList params;
  const std::string sql =
      "SELECT * FROM " + text(filter.table) + catalogue_where(filter, params) + " ORDER BY id LIMIT ? OFFSET ?";
  params << limit << offset;
  Statement st(conn, sql);
  st.bind_all(params);
  return st.all();
}

std::size_t catalogue_index_bytes() {
  IndexCache& cache = index_cache();
  QMutexLocker lock(&cache.mutex);
  std::size_t total = 0;
  for (const IndexEntry& e : cache.entries) {
    total += e.index.memory_bytes() + e.last.rows.capacity() * sizeof(std::uint32_t);
  }
  return total;
}

bool catalogue_index_ready(const QString& table, qint64 profile_id) {
  CatalogueFilter f;
  f.table = table;
  f.profile_id = profile_id;
  Connection conn(reader(DB_NAME, detail::kBusyTimeoutMs));
  if (!index_query(f, conn)) return false;
  return with_name_index(f, conn, detail::kBusyTimeoutMs, [](IndexEntry&) {});
}

}  // namespace db
