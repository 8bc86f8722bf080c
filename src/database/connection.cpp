#include "database/connection.h"

#include <sys/stat.h>

#include <algorithm>

namespace db::detail {

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return std::nullopt;
  return FileIdentity{file.st_dev, file.st_ino};
}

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

Connection::Connection(int busy_timeout_ms) : Connection(Options{DB_NAME, busy_timeout_ms}) {}

Connection::Connection(const Options& options) : path_(options.path) {
  int flags = 0;
  switch (options.open) {
    case Open::Create:
      flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Open::Existing:
      flags = SQLITE_OPEN_READWRITE;
      break;
    case Open::ReadOnly:
      flags = SQLITE_OPEN_READONLY;
      break;
  }
  if (options.one_thread) flags |= SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError("unable to open database file: " + msg, code);
  }
  identity_ = FileIdentity::of(path_);
  sqlite3_busy_timeout(db_, options.busy_timeout_ms);
  // Short-lived connections would otherwise checkpoint the WAL on every close.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::set_busy_timeout(int ms) { sqlite3_busy_timeout(db_, ms); }

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    const std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw SqlError(msg, sqlite3_extended_errcode(db_));
  }
}

void Connection::rollback_quietly() {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

qint64 Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

std::size_t Connection::like_pattern_limit() const {
  return std::size_t(std::max(0, sqlite3_limit(db_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)));
}

qint64 Connection::data_version() {
  Statement st(*this, "PRAGMA data_version");
  if (!st.step()) throw SqlError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
  return st.int64(0);
}

bool Connection::is_file_at(const std::string& path) const {
  const std::optional<FileIdentity> now = FileIdentity::of(path);
  return now && identity_ && path == path_ && *now == *identity_;
}

void Connection::fail() const { throw SqlError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

bool like_matches_blobs() {
  static const bool matches = !sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS");
  return matches;
}

Statement::Statement(Connection& conn, const std::string& sql) : conn_(conn) {
  if (sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) conn.fail();
}

QVariant Statement::column(int i) const {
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

Record Statement::record() const {
  Record r;
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) r.insert(QString::fromUtf8(sqlite3_column_name(stmt_, i)), column(i));
  return r;
}

RecordList Statement::all() {
  RecordList out;
  // Names made once and taken in key order, so each record is built front to
  // back without comparisons; a repeated name keeps its last column, as
  // record() does.
  std::vector<std::pair<QString, int>> names;
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) names.emplace_back(QString::fromUtf8(sqlite3_column_name(stmt_, i)), i);
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  while (step()) {
    Record r;
    for (const auto& [name, i] : names) r.insert(r.cend(), name, column(i));
    out.append(std::move(r));
  }
  return out;
}

qint64 scalar(Connection& conn, const std::string& sql, const QVariantList& params) {
  Statement st(conn, sql);
  st.bind_all(params);
  return st.step() ? st.column(0).toLongLong() : 0;
}

}  // namespace db::detail
