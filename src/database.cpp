#include "database.h"
#include "utils/diagnostics.h"

#include "credential_store.h"
#include "name_index.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QUuid>

#ifdef _WIN32
#include <QLockFile>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <map>
#include <limits>
#include <list>
#include <set>
#include <stdexcept>
#include <tuple>

namespace db {
namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr std::size_t kChunkRows = 2000;
// SQLite's default limit of bound parameters is 32766; a few hundred rows per
// statement keeps us far below it and is much faster than one row at a time.
constexpr std::size_t kRowsPerStatement = 200;

// The password column holds this prefix followed by an entry name in the
// credential store; anything else is a plain password from an older file.
const QString kSecretPrefix = QStringLiteral("tavik-secret:");

using diag::say;

std::string text(const QString& s) { return s.toStdString(); }

SqlValue to_sql_value(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::monostate{};
  switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return std::int64_t(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
      return v.toDouble();
    default:
      return v.toString().toStdString();
  }
}

class Connection {
 public:
  explicit Connection(int busy_timeout_ms = kBusyTimeoutMs) {
    int rc = sqlite3_open_v2(DB_NAME, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("unable to open database file: " + msg);
    }
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    // Short-lived connections would otherwise checkpoint the WAL on every close.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  // A file named by its own path with extra open flags: for readers that
  // work off the calling thread, where the working directory may change.
  Connection(const std::string& path, int busy_timeout_ms, int extra_flags) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | extra_flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("unable to open database file: " + msg);
    }
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  // A handle another owner keeps open: used, never closed here.
  struct Borrowed {};
  Connection(sqlite3* handle, Borrowed) : db_(handle), owned_(false) {}
  ~Connection() {
    if (db_ && owned_) sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }

  void rollback_quietly() {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
  bool owned_ = true;
};

class Statement {
 public:
  Statement(Connection& conn, const std::string& sql) : conn_(conn) {
    if (sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(conn.handle()));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const QVariant& v) {
    if (v.typeId() == QMetaType::QByteArray) {
      const QByteArray b = v.toByteArray();
      check(sqlite3_bind_blob(stmt_, index, b.constData(), int(b.size()), SQLITE_TRANSIENT));
      return;
    }
    // The converted text is a temporary, so SQLite must copy it.
    bind(index, to_sql_value(v), SQLITE_TRANSIENT);
  }

  // SQLITE_STATIC suits values that outlive the statement's execution.
  void bind(int index, const SqlValue& v, sqlite3_destructor_type lifetime = SQLITE_STATIC) {
    int rc = std::visit(
        [&](const auto& x) -> int {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(stmt_, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, index, x);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt_, index, x);
          } else if constexpr (std::is_same_v<T, std::string_view>) {
            return sqlite3_bind_text(stmt_, index, x.data(), int(x.size()), SQLITE_STATIC);
          } else {
            return sqlite3_bind_text(stmt_, index, x.data(), int(x.size()), lifetime);
          }
        },
        v);
    check(rc);
  }

  void bind_all(const QVariantList& params) {
    for (int i = 0; i < params.size(); ++i) bind(i + 1, params[i]);
  }

