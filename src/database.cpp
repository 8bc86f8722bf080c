#include "database.h"

#include "credential_store.h"

#include <sqlite3.h>

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#ifdef _WIN32
#include <QLockFile>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <iostream>
#include <stdexcept>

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

void say(const std::string& line) {
  std::cout << line << std::endl;
}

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
  ~Connection() {
    if (db_) sqlite3_close_v2(db_);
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
    while (step()) out.append(record());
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
  if (!credential_store()->write(ref, password)) {
    say("ERROR: The password of profile '" + text(name) +
        "' cannot be remembered: no credential store answered. It is kept in memory until the "
        "program ends.");
  }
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
  credential_store()->remove(stored);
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

RecordList get_categories_by_type(const QString& cat_type, qint64 profile_id) {
  Connection conn;
  Statement st(conn, "SELECT * FROM categories WHERE type = ? AND profile_id = ? ORDER BY id");
  st.bind_all({cat_type, QVariant(profile_id)});
  return st.all();
}

RecordList get_favorites(const QString& table, qint64 profile_id) {
  require_table(table, kFavoriteTables);
  Connection conn;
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

qint64 count_catalogue(const CatalogueFilter& filter, int busy_timeout_ms) {
  QVariantList params;
  const std::string sql =
      "SELECT COUNT(*) AS n FROM " + text(filter.table) + catalogue_where(filter, params);
  Connection conn(busy_timeout_ms);
  Statement st(conn, sql);
  st.bind_all(params);
  const RecordList rows = st.all();
  return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("n")).toLongLong();
}

RecordList read_catalogue(const CatalogueFilter& filter, qint64 offset, int limit,
                          int busy_timeout_ms) {
  QVariantList params;
  const std::string sql = "SELECT * FROM " + text(filter.table) +
                          catalogue_where(filter, params) + " ORDER BY id LIMIT ? OFFSET ?";
  params << limit << offset;
  Connection conn(busy_timeout_ms);
  Statement st(conn, sql);
  st.bind_all(params);
  return st.all();
}

RecordList query(const QString& sql, const QVariantList& params, int busy_timeout_ms) {
  Connection conn(busy_timeout_ms);
  Statement st(conn, text(sql));
  st.bind_all(params);
  return st.all();
}

}  // namespace db
