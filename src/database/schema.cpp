// The file's tables and indexes: how they are made and upgraded.
#include "database/health.h"
#include "database/internal.h"
#include "utils/diagnostics.h"

#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>

namespace db {

using detail::Connection;
using detail::Statement;

namespace {

struct ColumnDef {
  const char* name;
  const char* decl;
};

struct TableDef {
  const char* name;
  std::vector<ColumnDef> columns;
  const char* extra;  // table constraint, or nullptr
  std::vector<const char*> upgrade;
};

const std::vector<TableDef>& table_defs() {
  static const std::vector<TableDef> defs = {
      // kind: "panel" or "playlist" (null in older files: a panel). A
      // playlist keeps its link or file in the password column's secret and
      // its guide link as a secret reference too (both may carry tokens).
      {"profiles",
       {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"name", "TEXT"},
        {"username", "TEXT"},
        {"password", "TEXT"},
        {"url", "TEXT"},
        {"is_active", "INTEGER DEFAULT 0"},
        {"kind", "TEXT"},
        {"guide_url", "TEXT"}},
       nullptr,
       {"kind", "guide_url"}},
      {"categories",
       {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"profile_id", "INTEGER"},
        {"ext_id", "TEXT"},
        {"name", "TEXT"},
        {"type", "TEXT"}},
       nullptr,
       {}},
      {"live_channels",
       {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"profile_id", "INTEGER"},
        {"stream_id", "INTEGER"},
        {"name", "TEXT"},
        {"stream_type", "TEXT"},
        {"category_id", "TEXT"},
        {"stream_icon", "TEXT"},
        {"epg_channel_id", "TEXT"},
        {"added", "TEXT"},
        {"is_favorite", "INTEGER DEFAULT 0"},
        {"rating", "REAL DEFAULT 0.0"},
        {"stream_url", "TEXT"},
        {"http_user_agent", "TEXT"},
        {"http_referrer", "TEXT"},
        {"channel_number", "TEXT"},
        {"catchup", "TEXT"},
        {"catchup_days", "TEXT"},
        {"catchup_source", "TEXT"},
        // A panel's archive of the channel: tv_archive set, tv_archive_duration days.
        {"tv_archive", "TEXT"},
        {"tv_archive_duration", "TEXT"}},
       nullptr,
       {"epg_channel_id", "rating", "stream_url", "http_user_agent", "http_referrer", "channel_number", "catchup",
        "catchup_days", "catchup_source", "tv_archive", "tv_archive_duration"}},
      {"movies",
       {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"profile_id", "INTEGER"},
        {"stream_id", "INTEGER"},
        {"name", "TEXT"},
        {"stream_type", "TEXT"},
        {"category_id", "TEXT"},
        {"stream_icon", "TEXT"},
        {"added", "TEXT"},
        {"rating", "REAL DEFAULT 0.0"},
        {"is_favorite", "INTEGER DEFAULT 0"},
        {"container_extension", "TEXT"},
        {"youtube_trailer", "TEXT"},
        {"stream_url", "TEXT"},
        {"http_user_agent", "TEXT"},
        {"http_referrer", "TEXT"}},
       nullptr,
       {"container_extension", "youtube_trailer", "rating", "stream_url", "http_user_agent", "http_referrer"}},
      {"series",
       {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"profile_id", "INTEGER"},
        {"series_id", "INTEGER"},
        {"name", "TEXT"},
        {"category_id", "TEXT"},
        {"stream_icon", "TEXT"},
        {"rating", "REAL DEFAULT 0.0"},
        {"is_favorite", "INTEGER DEFAULT 0"},
        {"last_modified", "TEXT"},
        {"backdrop_path", "TEXT"},
        {"youtube_trailer", "TEXT"},
        {"plot", "TEXT"}},
       nullptr,
       {"last_modified", "backdrop_path", "youtube_trailer", "rating", "plot"}},
      {"episodes",
       {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"profile_id", "INTEGER"},
        {"series_id", "INTEGER"},
        {"episode_id", "INTEGER"},
        {"title", "TEXT"},
        {"container_extension", "TEXT"},
        {"season", "INTEGER"},
        {"episode_num", "INTEGER"},
        {"stream_icon", "TEXT"},
        {"rating", "REAL DEFAULT 0.0"},
        {"stream_url", "TEXT"},
        {"http_user_agent", "TEXT"},
        {"http_referrer", "TEXT"}},
       nullptr,
       {"profile_id", "series_id", "stream_url", "http_user_agent", "http_referrer"}},
      {"settings",
       {{"profile_id", "INTEGER"}, {"key", "TEXT"}, {"value", "TEXT"}},
       "PRIMARY KEY (profile_id, key)",
       {}},
      // Watch history, keyed by the provider's ids so that a sync's
      // replacement of the catalogue rows leaves it alone. Files from before
      // it gain the empty tables.
      {"watch_positions",
       {{"profile_id", "INTEGER NOT NULL"},
        {"kind", "TEXT NOT NULL"},  // "movie" or "episode"
        {"item_id", "INTEGER NOT NULL"},
        {"series_id", "INTEGER"},
        {"season", "TEXT"},
        {"episode_num", "INTEGER"},
        {"title", "TEXT"},
        {"container_extension", "TEXT"},
        {"position_ms", "INTEGER NOT NULL DEFAULT 0"},
        {"duration_ms", "INTEGER NOT NULL DEFAULT 0"},
        {"watched", "INTEGER NOT NULL DEFAULT 0"},
        {"updated_at", "INTEGER NOT NULL DEFAULT 0"}},
       "PRIMARY KEY (profile_id, kind, item_id)",
       {}},
      {"watch_channels",
       {{"profile_id", "INTEGER NOT NULL"}, {"stream_id", "INTEGER NOT NULL"}, {"watched_at", "INTEGER NOT NULL"}},
       "PRIMARY KEY (profile_id, stream_id)",
       {}},
      // The programme guide; its programmes live in one table per profile
      // (guide_writes.cpp), so an import swaps them in without copying.
      {"guide_imports",
       {{"profile_id", "INTEGER PRIMARY KEY"},
        {"imported_at", "INTEGER"},
        {"first_start", "INTEGER"},
        {"last_stop", "INTEGER"},
        {"longest", "INTEGER"},
        {"programmes", "INTEGER"}},
       nullptr,
       {}},
      {"guide_channels",
       {{"profile_id", "INTEGER"},
        {"channel", "INTEGER"},
        {"xmltv_id", "TEXT"},
        {"display_names", "TEXT"},
        {"icon", "TEXT"}},
       "PRIMARY KEY (profile_id, channel)",
       {}},
      {"guide_matches",
       {{"profile_id", "INTEGER"}, {"stream_id", "INTEGER"}, {"channel", "INTEGER"}},
       "PRIMARY KEY (profile_id, stream_id)",
       {}},
  };
  return defs;
}

