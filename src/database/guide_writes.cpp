// Writes of the programme guide: an import staged aside and swapped in, the
// matching of live channels, removal.
#include "database/guide_store.h"
#include "database/guide_tables.h"
#include "guide/channel_match.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace db::guide {

using db::detail::Connection;
using db::detail::Statement;

namespace detail {

namespace {

// Holds the old programmes between the swap and their removal. ImportWriter spells this name out
// itself, so the places must stay alike.
std::string retired_table(qint64 profile_id) {
  return "\"guide_retired_" + std::to_string(profile_id) + "\"";
}

}  // namespace

// For a profile without a guide the deletes find no rows and the drops ask IF EXISTS. Rows left in
// staging by a killed import go too.
void remove_in(Connection& conn, qint64 profile_id) {
  for (const char* table : {"guide_imports", "guide_channels", "guide_matches"}) {
    Statement st(conn, std::string("DELETE FROM ") + table + " WHERE profile_id = ?");
    st.bind(1, QVariant(profile_id));
    st.run();
  }
  for (const std::string& table :
       {programme_table(profile_id), staging_table(profile_id), retired_table(profile_id)}) {
    conn.exec("DROP TABLE IF EXISTS " + table);
  }
}

// Reads both sides into memory, lets match_channels pair them and replaces the stored pairs. The
// vectors are aligned by index: stream_ids[i] belongs to live[i], numbers[j] to guide[j]. With
// found[3] == 7, stream_ids[3] is stored with channel numbers[7].
qint64 rematch_in(Connection& conn, qint64 profile_id) {
  std::vector<::guide::LiveChannelKey> live;
  std::vector<qint64> stream_ids;
  {
    Statement st(conn,
                 "SELECT stream_id, epg_channel_id, name FROM live_channels WHERE profile_id = ? "
                 "ORDER BY id");
    st.bind(1, QVariant(profile_id));
    while (st.step()) {
      // Skipped before either push, so the two vectors stay aligned.
      if (st.type(0) == Statement::Type::Null) continue;
      stream_ids.push_back(st.int64(0));
      live.push_back({st.column(1).toString(), st.column(2).toString()});
    }
  }
  std::vector<::guide::GuideChannelKey> guide;
  std::vector<qint64> numbers;
  {
    Statement st(conn,
                 "SELECT channel, xmltv_id, display_names FROM guide_channels WHERE profile_id = ? "
                 "ORDER BY channel");
    st.bind(1, QVariant(profile_id));
    while (st.step()) {
      numbers.push_back(st.int64(0));
      ::guide::GuideChannelKey key{st.column(1).toString(), {}};
      // Parsing without exceptions yields a discarded value for bad text, which is no array; the
      // channel then has only its xmltv_id to match by, and the others go on.
      const nlohmann::json names = nlohmann::json::parse(st.text(2), nullptr, false);
      if (names.is_array()) {
        for (const auto& n : names) {
          if (n.is_string()) key.display_names << QString::fromStdString(n.get<std::string>());
        }
      }
      guide.push_back(std::move(key));
    }
  }
  const std::vector<int> found = ::guide::match_channels(live, guide);

  Statement clear(conn, "DELETE FROM guide_matches WHERE profile_id = ?");
  clear.bind(1, QVariant(profile_id));
  clear.run();
  // A stream id listed twice keeps its first match.
  Statement add(
      conn,
      "INSERT OR IGNORE INTO guide_matches (profile_id, stream_id, channel) VALUES (?, ?, ?)");
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i] < 0) continue;
    add.bind(1, QVariant(profile_id));
    add.bind(2, QVariant(stream_ids[i]));
    add.bind(3, QVariant(numbers[std::size_t(found[i])]));
    add.run();
    add.reset();
  }
  // Counted from the table, not from found, because a stream id listed twice leaves one row.
  return db::detail::scalar(conn, "SELECT COUNT(*) FROM guide_matches WHERE profile_id = ?",
                            {profile_id});
}

}  // namespace detail

