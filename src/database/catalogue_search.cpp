// The catalogue pages' counts, pages and letter jumps, with names searched
// and sorted in an in-memory index of each recent table and profile.
#include "database/catalogue_orders.h"
#include "database/catalogue_sql.h"
#include "database/internal.h"
#include "database/kept_names.h"
#include "name_index.h"
#include "utils/thread_priority.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>


#include <algorithm>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

namespace db {

using detail::Connection;
using detail::NameIndex;
using detail::Statement;
using detail::text;
using detail::catalogue_where;
using detail::prefix_successor;
using detail::sole_profile_count;
using detail::file_token;
using detail::table_shape;
using detail::tune_reader;
using detail::reader;
using namespace detail::orders;
namespace kept_names = detail::kept_names;

namespace {

// Catalogue searches run against an in-memory copy of a profile's folded
// names (detail::NameIndex) instead of a scan of the table: a scan costs
// tens of milliseconds at a few hundred thousand rows, whatever it finds.
//
// Freshness. Triggers count every insert, delete and relevant update of a
// table (catalogue_changes). Each call reads that counter and the table's
// AUTOINCREMENT counter first in its own read transaction, and uses an
// index only when both equal the ones the index was read at, so the counts
// and the rows it reads come from one snapshot. When only rows above the old
// AUTOINCREMENT counter were added (the change counter moved by exactly
// their number), they are appended to a copy of the index; anything else
// needs a new index. Row values always come from the file, read by id.
//
// Building an index reads the whole table (a hundred milliseconds or more
// at 300,000 rows), so it runs on a low-priority thread of its own; until it
// is ready, SQLite answers with the same matcher. A sync's or a playlist's
// writer builds the indexes of what it wrote itself, right after its
// commit and before the pages are told to reload.
//
// Kept indexes. A built index is also written to a file beside the store,
// with what it was read at: the file's device and inode, the checksum of
// the table's definition and triggers, a random token the store's file was
// given when it was made, the table's change counter and AUTOINCREMENT
// counter. When a profile is shown
// again (a new start, say) that file is read back in milliseconds instead
// of building; it is used only when all of those still hold in the read
// snapshot and a sample of its names equals the table's. Anything else,
// including a damaged or foreign file, means a build.
constexpr std::size_t kMaxIndexes = 4;
constexpr qint64 kMaxKeptBytes = qint64(1) << 30;
// A search waits this long at most for a kept index being read.
constexpr int kWaitForKeptMs = 100;
constexpr std::size_t kKeptSamples = 64;
constexpr qint64 kMaxRowsCaughtUp = 20000;  // about 10 ms of reading
constexpr qint64 kSmallOffset = 1000;       // pages SQLite sorts quickly itself

std::string store_path() { return QFileInfo(QString::fromUtf8(DB_NAME)).absoluteFilePath().toStdString(); }

struct IndexKey {
  std::string path;
  std::string table;
  qint64 profile = 0;
  bool operator<(const IndexKey& o) const {
    return std::tie(path, table, profile) < std::tie(o.path, o.table, o.profile);
  }
  bool operator==(const IndexKey& o) const { return path == o.path && table == o.table && profile == o.profile; }
};

struct Fingerprint {
  qint64 changes = -1;  // catalogue_changes' counter of the table
  qint64 sequence = 0;  // its AUTOINCREMENT counter
  bool operator==(const Fingerprint& o) const { return changes == o.changes && sequence == o.sequence; }
  bool operator!=(const Fingerprint& o) const { return !(*this == o); }
};

class NotIndexable : public std::runtime_error {
 public:
  NotIndexable() : std::runtime_error("table not indexable") {}
};

// The rows a question selects, in its order: either a list of index rows,
// or (for the whole profile) the index's order itself.
struct Selection {
  std::shared_ptr<const std::vector<std::uint32_t>> list;
  const detail::PackedNumbers* order = nullptr;  // whole profile in an order
  bool reversed = false;
  std::size_t count = 0;
  std::uint32_t at(std::size_t i) const {
    if (list) return (*list)[i];
    if (order) return (*order)[reversed ? count - 1 - i : i];
    return std::uint32_t(i);
  }
};

// One index as read at one fingerprint; never changed once published. The
// last answer is kept beside it: a count and the page that follows it ask
// the same question.
struct Built {
  NameIndex index;
  Fingerprint at;
  qint64 schema = -1;
  // The table's definition with its triggers, as a checksum: unlike the
  // schema version it stays when the writer puts the counting triggers of
  // a later section's table back.
  qint64 shape = 0;
  std::optional<qint64> token;  // the store file's own, when it has one
  std::optional<detail::FileIdentity> file;
  // The connection it was read on, left open so that the file's inode is
  // not reused while the index exists: a file deleted and made anew at the
  // same path is told apart by its inode.
  std::shared_ptr<Connection> keep_open;
  mutable QMutex last_mutex;
  mutable bool last_valid = false;
  mutable std::optional<std::string> last_category;
  mutable std::string last_text;
  mutable CatalogueOrder last_order = CatalogueOrder::Storage;
  mutable std::shared_ptr<const std::vector<std::uint32_t>> last_rows;
};

struct Entry {
  IndexKey key;
  std::shared_ptr<const Built> built;
  std::uint64_t last_use = 0;
};

struct Refusal {
  std::string path;
  std::string table;
  std::optional<detail::FileIdentity> file;
  bool operator<(const Refusal& o) const {
    auto id = [](const std::optional<detail::FileIdentity>& f) {
      return f ? std::make_pair(std::uint64_t(f->device), std::uint64_t(f->inode))
               : std::make_pair(std::uint64_t(0), std::uint64_t(0));
    };
    return std::tie(path, table) < std::tie(o.path, o.table) ||
           (std::tie(path, table) == std::tie(o.path, o.table) && id(file) < id(o.file));
  }
};

struct IndexCache {
  QMutex mutex;
  std::list<Entry> entries;
  // Files and tables not indexable, with the schema they had then: an
  // upgraded schema is looked at again.
  std::map<Refusal, qint64> refused;
  std::uint64_t clock = 0;
  // The builder's queues; a key waits once. Kept indexes are read before
  // anything is built; `loading` holds the keys being read or waiting to be.
  std::deque<IndexKey> jobs;
  std::deque<IndexKey> loads;
  std::set<IndexKey> queued;
  std::set<IndexKey> loading;
  QWaitCondition wake;
  QWaitCondition wake_loader;
  QWaitCondition settled;  // a kept index was read, or a thread is idle
  bool threads_started = false;
  bool busy = false;  // the builder
  bool loader_busy = false;
};

// Never destroyed: a build may still run while statics go.
IndexCache& index_cache() {
  static IndexCache* cache = new IndexCache;
  return *cache;
}

// The columns the index relies on must have the affinities the file rules
// give them, ids must come from AUTOINCREMENT and changes must be counted.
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
  const qint64 triggers =
      detail::scalar(conn,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 AND name IN (?1 || "
                     "'_changes_insert', ?1 || '_changes_delete', ?1 || '_changes_update')",
                     {QString::fromStdString(table)});
  if (triggers != 3) throw NotIndexable();
}

// Read first in a transaction, it fixes the snapshot the rest reads.
std::optional<Fingerprint> fingerprint(Connection& conn, const std::string& table) {
  try {
    Statement st(conn,
                 "SELECT (SELECT counter FROM catalogue_changes WHERE name = ?1), "
                 "(SELECT seq FROM sqlite_sequence WHERE name = ?1)");
    st.bind(1, QVariant(QString::fromStdString(table)));
    if (!st.step() || st.type(0) != Statement::Type::Integer) return std::nullopt;
    return Fingerprint{st.int64(0), st.type(1) == Statement::Type::Integer ? st.int64(1) : 0};
  } catch (const detail::SqlError& e) {
    if (e.busy()) throw;
    return std::nullopt;  // an older file without the counters
  }
}

// Appends the profile's rows with ids above `after` (sort values too when
// asked); returns how many rows of any profile there were.
qint64 read_rows_into(Connection& conn, const std::string& table, qint64 profile, qint64 after, NameIndex& index,
                      std::vector<NameIndex::SortValues>* values) {
  using Type = Statement::Type;
  Statement st(conn, "SELECT id, profile_id, category_id, name, " + rating_expr() + ", " + added_expr(table) +
                         " FROM \"" + table + "\" WHERE id > ? ORDER BY id");
  st.bind(1, QVariant(after));
  qint64 seen = 0;
  while (st.step()) {
    ++seen;
    if (st.type(1) != Type::Integer || st.int64(1) != profile) continue;
    std::optional<std::string_view> category;
    if (st.type(2) == Type::Text) category = st.text(2);
    std::optional<std::string_view> name;
    // Numbers and blobs are matched by their text form, as SQLite hands them
    // to the matcher.
    if (st.type(3) != Type::Null) name = st.text(3);
    index.append(st.int64(0), category, name);
    if (values) values->push_back({st.real(4), st.int64(5)});
  }
  return seen;
}

std::string kept_path(const IndexKey& key) {
  return key.path + "-names-" + key.table + "-" + std::to_string(key.profile);
}

kept_names::Stamp stamp_of(const IndexKey& key, const Built& b) {
  return {{std::uint64_t(b.file->device), std::uint64_t(b.file->inode), b.shape, *b.token,
           b.at.changes, b.at.sequence, key.profile},
          key.table};
}

// Written beside the store; a write that fails leaves the old file or none.
void keep(const IndexKey& key, const Built& b) {
  if (!b.token || !b.file) return;
  kept_names::write(kept_path(key), stamp_of(key, b), b.index);
}

// The kept index of the key, when it is still the table's in this read
// snapshot; nullptr otherwise. `file` is the file it was checked against.
std::shared_ptr<const Built> read_kept(const IndexKey& key,
                                       std::optional<detail::FileIdentity>& file) {
  const std::optional<kept_names::File> kept = kept_names::read(kept_path(key), kMaxKeptBytes);
  if (!kept) return nullptr;

  auto fresh = std::make_shared<Built>();
  fresh->keep_open = std::make_shared<Connection>(reader(key.path, detail::kBusyTimeoutMs));
  Connection& conn = *fresh->keep_open;
  file = conn.identity();
  if (!file) return nullptr;
  fresh->file = file;
  const bool sound = detail::in_transaction(conn, [&] {
    fresh->schema = detail::scalar(conn, "PRAGMA schema_version");
    check_indexable(conn, key.table);
    fresh->shape = table_shape(conn, key.table);
    fresh->token = file_token(conn);
    const std::optional<Fingerprint> at = fingerprint(conn, key.table);
    if (!fresh->token || !at) return false;
    fresh->at = *at;
    if (!kept->written_at(stamp_of(key, *fresh))) return false;
    std::optional<NameIndex> index = NameIndex::load(kept->index_bytes());
    if (!index) return false;
    for (NameIndex::Key k : orders_of(key.table)) {
      if (!index->has_order(k)) return false;
    }
    // Rows spread over the whole index, read by id: the same profile, the
    // same folded name.
    Statement row(conn, "SELECT profile_id, name FROM \"" + key.table + "\" WHERE id = ?");
    const std::size_t n = index->size();
    const std::size_t samples = std::min(n, kKeptSamples);
    for (std::size_t i = 0; i < samples; ++i) {
      const std::size_t r = samples > 1 ? i * (n - 1) / (samples - 1) : 0;
      row.bind(1, QVariant(qlonglong(index->id(r))));
      if (!row.step() || row.type(0) != Statement::Type::Integer || row.int64(0) != key.profile)
        return false;
      const std::string folded =
          row.type(1) == Statement::Type::Null ? std::string() : text_match::fold(row.text(1));
      if (folded != index->name(r)) return false;
      row.reset();
    }
    fresh->index = std::move(*index);
    return true;
  });
  return sound ? fresh : nullptr;
}

// Reads the whole index of one table and profile in one snapshot. `file` is
// the file it was read from.
std::shared_ptr<const Built> build(const IndexKey& key, std::optional<detail::FileIdentity>& file,
                                   qint64& schema) {
  auto fresh = std::make_shared<Built>();
  fresh->keep_open = std::make_shared<Connection>(reader(key.path, detail::kBusyTimeoutMs));
  Connection& conn = *fresh->keep_open;
  file = conn.identity();
  tune_reader(conn);
  std::vector<NameIndex::SortValues> values;
  detail::in_transaction(conn, [&] {
    schema = detail::scalar(conn, "PRAGMA schema_version");
    check_indexable(conn, key.table);
    const std::optional<Fingerprint> at = fingerprint(conn, key.table);
    if (!at) throw NotIndexable();
    fresh->schema = schema;
    fresh->shape = table_shape(conn, key.table);
    fresh->token = file_token(conn);
    // Room for this profile's rows only.
    const qint64 rows =
        detail::scalar(conn, "SELECT COUNT(*) FROM \"" + key.table + "\" WHERE profile_id = ?", {key.profile});
    fresh->index.reserve(std::size_t(std::max<qint64>(0, rows)));
    values.reserve(std::size_t(std::max<qint64>(0, rows)));
    try {
      read_rows_into(conn, key.table, key.profile, std::numeric_limits<qint64>::min(), fresh->index, &values);
    } catch (const std::length_error&) {
      throw NotIndexable();
    }
    fresh->at = *at;
  });
  conn.exec("PRAGMA shrink_memory");
  fresh->index.compact();
  fresh->index.make_orders(values, orders_of(key.table));
  fresh->file = file;
  return fresh;
}

// Puts an index in place of the key's, making room first; false, leaving
// the one in place, when that one was read later from the same file (a
// build that began before a commit ends after the commit's own). Under the
// lock.
bool install(IndexCache& cache, const IndexKey& key, std::shared_ptr<const Built> built) {
  for (Entry& e : cache.entries) {
    if (e.key == key) {
      if (e.built->file == built->file && e.built->at.changes > built->at.changes) return false;
      e.built = std::move(built);
      e.last_use = ++cache.clock;
      return true;
    }
  }
  while (cache.entries.size() >= kMaxIndexes) {
    cache.entries.erase(std::min_element(cache.entries.begin(), cache.entries.end(),
                                         [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; }));
  }
  cache.entries.push_back({key, std::move(built), ++cache.clock});
  return true;
}

// Whether the key's index in memory is the file's as it is now, with its
// orders: nothing to build then. Without the lock.
bool still_current(const IndexKey& key) {
  std::shared_ptr<const Built> built;
  {
    IndexCache& cache = index_cache();
    QMutexLocker lock(&cache.mutex);
    for (const Entry& e : cache.entries) {
      if (e.key == key) built = e.built;
    }
  }
  if (!built) return false;
  for (NameIndex::Key k : orders_of(key.table)) {
    if (!built->index.has_order(k)) return false;
  }
  try {
    Connection conn(reader(key.path, detail::kBusyTimeoutMs));
    if (conn.identity() != built->file) return false;
    return detail::in_transaction(conn, [&] { return fingerprint(conn, key.table) == built->at; });
  } catch (const std::exception&) {
    return false;
  }
}

// Reads the kept index of a key taken off the loads queue and puts it in
// place, or queues a build. Without the lock.
void take_kept(const IndexKey& key) {
  std::optional<detail::FileIdentity> file;
  std::shared_ptr<const Built> fresh;
  try {
    fresh = read_kept(key, file);
  } catch (const std::exception&) {
    // Unreadable now: a build says why, or refuses the table.
  }
  IndexCache& cache = index_cache();
  QMutexLocker lock(&cache.mutex);
  cache.loading.erase(key);
  if (fresh && file && detail::FileIdentity::of(key.path) == file) {
    install(cache, key, std::move(fresh));
    cache.queued.erase(key);
  } else {
    cache.jobs.push_back(key);
    cache.wake.wakeOne();
  }
  cache.settled.wakeAll();
}

// Whether the key's index in memory lacks an order its table has. Under the lock.
bool lacks_orders(const IndexCache& cache, const IndexKey& key) {
  for (const Entry& e : cache.entries) {
    if (!(e.key == key)) continue;
    for (NameIndex::Key k : orders_of(key.table)) {
      if (!e.built->index.has_order(k)) return true;
    }
  }
  return false;
}

// Builds the key's index on the calling thread, puts it in place and keeps
// it beside the store. Without the lock.
void build_and_install(const IndexKey& key) {
  IndexCache& cache = index_cache();
  std::shared_ptr<const Built> fresh;
  std::optional<detail::FileIdentity> file;
  bool refused = false;
  qint64 schema = -1;
  try {
    fresh = build(key, file, schema);
  } catch (const NotIndexable&) {
    refused = true;
  } catch (const std::exception&) {
    // The file went away or could not be read: searches stay with SQLite.
  }
  bool installed = false;
  {
    QMutexLocker lock(&cache.mutex);
    cache.queued.erase(key);
    if (refused) cache.refused[{key.path, key.table, file}] = schema;
    // A file replaced while the index was read is not the file it describes.
    if (fresh && file && detail::FileIdentity::of(key.path) == file) {
      installed = install(cache, key, fresh);
      // Rows were appended meanwhile to the index in place, which has no
      // orders for them: build again, from the newer rows.
      if (!installed && lacks_orders(cache, key)) {
        cache.queued.insert(key);
        cache.jobs.push_back(key);
        cache.wake.wakeOne();
      }
    }
  }
  if (installed) keep(key, *fresh);
}

void builder_loop() {
  // Below the window's thread: a build only saves time later, and a small
  // machine must not stall now.
  thread_priority::lower_this_thread();
  IndexCache& cache = index_cache();
  for (;;) {
    IndexKey key;
    {
      QMutexLocker lock(&cache.mutex);
      while (cache.jobs.empty()) {
        cache.busy = false;
        cache.settled.wakeAll();
        cache.wake.wait(&cache.mutex);
      }
      cache.busy = true;
      key = cache.jobs.front();
      cache.jobs.pop_front();
    }
    if (still_current(key)) {
      QMutexLocker lock(&cache.mutex);
      cache.queued.erase(key);
      continue;
    }
    build_and_install(key);
  }
}

// Kept indexes are read at the caller's priority on a thread of their own:
// a search may be waiting for one, and none waits behind a build.
void loader_loop() {
  IndexCache& cache = index_cache();
  for (;;) {
    IndexKey key;
    {
      QMutexLocker lock(&cache.mutex);
      while (cache.loads.empty()) {
        cache.loader_busy = false;
        cache.settled.wakeAll();
        cache.wake_loader.wait(&cache.mutex);
      }
      cache.loader_busy = true;
      key = cache.loads.front();
      cache.loads.pop_front();
    }
    take_kept(key);
  }
}

// Under the lock.
void enqueue(IndexCache& cache, const IndexKey& key) {
  if (!cache.queued.insert(key).second) return;
  if (QFileInfo::exists(QString::fromStdString(kept_path(key)))) {
    cache.loads.push_back(key);
    cache.loading.insert(key);
  } else {
    cache.jobs.push_back(key);
  }
  if (!cache.threads_started) {
    cache.threads_started = true;
    std::thread(builder_loop).detach();
    std::thread(loader_loop).detach();
  }
  cache.wake.wakeOne();
  cache.wake_loader.wakeOne();
}

// The old index with the rows added since, when nothing else changed.
std::shared_ptr<const Built> catch_up(Connection& conn, const Built& old, const Fingerprint& now, const IndexKey& key) {
  if (now.sequence < old.at.sequence || now.changes < old.at.changes) return nullptr;
  // Reading many rows here would hold the caller's thread: build anew instead.
  if (now.sequence - old.at.sequence > kMaxRowsCaughtUp) return nullptr;
  const qint64 added =
      detail::scalar(conn, "SELECT COUNT(*) FROM \"" + key.table + "\" WHERE id > ?", {old.at.sequence});
  if (added != now.changes - old.at.changes) return nullptr;
  auto fresh = std::make_shared<Built>();
  fresh->index = old.index.copy_for_appending(std::size_t(added));
  try {
    read_rows_into(conn, key.table, key.profile, old.at.sequence, fresh->index, nullptr);
  } catch (const std::length_error&) {
    return nullptr;
  }
  // Only other profiles' rows came: the old orders still hold.
  if (fresh->index.size() == old.index.size()) fresh->index = old.index;
  fresh->at = now;
  fresh->file = old.file;
  fresh->keep_open = old.keep_open;
  return fresh;
}

bool has_entry(const IndexKey& key) {
  IndexCache& cache = index_cache();
  QMutexLocker lock(&cache.mutex);
  return std::any_of(cache.entries.begin(), cache.entries.end(), [&](const Entry& e) { return e.key == key; });
}

// The index of the table and profile as of the snapshot of `conn`'s open
// read transaction, or nullptr: SQLite answers then, and a build has been
// asked for where one helps. The lock is never held across SQLite work.
std::shared_ptr<const Built> current_index(Connection& conn, const std::string& table,
                                           qint64 profile) {
  const IndexKey key{store_path(), table, profile};
  IndexCache& cache = index_cache();
  std::shared_ptr<const Built> built;
  {
    QMutexLocker lock(&cache.mutex);
    auto no = cache.refused.find({key.path, table, conn.identity()});
    if (no != cache.refused.end()) {
      const qint64 refused_at = no->second;
      lock.unlock();
      if (detail::scalar(conn, "PRAGMA schema_version") == refused_at) return nullptr;
      lock.relock();
      cache.refused.erase({key.path, table, conn.identity()});
    }
    auto find = [&] {
      return std::find_if(cache.entries.begin(), cache.entries.end(),
                          [&](const Entry& x) { return x.key == key; });
    };
    auto e = find();
    if (e == cache.entries.end() || e->built->file != conn.identity()) {
      enqueue(cache, key);
      // A kept index is read in milliseconds, a scan takes far longer: read
      // it here when the loader has not begun it, else wait for the loader.
      if (!cache.loading.count(key)) return nullptr;
      const auto pending = std::find(cache.loads.begin(), cache.loads.end(), key);
      if (pending != cache.loads.end()) {
        cache.loads.erase(pending);
        lock.unlock();
        take_kept(key);
        lock.relock();
      } else {
        const QDeadlineTimer deadline(kWaitForKeptMs);
        while (cache.loading.count(key) && !deadline.hasExpired()) {
          cache.settled.wait(&cache.mutex, deadline);
        }
      }
      e = find();
      if (e == cache.entries.end() || e->built->file != conn.identity()) return nullptr;
    }
    e->last_use = ++cache.clock;
    built = e->built;
  }
  const std::optional<Fingerprint> now = fingerprint(conn, table);
  if (!now) return nullptr;
  if (*now == built->at) return built;
  std::shared_ptr<const Built> caught = catch_up(conn, *built, *now, key);
  QMutexLocker lock(&cache.mutex);
  if (!caught) {
    enqueue(cache, key);
    return nullptr;
  }
  auto e = std::find_if(cache.entries.begin(), cache.entries.end(), [&](const Entry& x) { return x.key == key; });
  if (e != cache.entries.end() && e->built == built) e->built = caught;
  // Appended rows have no place in the orders yet: a new build makes them.
  if (has_orders(table) && !caught->index.has_order(NameIndex::Key::Name)) enqueue(cache, key);
  return caught;
}

// `rows` (ascending) in the order `order` gives, forwards or backwards.
std::vector<std::uint32_t> in_order(const detail::PackedNumbers& order, bool reversed,
                                    const std::vector<std::uint32_t>& rows, std::size_t size) {
  std::vector<bool> wanted(size);
  for (std::uint32_t r : rows) wanted[r] = true;
  std::vector<std::uint32_t> out;
  out.reserve(rows.size());
  if (reversed) {
    for (std::size_t i = order.size(); i-- > 0;) {
      if (wanted[order[i]]) out.push_back(order[i]);
    }
  } else {
    for (std::uint32_t r : order) {
      if (wanted[r]) out.push_back(r);
    }
  }
  return out;
}

// The rows of the filter in its order, from the index; favourite marks are
// read from the file in the same snapshot.
Selection select_rows(Connection& conn, const Built& b, const CatalogueFilter& f, const text_match::Pattern& p) {
  std::optional<std::string> category;
  if (f.category_id) category = text(*f.category_id);
  bool reversed = false;
  const std::optional<NameIndex::Key> key = key_of(f.order, &reversed);
  const std::size_t n = b.index.size();
  Selection s;
  if (!f.favorites_only && p.empty() && !category) {
    s.count = n;
    if (key) {
      s.order = &b.index.order(*key);
      s.reversed = reversed;
    }
    return s;
  }
  if (!f.favorites_only) {
    QMutexLocker lock(&b.last_mutex);
    if (b.last_valid && b.last_category == category && b.last_text == p.folded && b.last_order == f.order) {
      s.list = b.last_rows;
      s.count = s.list->size();
      return s;
    }
  }
  std::vector<std::uint32_t> rows;
  if (f.favorites_only) {
    Statement st(conn, "SELECT id FROM \"" + text(f.table) + "\" WHERE profile_id = ? AND is_favorite = 1 ORDER BY id");
    st.bind(1, QVariant(f.profile_id));
    std::vector<std::uint32_t> marked;
    while (st.step()) {
      if (const auto row = b.index.row_of_id(st.int64(0))) marked.push_back(*row);
    }
    // A few thousand marked names are read faster than the whole column.
    rows = b.index.match_among(marked, p, category);
  } else {
    rows = b.index.match(p, category);
  }
  if (key) rows = in_order(b.index.order(*key), reversed, rows, n);
  auto shared = std::make_shared<const std::vector<std::uint32_t>>(std::move(rows));
  if (!f.favorites_only) {
    QMutexLocker lock(&b.last_mutex);
    b.last_valid = true;
    b.last_category = category;
    b.last_text = p.folded;
    b.last_order = f.order;
    b.last_rows = shared;
  }
  s.list = std::move(shared);
  s.count = s.list->size();
  return s;
}

// Runs one question in one read snapshot: from the index when it is current
// and knows the order, else from SQLite with the same matcher.
template <typename FromIndex, typename FromSql>
auto answer(const CatalogueFilter& f, int busy_timeout_ms, FromIndex&& from_index, FromSql&& from_sql) {
  if (!detail::item_tables().contains(f.table)) throw std::runtime_error("not a catalogue table: " + text(f.table));
  const std::string table = text(f.table);
  const text_match::Pattern p = text_match::compile(f.pattern);
  Connection conn(reader(DB_NAME, busy_timeout_ms));
  const bool indexable_order = index_knows(table, f.order);
  // Only a scan gains from the mapping; unmapping it on close costs every
  // thread of the process a TLB flush, which answers from the index skip.
  if (!indexable_order || !has_entry({store_path(), table, f.profile_id})) tune_reader(conn);
  return detail::in_transaction(conn, [&] {
    if (indexable_order) {
      if (const std::shared_ptr<const Built> b = current_index(conn, table, f.profile_id)) {
        bool reversed = false;
        const auto key = key_of(f.order, &reversed);
        if (!key || b->index.has_order(*key)) return from_index(conn, *b, select_rows(conn, *b, f, p));
      }
    }
    return from_sql(conn, p);
  });
}

}  // namespace

qint64 count_catalogue(const CatalogueFilter& filter, int busy_timeout_ms) {
  return answer(
      filter, busy_timeout_ms, [](Connection&, const Built&, const Selection& s) { return qint64(s.count); },
      [&](Connection& conn, const text_match::Pattern& p) -> qint64 {
        if (!filter.favorites_only && !filter.category_id && p.empty()) {
          if (const auto n = sole_profile_count(conn, text(filter.table), filter.profile_id)) return *n;
        }
        QVariantList params;
        const std::string where = catalogue_where(filter, p, params);
        return detail::scalar(conn, "SELECT COUNT(*) FROM " + text(filter.table) + where, params);
      });
}

RecordList read_catalogue(const CatalogueFilter& filter, qint64 offset, int limit, int busy_timeout_ms) {
  return answer(
      filter, busy_timeout_ms,
      [&](Connection& conn, const Built& b, const Selection& s) {
        // LIMIT and OFFSET as SQLite reads them: a negative limit is none,
        // a negative offset is zero.
        RecordList out;
        const std::size_t first = std::size_t(std::max<qint64>(0, offset));
        if (first >= s.count) return out;
        std::size_t last = s.count;
        if (limit >= 0) last = std::min(s.count, first + std::size_t(limit));
        Statement row(conn, "SELECT * FROM " + text(filter.table) + " WHERE id = ?");
        for (std::size_t i = first; i < last; ++i) {
          row.bind(1, QVariant(qlonglong(b.index.id(s.at(i)))));
          if (row.step()) out.append(row.record());
          row.reset();
        }
        return out;
      },
      [&](Connection& conn, const text_match::Pattern& p) {
        QVariantList params;
        const std::string table = text(filter.table);
        const std::string where = catalogue_where(filter, p, params);
        params << limit << offset;
        if (filter.order == CatalogueOrder::Storage || offset <= kSmallOffset) {
          Statement st(conn, "SELECT * FROM " + table + where + order_sql(table, filter.order) + " LIMIT ? OFFSET ?");
          st.bind_all(params);
          return st.all();
        }
        // SQLite keeps offset + limit rows sorted one by one for a page far
        // down a sort, seconds at 300,000 rows; sorting every id once and
        // skipping is flat.
        Statement ids(conn, "WITH sorted AS MATERIALIZED (SELECT id FROM " + table + where +
                                order_sql(table, filter.order) + ") SELECT id FROM sorted LIMIT ? OFFSET ?");
        ids.bind_all(params);
        RecordList out;
        Statement row(conn, "SELECT * FROM " + table + " WHERE id = ?");
        while (ids.step()) {
          row.bind(1, QVariant(qlonglong(ids.int64(0))));
          if (row.step()) out.append(row.record());
          row.reset();
        }
        return out;
      });
}

std::optional<qint64> catalogue_prefix_offset(const CatalogueFilter& filter, const QString& prefix,
                                              int busy_timeout_ms) {
  if (filter.order != CatalogueOrder::NameAZ && filter.order != CatalogueOrder::NameZA) return std::nullopt;
  const bool descending = filter.order == CatalogueOrder::NameZA;
  const std::string start = text_match::compile(prefix).folded;
  if (start.empty()) return 0;
  const std::string after = prefix_successor(start);
  return answer(
      filter, busy_timeout_ms,
      [&](Connection&, const Built& b, const Selection& s) -> std::optional<qint64> {
        // Names are sorted in the selection: the first one at or past the
        // prefix's place.
        std::size_t lo = 0;
        std::size_t hi = s.count;
        while (lo < hi) {
          const std::size_t mid = lo + (hi - lo) / 2;
          const std::string_view name = b.index.name(s.at(mid));
          const bool before = descending ? name >= after : name < start;
          if (before) {
            lo = mid + 1;
          } else {
            hi = mid;
          }
        }
        return qint64(lo);
      },
      [&](Connection& conn, const text_match::Pattern& p) -> std::optional<qint64> {
        QVariantList params;
        std::string where = catalogue_where(filter, p, params);
        where += descending ? " AND name_key(name) >= ?" : " AND name_key(name) < ?";
        Statement st(conn, "SELECT COUNT(*) FROM " + text(filter.table) + where);
        st.bind_all(params);
        // As text with its bytes as they are: the successor need not be UTF-8.
        st.bind(int(params.size()) + 1, SqlValue(descending ? after : start), /*copy_text=*/true);
        return st.step() ? st.int64(0) : 0;
      });
}

void warm_catalogue_search(qint64 profile_id) {
  const std::string path = store_path();
  if (!detail::FileIdentity::of(path)) return;
  IndexCache& cache = index_cache();
  QMutexLocker lock(&cache.mutex);
  // The builder leaves an index that is still the file's as it is.
  for (const QString& table : detail::item_tables())
    enqueue(cache, {path, text(table), profile_id});
}

namespace detail {

void index_committed(const std::set<std::pair<std::string, qint64>>& written) {
  try {
    const std::string path = store_path();
    if (!FileIdentity::of(path)) return;
    for (const auto& [table, profile] : written) {
      if (item_tables().contains(QString::fromStdString(table)))
        build_and_install({path, table, profile});
    }
  } catch (...) {
    // What was committed stands; the next search builds the index instead.
  }
}

void remove_kept_indexes(qint64 profile_id) {
  const std::string path = store_path();
  for (const QString& table : item_tables())
    QFile::remove(QString::fromStdString(kept_path({path, text(table), profile_id})));
}

}  // namespace detail

void forget_catalogue_indexes() {
  IndexCache& cache = index_cache();
  QMutexLocker lock(&cache.mutex);
  while (cache.busy || cache.loader_busy || !cache.jobs.empty() || !cache.loads.empty() ||
         !cache.loading.empty()) {
    cache.settled.wait(&cache.mutex);
  }
  cache.entries.clear();
}

std::size_t catalogue_index_bytes() {
  std::vector<std::shared_ptr<const Built>> held;
  {
    IndexCache& cache = index_cache();
    QMutexLocker lock(&cache.mutex);
    for (const Entry& e : cache.entries) held.push_back(e.built);
  }
  std::size_t total = 0;
  for (const auto& b : held) {
    total += b->index.memory_bytes();
    QMutexLocker lock(&b->last_mutex);
    if (b->last_rows) total += b->last_rows->capacity() * sizeof(std::uint32_t);
  }
  return total;
}

bool catalogue_index_ready(const QString& table, qint64 profile_id, CatalogueOrder order) {
  if (!detail::item_tables().contains(table) || !index_knows(text(table), order)) return false;
  Connection conn(reader(DB_NAME, detail::kBusyTimeoutMs));
  return detail::in_transaction(conn, [&] {
    const std::shared_ptr<const Built> b = current_index(conn, text(table), profile_id);
    bool reversed = false;
    const auto key = key_of(order, &reversed);
    return b && (!key || b->index.has_order(*key));
  });
}

}  // namespace db