struct IndexDef {
  const char* name;
  const char* table;
  const char* columns;
};

const IndexDef kIndexes[] = {
    {"idx_cat_profile", "categories", "profile_id"},
    {"idx_cat_type", "categories", "type"},
    {"idx_live_profile", "live_channels", "profile_id"},
    {"idx_live_cat", "live_channels", "category_id"},
    {"idx_movie_profile", "movies", "profile_id"},
    {"idx_movie_cat", "movies", "category_id"},
    {"idx_series_profile", "series", "profile_id"},
    {"idx_series_cat", "series", "category_id"},
    {"idx_ep_profile", "episodes", "profile_id"},
    {"idx_ep_series", "episodes", "series_id"},
    {"idx_live_fav", "live_channels", "profile_id, is_favorite"},
    {"idx_movie_fav", "movies", "profile_id, is_favorite"},
    {"idx_series_fav", "series", "profile_id, is_favorite"},
};

// History reads: the unfinished rows newest first, the recent channels, and
// the catalogue rows found by provider id (favourite writes use them too).
const char* const kHistoryIndexes[] = {
    "watch_unfinished ON watch_positions (profile_id, updated_at) WHERE watched = 0",
    "watch_series ON watch_positions (profile_id, series_id, updated_at) WHERE kind = 'episode'",
    "watch_channels_recent ON watch_channels (profile_id, watched_at)",
    "provider_key_live ON live_channels (profile_id, stream_id)",
    "provider_key_movies ON movies (profile_id, stream_id)",
    "provider_key_series ON series (profile_id, series_id)",
};
// Every change to a searched table bumps its counter, whoever makes it, so
// a search can tell in its own read snapshot whether the names it holds in
// memory are still the file's. The columns are those a search filters or
// sorts on; a favourite mark is read from the file each time.
std::string change_trigger_sql(const std::string& table, const char* event) {
  std::string on = event;
  if (on == "UPDATE") {
    on += std::string(" OF id, profile_id, category_id, name, rating, ") +
          (table == "series" ? "last_modified" : "added");
  }
  std::string lower = event;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return "CREATE TRIGGER IF NOT EXISTS " + table + "_changes_" + lower + " AFTER " + on + " ON " + table +
         " BEGIN UPDATE catalogue_changes SET counter = counter + 1 WHERE name = '" + table + "'; END";
}