namespace {

// Rows per multi-row statement (9 values each, far below the parameter
// limit) and per transaction of the staging table: each commit lets other
// writers in between, so the window never waits for an import.
constexpr std::size_t kRowsPerStatement = 200;
constexpr std::size_t kRowsPerTransaction = 50000;

constexpr const char* kProgrammeColumns =
    "channel INTEGER, start INTEGER, stop INTEGER, title TEXT, sub_title TEXT, description TEXT, "
    "category TEXT, "
    "episode_num TEXT, icon TEXT";

std::string insert_sql(const std::string& table, std::size_t rows) {
  std::string sql =
      "INSERT INTO " + table +
      " (channel, start, stop, title, sub_title, description, category, episode_num, icon) VALUES ";
  for (std::size_t r = 0; r < rows; ++r) sql += r ? ",(?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?)";
  return sql;
}

// SQLite calls this about every 10000 steps of its virtual machine; a non-zero return interrupts
// the running statement, so even a long index build ends once the flag turns false.
int stop_check(void* flag) { return static_cast<const std::atomic_bool*>(flag)->load() ? 0 : 1; }

}  // namespace

// The state of one import on one connection. Staged programmes refer to channels by position in
// the channels vector; count, first, last and longest gather what commit() puts in the import
// record.
struct ImportWriter::Impl {
  qint64 profile = 0;
  const std::atomic_bool* running = nullptr;
  Connection conn;
  std::string staging;
  std::vector<::guide::GuideChannel> channels;
  std::unordered_map<std::string, int> channel_numbers;
  std::map<std::size_t, std::unique_ptr<Statement>> inserts;  // by rows per statement
  // Points into the batch of the current add_programmes call, so nothing in it may be used once
  // that call returns.
  std::vector<std::pair<const ::guide::GuideProgramme*, int>> pending;
  std::size_t in_transaction = 0;
  qint64 count = 0;
  qint64 first = std::numeric_limits<qint64>::max();
  qint64 last = std::numeric_limits<qint64>::min();
  qint64 longest = 0;
  bool committed = false;

  void check_running() const {
    if (running && !running->load()) throw std::runtime_error("stopped");
  }

  Statement& insert_for(std::size_t rows) {
    std::unique_ptr<Statement>& st = inserts[rows];
    if (!st) st = std::make_unique<Statement>(conn, insert_sql(staging, rows));
    return *st;
  }

  // Binds the rows in the column order of insert_sql. Parameters run on across rows: the first row
  // takes 1 to 9, the second 10 to 18.
  void write(std::size_t from, std::size_t rows) {
    Statement& st = insert_for(rows);
    int i = 1;
    for (std::size_t r = from; r < from + rows; ++r) {
      const auto& [p, channel] = pending[r];
      st.bind(i++, SqlValue(std::int64_t(channel)));
      st.bind(i++, SqlValue(std::int64_t(p->start)));
      st.bind(i++, SqlValue(std::int64_t(p->stop)));
      for (const std::string* s :
           {&p->title, &p->sub_title, &p->desc, &p->category, &p->episode_num, &p->icon}) {
        st.bind(i++, s->empty() ? SqlValue() : SqlValue(std::string_view(*s)));
      }
    }
    st.run();
    st.reset();
  }
};

// Starts from an empty staging table. The flag behind running is still read by the destructor, so
// it must outlive the writer.
ImportWriter::ImportWriter(qint64 profile_id, const std::atomic_bool* running)
    : d_(std::make_unique<Impl>()) {
  d_->profile = profile_id;
  d_->running = running;
  d_->staging = detail::staging_table(profile_id);
  // The rows are staged, so a lost last commit costs nothing but a retry.
  d_->conn.exec("PRAGMA synchronous=NORMAL");
  if (running)
    sqlite3_progress_handler(d_->conn.handle(), 10000, &stop_check,
                             const_cast<std::atomic_bool*>(running));
  db::detail::in_transaction(
      d_->conn,
      [&] {
        // Under the lock: a stopped import must not take the staging table
        // from the one that replaced it.
        d_->check_running();
        // Left over by an import that was stopped or killed.
        d_->conn.exec("DROP TABLE IF EXISTS " + d_->staging);
        // Dropping a table drops its index, which frees the name commit() may need: of the two
        // index names, at most the current table's is then taken.
        d_->conn.exec("DROP TABLE IF EXISTS \"guide_retired_" + std::to_string(profile_id) + "\"");
        d_->conn.exec("CREATE TABLE " + d_->staging + " (" + kProgrammeColumns + ")");
      },
      "BEGIN IMMEDIATE");
}

