/*
 * Wraps the SQLite C API so that the rest of the store works with exceptions, Qt values and scoped
 * handles. A Connection opens the file, notes which file it got and registers the SQL functions,
 * so statements prepared on it can call them. A Statement borrows its Connection and reports
 * failures through it, so the Connection must outlive it. Rows leave as QVariants, records or raw
 * views. Each thread can also keep one reader open, which is reopened once its path names another
 * file.
 */
#include "database/connection.h"

#include "utils/text_match.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace db::detail {

namespace {

// The text call comes before the byte count because it may convert the value, which changes the
// length. The view points into SQLite's own buffer and must not outlive the function call; NULL
// gives an empty view.
std::string_view value_text(sqlite3_value* v) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return t ? std::string_view(t, std::size_t(sqlite3_value_bytes(v))) : std::string_view();
}

// name_matches(folded pattern, name): the search's match, for statements
// that run before (or without) the in-memory index.
void sql_name_matches(sqlite3_context* ctx, int, sqlite3_value** args) {
  // A NULL name gives 0 rather than NULL, so a negated match holds for rows without a name.
  if (sqlite3_value_type(args[1]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // SQLite keeps this data between rows while the pattern argument is constant in the statement,
  // so the pattern is built once and not for every row.
  auto* pattern = static_cast<text_match::Pattern*>(sqlite3_get_auxdata(ctx, 0));
  if (!pattern) {
    pattern = new text_match::Pattern(text_match::from_folded(std::string(value_text(args[0]))));
    sqlite3_set_auxdata(ctx, 0, pattern, [](void* p) { delete static_cast<text_match::Pattern*>(p); });
    // SQLite may drop it at once; ask again for the pointer it keeps.
    pattern = static_cast<text_match::Pattern*>(sqlite3_get_auxdata(ctx, 0));
    // SQLite kept nothing and has already run the deleter on the pattern, so this row is matched
    // with a local one.
    if (!pattern) {
      const text_match::Pattern once = text_match::from_folded(std::string(value_text(args[0])));
      const std::string name = text_match::fold(value_text(args[1]));
      sqlite3_result_int(ctx, text_match::matches(once, name.c_str(), name.size()) ? 1 : 0);
      return;
    }
  }
  thread_local std::string name;
  name.clear();
  text_match::fold_into(value_text(args[1]), name);
  sqlite3_result_int(ctx, text_match::matches(*pattern, name.c_str(), name.size()) ? 1 : 0);
}

// name_key(name): the folded name the name orders sort by ('' for NULL).
void sql_name_key(sqlite3_context* ctx, int, sqlite3_value** args) {
  const std::string key = text_match::fold(value_text(args[0]));
  // The key is a local string, so SQLite has to take its own copy before the function returns.
  sqlite3_result_text(ctx, key.data(), int(key.size()), SQLITE_TRANSIENT);
}

// name_year(name): the year in a name, 0 when it has none.
void sql_name_year(sqlite3_context* ctx, int, sqlite3_value** args) {
  sqlite3_result_int(ctx, text_match::year_of(text_match::fold(value_text(args[0]))));
}

void register_functions(sqlite3* db) {
  // Deterministic lets SQLite use the functions in indexes and reuse results for constant
  // arguments, so equal input must keep giving equal output.
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  sqlite3_create_function_v2(db, "name_matches", 2, flags, nullptr, sql_name_matches, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "name_key", 1, flags, nullptr, sql_name_key, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "name_year", 1, flags, nullptr, sql_name_year, nullptr, nullptr, nullptr);
}

}  // namespace

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return std::nullopt;
  return FileIdentity{file.st_dev, file.st_ino};
}

// Byte arrays would fall to the default branch and become text, which is why Statement::bind takes
// them out before calling this.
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
  // Without SQLite's mutex, two threads must not use the connection at the same time.
  if (options.one_thread) flags |= SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the detailed error and has to be closed.
    // The message is copied first because closing frees it, and the destructor will not run after
    // this throw.
    const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError("unable to open database file: " + msg, code);
  }
  // Taken after the open, so a file that Open::Create has just made has an identity too.
  identity_ = FileIdentity::of(path_);
  sqlite3_busy_timeout(db_, options.busy_timeout_ms);
  // Short-lived connections would otherwise checkpoint the WAL on every close.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  register_functions(db_);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::set_busy_timeout(int ms) { sqlite3_busy_timeout(db_, ms); }

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // SQLite allocated err, so its text is copied before it is freed.
    const std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw SqlError(msg, sqlite3_extended_errcode(db_));
  }
}

void Connection::rollback_quietly() {
  // Autocommit is off only inside a transaction, and SQLite may already have rolled back after
  // some errors. The result is ignored so that in_transaction can rethrow the original error.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

qint64 Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

std::size_t Connection::like_pattern_limit() const {
  // A new limit of -1 changes nothing and returns the current one.
  return std::size_t(std::max(0, sqlite3_limit(db_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)));
}

qint64 Connection::data_version() {
  Statement st(*this, "PRAGMA data_version");
  if (!st.step()) throw SqlError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
  return st.int64(0);
}

bool Connection::is_file_at(const std::string& path) const {
  const std::optional<FileIdentity> now = FileIdentity::of(path);
  // Paths are compared as text as well, so a relative path does not match a connection opened by
  // the absolute one, even for the same file.
  return now && identity_ && path == path_ && *now == *identity_;
}

void Connection::fail() const { throw SqlError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

Connection& kept_reader(int busy_timeout_ms) {
  thread_local std::unique_ptr<Connection> kept;
  // Made absolute on each call, so a change of working directory leads to a new connection.
  const std::string path = QFileInfo(QString::fromUtf8(DB_NAME)).absoluteFilePath().toStdString();
  if (!kept || !kept->is_file_at(path)) {
    kept.reset();
    // Existing never creates the file: when it is missing this throws, and kept stays empty for
    // the next call to try again.
    Connection::Options o{path, busy_timeout_ms, Connection::Open::Existing};
    o.one_thread = true;
    kept = std::make_unique<Connection>(o);
  }
  // A reused connection still has the timeout of its previous caller.
  kept->set_busy_timeout(busy_timeout_ms);
  return *kept;
}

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
  // Stable, so equal names stay in column order. Columns id, name, id sort to id 0, id 2, name 1,
  // and the insert for column 2 replaces that for column 0.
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
  // A NULL in the first column also reads as 0, as with a SUM over no rows.
  return st.step() ? st.column(0).toLongLong() : 0;
}

}  // namespace db::detail
