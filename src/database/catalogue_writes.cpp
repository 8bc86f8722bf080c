// Bulk writes of catalogue rows: chunked inserts and the sync's one
// transaction per section.
#include "database/internal.h"
#include "utils/diagnostics.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <variant>

namespace db {

using detail::Connection;
using detail::Statement;
using detail::text;

namespace {

// A multiple of kRowsPerStatement, so a full chunk is ten full-size statements and only the last
// chunk can need a shorter one. 4350 rows go as chunks of 2000, 2000 and 350, the last as 200 +
// 150.
constexpr std::size_t kChunkRows = 2000;
// SQLite's default limit of bound parameters is 32766; a few hundred rows per
// statement keeps us far below it and is much faster than one row at a time.
constexpr std::size_t kRowsPerStatement = 200;

// Table names are spliced into the SQL text because they cannot be bound, so the writers check
// them against this list first.
const QStringList& writable_tables() {
  static const QStringList tables = detail::catalogue_tables() + QStringList{"episodes"};
  return tables;
}

// Two columns a, b and two rows give INSERT OR REPLACE INTO "t" ("a","b") VALUES (?,?),(?,?).
// Needs at least one column and one row to be valid SQL; the callers see to both.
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

// The table's columns without id: every row written gets a fresh local id.
std::vector<std::string> writable_columns(Connection& conn, const std::string& table) {
  std::vector<std::string> cols = detail::table_columns(conn, table);
  cols.erase(std::remove(cols.begin(), cols.end(), "id"), cols.end());
  return cols;
}

// Indexes of the batch's columns that the table has.
std::vector<std::size_t> kept_columns(const RowBatch& rows, const std::vector<std::string>& cols) {
  // The result follows the batch's column order, not the table's. Batch columns the table lacks
  // are dropped without an error, and so is id, which writable_columns has taken out.
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < rows.columns.size(); ++i) {
    if (std::find(cols.begin(), cols.end(), rows.columns[i]) != cols.end()) keep.push_back(i);
  }
  return keep;
}

// Writes the rows whose columns are given by `keep` (indexes into
// batch.columns) in chunks, each committed on its own when commit_chunks is
// set. The full-size statement is kept in *full_slot between calls on one
// connection.
void write_chunks(Connection& conn, const std::string& table, const RowBatch& batch,
                  const std::vector<std::size_t>& keep, bool commit_chunks, detail::PausedChangeCounters& paused,
                  std::unique_ptr<Statement>* full_slot = nullptr) {
  std::vector<std::string> cols;
  for (std::size_t k : keep) cols.push_back(batch.columns[k]);
  const std::size_t width = batch.columns.size();
  const std::size_t total = batch.row_count();

  std::unique_ptr<Statement> own_full;
  // With a slot from the caller the prepared statement outlives this call, so the caller must
  // empty the slot whenever the kept columns change. Without one it lives for this call and is
  // shared by its chunks.
  std::unique_ptr<Statement>& full = full_slot ? *full_slot : own_full;
  auto write_rows = [&](Statement& st, std::size_t first, std::size_t count) {
    // Parameters count from 1 and run on across all rows of the statement. Values lie row after
    // row, dropped columns included, so the stride is the batch's full width: with 5 columns, row
    // 3 starts at value 15.
    int index = 1;
    for (std::size_t r = first; r < first + count; ++r) {
      const SqlValue* row = batch.values.data() + r * width;
      for (std::size_t k : keep) st.bind(index++, row[k]);
    }
    st.run();
    paused.count(table);
    st.reset();
  };

  for (std::size_t start = 0; start < total; start += kChunkRows) {
    const std::size_t end = std::min(total, start + kChunkRows);
    if (commit_chunks) {
      // Pause and resume both fall inside the chunk's transaction, so a rollback also undoes what
      // they changed in the database.
      conn.exec("BEGIN");
      paused.pause(table);
    }
    std::size_t r = start;
    // r never passes end, so the unsigned subtraction cannot wrap.
    while (end - r >= kRowsPerStatement) {
      if (!full) full = std::make_unique<Statement>(conn, insert_sql(table, cols, kRowsPerStatement));
      write_rows(*full, r, kRowsPerStatement);
      r += kRowsPerStatement;
    }
    if (r < end) {
      // The remainder's size varies from batch to batch, so its statement is not kept.
      Statement rest(conn, insert_sql(table, cols, end - r));
      write_rows(rest, r, end - r);
    }
    if (commit_chunks) {
      paused.resume();
      conn.exec("COMMIT");
    }
  }
}

}  // namespace