void create_change_counters(Connection& conn) {
  conn.exec(
      "CREATE TABLE IF NOT EXISTS catalogue_changes (name TEXT PRIMARY KEY, counter INTEGER NOT NULL) "
      "WITHOUT ROWID");
  for (const QString& t : detail::item_tables()) {
    const std::string table = detail::text(t);
    conn.exec("INSERT OR IGNORE INTO catalogue_changes (name, counter) VALUES ('" + table + "', 0)");
    for (const char* event : {"INSERT", "DELETE", "UPDATE"}) conn.exec(change_trigger_sql(table, event));
  }
  // Made once with the file: name indexes kept beside it are told apart
  // from those of another file that reached the same counters.
  conn.exec(
      "INSERT OR IGNORE INTO catalogue_changes (name, counter) VALUES ('~file', random() & "
      "4611686018427387903)");
}

bool table_exists(Connection& conn, const std::string& table) {
  Statement st(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
  st.bind(1, QVariant(QString::fromStdString(table)));
  return st.step();
}

void create_or_upgrade(Connection& conn, const TableDef& def) {
  if (!table_exists(conn, def.name)) {
    std::string sql = std::string("CREATE TABLE ") + def.name + " (";
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      if (i) sql += ", ";
      sql += std::string(def.columns[i].name) + " " + def.columns[i].decl;
    }
    if (def.extra) sql += std::string(", ") + def.extra;
    sql += ")";
    conn.exec(sql);
    return;
  }
  const std::vector<std::string> present = detail::table_columns(conn, def.name);
  for (const char* column : def.upgrade) {
    if (std::find(present.begin(), present.end(), column) != present.end()) continue;
    diag::say(std::string("DEBUG: Migrating ") + def.name + " - Adding column " + column);
    const std::string type = std::string(column) == "rating" ? "REAL DEFAULT 0.0" : "TEXT";
    try {
      conn.exec(std::string("ALTER TABLE ") + def.name + " ADD COLUMN " + column + " " + type);
    } catch (const std::exception& e) {
      diag::say(std::string("CRITICAL Migration error adding ") + column + " to " + def.name + ": " + e.what());
    }
  }
}

void create_top_rated_indexes(Connection& conn) {
  // The whole ordering, not only the high ratings: a catalogue that rates
  // little or nothing (channels, most playlists, some panels) otherwise has
  // every row of the profile sorted on the window's thread for Home, 0.35 s
  // at 300,000 movies. It replaces the partial indexes of older files.
  for (const QString& table : detail::item_tables()) {
    const std::string name = detail::text(table);
    conn.exec("CREATE INDEX IF NOT EXISTS rating_order_" + name + " ON " + name + " (profile_id, rating)");
    conn.exec("DROP INDEX IF EXISTS top_rated_" + name);
  }
}

// The file this process last brought up to date, with its schema counter and
// version then. Every change to a file's tables, indexes or triggers, by any
// connection, moves the counter, so the same file with the same counter and
// version has nothing left to make or upgrade.
struct CurrentFile {
  detail::FileIdentity id;
  qint64 schema_counter = 0;
  qint64 version = 0;
};
QMutex current_file_mutex;
std::optional<CurrentFile> current_file;

std::optional<CurrentFile> look_at(Connection& conn) {
  const std::optional<detail::FileIdentity> id =
      detail::FileIdentity::of(QFileInfo(QString::fromUtf8(DB_NAME)).absoluteFilePath().toStdString());
  if (!id) return std::nullopt;
  return CurrentFile{*id, detail::scalar(conn, "PRAGMA schema_version"), detail::scalar(conn, "PRAGMA user_version")};
}

// The connection that last brought a file up to date, kept open so that the
// next opening checks the counter without reading the whole schema again, as
// a new connection's first statement does. Used under init_db's lock only.
std::unique_ptr<Connection> kept_connection;

bool is_current(const std::optional<CurrentFile>& file) {
  QMutexLocker lock(&current_file_mutex);
  return file && current_file && file->id == current_file->id && file->schema_counter == current_file->schema_counter &&
         file->version == current_file->version;
}

}  // namespace

