// The catalogue's orders as the name index and SQLite each read them, so a
// page sorts the same way whichever answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database.h"
#include "name_index.h"

namespace db::detail::orders {

bool has_orders(const std::string& table);
std::vector<NameIndex::Key> orders_of(const std::string& table);
// The sort values as SQLite reads them, in the build and in the fallback's
// ORDER BY alike.
std::string rating_expr();
std::string added_expr(const std::string& table);
// The index's key of an order; nothing for the storage order. `reversed`
// tells whether the key's order is read backwards.
std::optional<NameIndex::Key> key_of(CatalogueOrder order, bool* reversed);
// Orders a table's index lacks (live channels by year, say) are answered by SQLite.
bool index_knows(const std::string& table, CatalogueOrder order);
std::string order_sql(const std::string& table, CatalogueOrder order);

}  // namespace db::detail::orders
