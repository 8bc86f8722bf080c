#pragma once
// What the store's files share and nothing outside them uses.

#include "database.h"
#include "database/connection.h"

#include <QStringList>

#include <string>
#include <vector>

namespace db::detail {

inline std::string text(const QString& s) { return s.toStdString(); }

// Ratings run from 0 to 10; a catalogue of any size has its best rows at or
// above this. The top-rated indexes cover those rows, and a read must name
// the same condition literally for SQLite to use them.
inline constexpr const char* kHighRating = "8";

// The catalogue tables a caller may name, and those that carry favourite marks.
const QStringList& catalogue_tables();  // categories, live_channels, movies, series
const QStringList& item_tables();       // live_channels, movies, series
// Throws std::invalid_argument unless `table` is one of `allowed`.
void require_table(const QString& table, const QStringList& allowed);

// The table's column names in file order. The name is one of ours.
std::vector<std::string> table_columns(Connection& conn, const std::string& table);

}  // namespace db::detail