// Statements are released before the rollback and the drop. The rollback undoes only the rows
// since the last COMMIT. A stopped writer leaves the table alone, since it may be another import's
// by now; after a commit the table has become the current one.
ImportWriter::~ImportWriter() {
  d_->inserts.clear();
  d_->conn.rollback_quietly();
  if (d_->committed || (d_->running && !d_->running->load())) return;  // a stopped one ends at once
  try {
    d_->conn.exec("DROP TABLE IF EXISTS " + d_->staging);
  } catch (const std::exception&) {
    // The next import drops it.
  }
}

// Gives each new id the next number, its position in channels: ids a, b, a get 0 and 1, and the
// second a is ignored with its names and icon. Nothing reaches the database before commit().
void ImportWriter::add_channels(std::span<const ::guide::GuideChannel> batch) {
  d_->check_running();
  for (const ::guide::GuideChannel& c : batch) {
    if (c.id.empty() || d_->channel_numbers.count(c.id)) continue;
    d_->channel_numbers.emplace(c.id, int(d_->channels.size()));
    d_->channels.push_back(c);
  }
}

// Filters the batch, then writes it in statements of up to 200 rows. A transaction may stay open
// on return and takes the rows of the next call; it ends at 50000 rows or in commit().
void ImportWriter::add_programmes(std::span<const ::guide::GuideProgramme> batch) {
  d_->check_running();
  Impl& d = *d_;
  d.pending.clear();
  for (const ::guide::GuideProgramme& p : batch) {
    const auto it = d.channel_numbers.find(p.channel);
    // Programmes with no length, or that end before they start, are dropped too, which keeps stop
    // > start for every stored row.
    if (it == d.channel_numbers.end() || p.stop <= p.start) continue;
    d.pending.emplace_back(&p, it->second);
    d.first = std::min<qint64>(d.first, p.start);
    d.last = std::max<qint64>(d.last, p.stop);
    d.longest = std::max<qint64>(d.longest, p.stop - p.start);
  }
  std::size_t r = 0;
  while (r < d.pending.size()) {
    if (d.in_transaction == 0) {
      d.conn.exec("BEGIN IMMEDIATE");
      // Stopped, the staging table may be another import's by now.
      d.check_running();
    }
    // With 49900 rows in the transaction and 500 pending, one statement takes 100, which reaches
    // 50000 exactly and commits; the other 400 go into the next transaction as two statements of
    // 200.
    const std::size_t rows =
        std::min({kRowsPerStatement, d.pending.size() - r, kRowsPerTransaction - d.in_transaction});
    d.write(r, rows);
    r += rows;
    d.in_transaction += rows;
    d.count += qint64(rows);
    if (d.in_transaction >= kRowsPerTransaction) {
      d.conn.exec("COMMIT");
      d.in_transaction = 0;
    }
  }
  d.pending.clear();
}

qint64 ImportWriter::programme_count() const { return d_->count; }

