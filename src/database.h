#pragma once
// The local store: profiles, the downloaded catalogue, favourite marks and
// per-profile settings in one SQLite file. Free functions without state;
// every call opens and closes its own connection, so any thread may call.
// The parts live in database/, one file per concern.

#include <QHash>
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
// 3: the live channels' archive columns.
inline constexpr int SCHEMA_VERSION = 3;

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
// A profile read from an M3U playlist instead of a panel: `source` (an
// http(s) link or a local file) and `guide_url` (optional) are kept in the
// credential store, as passwords are; `display` is what the profile list
// shows. Its record's password field holds the source once read back.
inline constexpr const char* PROFILE_KIND_PLAYLIST = "playlist";
qint64 add_playlist_profile(const QString& name, const QString& source, const QString& display,
                            const QString& guide_url);
// Replaces a panel profile's name, user name, password and address; the new
// password goes to the credential store and the old entry is forgotten.
// False when no panel profile has that id (nothing changes then).
bool update_profile(qint64 profile_id, const QString& name, const QString& username, const QString& password,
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
// A series' stored episode rows (a playlist's), in storage order.
RecordList get_episodes(qint64 profile_id, qint64 series_id);
std::optional<QString> get_setting(qint64 profile_id, const QString& key,
                                   const std::optional<QString>& default_value = std::nullopt);
void set_setting(qint64 profile_id, const QString& key, const QVariant& value);
// The same without waiting: written on the store's writer thread, in the
// order asked, only while the profile exists; a failure is printed.
void queue_setting(qint64 profile_id, const QString& key, const QString& value);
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
  // Sets is_favorite 1 on the profile's rows whose id_column (stream_id,
  // series_id) is one of ids.
  void mark_favorites(const QString& table, qint64 profile_id, const char* id_column,
                      const std::vector<std::int64_t>& ids);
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

// The orders a catalogue page can show. Ties go by ascending id in A-Z and
// by descending id in the others (each is A-Z's or its key's ascending order
// read backwards). Names order by their folded text (text_match), code point
// by code point.
enum class CatalogueOrder {
  Storage,  // ascending id: the provider's order, the live list's numbers
  NameAZ,
  NameZA,
  Year,     // newest first by the year a name carries; names without one last
  Rating,   // highest first
  Added,    // most recently added first (series: last_modified)
};

// What the catalogue pages filter on: the profile's rows of one catalogue
// table, optionally one category, only favourites, and a typed text the names
// must hold. The text is matched as text_match defines for every page and
// category: blanks at its ends trimmed, case folded in every script,
// full-width and other compatibility forms read as their ordinary letters,
// "%" any run and "_" one character.
struct CatalogueFilter {
  QString table;                        // live_channels, movies or series
  qint64 profile_id = 0;
  std::optional<QString> category_id;   // rows whose category_id equals it
  bool favorites_only = false;          // rows with is_favorite 1
  QString pattern;                      // empty: no name filter
  CatalogueOrder order = CatalogueOrder::Storage;
};

// Both read on a connection of their own that waits busy_timeout_ms for a
// writer, in one read snapshot. Names are searched in memory once the
// profile's names of the table have been read (see below), else by SQLite
// with the same matcher; the answers are the same either way.
qint64 count_catalogue(const CatalogueFilter& filter, int busy_timeout_ms);
RecordList read_catalogue(const CatalogueFilter& filter, qint64 offset, int limit,
                          int busy_timeout_ms);

// For a letter bar under a name order: the offset (as read_catalogue takes
// it) of the first row of the filter whose folded name starts with the
// folded `prefix`, or where such a row would be. Nothing for an order that
// is not by name.
std::optional<qint64> catalogue_prefix_offset(const CatalogueFilter& filter, const QString& prefix,
                                              int busy_timeout_ms);

// Starts building the profile's name indexes of the live channels, movies
// and series in the background (those not current), so the first search of
// any page is answered from memory. Returns at once; call when a profile is
// shown and when a sync has written its catalogue.
void warm_catalogue_search(qint64 profile_id);

// Waits until nothing is being built or read, then lets go of the name
// indexes held in memory, as a new process starts without them; the copies
// kept beside the store stay.
void forget_catalogue_indexes();

// Memory held by the name indexes behind catalogue searches: the four table
// and profile pairs used last.
std::size_t catalogue_index_bytes();

// True when searches of this table and profile in this order are answered
// from memory now. The index is built on a low-priority thread of its own
// after the first read that needed it (or warm_catalogue_search); until
// then SQLite answers.
bool catalogue_index_ready(const QString& table, qint64 profile_id,
                           CatalogueOrder order = CatalogueOrder::Storage);

// How many live channels, movies and series a profile owns, read on a
// connection of its own that waits busy_timeout_ms for a writer. Throws on
// failure.
struct ProfileRowCounts {
  qint64 live_channels = 0;
  qint64 movies = 0;
  qint64 series = 0;
};
ProfileRowCounts count_profile_rows(qint64 profile_id, int busy_timeout_ms);

// Indexes on (profile_id, rating) of the item tables, which serve
// read_top_rated; init_db creates them after the schema's own indexes.
// Throws on failure.
void ensure_top_rated_indexes();

// At most `limit` rows of the profile by rating, highest first, ties broken
// by the newest id first, read through those indexes. Throws on failure.
RecordList read_top_rated(const QString& table, qint64 profile_id, int limit);

// ---------------------------------------------------------------------------
// Watch history, per profile: where each movie and episode was left, whether
// it was watched, and the last live channels watched. Rows are keyed by the
// provider's ids, so a sync's replacement of the catalogue keeps them, and
// they go with their profile (delete_profile). Reads join them to the
// current catalogue: an item the provider no longer lists is not shown.
//
// Writes are queued: they run on the store's writer thread (the one that
// writes favourite marks), one at a time in the order asked; the caller
// never waits for the file. A write for a profile that is gone by the time
// it runs writes nothing. `landed`, when given, runs on the UI thread once
// the write is in the file, unless `context` is gone by then.

enum class WatchKind { Movie, Episode };

// What a history row is about. Ids that do not read as integers have no
// history.
struct WatchItem {
  WatchKind kind = WatchKind::Movie;
  qint64 item_id = 0;  // a movie's stream_id, an episode's id
  // Episodes: enough to show and play them again without the provider.
  qint64 series_id = 0;
  QString season;  // the season's key, as the series page lists it
  qint64 episode_num = 0;
  QString title;
  QString container_extension;
};

struct WatchState {
  qint64 position_ms = 0;
  qint64 duration_ms = 0;    // 0 while unknown
  bool watched = false;
  qint64 updated_at_ms = 0;  // the time of the last write, ms since the epoch
};

// The least position worth offering to resume from; below it an item
// counts as not begun. A short item (a clip, a trailer) is begun after a
// tenth of its length, so that one left halfway can be resumed too.
inline constexpr qint64 kResumeMinimumMs = 10000;
constexpr qint64 resume_minimum_ms(qint64 duration_ms) {
  return duration_ms > 0 && duration_ms / 10 < kResumeMinimumMs ? duration_ms / 10
                                                                : kResumeMinimumMs;
}

// Saves where playback is; `watched` true marks the item watched (a mark
// that later positions do not take back). A duration of 0 keeps the one
// known. Negative values count as 0.
void queue_watch_progress(qint64 profile_id, const WatchItem& item, qint64 position_ms, qint64 duration_ms,
                          bool watched, QObject* context = nullptr, std::function<void()> landed = {});
// "Mark as watched" keeps the position; "Mark as unwatched" forgets the item.
void queue_watched_mark(qint64 profile_id, const WatchItem& item, bool watched, QObject* context = nullptr,
                        std::function<void()> landed = {});
// A live channel was opened: first among the recent ones; only the newest
// kRecentChannels are kept.
inline constexpr int kRecentChannels = 20;
void queue_channel_watched(qint64 profile_id, qint64 stream_id, QObject* context = nullptr,
                           std::function<void()> landed = {});
// Waits until every queued history write (and favourite mark) has landed.
// False on time-out.
bool wait_history_writes(int timeout_ms);
// Runs `done` on the window's thread once every history write queued so far
// has landed; nothing once `context` is gone.
void after_history_writes(QObject* context, std::function<void()> done);

// The reads throw on failure.
std::optional<WatchState> read_watch_state(qint64 profile_id, WatchKind kind, qint64 item_id);
// For a page of rows: the states of those of `item_ids` that have history.
QHash<qint64, WatchState> read_watch_states(qint64 profile_id, WatchKind kind, const QList<qint64>& item_ids);
// For a page of series: the state of each one's most recently played
// episode, for those of `series_ids` that have one.
QHash<qint64, WatchState> read_series_states(qint64 profile_id, const QList<qint64>& series_ids);

// One entry of "Continue Watching": the history row and the catalogue row
// it belongs to (the movie's row; for an episode, its series' row).
struct ContinueItem {
  WatchItem item;  // for episodes with the details saved with the position
  WatchState state;
  Record row;
};
// Unfinished items (not watched, left past the resume minimum), most
// recently watched first, one per series (its latest episode), at most
// `limit`.
inline constexpr int kContinueWatchingLimit = 30;
std::vector<ContinueItem> read_continue_watching(qint64 profile_id, int limit = kContinueWatchingLimit);
// The live_channels rows of the recent channels, most recent first, each
// with "watched_at_ms" added.
RecordList read_recent_channels(qint64 profile_id, int limit = kRecentChannels);

}  // namespace db
