// Favourite marks written off the window's thread, one at a time.
#include "database/internal.h"
#include "database/serial_writer.h"
#include "utils/diagnostics.h"

namespace db {

using detail::Connection;
using detail::Statement;
using detail::text;

namespace {

// One queued update. With a key_column the row is found by profile_id and key together; without
// one, key is the local id and profile_id stays unset.
struct FavoriteWrite {
  std::string path;  // the database file, fixed when the write was asked
  std::string table;
  std::string key_column;  // empty: by local id
  QVariant profile_id;
  QVariant key;
  bool on = false;
};

void write(const FavoriteWrite& w) {
  // Table and column names cannot be bound, so they are joined into the SQL. They must come from
  // fixed names, which queue_favorite ensures by checking the table and choosing the column
  // itself.
  const std::string where =
      w.key_column.empty() ? std::string(" WHERE id = ?") : " WHERE profile_id = ? AND " + w.key_column + " = ?";
  try {
    detail::write_retrying(w.path, [&](Connection& conn) {
      Statement st(conn, "UPDATE " + w.table + " SET is_favorite = ?" + where);
      if (w.key_column.empty()) {
        st.bind_all({QVariant(w.on ? 1 : 0), w.key});
      } else {
        st.bind_all({QVariant(w.on ? 1 : 0), w.profile_id, w.key});
      }
      st.run();
    });
  } catch (const std::exception& e) {
    // Logged and not passed on, so the queued job goes on to call landed after a failed write too.
    diag::say("Error toggling favorite in " + w.table + ": " + e.what());
  }
}

}  // namespace

void queue_favorite(const QString& table, const Record& row, bool is_favorite, QObject* context,
                    std::function<void()> landed) {
  // An unknown table queues nothing, and landed is not called.
  if (!detail::item_tables().contains(table)) {
    diag::say("Error toggling favorite: unknown table " + text(table));
    return;
  }
  FavoriteWrite w;
  w.path = detail::store_path_now();
  w.table = text(table);
  const QString key = table == QLatin1String("series") ? QStringLiteral("series_id") : QStringLiteral("stream_id");
  const QVariant profile = row.value(QStringLiteral("profile_id"));
  const QVariant provider_id = row.value(key);
  // Both parts of the provider key are needed; if either is missing or null, the update goes by
  // the row's local id.
  if (profile.isValid() && !profile.isNull() && provider_id.isValid() && !provider_id.isNull()) {
    w.key_column = text(key);
    w.profile_id = profile;
    w.key = provider_id;
  } else {
    w.key = row.value(QStringLiteral("id"));
  }
  w.on = is_favorite;
  detail::store_writer().push(
      [w = std::move(w), landed = detail::on_ui_thread_after(context, std::move(landed))] {
        write(w);
        if (landed) landed();
      });
}

bool wait_favorite_writes(int timeout_ms) { return detail::store_writer().wait_idle(timeout_ms); }

}  // namespace db
