#pragma once
// Telling a profiles.db the store must not write to before anything writes.

#include "database/connection.h"

#include <optional>

namespace db::detail {

// Throws DamagedStore when DB_NAME exists but is not a database, is damaged,
// comes from a newer schema, or when it (or its folder) cannot be written.
// Looks through a read-only connection only, so the file keeps every byte.
// A file found sound once in this process is not read through again; its
// version and rights are looked at each time.
void check_before_writing();
// Marks the file now at DB_NAME as sound for this process.
void remember_checked();

// What a failed statement says about the file, if anything.
std::optional<DamagedStore> damage_of(const SqlError& e);

// Runs `body`, turning failures that tell of a damaged or unwritable file
// into DamagedStore.
template <typename Body>
void as_damage(Body&& body) {
  try {
    body();
  } catch (const SqlError& e) {
    if (auto damage = damage_of(e)) throw *damage;
    throw;
  }
}

}  // namespace db::detail
