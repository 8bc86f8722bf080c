// Favourite marks written off the window's thread, one at a time.
#include "database/internal.h"
#include "database/serial_writer.h"
#include "utils/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace db {

using detail::Connection;
using detail::Statement;
using detail::text;

namespace {

struct FavoriteWrite {
  std::string path;  // the database file, fixed when the write was asked
  std::string table;
  std::string key_column;  // empty: by local id
  QVariant profile_id;
  QVariant key;
  bool on = false;
};

// A sync holds the write lock for a whole section; a write that outwaits the
// busy time-out tries again rather than being lost.
void write(const FavoriteWrite& w) {
  const std::string where =
      w.key_column.empty() ? std::string(" WHERE id = ?") : " WHERE profile_id = ? AND " + w.key_column + " = ?";
  for (int attempt = 1;; ++attempt) {
    try {
      Connection conn({w.path, detail::kBusyTimeoutMs, Connection::Open::Existing});
      Statement st(conn, "UPDATE " + w.table + " SET is_favorite = ?" + where);
      if (w.key_column.empty()) {
        st.bind_all({QVariant(w.on ? 1 : 0), w.key});
      } else {
        st.bind_all({QVariant(w.on ? 1 : 0), w.profile_id, w.key});
      }
      try {
        st.run();
        return;
      } catch (const detail::SqlError& e) {
        if (!e.busy() || attempt >= 20) throw;
      }
    } catch (const std::exception& e) {
      diag::say("Error toggling favorite in " + w.table + ": " + e.what());
      return;
    }
  }
}

// Writes still queued when the process ends are made before it exits.
SerialWriter& favorite_writer() {
  static SerialWriter writer(SerialWriter::AtEnd::Finish);
  return writer;
}

}  // namespace

void queue_favorite(const QString& table, const Record& row, bool is_favorite, QObject* context,
                    std::function<void()> landed) {
  if (!detail::item_tables().contains(table)) {
    diag::say("Error toggling favorite: unknown table " + text(table));
    return;
  }
  FavoriteWrite w;
  w.path = QDir::current().absoluteFilePath(QString::fromLatin1(DB_NAME)).toStdString();
  w.table = text(table);
  const QString key = table == QLatin1String("series") ? QStringLiteral("series_id") : QStringLiteral("stream_id");
  const QVariant profile = row.value(QStringLiteral("profile_id"));
  const QVariant provider_id = row.value(key);
  if (profile.isValid() && !profile.isNull() && provider_id.isValid() && !provider_id.isNull()) {
    w.key_column = text(key);
    w.profile_id = profile;
    w.key = provider_id;
  } else {
    w.key = row.value(QStringLiteral("id"));
  }
  w.on = is_favorite;
  favorite_writer().push([w = std::move(w), context = QPointer<QObject>(context), landed = std::move(landed)]() mutable {
    write(w);
    if (landed && QCoreApplication::instance()) {
      // The QPointer is only read on the UI thread, where the context lives.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [context = std::move(context), landed = std::move(landed)] {
            if (context) landed();
          },
          Qt::QueuedConnection);
    }
  });
}

bool wait_favorite_writes(int timeout_ms) { return favorite_writer().wait_idle(timeout_ms); }

}  // namespace db
