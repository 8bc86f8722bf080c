// Per-profile settings, stored as text.
#include "database/internal.h"

namespace db {

using detail::Connection;
using detail::Statement;

std::optional<QString> get_setting(qint64 profile_id, const QString& key,
                                   const std::optional<QString>& default_value) {
  Connection& conn = detail::kept_reader();
  Statement st(conn, "SELECT value FROM settings WHERE profile_id = ? AND key = ?");
  st.bind_all({QVariant(profile_id), key});
  if (st.step()) return st.column(0).toString();
  return default_value;
}

void set_setting(qint64 profile_id, const QString& key, const QVariant& value) {
  Connection conn;
  Statement st(conn, "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)");
  st.bind_all({QVariant(profile_id), key, value.toString()});
  st.run();
}

bool is_catalogue_complete(qint64 profile_id) {
  return get_setting(profile_id, CATALOGUE_COMPLETE_KEY).value_or(QStringLiteral("1")) != "0";
}

}  // namespace db
