#pragma once
// Reads profiles.db with its write-ahead log and shared-memory index: the
// store runs in WAL mode without a checkpoint on close, so fresh writes may
// sit only in "-wal" (and pages of it in "-shm").
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include "database.h"

// Names of the files under dir that contain needle; "missing" when the main
// file itself cannot be read, so a wrong directory never passes as clean.
inline QStringList db_files_containing(const QString& dir, const QByteArray& needle) {
  QStringList found;
  const QString main = QDir(dir).filePath(QString::fromUtf8(db::DB_NAME));
  for (const QString& name : {main, main + "-wal", main + "-shm"}) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
      if (name == main) found << QStringLiteral("missing");
      continue;
    }
    if (f.readAll().contains(needle)) found << name;
  }
  return found;
}
