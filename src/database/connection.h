#pragma once
// The store's one way of talking to SQLite: a connection that owns how a file
// is opened, and a prepared statement on it. Only the store's own files
// include this.

#include "database.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace db::detail {

inline constexpr int kBusyTimeoutMs = 30000;

// Which file a path named when it was looked at: a file deleted and made anew
// at the same path is another file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  static std::optional<FileIdentity> of(const std::string& path);
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// A failed SQLite call, with its primary result code.
class SqlError : public std::runtime_error {
 public:
  SqlError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  bool busy() const { return (code_ & 0xff) == SQLITE_BUSY; }

 private:
  int code_;
};

SqlValue to_sql_value(const QVariant& v);

class Connection {
 public:
  enum class Open {
    Create,    // read-write, the file made when missing
    Existing,  // read-write, the file must exist
    ReadOnly,  // nothing is ever written through it
  };
  struct Options {
    std::string path = DB_NAME;
    int busy_timeout_ms = kBusyTimeoutMs;
    Open open = Open::Create;
    bool one_thread = false;  // used by one thread only: SQLite skips its own locking
  };

  // DB_NAME in the working directory, created when missing.
  explicit Connection(int busy_timeout_ms = kBusyTimeoutMs);
  // Throws SqlError when the file cannot be opened.
  explicit Connection(const Options& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }

  void set_busy_timeout(int ms);
  void exec(const std::string& sql);
  void rollback_quietly();
  qint64 last_insert_rowid() const;
  // Rows the last statement inserted, updated or deleted.
  qint64 changes() const { return sqlite3_changes64(db_); }
  // True when SQLite opened the file for reading only (a write-protected file).
  bool read_only() const;
  // The longest LIKE pattern this connection accepts, in bytes.
  std::size_t like_pattern_limit() const;

  // Counts up when another connection commits; a cheap "anything new?".
  qint64 data_version();
  // The file opened, as it was named when opened.
  const std::optional<FileIdentity>& identity() const { return identity_; }
  // Whether `path` still names the file this connection opened.
  bool is_file_at(const std::string& path) const;

  [[noreturn]] void fail() const;
  void check(int rc) const {
    if (rc != SQLITE_OK) fail();
  }

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
  std::optional<FileIdentity> identity_;
};

// A connection of this thread's own for reads, kept while DB_NAME names the
// file it opened: the window reads often, and opening a connection and
// reading the schema each time costs more than most of its reads.
Connection& kept_reader(int busy_timeout_ms = kBusyTimeoutMs);

// Whether LIKE matches blobs by their bytes in this build of SQLite.
bool like_matches_blobs();

class Statement {
 public:
  enum class Type { Integer, Float, Text, Blob, Null };

  Statement(Connection& conn, const std::string& sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const QVariant& v) {
    if (v.typeId() == QMetaType::QByteArray) {
      const QByteArray b = v.toByteArray();
      conn_.check(sqlite3_bind_blob(stmt_, index, b.constData(), int(b.size()), SQLITE_TRANSIENT));
      return;
    }
    // The converted text is a temporary, so SQLite must copy it.
    bind(index, to_sql_value(v), /*copy_text=*/true);
  }

  // Without copy_text, text must outlive the statement's execution.
  void bind(int index, const SqlValue& v, bool copy_text = false) {
    const int rc = std::visit(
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
            return sqlite3_bind_text(stmt_, index, x.data(), int(x.size()),
                                     copy_text ? SQLITE_TRANSIENT : SQLITE_STATIC);
          }
        },
        v);
    conn_.check(rc);
  }

  void bind_all(const QVariantList& params) {
    for (int i = 0; i < params.size(); ++i) bind(i + 1, params[i]);
  }

  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    conn_.fail();
  }

  void run() {
    while (step()) {
    }
  }

  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  // The current row's columns, as SQLite holds them.
  Type type(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        return Type::Integer;
      case SQLITE_FLOAT:
        return Type::Float;
      case SQLITE_TEXT:
        return Type::Text;
      case SQLITE_BLOB:
        return Type::Blob;
      default:
        return Type::Null;
    }
  }
  qint64 int64(int i) const { return sqlite3_column_int64(stmt_, i); }
  double real(int i) const { return sqlite3_column_double(stmt_, i); }
  // The column as text (numbers in their text form); valid until the next step.
  std::string_view text(int i) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return t ? std::string_view(t, std::size_t(sqlite3_column_bytes(stmt_, i))) : std::string_view();
  }

  QVariant column(int i) const;
  Record record() const;
  // Every row left, each keyed by column name; a name given twice keeps its
  // last column.
  RecordList all();

 private:
  Connection& conn_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A scalar query's first column, 0 when it gives no row.
qint64 scalar(Connection& conn, const std::string& sql, const QVariantList& params = {});

// Runs `body` in a transaction begun with `begin`: committed when it returns,
// rolled back when it throws.
template <typename Body>
auto in_transaction(Connection& conn, Body&& body, const char* begin = "BEGIN") {
  conn.exec(begin);
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      conn.exec("COMMIT");
    } else {
      auto result = body();
      conn.exec("COMMIT");
      return result;
    }
  } catch (...) {
    conn.rollback_quietly();
    throw;
  }
}

}  // namespace db::detail
