// The SQLite side of a catalogue question, for when no name index answers it.
#include "database/catalogue_sql.h"
#include "database/kept_names.h"

namespace db::detail {

// The WHERE clause of a filter for SQLite, with the folded pattern bound.
std::string catalogue_where(const CatalogueFilter& f, const text_match::Pattern& p, QVariantList& params) {
  std::string where = " WHERE profile_id = ?";
  params << f.profile_id;
  if (f.favorites_only) where += " AND is_favorite = 1";
  if (f.category_id) {
    where += " AND category_id = ?";
    params << *f.category_id;
  }
  if (!p.empty()) {
    where += " AND name_matches(?, name)";
    params << QString::fromStdString(p.folded);
  }
  return where;
}

// When every row of the table is the profile's (one provider account, the
// usual case), its count is the table's, which SQLite reads from the pages'
// headers instead of walking a quarter of a million index entries.
std::optional<qint64> sole_profile_count(Connection& conn, const std::string& table, qint64 profile) {
  Statement st(conn, "SELECT (SELECT min(profile_id) FROM \"" + table + "\"), (SELECT max(profile_id) FROM \"" + table +
                         "\"), EXISTS (SELECT 1 FROM \"" + table + "\" WHERE profile_id IS NULL)");
  if (!st.step()) return std::nullopt;
  using Type = Statement::Type;
  const bool sole = st.type(0) == Type::Integer && st.type(1) == Type::Integer && st.int64(0) == profile &&
                    st.int64(1) == profile && st.int64(2) == 0;
  if (!sole) return std::nullopt;
  return detail::scalar(conn, "SELECT COUNT(*) FROM \"" + table + "\"");
}

// The UTF-8 texts that start with `prefix` lie in [prefix, successor).
std::string prefix_successor(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = char(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

Connection::Options reader(const std::string& path, int busy_timeout_ms) {
  Connection::Options o{path, busy_timeout_ms, Connection::Open::Existing};
  o.one_thread = true;
  return o;
}

void tune_reader(Connection& conn) {
  // Mapping the file spares copying every page of a scan into a cold cache.
  conn.exec("PRAGMA mmap_size=268435456");
}

// The definitions of the table and of what hangs on it (its counting
// triggers, its indexes), as one checksum.
qint64 table_shape(Connection& conn, const std::string& table) {
  Statement sql(conn,
                "SELECT type, name, ifnull(sql, '') FROM sqlite_master WHERE tbl_name = ? ORDER BY "
                "type, name");
  sql.bind(1, QVariant(QString::fromStdString(table)));
  std::string all;
  while (sql.step()) {
    for (int c = 0; c < 3; ++c) {
      const std::string_view part = sql.text(c);
      all += std::to_string(part.size()) + ":";
      all += part;
    }
  }
  return qint64(kept_names::checksum(all));
}

std::optional<qint64> file_token(Connection& conn) {
  Statement st(conn, "SELECT counter FROM catalogue_changes WHERE name = '~file'");
  if (!st.step() || st.type(0) != Statement::Type::Integer) return std::nullopt;
  return st.int64(0);
}

}  // namespace db::detail