// The first record's keys set the columns for the whole batch. If it has name and url, a later
// record's rating is ignored.
void batch_insert(const QString& table, const RecordList& data) {
  if (data.isEmpty()) return;
  RowBatch batch;
  const Record& first = data.front();
  for (auto it = first.constBegin(); it != first.constEnd(); ++it) batch.columns.push_back(text(it.key()));
  batch.values.reserve(batch.columns.size() * std::size_t(data.size()));
  for (const Record& r : data) {
    for (auto it = first.constBegin(); it != first.constEnd(); ++it) {
      batch.values.push_back(detail::to_sql_value(r.value(it.key())));
    }
  }
  batch_insert(table, batch);
}

// Errors are logged and not passed on to the caller. Chunks commit one by one, so a failure in the
// third chunk of 5000 rows leaves the first 4000 in the table.
void batch_insert(const QString& table, const RowBatch& rows) {
  if (rows.row_count() == 0) return;
  const std::string name = text(table);
  try {
    detail::require_table(table, writable_tables());
    Connection conn;
    try {
      const std::vector<std::size_t> keep = kept_columns(rows, writable_columns(conn, name));
      if (keep.empty()) {
        diag::say("CRITICAL: No matching columns found for table " + name);
        return;
      }
      detail::PausedChangeCounters paused(conn);
      write_chunks(conn, name, rows, keep, true, paused);
    } catch (...) {
      // The inner try exists so that the connection is still open here to roll back the chunk that
      // failed.
      conn.rollback_quietly();
      throw;
    }
  } catch (const std::exception& e) {
    diag::say("CRITICAL: Batch Insert Error (" + name + "): " + e.what());
    diag::say(std::string("Traceback: batch_insert(") + name + ") failed: " + e.what());
  }
}

// Member order matters: paused is built from conn, and destruction runs in reverse, so the
// statements in tables and then paused go before the connection.
struct WriteTransaction::Impl {
  Connection conn;
  detail::PausedChangeCounters paused{conn};
  bool done = false;
  // Per table: its columns without id, and the prepared full-size statement
  // for the column list last written.
  struct TableState {
    std::vector<std::string> columns;
    // The column list that full was prepared for; insert compares against it before reusing the
    // statement.
    std::vector<std::string> written;
    std::unique_ptr<Statement> full;
  };
  std::map<std::string, TableState> tables;
  // The searched tables and profiles written: their name indexes are built
  // as soon as the commit lands.
  std::set<std::pair<std::string, qint64>> written;
  // Notes each profile found in the batch's profile_id column. Remembering the last one spares a
  // set lookup per row: 7, 7, 7, 9, 7 makes three emplace calls and leaves two entries.
  void wrote(const std::string& table, const RowBatch& rows) {
    if (!detail::item_tables().contains(QString::fromStdString(table))) return;
    const auto column = std::find(rows.columns.begin(), rows.columns.end(), "profile_id");
    if (column == rows.columns.end()) return;
    const std::size_t at = std::size_t(column - rows.columns.begin());
    const std::int64_t* last = nullptr;
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
      const auto* profile = std::get_if<std::int64_t>(&rows.values[r * rows.columns.size() + at]);
      if (profile && (!last || *profile != *last)) written.emplace(table, *profile);
      if (profile) last = profile;
    }
  }
};