// Ends the last staging transaction, builds the index in a second and swaps everything in with a
// third. If any of them throws, committed stays false and the old guide stands.
qint64 ImportWriter::commit(qint64 imported_at_utc) {
  Impl& d = *d_;
  d.check_running();
  d.inserts.clear();
  if (d.in_transaction) {
    d.conn.exec("COMMIT");
    d.in_transaction = 0;
  }
  const qint64 p = d.profile;
  // The index is built once over all rows, faster than kept up row by row.
  // Index names stay with a renamed table, so the two alternate.
  db::detail::in_transaction(
      d.conn,
      [&] {
        d.check_running();
        // A first import uses _a; the second finds _a on the current table and takes _b; by the
        // third, _a has gone with the retired table and is free again.
        const bool a_taken =
            db::detail::scalar(
                d.conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?",
                {QString::fromStdString("guide_time_" + std::to_string(p) + "_a")}) > 0;
        const std::string index =
            "\"guide_time_" + std::to_string(p) + (a_taken ? "_b" : "_a") + "\"";
        d.conn.exec("CREATE INDEX " + index + " ON " + d.staging + " (channel, start, stop)");
      },
      "BEGIN IMMEDIATE");

  const std::string current = detail::programme_table(p);
  const std::string retired = "\"guide_retired_" + std::to_string(p) + "\"";
  const qint64 matched = db::detail::in_transaction(
      d.conn,
      [&] {
        // Asked again under the lock: an import started after a stop may
        // have made the staging table its own meanwhile.
        d.check_running();
        d.conn.exec("DROP TABLE IF EXISTS " + retired);
        // A first import has no table to retire, and renaming a missing one would fail.
        if (db::detail::scalar(
                d.conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                {QString::fromStdString(detail::programme_name(p))}) > 0) {
          d.conn.exec("ALTER TABLE " + current + " RENAME TO " + retired);
        }
        d.conn.exec("ALTER TABLE " + d.staging + " RENAME TO " + current);
        {
          Statement clear(d.conn, "DELETE FROM guide_channels WHERE profile_id = ?");
          clear.bind(1, QVariant(p));
          clear.run();
          Statement add(d.conn,
                        "INSERT INTO guide_channels (profile_id, channel, xmltv_id, display_names, "
                        "icon) VALUES (?, ?, ?, ?, ?)");
          for (std::size_t i = 0; i < d.channels.size(); ++i) {
            const ::guide::GuideChannel& c = d.channels[i];
            // Invalid UTF-8 in a name becomes the replacement character; a strict dump would throw
            // and undo the whole swap.
            const std::string names =
                nlohmann::json(c.display_names)
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            add.bind(1, SqlValue(std::int64_t(p)));
            add.bind(2, SqlValue(std::int64_t(i)));
            add.bind(3, SqlValue(std::string_view(c.id)));
            add.bind(4, SqlValue(std::string_view(names)));
            add.bind(5, c.icon.empty() ? SqlValue() : SqlValue(std::string_view(c.icon)));
            add.run();
            add.reset();
          }
        }
        // Not needed any more: the matching below wants the room.
        std::vector<::guide::GuideChannel>().swap(d.channels);
        std::unordered_map<std::string, int>().swap(d.channel_numbers);
        // Runs after the new channels are in and within the same transaction, since the old
        // matches hold channel numbers of the old guide.
        const qint64 found = detail::rematch_in(d.conn, p);
        Statement record(d.conn,
                         "INSERT OR REPLACE INTO guide_imports (profile_id, imported_at, "
                         "first_start, last_stop, longest, "
                         "programmes) VALUES (?, ?, ?, ?, ?, ?)");
        const bool any = d.count > 0;
        record.bind_all({QVariant(p), QVariant(imported_at_utc), QVariant(any ? d.first : 0),
                         QVariant(any ? d.last : 0), QVariant(d.longest), QVariant(d.count)});
        record.run();
        return found;
      },
      "BEGIN IMMEDIATE");
  d.committed = true;
  // The old rows go after the swap, so readers never wait for them.
  try {
    // A failure here must not reach the caller as a failed import: the new guide is already in.
    d.conn.exec("DROP TABLE IF EXISTS " + retired);
  } catch (const std::exception&) {
    // The next import drops it.
  }
  return matched;
}

// The write lock is taken before the reads, so the channels cannot change between matching and
// storing the matches.
qint64 rematch(qint64 profile_id) {
  Connection conn;
  return db::detail::in_transaction(
      conn, [&] { return detail::rematch_in(conn, profile_id); }, "BEGIN IMMEDIATE");
}

// One transaction, so a failure part-way leaves the whole guide in place.
void remove(qint64 profile_id) {
  Connection conn;
  db::detail::in_transaction(
      conn, [&] { detail::remove_in(conn, profile_id); }, "BEGIN IMMEDIATE");
}

}  // namespace db::guide
