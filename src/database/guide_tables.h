#pragma once
// What the guide's store files share: the names of a profile's programme
// tables, built from its numeric id only.

#include "database/internal.h"

#include <string>

namespace db::guide::detail {

// The programmes the profile's readers see.
inline std::string programme_table(qint64 profile_id) {
  return "\"guide_programmes_" + std::to_string(profile_id) + "\"";
}
// Where an import writes before its swap.
inline std::string staging_table(qint64 profile_id) {
  return "\"guide_staging_" + std::to_string(profile_id) + "\"";
}
inline std::string staging_name(qint64 profile_id) {
  return "guide_staging_" + std::to_string(profile_id);
}
inline std::string programme_name(qint64 profile_id) {
  return "guide_programmes_" + std::to_string(profile_id);
}

// Each inside the caller's write transaction: removes the profile's guide;
// matches its live channels anew and returns how many have a guide.
void remove_in(db::detail::Connection& conn, qint64 profile_id);
qint64 rematch_in(db::detail::Connection& conn, qint64 profile_id);

}  // namespace db::guide::detail
