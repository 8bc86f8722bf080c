/*
 * Translates a catalogue order twice: key_of gives a name index key and direction, order_sql the
 * matching ORDER BY. The two must change together, or rows shift when an index takes over from
 * SQLite. index_knows checks key_of's result against the table's orders_of list.
 */
#include "database/catalogue_orders.h"

#include <algorithm>

namespace db::detail::orders {

bool has_orders(const std::string& table) { return table == "movies" || table == "series"; }

std::vector<NameIndex::Key> orders_of(const std::string& table) {
  if (has_orders(table)) {
    return {NameIndex::Key::Name, NameIndex::Key::Year, NameIndex::Key::Rating,
            NameIndex::Key::Added};
  }
  return {NameIndex::Key::Name};
}

// A null rating becomes -1e308, so under DESC it lands last, even below a rating of 0.
std::string rating_expr() { return "ifnull(CAST(rating AS REAL), -1e308)"; }
std::string added_expr(const std::string& table) {
  return std::string("ifnull(CAST(") + (table == "series" ? "last_modified" : "added") +
         " AS INTEGER), 0)";
}

std::optional<NameIndex::Key> key_of(CatalogueOrder order, bool* reversed) {
  *reversed = order != CatalogueOrder::NameAZ;
  switch (order) {
    case CatalogueOrder::Storage:
      return std::nullopt;
    case CatalogueOrder::NameAZ:
    case CatalogueOrder::NameZA:
      return NameIndex::Key::Name;
    case CatalogueOrder::Year:
      return NameIndex::Key::Year;
    case CatalogueOrder::Rating:
      return NameIndex::Key::Rating;
    case CatalogueOrder::Added:
      return NameIndex::Key::Added;
  }
  return std::nullopt;
}

bool index_knows(const std::string& table, CatalogueOrder order) {
  bool reversed = false;
  const auto key = key_of(order, &reversed);
  // Storage order needs no key, whatever the table.
  if (!key) return true;
  const auto keys = orders_of(table);
  return std::find(keys.begin(), keys.end(), *key) != keys.end();
}

std::string order_sql(const std::string& table, CatalogueOrder order) {
  switch (order) {
    case CatalogueOrder::Storage:
      return " ORDER BY id";
    case CatalogueOrder::NameAZ:
      return " ORDER BY name_key(name), id";
    case CatalogueOrder::NameZA:
      // The id turns with the name, mirroring NameAZ exactly: equal names with ids 3 and 7 come as
      // 7, 3.
      return " ORDER BY name_key(name) DESC, id DESC";
    case CatalogueOrder::Year:
      return " ORDER BY name_year(name) DESC, id DESC";
    case CatalogueOrder::Rating:
      return " ORDER BY " + rating_expr() + " DESC, id DESC";
    case CatalogueOrder::Added:
      return " ORDER BY " + added_expr(table) + " DESC, id DESC";
  }
  return " ORDER BY id";
}

}  // namespace db::detail::orders
