#pragma once
// What the store's files share and nothing outside them uses.

#include "database.h"
#include "database/connection.h"

#include <QStringList>

#include <functional>
#include <map>
#include <set>

#include <string>
#include <vector>

class QObject;
class SerialWriter;

namespace db::detail {

inline std::string text(const QString& s) { return s.toStdString(); }


// The catalogue tables a caller may name, and those that carry favourite marks.
const QStringList& catalogue_tables();  // categories, live_channels, movies, series
const QStringList& item_tables();       // live_channels, movies, series
// Throws std::invalid_argument unless `table` is one of `allowed`.
void require_table(const QString& table, const QStringList& allowed);

// Builds the name indexes of the tables and profiles a transaction just
// committed, on the calling thread, so that the pages that open next search
// them from memory; kept beside the store as well. Never throws.
void index_committed(const std::set<std::pair<std::string, qint64>>& written);
// Removes the profile's name indexes kept beside the store (see
// catalogue_search.cpp); for a profile that is gone.
void remove_kept_indexes(qint64 profile_id);

// The table's column names in file order. The name is one of ours.
std::vector<std::string> table_columns(Connection& conn, const std::string& table);

// The one thread that makes the writes callers queue (favourites, watch
// history), one at a time in the order asked.
SerialWriter& store_writer();
// DB_NAME as the working directory names it now; a queued write keeps it, so
// a later change of directory does not send it elsewhere.
std::string store_path_now();
// For jobs of store_writer() only: runs body on the writer's connection to
// the existing file at path, again when the file stays busy past the busy
// time-out. Throws on other failures.
void write_retrying(const std::string& path, const std::function<void(Connection&)>& body);
// For the writer thread: once called, runs `landed` on the UI thread unless
// `context` is gone by then. Empty when `landed` is.
std::function<void()> on_ui_thread_after(QObject* context, std::function<void()> landed);
// The searched tables count their changes through triggers, one firing per
// row, which costs a bulk write a third of its time. A bulk write in one
// transaction takes its tables' insert and delete triggers out instead, and
// before its commit adds the rows it changed to their counters at once and
// puts the triggers back. Other connections never see the triggers missing
// (the schema change is part of the transaction, and no one else can write
// meanwhile); a rollback restores them.
class PausedChangeCounters {
 public:
  explicit PausedChangeCounters(Connection& conn) : conn_(conn) {}
  // Takes the table's triggers out, once; nothing outside a transaction or
  // for tables without counters.
  void pause(const std::string& table);
  // After each statement of the bulk write on a paused table.
  void count(const std::string& table);
  // Before the commit.
  void resume();

 private:
  Connection& conn_;
  std::map<std::string, qint64> changed_;  // paused tables and their rows changed
  std::set<std::string> looked_at_;
};

}  // namespace db::detail
