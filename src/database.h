#pragma once
// The local store: profiles, the downloaded catalogue, favourite marks and
// per-profile settings in one SQLite file. Free functions without state;
// every call opens and closes its own connection, so any thread may call.
// The parts live in database/, one file per concern.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace db {

inline constexpr const char* DB_NAME = "profiles.db";

using Record = QVariantMap;
using RecordList = QList<QVariantMap>;

// A value as SQLite stores it, for the fast insert path used by the sync. A
// string_view is text owned elsewhere, which must outlive the write.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, std::string_view>;

// Rows in column order, row-major: values.size() == columns.size() * row_count().
struct RowBatch {
  RowBatch() = default;  // not an aggregate, so brace lists of records never pick this overload
  std::vector<std::string> columns;
  std::vector<SqlValue> values;
  std::size_t row_count() const { return columns.empty() ? 0 : values.size() / columns.size(); }
};

// The file's schema version, kept in its user_version. Files from before
// the version was written read 0 and are upgraded. 2: the programme guide.
inline constexpr int SCHEMA_VERSION = 2;

// A DB_NAME the store refuses to write to. Nothing has touched its bytes.
class DamagedStore : public std::runtime_error {
 public:
  enum class Reason {
    NotADatabase,  // not an SQLite file at all
    Damaged,       // an SQLite file cut short or broken inside
    TooNew,        // written by a newer schema than this program knows
    CannotWrite,   // the file, its log files or its folder are read-only
  };
  DamagedStore(Reason reason, const std::string& what);
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// Throws std::runtime_error on failure unless noted.
void init_db();  // DamagedStore for a file it will not write to
// Renames DB_NAME with its -wal and -shm files to
// DB_NAME.damaged-YYYYMMDD-HHMMSS (and that name's -wal, -shm), so the next
// init_db starts a new file. Returns the new name of the main file; throws
// std::runtime_error when the files cannot be moved (none is moved then).
QString move_damaged_store_aside();
qint64 add_profile(const QString& name, const QString& username, const QString& password,
                   const QString& url);
RecordList get_profiles();
std::optional<Record> get_active_profile();
bool has_profile_content(qint64 profile_id);
void delete_profile(qint64 profile_id);  // never throws
void set_active_profile(qint64 profile_id);
void batch_insert(const QString& table, const RecordList& data);  // never throws
void batch_insert(const QString& table, const RowBatch& rows);    // never throws
// Sets a row's favourite mark without waiting: the write runs on
// the store's favourites thread, one at a time in the order asked, so the
// window never waits for a sync's open transaction. The row is found by its
// profile and provider id (stream_id, series_id), which survive a sync's
// replacement of the section; a row without them by its local id. When the
// write has landed, `landed` runs on the UI thread unless `context` is gone.
void queue_favorite(const QString& table, const Record& row, bool is_favorite,
                    QObject* context = nullptr, std::function<void()> landed = {});
// Waits until every queued favourite write has landed. False on time-out.
bool wait_favorite_writes(int timeout_ms);
RecordList get_categories_by_type(const QString& cat_type, qint64 profile_id);
RecordList get_favorites(const QString& table, qint64 profile_id);
std::optional<QString> get_setting(qint64 profile_id, const QString& key,
                                   const std::optional<QString>& default_value = std::nullopt);
void set_setting(qint64 profile_id, const QString& key, const QVariant& value);
void clear_profile_content(qint64 profile_id);

// One write transaction on a connection of its own, for writes that must
// land whole: other connections see nothing of it before commit(), and one
// destroyed without commit() (or a process killed meanwhile) leaves no trace.
// Holds the database's write lock from construction to its end.
class WriteTransaction {
 public:
  WriteTransaction();  // throws when the file cannot be opened or locked
  ~WriteTransaction();  // rolls back unless committed
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // Each throws on failure; the transaction is then only good for rollback.
  RecordList favorites(const QString& table, qint64 profile_id);
  // The profile's rows of a catalogue table; for categories only those of
  // category_type ("live", "movie", "series").
  void delete_rows(const QString& table, qint64 profile_id, const QString& category_type = {});
  // Multi-row statements, as batch_insert writes them, without chunk commits.
  void insert(const QString& table, const RowBatch& rows);
  void set_setting(qint64 profile_id, const QString& key, const QString& value);
  void commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the profile's last synchronisation wrote all its sections. A
// profile never marked (an older file) counts as complete.
bool is_catalogue_complete(qint64 profile_id);
inline constexpr const char* CATALOGUE_COMPLETE_KEY = "catalogue_complete";

// Makes this process the only writer of the data directory (the working
// directory that holds DB_NAME), through a lock file beside the database that
// the system releases when the process ends, however it ends. False when
// another process holds it. Idempotent; the lock lasts until the process ends.
bool lock_data_directory();
inline constexpr const char* LOCK_FILE_NAME = "profiles.db.lock";

// True for the program's own table names; any other text is refused before it
// reaches a statement.
bool is_known_table(const QString& table);

// What the catalogue pages filter on: the profile's rows of one catalogue
// table, optionally one category, only favourites, and a name pattern matched
// with SQLite's LIKE as "%pattern%" (ASCII-only case folding; "%" and "_" in
// the pattern act as wildcards, as the user typed them).
struct CatalogueFilter {
  QString table;                        // live_channels, movies or series
  qint64 profile_id = 0;
  std::optional<QString> category_id;   // rows whose category_id equals it
  bool favorites_only = false;          // rows with is_favorite 1
  QString pattern;                      // empty: no name filter
};

// Both read on a connection of their own that waits busy_timeout_ms for a
// writer. Rows come in storage order (ascending id), the provider's order.
// Names are searched in memory once the profile's names of the table have
// been read (see below); the answers are exactly SQLite's.
qint64 count_catalogue(const CatalogueFilter& filter, int busy_timeout_ms);
RecordList read_catalogue(const CatalogueFilter& filter, qint64 offset, int limit,
                          int busy_timeout_ms);

// Memory held by the name indexes behind catalogue searches: the four table
// and profile pairs used last, each about 20 bytes per row plus its names.
std::size_t catalogue_index_bytes();

// True when searches of this table and profile are answered from memory now.
// The index is built on a worker thread after the first read that needed it;
// until then SQLite answers.
bool catalogue_index_ready(const QString& table, qint64 profile_id);

// The favourites filter matches names in memory: the ids and names of the
// profile's favourite rows (ascending id), then the full rows of one page.
struct IdName {
  qint64 id = 0;
  QString name;
};
std::vector<IdName> get_favorite_names(const QString& table, qint64 profile_id, int busy_timeout_ms);
// Rows with these ids, in the order of `ids` (ids without a row are skipped).
RecordList read_rows_by_id(const QString& table, const QList<qint64>& ids, int busy_timeout_ms);

// How many live channels, movies and series a profile owns, read on a
// connection of its own that waits busy_timeout_ms for a writer. Throws on
// failure.
struct ProfileRowCounts {
  qint64 live_channels = 0;
  qint64 movies = 0;
  qint64 series = 0;
};
ProfileRowCounts count_profile_rows(qint64 profile_id, int busy_timeout_ms);

// Partial indexes on (profile_id, rating) for highly rated rows, which serve
// read_top_rated; init_db creates them after the schema's own indexes.
// Throws on failure.
void ensure_top_rated_indexes();

// At most `limit` rows of the profile by rating, highest first, ties broken
// by the newest id first; read from those indexes when the catalogue has
// enough highly rated rows, else by sorting the profile's rows. Throws on
// failure.
RecordList read_top_rated(const QString& table, qint64 profile_id, int limit);

}  // namespace db