  // Returns true while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(conn_.handle()));
  }

  void run() {
    while (step()) {
    }
  }

  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  sqlite3_stmt* handle() const { return stmt_; }

  QVariant column(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt_, i)));
      case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt_, i));
      case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)),
                                          sqlite3_column_bytes(stmt_, i)));
      case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt_, i)),
                                   sqlite3_column_bytes(stmt_, i)));
      default:
        return QVariant();
    }
  }

  Record record() const {
    Record r;
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) r.insert(QString::fromUtf8(sqlite3_column_name(stmt_, i)), column(i));
    return r;
  }

  RecordList all() {
    RecordList out;
    // Names made once and taken in key order, so each record is built front to
    // back without comparisons; a repeated name keeps its last column, as
    // record() does.
    std::vector<std::pair<QString, int>> names;
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) names.emplace_back(QString::fromUtf8(sqlite3_column_name(stmt_, i)), i);
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    while (step()) {
      Record r;
      for (const auto& [name, i] : names) r.insert(r.cend(), name, column(i));
      out.append(std::move(r));
    }
    return out;
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(conn_.handle()));
  }

  Connection& conn_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Which tables exist and how they are built and upgraded.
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
        {"rating", "REAL DEFAULT 0.0"}},
       nullptr,
       {"epg_channel_id", "rating"}},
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
        {"youtube_trailer", "TEXT"}},
       nullptr,
       {"container_extension", "youtube_trailer", "rating"}},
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
        {"youtube_trailer", "TEXT"}},
       nullptr,
       {"last_modified", "backdrop_path", "youtube_trailer", "rating"}},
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
        {"rating", "REAL DEFAULT 0.0"}},
       nullptr,
       {"profile_id", "series_id"}},
      {"settings",
       {{"profile_id", "INTEGER"}, {"key", "TEXT"}, {"value", "TEXT"}},
       "PRIMARY KEY (profile_id, key)",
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

const QStringList kCatalogueTables = {"categories", "live_channels", "movies", "series"};
const QStringList kFavoriteTables = {"live_channels", "movies", "series"};

void require_table(const QString& table, const QStringList& allowed) {
  if (!allowed.contains(table)) throw std::invalid_argument("unknown table: " + text(table));
}

std::vector<std::string> table_columns(Connection& conn, const std::string& table) {
  // The name is one of ours (checked by callers), never outside text.
  Statement st(conn, "PRAGMA table_info(\"" + table + "\")");
  std::vector<std::string> cols;
  while (st.step()) cols.push_back(st.column(1).toString().toStdString());
  return cols;
}

bool table_exists(Connection& conn, const std::string& table) {
  Statement st(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
  st.bind(1, QVariant(QString::fromStdString(table)));
  return st.step();
}

// Secrets this process already knows, by reference: avoids a round trip to the
// credential store on every read, and keeps a password usable for the session
// when the store does not answer.
struct SecretCache {
  QMutex mutex;
  QHash<QString, QString> by_ref;
};

SecretCache& secrets() {
  static SecretCache cache;
  return cache;
}

QString store_password(const QString& name, const QString& password) {
  const QString ref = kSecretPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
  {
    QMutexLocker lock(&secrets().mutex);
    secrets().by_ref.insert(ref, password);
  }
  // Known from here on through the cache; the store may take its time.
  const std::string profile = text(name);
  write_secret_later(ref, password, [profile](bool ok) {
    if (!ok) {
      say("ERROR: The password of profile '" + profile +
          "' cannot be remembered: no credential store answered. It is kept in memory until the "
          "program ends.");
    }
  });
  return ref;
}

QString usable_password(const QVariant& column) {
  const QString stored = column.toString();
  if (!stored.startsWith(kSecretPrefix)) return stored;
  {
    QMutexLocker lock(&secrets().mutex);
    auto it = secrets().by_ref.constFind(stored);
    if (it != secrets().by_ref.constEnd()) return *it;
  }
  std::optional<QString> secret = credential_store()->read(stored);
  if (!secret) {
    say("ERROR: The stored password of a profile could not be read from the credential store.");
    return QString();
  }
  QMutexLocker lock(&secrets().mutex);
  secrets().by_ref.insert(stored, *secret);
  return *secret;
}

void forget_password(const QVariant& column) {
  const QString stored = column.toString();
  if (!stored.startsWith(kSecretPrefix)) return;
  {
    QMutexLocker lock(&secrets().mutex);
    secrets().by_ref.remove(stored);
  }
  remove_secret_later(stored);
}

Record with_usable_password(Record r) {
  r.insert("password", usable_password(r.value("password")));
  return r;
}

std::string insert_sql(const std::string& table, const std::vector<std::string>& cols, std::size_t rows) {
  std::string one = "(";
  for (std::size_t i = 0; i < cols.size(); ++i) one += i ? ",?" : "?";
  one += ")";
  std::string sql = "INSERT OR REPLACE INTO \"" + table + "\" (";
  for (std::size_t i = 0; i < cols.size(); ++i) sql += (i ? ",\"" : "\"") + cols[i] + "\"";
  sql += ") VALUES ";
  for (std::size_t r = 0; r < rows; ++r) sql += (r ? "," : "") + one;
  return sql;
}

// Writes the rows whose columns are given by `keep` (indexes into batch.columns).
// The full-size statement is kept in *full between calls on one connection.
void write_chunks(Connection& conn, const std::string& table, const RowBatch& batch,
                  const std::vector<std::size_t>& keep, bool commit_chunks,
                  std::unique_ptr<Statement>* full_slot = nullptr) {
  std::vector<std::string> cols;
  for (std::size_t k : keep) cols.push_back(batch.columns[k]);
  const std::size_t width = batch.columns.size();
  const std::size_t total = batch.row_count();

  std::unique_ptr<Statement> own_full;
  std::unique_ptr<Statement>& full = full_slot ? *full_slot : own_full;
  auto write_rows = [&](Statement& st, std::size_t first, std::size_t count) {
    int index = 1;
    for (std::size_t r = first; r < first + count; ++r) {
      const SqlValue* row = batch.values.data() + r * width;
      for (std::size_t k : keep) st.bind(index++, row[k]);
    }
    st.run();
    st.reset();
  };

  for (std::size_t start = 0; start < total; start += kChunkRows) {
    const std::size_t end = std::min(total, start + kChunkRows);
    if (commit_chunks) conn.exec("BEGIN");
    std::size_t r = start;
    while (end - r >= kRowsPerStatement) {
      if (!full) full = std::make_unique<Statement>(conn, insert_sql(table, cols, kRowsPerStatement));
      write_rows(*full, r, kRowsPerStatement);
      r += kRowsPerStatement;
    }
    if (r < end) {
      Statement rest(conn, insert_sql(table, cols, end - r));
      write_rows(rest, r, end - r);
    }
    if (commit_chunks) conn.exec("COMMIT");
  }
}

}  // namespace

bool is_known_table(const QString& table) {
  return kCatalogueTables.contains(table) || table == "episodes" || table == "settings" ||
         table == "profiles";
}

void init_db() {
  Connection conn;
  conn.exec("PRAGMA journal_mode=WAL");
  conn.exec("BEGIN");
  try {
    conn.exec(
        "CREATE TABLE IF NOT EXISTS profiles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, "
        "username TEXT, password TEXT, url TEXT, is_active INTEGER DEFAULT 0)");
    for (const TableDef& def : table_defs()) {
      if (!table_exists(conn, def.name)) {
        std::string sql = std::string("CREATE TABLE ") + def.name + " (";
        for (std::size_t i = 0; i < def.columns.size(); ++i) {
          if (i) sql += ", ";
          sql += std::string(def.columns[i].name) + " " + def.columns[i].decl;
        }
        if (def.extra) sql += std::string(", ") + def.extra;
        sql += ")";
        conn.exec(sql);
        continue;
      }
      std::vector<std::string> present = table_columns(conn, def.name);
      for (const char* column : def.upgrade) {
        if (std::find(present.begin(), present.end(), column) != present.end()) continue;
        say(std::string("DEBUG: Migrating ") + def.name + " - Adding column " + column);
        const std::string type = std::string(column) == "rating" ? "REAL DEFAULT 0.0" : "TEXT";
        try {
          conn.exec(std::string("ALTER TABLE ") + def.name + " ADD COLUMN " + column + " " + type);
        } catch (const std::exception& e) {
          say(std::string("CRITICAL Migration error adding ") + column + " to " + def.name + ": " +
              e.what());
        }
      }
    }
    for (const IndexDef& idx : kIndexes) {
      conn.exec(std::string("CREATE INDEX IF NOT EXISTS ") + idx.name + " ON " + idx.table + " (" +
                idx.columns + ")");
    }
    conn.exec("COMMIT");
  } catch (...) {
    conn.rollback_quietly();
    throw;
  }
  ensure_top_rated_indexes();
}

qint64 add_profile(const QString& name, const QString& username, const QString& password,
                   const QString& url) {
  const QString ref = store_password(name, password);
  Connection conn;
  Statement st(conn, "INSERT INTO profiles (name, username, password, url, is_active) VALUES (?, ?, ?, ?, 0)");
  st.bind_all({name, username, ref, url});
  st.run();
  return sqlite3_last_insert_rowid(conn.handle());
}

RecordList get_profiles() {
  RecordList rows;
  {
    Connection conn;
    Statement st(conn, "SELECT * FROM profiles ORDER BY id");
    rows = st.all();
  }
  for (Record& r : rows) r = with_usable_password(r);
  return rows;
}

std::optional<Record> get_active_profile() {
  std::optional<Record> found;
  {
    Connection conn;
    Statement st(conn, "SELECT * FROM profiles WHERE is_active = 1 ORDER BY id LIMIT 1");
    if (st.step()) found = st.record();
  }
  if (found) return with_usable_password(*found);
  return std::nullopt;
}

bool has_profile_content(qint64 profile_id) {
  Connection conn;
  for (const char* table : {"live_channels", "movies", "series"}) {
    Statement st(conn, std::string("SELECT 1 FROM ") + table + " WHERE profile_id = ? LIMIT 1");
    st.bind(1, QVariant(profile_id));
    if (st.step()) return true;
  }
  return false;
}

void delete_profile(qint64 profile_id) {
  QVariant password_ref;
  try {
    Connection conn;
    {
      Statement st(conn, "SELECT password FROM profiles WHERE id = ?");
      st.bind(1, QVariant(profile_id));
      if (st.step()) password_ref = st.column(0);
    }
    conn.exec("BEGIN");
    try {
      for (const char* table : {"categories", "live_channels", "movies", "series", "profiles"}) {
        const std::string key = std::string(table) == "profiles" ? "id" : "profile_id";
        Statement st(conn, std::string("DELETE FROM ") + table + " WHERE " + key + " = ?");
        st.bind(1, QVariant(profile_id));
        st.run();
      }
      conn.exec("COMMIT");
    } catch (...) {
      conn.rollback_quietly();
      throw;
    }
  } catch (const std::exception& e) {
    say("Error deleting profile " + std::to_string(profile_id) + ": " + e.what());
    return;
  }
  if (password_ref.isValid()) forget_password(password_ref);
}

void set_active_profile(qint64 profile_id) {
  Connection conn;
  conn.exec("BEGIN");
  try {
    conn.exec("UPDATE profiles SET is_active = 0");
    Statement st(conn, "UPDATE profiles SET is_active = 1 WHERE id = ?");
    st.bind(1, QVariant(profile_id));
    st.run();
    conn.exec("COMMIT");
  } catch (...) {
    conn.rollback_quietly();
    throw;
  }
}

void batch_insert(const QString& table, const RecordList& data) {
  if (data.isEmpty()) return;
  RowBatch batch;
  const Record& first = data.front();
  for (auto it = first.constBegin(); it != first.constEnd(); ++it) batch.columns.push_back(text(it.key()));
  batch.values.reserve(batch.columns.size() * std::size_t(data.size()));
  for (const Record& r : data) {
    for (auto it = first.constBegin(); it != first.constEnd(); ++it) {
      batch.values.push_back(to_sql_value(r.value(it.key())));
    }
  }
  batch_insert(table, batch);
}

void batch_insert(const QString& table, const RowBatch& rows) {
  if (rows.row_count() == 0) return;
  const std::string name = text(table);
  try {
    require_table(table, kCatalogueTables + QStringList{"episodes"});
    Connection conn;
    try {
      std::vector<std::string> cols = table_columns(conn, name);
      cols.erase(std::remove(cols.begin(), cols.end(), "id"), cols.end());
      std::vector<std::size_t> keep;
      for (std::size_t i = 0; i < rows.columns.size(); ++i) {
        if (std::find(cols.begin(), cols.end(), rows.columns[i]) != cols.end()) keep.push_back(i);
      }
      if (keep.empty()) {
        say("CRITICAL: No matching columns found for table " + name);
        return;
      }
      write_chunks(conn, name, rows, keep, true);
    } catch (...) {
      conn.rollback_quietly();
      throw;
    }
  } catch (const std::exception& e) {
    say("CRITICAL: Batch Insert Error (" + name + "): " + e.what());
    say(std::string("Traceback: batch_insert(") + name + ") failed: " + e.what());
  }
}

struct WriteTransaction::Impl {
  Connection conn;
  bool done = false;
  // Per table: its columns without id, and the prepared full-size statement
  // for the column list last written.
  struct TableState {
    std::vector<std::string> columns;
    std::vector<std::string> written;
    std::unique_ptr<Statement> full;
  };
  std::map<std::string, TableState> tables;
};

WriteTransaction::WriteTransaction() : impl_(std::make_unique<Impl>()) {
  // IMMEDIATE: wait for the write lock here rather than fail half-way.
  impl_->conn.exec("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
  impl_->tables.clear();  // statements go before the connection
  if (!impl_->done) impl_->conn.rollback_quietly();
}

RecordList WriteTransaction::favorites(const QString& table, qint64 profile_id) {
  require_table(table, kFavoriteTables);
  Statement st(impl_->conn,
               "SELECT * FROM " + text(table) + " WHERE profile_id = ? AND is_favorite = 1 ORDER BY id");
  st.bind(1, QVariant(profile_id));
  return st.all();
}

void WriteTransaction::delete_rows(const QString& table, qint64 profile_id, const QString& category_type) {
  require_table(table, kCatalogueTables + QStringList{"episodes"});
  const bool by_type = table == "categories" && !category_type.isEmpty();
  Statement st(impl_->conn, "DELETE FROM " + text(table) + " WHERE profile_id = ?" +
                                (by_type ? " AND type = ?" : ""));
  st.bind(1, QVariant(profile_id));
  if (by_type) st.bind(2, QVariant(category_type));
  st.run();
}

void WriteTransaction::insert(const QString& table, const RowBatch& rows) {
  if (rows.row_count() == 0) return;
  require_table(table, kCatalogueTables + QStringList{"episodes"});
  const std::string name = text(table);
  Impl::TableState& state = impl_->tables[name];
  if (state.columns.empty()) {
    state.columns = table_columns(impl_->conn, name);
    state.columns.erase(std::remove(state.columns.begin(), state.columns.end(), "id"), state.columns.end());
  }
  std::vector<std::size_t> keep;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < rows.columns.size(); ++i) {
    if (std::find(state.columns.begin(), state.columns.end(), rows.columns[i]) != state.columns.end()) {
      keep.push_back(i);
      kept.push_back(rows.columns[i]);
    }
  }
  if (keep.empty()) throw std::runtime_error("no matching columns found for table " + name);
  if (kept != state.written) {
    state.full.reset();
    state.written = kept;
  }
  write_chunks(impl_->conn, name, rows, keep, false, &state.full);
}

void WriteTransaction::set_setting(qint64 profile_id, const QString& key, const QString& value) {
  Statement st(impl_->conn, "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)");
  st.bind_all({QVariant(profile_id), key, value});
  st.run();
}

void WriteTransaction::commit() {
  impl_->tables.clear();
  impl_->conn.exec("COMMIT");
  impl_->done = true;
}

bool is_catalogue_complete(qint64 profile_id) {
  return get_setting(profile_id, CATALOGUE_COMPLETE_KEY).value_or(QStringLiteral("1")) != "0";
}

bool lock_data_directory() {
  static QMutex mutex;
  QMutexLocker lock(&mutex);
#ifdef _WIN32
  // A lock of a process that died is found stale by its process id.
  static QLockFile* held = nullptr;
  if (held) return true;
  auto* file = new QLockFile(QString::fromLatin1(LOCK_FILE_NAME));
  file->setStaleLockTime(0);
  if (!file->tryLock(0)) {
    delete file;
    return false;
  }
  held = file;
  return true;
#else
  static int fd = -1;
  if (fd >= 0) return true;
  const int f = ::open(LOCK_FILE_NAME, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (f < 0) {
    say(std::string("ERROR: cannot open the lock file ") + LOCK_FILE_NAME + ": " + std::strerror(errno));
    return false;
  }
  if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
    ::close(f);
    return false;
  }
  fd = f;  // kept open: the lock ends with the process
  return true;
#endif
}

void toggle_favorite(const QString& table, qint64 item_id, bool is_favorite) {
  try {
    require_table(table, kFavoriteTables);
    Connection conn;
    Statement st(conn, "UPDATE " + text(table) + " SET is_favorite = ? WHERE id = ?");
    st.bind_all({QVariant(is_favorite ? 1 : 0), QVariant(item_id)});
    st.run();
  } catch (const std::exception& e) {
    say("Error toggling favorite in " + text(table) + " for id " + std::to_string(item_id) + ": " +
        e.what());
  }
}

namespace {

struct FavoriteWrite {
  std::string path;  // the database file, fixed when the write was asked
  std::string table;
  std::string key_column;  // empty: by local id
  QVariant profile_id;
  QVariant key;
  bool on = false;
  QPointer<QObject> context;
  std::function<void()> landed;
};

// One thread, one write at a time: a later toggle of the same row always
// lands after an earlier one. Writes still queued when the process ends are
// made before it exits.
class FavoriteWriter {
 public:
  ~FavoriteWriter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quitting_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void push(FavoriteWrite w) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(w));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
  }

  bool wait_idle(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return jobs_.empty() && !writing_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return quitting_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      FavoriteWrite w = std::move(jobs_.front());
      jobs_.pop_front();
      writing_ = true;
      lock.unlock();
      write(w);
      if (w.landed && QCoreApplication::instance()) {
        // The QPointer is only read on the UI thread, where the context lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [context = std::move(w.context), landed = std::move(w.landed)] {
              if (context) landed();
            },
            Qt::QueuedConnection);
      }
      lock.lock();
      writing_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  // A sync holds the write lock for a whole section; a write that outwaits
  // the busy time-out tries again rather than being lost.
  static void write(const FavoriteWrite& w) {
    const std::string where =
        w.key_column.empty() ? std::string(" WHERE id = ?") : " WHERE profile_id = ? AND " + w.key_column + " = ?";
    for (int attempt = 1;; ++attempt) {
      try {
        Connection conn(w.path, kBusyTimeoutMs, 0);
        Statement st(conn, "UPDATE " + w.table + " SET is_favorite = ?" + where);
        if (w.key_column.empty()) {
          st.bind_all({QVariant(w.on ? 1 : 0), w.key});
        } else {
          st.bind_all({QVariant(w.on ? 1 : 0), w.profile_id, w.key});
        }
        try {
          st.run();
          return;
        } catch (const std::exception&) {
          if ((sqlite3_errcode(conn.handle()) & 0xff) != SQLITE_BUSY || attempt >= 20) throw;
        }
      } catch (const std::exception& e) {
        say("Error toggling favorite in " + w.table + ": " + e.what());
        return;
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<FavoriteWrite> jobs_;
  bool writing_ = false;
  bool quitting_ = false;
  std::thread thread_;
};

FavoriteWriter& favorite_writer() {
  static FavoriteWriter writer;
  return writer;
}

}  // namespace

void queue_favorite(const QString& table, const Record& row, bool is_favorite, QObject* context,
                    std::function<void()> landed) {
  if (!kFavoriteTables.contains(table)) {
    say("Error toggling favorite: unknown table " + text(table));
    return;
  }
  FavoriteWrite w;
  w.path = QDir::current().absoluteFilePath(QString::fromLatin1(DB_NAME)).toStdString();
  w.table = text(table);
  const QString key = table == QLatin1String("series") ? QStringLiteral("series_id") : QStringLiteral("stream_id");
  const QVariant profile = row.value(QStringLiteral("profile_id"));
  const QVariant provider_id = row.value(key);
  if (profile.isValid() && !profile.isNull() && provider_id.isValid() && !provider_id.isNull()) {
    w.key_column = text(key);
    w.profile_id = profile;
    w.key = provider_id;
  } else {
    w.key = row.value(QStringLiteral("id"));
  }
  w.on = is_favorite;
  w.context = context;
  w.landed = std::move(landed);
  favorite_writer().push(std::move(w));
}

bool wait_favorite_writes(int timeout_ms) { return favorite_writer().wait_idle(timeout_ms); }

RecordList get_categories_by_type(const QString& cat_type, qint64 profile_id) {
  Connection conn;
  Statement st(conn, "SELECT * FROM categories WHERE type = ? AND profile_id = ? ORDER BY id");
  st.bind_all({cat_type, QVariant(profile_id)});
  return st.all();
}

RecordList get_favorites(const QString& table, qint64 profile_id) {
  require_table(table, kFavoriteTables);
  Connection conn;
  // Favourites lie scattered over the table: mapped pages are not copied.
  conn.exec("PRAGMA mmap_size=268435456");
  Statement st(conn, "SELECT * FROM " + text(table) + " WHERE profile_id = ? AND is_favorite = 1 ORDER BY id");
  st.bind(1, QVariant(profile_id));
  return st.all();
}

RecordList get_top_rated(const QString& table, qint64 profile_id, int limit) {
  require_table(table, kFavoriteTables);
  Connection conn;
  Statement st(conn, "SELECT * FROM " + text(table) + " WHERE profile_id = ? ORDER BY rating DESC LIMIT ?");
  st.bind_all({QVariant(profile_id), QVariant(limit)});
  return st.all();
}

std::optional<QString> get_setting(qint64 profile_id, const QString& key,
                                   const std::optional<QString>& default_value) {
  Connection conn;
  Statement st(conn, "SELECT value FROM settings WHERE profile_id = ? AND key = ?");
  st.bind_all({QVariant(profile_id), key});
  if (st.step()) return st.column(0).toString();
  return default_value;
}

void set_setting(qint64 profile_id, const QString& key, const QVariant& value) {
  Connection conn;
  Statement st(conn, "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)");
  st.bind_all({QVariant(profile_id), key, value.toString()});
  st.run();
}

void clear_profile_content(qint64 profile_id) {
  Connection conn;
  conn.exec("BEGIN");
  try {
    for (const char* table : {"categories", "live_channels", "movies", "series", "episodes"}) {
      Statement st(conn, std::string("DELETE FROM ") + table + " WHERE profile_id = ?");
      st.bind(1, QVariant(profile_id));
      st.run();
    }
    conn.exec("COMMIT");
  } catch (...) {
    conn.rollback_quietly();
    throw;
  }
}

void clear_all_data() {
  try {
    Connection conn;
    conn.exec("BEGIN");
    try {
      for (const QString& table : kCatalogueTables) conn.exec("DELETE FROM " + text(table));
      conn.exec("UPDATE profiles SET is_active = 0");
      conn.exec("COMMIT");
    } catch (...) {
      conn.rollback_quietly();
      throw;
    }
  } catch (const std::exception& e) {
    say(std::string("Error clearing all data: ") + e.what());
  }
}

namespace {

// The WHERE clause shared by the count and the page of a catalogue filter.
std::string catalogue_where(const CatalogueFilter& f, QVariantList& params) {
  static const QStringList kItemTables = {"live_channels", "movies", "series"};
  if (!kItemTables.contains(f.table)) {
    throw std::runtime_error("not a catalogue table: " + text(f.table));
  }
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

}  // namespace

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
constexpr int kReaderFlags = SQLITE_OPEN_NOMUTEX;  // one thread per connection

struct Watcher {
  sqlite3* handle = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
};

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
  bool operator==(const IndexKey& o) const {
    return path == o.path && table == o.table && profile == o.profile;
  }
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
  std::map<std::string, Watcher> watchers;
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

qint64 scalar(Connection& conn, const std::string& sql, const QVariantList& params = {}) {
  Statement st(conn, sql);
  st.bind_all(params);
  return st.step() ? st.column(0).toLongLong() : 0;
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
  return {scalar(conn, "SELECT COUNT(*) FROM \"" + table + "\""),
          scalar(conn, "SELECT seq FROM sqlite_sequence WHERE name = ?",
                 {QString::fromStdString(table)})};
}

// Appends the profile's rows with ids above `after`; returns how many rows of
// any profile there were.
qint64 read_rows_into(Connection& conn, const std::string& table, qint64 profile, qint64 after,
                      detail::NameIndex& index) {
  const bool blobs_match = !sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS");
  Statement st(conn, "SELECT id, profile_id, category_id, name FROM \"" + table +
                         "\" WHERE id > ? ORDER BY id");
  st.bind(1, QVariant(after));
  sqlite3_stmt* raw = st.handle();
  qint64 seen = 0;
  while (st.step()) {
    ++seen;
    if (sqlite3_column_type(raw, 1) != SQLITE_INTEGER || sqlite3_column_int64(raw, 1) != profile) {
      continue;
    }
    std::optional<std::string_view> category;
    if (sqlite3_column_type(raw, 2) == SQLITE_TEXT) {
      const char* c = reinterpret_cast<const char*>(sqlite3_column_text(raw, 2));
      category.emplace(c, std::size_t(sqlite3_column_bytes(raw, 2)));
    }
    const std::int64_t id = sqlite3_column_int64(raw, 0);
    const int type = sqlite3_column_type(raw, 3);
    if (type == SQLITE_NULL || (type == SQLITE_BLOB && !blobs_match)) {
      index.append(id, category, detail::NameIndex::Name::Null, {});
      continue;
    }
    // Numbers are matched by their text form, as LIKE converts them.
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
    index.append(id, category, detail::NameIndex::Name::Text,
                 std::string_view(name ? name : "", std::size_t(sqlite3_column_bytes(raw, 3))));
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

void drop_path(IndexCache& cache, const std::string& path) {
  cache.entries.remove_if([&](const IndexEntry& e) { return e.key.path == path; });
  auto it = cache.watchers.find(path);
  if (it != cache.watchers.end()) {
    sqlite3_close_v2(it->second.handle);
    cache.watchers.erase(it);
  }
}

// Installs a finished index in place of an older one, making room first.
void install(IndexCache& cache, IndexEntry&& fresh) {
  cache.entries.remove_if([&](const IndexEntry& e) { return e.key == fresh.key; });
  while (cache.entries.size() >= kMaxIndexes) {
    auto oldest = std::min_element(
        cache.entries.begin(), cache.entries.end(),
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

void build_in_background(IndexKey key, dev_t device, ino_t inode) {
  IndexEntry fresh;
  fresh.key = key;
  bool refused = false;
  bool built = false;
  try {
    Connection conn(key.path, kBusyTimeoutMs, kReaderFlags);
    tune_reader(conn);
    conn.exec("BEGIN");
    check_indexable(conn, key.table);
    const Fingerprint at = fingerprint(conn, key.table);
    fresh.index.reserve(std::size_t(std::max<qint64>(0, at.table_rows)), 0);
    read_rows_into(conn, key.table, key.profile, std::numeric_limits<qint64>::min(), fresh.index);
    conn.exec("COMMIT");
    fresh.index.compact();
    fresh.table_rows = at.table_rows;
    fresh.sequence = at.sequence;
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
  if (!built || w == cache.watchers.end() || w->second.device != device ||
      w->second.inode != inode) {
    return;
  }
  install(cache, std::move(fresh));
}

// Runs `use` with an up-to-date index of the filter's table and profile, on a
// read transaction of `conn`. False when there is none ready (one is then
// being built) or the file cannot be indexed: the caller asks SQLite.
template <typename Use>
bool with_name_index(const CatalogueFilter& f, Connection& conn, int busy_timeout_ms, Use&& use) {
  const std::string path = QFileInfo(QString::fromUtf8(DB_NAME)).absoluteFilePath().toStdString();
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return false;
  const IndexKey key{path, text(f.table), f.profile_id};

  IndexCache& cache = index_cache();
  QMutexLocker lock(&cache.mutex);
  if (cache.refused.count({path, key.table})) return false;
  auto w = cache.watchers.find(path);
  if (w != cache.watchers.end() &&
      (w->second.device != file.st_dev || w->second.inode != file.st_ino)) {
    drop_path(cache, path);
    cache.refused.erase({path, key.table});
    w = cache.watchers.end();
  }
  if (w == cache.watchers.end()) {
    // Files no index refers to any more (other working directories) are let go.
    for (auto it = cache.watchers.begin(); it != cache.watchers.end();) {
      const std::string& other = it->first;
      const bool used =
          std::any_of(cache.entries.begin(), cache.entries.end(),
                      [&](const IndexEntry& e) { return e.key.path == other; }) ||
          std::any_of(cache.building.begin(), cache.building.end(),
                      [&](const IndexKey& k) { return k.path == other; });
      if (used) {
        ++it;
      } else {
        sqlite3_close_v2(it->second.handle);
        it = cache.watchers.erase(it);
      }
    }
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(handle);
      return false;
    }
    sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    w = cache.watchers.emplace(path, Watcher{handle, file.st_dev, file.st_ino}).first;
  }
  sqlite3_busy_timeout(w->second.handle, busy_timeout_ms);
  qint64 version = 0;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(w->second.handle, "PRAGMA data_version", -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return false;
    }
    const bool row = sqlite3_step(st) == SQLITE_ROW;
    version = row ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    if (!row) return false;
  }

  auto start_build = [&] {
    if (!cache.building.insert(key).second) return;
    const dev_t device = w->second.device;
    const ino_t inode = w->second.inode;
    QThreadPool::globalInstance()->start([key, device, inode] { build_in_background(key, device, inode); });
  };
  auto entry = std::find_if(cache.entries.begin(), cache.entries.end(),
                            [&](const IndexEntry& e) { return e.key == key; });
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
const std::vector<std::uint32_t>& matching_rows(IndexEntry& e, const CatalogueFilter& f,
                                                const detail::NameQuery& q) {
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
  static const QStringList kItemTables = {"live_channels", "movies", "series"};
  if (!kItemTables.contains(f.table) || f.favorites_only) return std::nullopt;
  const std::size_t limit =
      std::size_t(std::max(0, sqlite3_limit(conn.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)));
  detail::NameQuery q = detail::make_name_query(text(f.pattern), limit);
  if (!q.usable) return std::nullopt;
  return q;
}

// When every row of the table is the profile's (one provider account, the
// usual case), its count is the table's, which SQLite reads from the pages'
// headers instead of walking a quarter of a million index entries.
std::optional<qint64> sole_profile_count(Connection& conn, const std::string& table,
                                         qint64 profile) {
  conn.exec("BEGIN");
  try {
    Statement st(conn, "SELECT (SELECT min(profile_id) FROM \"" + table + "\"), (SELECT max(profile_id) FROM \"" +
                           table + "\"), EXISTS (SELECT 1 FROM \"" + table + "\" WHERE profile_id IS NULL)");
    std::optional<qint64> n;
    if (st.step()) {
      sqlite3_stmt* raw = st.handle();
      const bool sole = sqlite3_column_type(raw, 0) == SQLITE_INTEGER &&
                        sqlite3_column_type(raw, 1) == SQLITE_INTEGER &&
                        sqlite3_column_int64(raw, 0) == profile &&
                        sqlite3_column_int64(raw, 1) == profile && sqlite3_column_int(raw, 2) == 0;
      if (sole) n = scalar(conn, "SELECT COUNT(*) FROM \"" + table + "\"");
    }
    conn.exec("COMMIT");
    return n;
  } catch (...) {
    conn.rollback_quietly();
    throw;
  }
}

}  // namespace

qint64 count_catalogue(const CatalogueFilter& filter, int busy_timeout_ms) {
  Connection conn(DB_NAME, busy_timeout_ms, kReaderFlags);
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
  const std::string sql =
      "SELECT COUNT(*) AS n FROM " + text(filter.table) + catalogue_where(filter, params);
  if (!filter.favorites_only && !filter.category_id && filter.pattern.isEmpty()) {
    if (const auto n = sole_profile_count(conn, text(filter.table), filter.profile_id)) return *n;
  }
  Statement st(conn, sql);
  st.bind_all(params);
  const RecordList rows = st.all();
  return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("n")).toLongLong();
}

RecordList read_catalogue(const CatalogueFilter& filter, qint64 offset, int limit,
                          int busy_timeout_ms) {
  Connection conn(DB_NAME, busy_timeout_ms, kReaderFlags);
  if (const auto q = index_query(filter, conn)) {
    RecordList out;
    if (with_name_index(filter, conn, busy_timeout_ms, [&](IndexEntry& e) {
          // LIMIT and OFFSET as SQLite reads them: a negative limit is none,
          // a negative offset is zero.
          const bool everything = q->folded.empty() && !filter.category_id;
          const std::size_t total =
              everything ? e.index.size() : matching_rows(e, filter, *q).size();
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
  const std::string sql = "SELECT * FROM " + text(filter.table) +
                          catalogue_where(filter, params) + " ORDER BY id LIMIT ? OFFSET ?";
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
  Connection conn(DB_NAME, kBusyTimeoutMs, kReaderFlags);
  if (!index_query(f, conn)) return false;
  return with_name_index(f, conn, kBusyTimeoutMs, [](IndexEntry&) {});
}

RecordList query(const QString& sql, const QVariantList& params, int busy_timeout_ms) {
  Connection conn(busy_timeout_ms);
  Statement st(conn, text(sql));
  st.bind_all(params);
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
  sqlite3* handle = nullptr;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::list<Entry> entries;  // most recent first
};
constexpr std::size_t kMaxFavoriteSets = 4;

FavoriteCache& favorite_cache() {
  static FavoriteCache* cache = new FavoriteCache;
  return *cache;
}

// The cache's connection to the file in the working directory now: opened
// anew (and the entries dropped) when that is another file.
sqlite3* favorite_connection(FavoriteCache& cache) {
  const std::string path = QFileInfo(QString::fromUtf8(DB_NAME)).absoluteFilePath().toStdString();
  struct stat file {};
  const bool exists = ::stat(path.c_str(), &file) == 0;
  if (cache.handle && exists && cache.path == path && cache.device == file.st_dev &&
      cache.inode == file.st_ino) {
    return cache.handle;
  }
  if (cache.handle) sqlite3_close_v2(cache.handle);
  cache.handle = nullptr;
  cache.entries.clear();
  if (!exists) return nullptr;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return nullptr;
  }
  sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  cache.handle = handle;
  cache.path = path;
  cache.device = file.st_dev;
  cache.inode = file.st_ino;
  return handle;
}

qint64 data_version(sqlite3* handle) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, "PRAGMA data_version", -1, &st, nullptr) != SQLITE_OK) {
    const std::string msg = sqlite3_errmsg(handle);
    sqlite3_finalize(st);
    throw std::runtime_error(msg);
  }
  const int rc = sqlite3_step(st);
  const qint64 version = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(handle));
  return version;
}

std::vector<IdName> read_favorite_names(sqlite3* handle, const std::string& table, qint64 profile_id) {
  const std::string sql =
      "SELECT id, name FROM " + table + " WHERE profile_id = ? AND is_favorite = 1 ORDER BY id";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    const std::string msg = sqlite3_errmsg(handle);
    sqlite3_finalize(st);
    throw std::runtime_error(msg);
  }
  sqlite3_bind_int64(st, 1, profile_id);
  std::vector<IdName> out;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    out.push_back({sqlite3_column_int64(st, 0),
                   name ? QString::fromUtf8(name, sqlite3_column_bytes(st, 1)) : QString()});
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(handle));
  return out;
}

}  // namespace

std::vector<IdName> get_favorite_names(const QString& table, qint64 profile_id, int busy_timeout_ms) {
  require_table(table, kFavoriteTables);
  FavoriteCache& cache = favorite_cache();
  QMutexLocker lock(&cache.mutex);
  sqlite3* handle = favorite_connection(cache);
  if (!handle) {
    Connection conn(busy_timeout_ms);  // reports why the file does not open
    return read_favorite_names(conn.handle(), text(table), profile_id);
  }
  sqlite3_busy_timeout(handle, busy_timeout_ms);
  const std::string name = text(table);
  auto entry = std::find_if(cache.entries.begin(), cache.entries.end(), [&](const FavoriteCache::Entry& e) {
    return e.table == name && e.profile == profile_id;
  });
  // The version is read before the rows: a commit in between only makes the
  // next call read again.
  const qint64 version = data_version(handle);
  if (entry != cache.entries.end() && entry->data_version == version) {
    cache.entries.splice(cache.entries.begin(), cache.entries, entry);
    return entry->rows;
  }
  if (entry != cache.entries.end()) cache.entries.erase(entry);
  std::vector<IdName> rows = read_favorite_names(handle, name, profile_id);
  cache.entries.push_front({name, profile_id, version, rows});
  if (cache.entries.size() > kMaxFavoriteSets) cache.entries.pop_back();
  return rows;
}

RecordList read_rows_by_id(const QString& table, const QList<qint64>& ids, int busy_timeout_ms) {
  require_table(table, kFavoriteTables);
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
  sqlite3* handle = favorite_connection(cache);
  std::optional<Connection> own;
  if (handle) {
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    own.emplace(handle, Connection::Borrowed{});
  } else {
    own.emplace(busy_timeout_ms);
  }
  Statement st(*own, "SELECT * FROM " + text(table) + " WHERE id IN (" + marks + ")");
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

}  // namespace db

namespace db {

namespace {

// Rows of one profile in one table. COUNT(*) over a whole table is cheap
// (SQLite counts b-tree cells page by page), while counting one profile
// steps through each of its rows. So when the other profiles' rows are few,
// the total minus theirs is far faster; NULL, smaller and larger keys
// together are exactly the rows that do not equal the id.
qint64 count_rows_of(Connection& conn, const std::string& table, qint64 profile_id) {
  constexpr qint64 kOthersCap = 20000;
  auto scalar = [&](const std::string& sql) {
    Statement st(conn, sql);
    st.bind(1, QVariant(profile_id));
    return st.step() ? st.column(0).toLongLong() : 0;
  };
  const std::string others =
      "SELECT COUNT(*) FROM (SELECT 1 FROM " + table + " WHERE profile_id < ?1 UNION ALL SELECT 1 FROM " +
      table + " WHERE profile_id > ?1 UNION ALL SELECT 1 FROM " + table +
      " WHERE profile_id IS NULL LIMIT " + std::to_string(kOthersCap) + ")";
  const qint64 other_rows = scalar(others);
  if (other_rows < kOthersCap) {
    Statement total(conn, "SELECT COUNT(*) FROM " + table);
    return (total.step() ? total.column(0).toLongLong() : 0) - other_rows;
  }
  return scalar("SELECT COUNT(*) FROM " + table + " WHERE profile_id = ?1");
}

}  // namespace

ProfileRowCounts count_profile_rows(qint64 profile_id, int busy_timeout_ms) {
  Connection conn(busy_timeout_ms);
  // One read transaction, so the three counts and each total-minus-others
  // pair see the same state while a sync writes.
  conn.exec("BEGIN");
  ProfileRowCounts counts;
  try {
    counts.live_channels = count_rows_of(conn, "live_channels", profile_id);
    counts.movies = count_rows_of(conn, "movies", profile_id);
    counts.series = count_rows_of(conn, "series", profile_id);
  } catch (...) {
    conn.rollback_quietly();
    throw;
  }
  conn.exec("COMMIT");
  return counts;
}

}  // namespace db

namespace db {

namespace {
// Ratings run from 0 to 10; a catalogue of any size has its best rows here.
constexpr const char* kHighRating = "8";
}  // namespace

void ensure_top_rated_indexes() {
  // Partial: only highly rated rows, so a sync pays for few index entries,
  // while a top-rated read of a big catalogue reads just the rows it returns.
  static const char* const kTables[] = {"live_channels", "movies", "series"};
  Connection conn;
  conn.exec("BEGIN");
  try {
    for (const char* table : kTables) {
      conn.exec(std::string("CREATE INDEX IF NOT EXISTS top_rated_") + table + " ON " + table +
                " (profile_id, rating) WHERE rating >= " + kHighRating);
    }
    conn.exec("COMMIT");
  } catch (...) {
    conn.rollback_quietly();
    throw;
  }
}

RecordList read_top_rated(const QString& table, qint64 profile_id, int limit) {
  require_table(table, kFavoriteTables);
  const std::string order = " ORDER BY rating DESC, id DESC LIMIT ?";
  Connection conn;
  {
    // The condition must match the index's own, literally, for SQLite to use it.
    Statement st(conn, "SELECT * FROM " + text(table) + " WHERE profile_id = ? AND rating >= " +
                           kHighRating + order);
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
