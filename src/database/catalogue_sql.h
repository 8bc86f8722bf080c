#pragma once
// The SQLite side of a catalogue question, for when no name index answers it.

#include "database.h"
#include "database/internal.h"
#include "utils/text_match.h"

#include <QVariantList>

#include <optional>
#include <string>

namespace db::detail {

// The WHERE clause of a filter for SQLite, with the folded pattern bound.
std::string catalogue_where(const CatalogueFilter& f, const text_match::Pattern& p, QVariantList& params);
// The table's row count when every row is the profile's, else nothing.
std::optional<qint64> sole_profile_count(Connection& conn, const std::string& table, qint64 profile);
// The UTF-8 texts that start with `prefix` lie in [prefix, successor).
std::string prefix_successor(std::string prefix);
// Options for a reader of the store used by one thread only.
Connection::Options reader(const std::string& path, int busy_timeout_ms);
// Maps the file for a reader that will scan.
void tune_reader(Connection& conn);
// The table's definition, triggers and indexes as one checksum.
qint64 table_shape(Connection& conn, const std::string& table);
// The file's own token row in the change counters, if it has one.
std::optional<qint64> file_token(Connection& conn);

}  // namespace db::detail
