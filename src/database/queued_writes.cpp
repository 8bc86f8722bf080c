// The writes callers queue rather than wait for (favourite marks, watch
// history): one thread, one at a time, in the order asked.
#include "database/internal.h"
#include "database/serial_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace db::detail {

SerialWriter& store_writer() {
  // Writes still queued when the process ends are made before it exits.
  static SerialWriter writer(SerialWriter::AtEnd::Finish);
  return writer;
}

std::string store_path_now() {
  return QDir::current().absoluteFilePath(QString::fromLatin1(DB_NAME)).toStdString();
}

void write_retrying(const std::string& path, const std::function<void(Connection&)>& body) {
  // One connection kept for the writer thread: a fresh one for each write
  // would, as the process's only connection, rebuild the log's index from
  // the whole log every time. Never destroyed, so writes still queued at exit
  // find it; a file made anew at the path gets a new connection.
  static Connection* kept = nullptr;
  auto drop = [] {
    delete kept;
    kept = nullptr;
  };
  // A sync holds the write lock for a whole section; a write that outwaits
  // the busy time-out tries again rather than being lost.
  for (int attempt = 1;; ++attempt) {
    if (kept && !kept->is_file_at(path)) drop();
    if (!kept) {
      kept = new Connection({path, kBusyTimeoutMs, Connection::Open::Existing});
      // A commit in the log survives the process however it ends; only a
      // power cut may take the last ones, which are not worth a disk flush
      // each.
      kept->exec("PRAGMA synchronous=NORMAL");
    }
    try {
      body(*kept);
      return;
    } catch (const SqlError& e) {
      if (!e.busy() || attempt >= 20) {
        drop();
        throw;
      }
    } catch (...) {
      drop();
      throw;
    }
  }
}

std::function<void()> on_ui_thread_after(QObject* context, std::function<void()> landed) {
  if (!landed) return {};
  return [context = QPointer<QObject>(context), landed = std::move(landed)]() mutable {
    if (!QCoreApplication::instance()) return;
    // The QPointer is only read on the UI thread, where the context lives.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [context = std::move(context), landed = std::move(landed)] {
          if (context) landed();
        },
        Qt::QueuedConnection);
  };
}

}  // namespace db::detail