WriteTransaction::WriteTransaction() : impl_(std::make_unique<Impl>()) {
  // IMMEDIATE: wait for the write lock here rather than fail half-way.
  impl_->conn.exec("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
  impl_->tables.clear();  // statements go before the connection
  // Leaving without a successful commit() discards everything written through this object.
  if (!impl_->done) impl_->conn.rollback_quietly();
}

// Reads through the transaction's own connection, so it sees its uncommitted writes. Call it
// before delete_rows, which removes the flagged rows too.
RecordList WriteTransaction::favorites(const QString& table, qint64 profile_id) {
  detail::require_table(table, detail::item_tables());
  Statement st(impl_->conn, "SELECT * FROM " + text(table) + " WHERE profile_id = ? AND is_favorite = 1 ORDER BY id");
  st.bind(1, QVariant(profile_id));
  return st.all();
}

// category_type narrows the delete only for categories; for other tables it is ignored, and when
// empty all the profile's rows go.
void WriteTransaction::delete_rows(const QString& table, qint64 profile_id, const QString& category_type) {
  detail::require_table(table, writable_tables());
  const bool by_type = table == "categories" && !category_type.isEmpty();
  impl_->paused.pause(text(table));
  Statement st(impl_->conn,
               "DELETE FROM " + text(table) + " WHERE profile_id = ?" + (by_type ? " AND type = ?" : ""));
  st.bind(1, QVariant(profile_id));
  if (by_type) st.bind(2, QVariant(category_type));
  st.run();
  impl_->paused.count(text(table));
  // Noted here as well as in insert, so a section that ends up with no new rows still has its name
  // index brought up to date.
  if (detail::item_tables().contains(table)) impl_->written.emplace(text(table), profile_id);
}

// Unlike batch_insert this throws on failure, and its chunks are not committed separately: nothing
// lands before commit().
void WriteTransaction::insert(const QString& table, const RowBatch& rows) {
  if (rows.row_count() == 0) return;
  detail::require_table(table, writable_tables());
  const std::string name = text(table);
  Impl::TableState& state = impl_->tables[name];
  impl_->paused.pause(name);  // statements prepared before are prepared anew by SQLite
  if (state.columns.empty()) state.columns = writable_columns(impl_->conn, name);
  const std::vector<std::size_t> keep = kept_columns(rows, state.columns);
  if (keep.empty()) throw std::runtime_error("no matching columns found for table " + name);
  std::vector<std::string> kept;
  for (std::size_t k : keep) kept.push_back(rows.columns[k]);
  // The statement's text depends on column names and their order, so a batch with name, url
  // followed by one with url, name prepares it again.
  if (kept != state.written) {
    state.full.reset();
    state.written = kept;
  }
  write_chunks(impl_->conn, name, rows, keep, false, impl_->paused, &state.full);
  impl_->wrote(name, rows);
}

// Written in the same transaction, so the setting lands or is rolled back together with the rows.
void WriteTransaction::set_setting(qint64 profile_id, const QString& key, const QString& value) {
  Statement st(impl_->conn, "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)");
  st.bind_all({QVariant(profile_id), key, value});
  st.run();
}

void WriteTransaction::mark_favorites(const QString& table, qint64 profile_id, const char* id_column,
                                      const std::vector<std::int64_t>& ids) {
  detail::require_table(table, detail::item_tables());
  // As a std::string the comparison below is by content, not by pointer. The name goes into the
  // SQL text, hence the fixed choice of two.
  const std::string column = id_column;
  if (column != "stream_id" && column != "series_id") throw std::invalid_argument("unknown id column: " + column);
  if (ids.empty()) return;
  Statement st(impl_->conn, "UPDATE " + text(table) + " SET is_favorite = 1 WHERE profile_id = ? AND " + column + " = ?");
  // One prepared statement serves all ids; an id with no row for this profile updates nothing.
  for (std::int64_t id : ids) {
    st.bind(1, QVariant(profile_id));
    st.bind(2, QVariant(static_cast<qint64>(id)));
    st.run();
    st.reset();
  }
}

// Statements are dropped and the counters resumed while the transaction is still open. If COMMIT
// throws, done stays false and the destructor rolls back; the name indexes are touched only once
// the rows are committed.
void WriteTransaction::commit() {
  impl_->tables.clear();
  impl_->paused.resume();
  impl_->conn.exec("COMMIT");
  impl_->done = true;
  detail::index_committed(impl_->written);
}

}  // namespace db
