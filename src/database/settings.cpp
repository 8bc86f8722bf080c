// Per-profile settings, stored as text.
#include "database/internal.h"
#include "database/serial_writer.h"
#include "utils/diagnostics.h"

namespace db {

using detail::Connection;
using detail::Statement;

// A stored row wins even when its text is empty; the default is returned only when the profile has
// no row for the key.
std::optional<QString> get_setting(qint64 profile_id, const QString& key,
                                   const std::optional<QString>& default_value) {
  Connection& conn = detail::kept_reader();
  Statement st(conn, "SELECT value FROM settings WHERE profile_id = ? AND key = ?");
  st.bind_all({QVariant(profile_id), key});
  if (st.step()) return st.column(0).toString();
  return default_value;
}

// Opens its own connection and writes before returning, on the caller's thread. Any value is
// flattened to text, so a bool true reads back as "true".
void set_setting(qint64 profile_id, const QString& key, const QVariant& value) {
  Connection conn;
  Statement st(conn, "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)");
  st.bind_all({QVariant(profile_id), key, value.toString()});
  st.run();
}

// The store's path is taken now, not when the job runs, so the write goes to the store that was
// current when it was asked for.
void queue_setting(qint64 profile_id, const QString& key, const QString& value) {
  detail::store_writer().push([path = detail::store_path_now(), profile_id, key, value] {
    try {
      detail::write_retrying(path, [&](Connection& conn) {
        // The SELECT yields no row once the profile is gone, so a late job inserts nothing instead
        // of leaving a setting without an owner.
        Statement st(conn,
                     "INSERT OR REPLACE INTO settings (profile_id, key, value) SELECT ?1, ?2, ?3 "
                     "WHERE EXISTS (SELECT 1 FROM profiles WHERE id = ?1)");
        st.bind_all({QVariant(profile_id), key, value});
        st.run();
      });
    } catch (const std::exception& e) {
      diag::say(
          QStringLiteral("Error saving setting %1: %2").arg(key, QString::fromUtf8(e.what())));
    }
  });
}

// A missing row counts as complete; only a stored "0" says otherwise.
bool is_catalogue_complete(qint64 profile_id) {
  return get_setting(profile_id, CATALOGUE_COMPLETE_KEY).value_or(QStringLiteral("1")) != "0";
}

}  // namespace db
