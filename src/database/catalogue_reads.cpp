// Reads of the catalogue besides its searches: categories, favourites,
// episodes, counts and the top-rated rows.
#include "database/internal.h"

namespace db {

using detail::Connection;
using detail::Statement;
using detail::text;

RecordList get_categories_by_type(const QString& cat_type, qint64 profile_id) {
  Connection conn;
  Statement st(conn, "SELECT * FROM categories WHERE type = ? AND profile_id = ? ORDER BY id");
  st.bind_all({cat_type, QVariant(profile_id)});
  return st.all();
}

RecordList get_favorites(const QString& table, qint64 profile_id) {
  detail::require_table(table, detail::item_tables());
  Connection& conn = detail::kept_reader();
  // Favourites lie scattered over the table: mapped pages are not copied.
  conn.exec("PRAGMA mmap_size=268435456");
  Statement st(conn, "SELECT * FROM " + text(table) + " WHERE profile_id = ? AND is_favorite = 1 ORDER BY id");
  st.bind(1, QVariant(profile_id));
  return st.all();
}

RecordList get_episodes(qint64 profile_id, qint64 series_id) {
  Connection conn;
  Statement st(conn, "SELECT * FROM episodes WHERE profile_id = ? AND series_id = ? ORDER BY id");
  st.bind_all({QVariant(profile_id), QVariant(series_id)});
  return st.all();
}

namespace {

// Rows of one profile in one table. COUNT(*) over a whole table is cheap
// (SQLite counts b-tree cells page by page), while counting one profile
// steps through each of its rows. So when the other profiles' rows are few,
// the total minus theirs is far faster; NULL, smaller and larger keys
// together are exactly the rows that do not equal the id.
qint64 count_rows_of(Connection& conn, const std::string& table, qint64 profile_id) {
  constexpr qint64 kOthersCap = 20000;
  const std::string others =
      "SELECT COUNT(*) FROM (SELECT 1 FROM " + table + " WHERE profile_id < ?1 UNION ALL SELECT 1 FROM " + table +
      " WHERE profile_id > ?1 UNION ALL SELECT 1 FROM " + table + " WHERE profile_id IS NULL LIMIT " +
      std::to_string(kOthersCap) + ")";
  const qint64 other_rows = detail::scalar(conn, others, {profile_id});
  if (other_rows < kOthersCap) return detail::scalar(conn, "SELECT COUNT(*) FROM " + table) - other_rows;
  return detail::scalar(conn, "SELECT COUNT(*) FROM " + table + " WHERE profile_id = ?1", {profile_id});
}

}  // namespace

ProfileRowCounts count_profile_rows(qint64 profile_id, int busy_timeout_ms) {
  Connection conn(busy_timeout_ms);
  // One read transaction, so the three counts and each total-minus-others
  // pair see the same state while a sync writes.
  return detail::in_transaction(conn, [&] {
    ProfileRowCounts counts;
    counts.live_channels = count_rows_of(conn, "live_channels", profile_id);
    counts.movies = count_rows_of(conn, "movies", profile_id);
    counts.series = count_rows_of(conn, "series", profile_id);
    return counts;
  });
}

RecordList read_top_rated(const QString& table, qint64 profile_id, int limit) {
  detail::require_table(table, detail::item_tables());
  Statement st(detail::kept_reader(),
               "SELECT * FROM " + text(table) + " WHERE profile_id = ? ORDER BY rating DESC, id DESC LIMIT ?");
  st.bind_all({QVariant(profile_id), QVariant(limit)});
  return st.all();
}

}  // namespace db