namespace detail {

const QStringList& catalogue_tables() {
  static const QStringList tables = {"categories", "live_channels", "movies", "series"};
  return tables;
}

const QStringList& item_tables() {
  static const QStringList tables = {"live_channels", "movies", "series"};
  return tables;
}

void require_table(const QString& table, const QStringList& allowed) {
  if (!allowed.contains(table)) throw std::invalid_argument("unknown table: " + text(table));
}

void PausedChangeCounters::pause(const std::string& table) {
  if (!looked_at_.insert(table).second || !item_tables().contains(QString::fromStdString(table))) return;
  if (sqlite3_get_autocommit(conn_.handle())) return;
  const qint64 present = scalar(conn_,
                                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?1 || "
                                "'_changes_insert', ?1 || '_changes_delete')",
                                {QString::fromStdString(table)});
  if (present != 2) return;
  conn_.exec("DROP TRIGGER " + table + "_changes_insert");
  conn_.exec("DROP TRIGGER " + table + "_changes_delete");
  changed_[table] = 0;
}

void PausedChangeCounters::count(const std::string& table) {
  auto it = changed_.find(table);
  if (it != changed_.end()) it->second += conn_.changes();
}

void PausedChangeCounters::resume() {
  for (const auto& [table, rows] : changed_) {
    Statement bump(conn_, "UPDATE catalogue_changes SET counter = counter + ? WHERE name = ?");
    bump.bind_all({QVariant(rows), QString::fromStdString(table)});
    bump.run();
    conn_.exec(change_trigger_sql(table, "INSERT"));
    conn_.exec(change_trigger_sql(table, "DELETE"));
  }
  changed_.clear();
  looked_at_.clear();
}

std::vector<std::string> table_columns(Connection& conn, const std::string& table) {
  Statement st(conn, "PRAGMA table_info(\"" + table + "\")");
  std::vector<std::string> cols;
  while (st.step()) cols.emplace_back(st.text(1));
  return cols;
}

}  // namespace detail

bool is_known_table(const QString& table) {
  return detail::catalogue_tables().contains(table) || table == "episodes" || table == "settings" ||
         table == "profiles";
}

void init_db() {
  // One opening at a time: a second waits for the first, then finds the file current.
  static QMutex opening;
  const QMutexLocker one_at_a_time(&opening);
  detail::check_before_writing();
  detail::as_damage([] {
    if (kept_connection && is_current(look_at(*kept_connection))) return;
    kept_connection.reset();
    // A new file has no pages a journal would have to restore, so turning it
    // into a write-ahead log needs its journal synced once, not at each step.
    const bool is_new = QFileInfo(QString::fromUtf8(DB_NAME)).size() == 0;
    auto made = std::make_unique<Connection>();
    Connection& conn = *made;
    if (is_new) conn.exec("PRAGMA synchronous=NORMAL");
    conn.exec("PRAGMA journal_mode=WAL");
    if (is_current(look_at(conn))) {
      kept_connection = std::move(made);
      return;
    }
    // In a write-ahead log a commit that is not synced is still whole or
    // absent after a power cut; this one holds no user data, and one that
    // is lost is made again at the next start.
    conn.exec("PRAGMA synchronous=NORMAL");
    // One transaction, so a new file costs one commit.
    detail::in_transaction(conn, [&] {
      for (const TableDef& def : table_defs()) create_or_upgrade(conn, def);
      for (const IndexDef& idx : kIndexes) {
        conn.exec(std::string("CREATE INDEX IF NOT EXISTS ") + idx.name + " ON " + idx.table + " (" +
                  idx.columns + ")");
      }
      for (const char* idx : kHistoryIndexes) conn.exec(std::string("CREATE INDEX IF NOT EXISTS ") + idx);
      create_change_counters(conn);
      create_top_rated_indexes(conn);
      // Older files have no version yet; they are this version once upgraded.
      if (detail::scalar(conn, "PRAGMA user_version") < SCHEMA_VERSION) {
        conn.exec("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION));
      }
    });
    const std::optional<CurrentFile> done = look_at(conn);
    {
      QMutexLocker lock(&current_file_mutex);
      current_file = done;
    }
    kept_connection = std::move(made);
  });
  detail::remember_checked();
}

void ensure_top_rated_indexes() {
  Connection conn;
  detail::in_transaction(conn, [&] { create_top_rated_indexes(conn); });
}

}  // namespace db
