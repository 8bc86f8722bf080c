// A damaged store is told, never written over: every look at an existing
// file before the first write goes through a read-only connection.
#include "database/health.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace db {

DamagedStore::DamagedStore(Reason reason, const std::string& what) : std::runtime_error(what), reason_(reason) {}

namespace detail {
namespace {

const std::string kFile = DB_NAME;
const char* const kCompanions[] = {"-wal", "-shm"};

// By the effective (file-system) user, as the writes will be made.
bool writable(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

[[noreturn]] void cannot_write(const std::string& why) {
  throw DamagedStore(DamagedStore::Reason::CannotWrite, kFile + " cannot be written: " + why);
}

void check_writable(const std::string& path, bool exists) {
  const std::string folder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
  if (!writable(folder)) cannot_write("its folder " + folder + " is read-only");
  if (!exists) return;
  if (!writable(path)) cannot_write("the file is read-only");
  for (const char* suffix : kCompanions) {
    const std::string companion = path + suffix;
    if (QFileInfo::exists(QString::fromStdString(companion)) && !writable(companion)) {
      cannot_write(std::string("its ") + suffix + " file is read-only");
    }
  }
}

struct Checked {
  QMutex mutex;
  std::vector<FileIdentity> files;
};

Checked& checked() {
  static Checked c;
  return c;
}

std::string absolute_path() { return QFileInfo(QString::fromUtf8(DB_NAME)).absoluteFilePath().toStdString(); }

// Reads the file through a read-only connection: its version, then (when
// `every_page`) all of it, so a file cut short or overwritten in part shows
// here, not half-way through a sync's writes.
void look_inside(const std::string& path, bool every_page) {
  as_damage([&] {
    Connection look({path, kBusyTimeoutMs, Connection::Open::ReadOnly});
    const qint64 version = scalar(look, "PRAGMA user_version");
    if (version > SCHEMA_VERSION) {
      throw DamagedStore(DamagedStore::Reason::TooNew,
                         kFile + " comes from a newer version of Tavik (schema " + std::to_string(version) +
                             "; this version reads up to " + std::to_string(SCHEMA_VERSION) + ")");
    }
    if (!every_page) return;
    Statement verdict(look, "PRAGMA quick_check(1)");
    const std::string said = verdict.step() ? std::string(verdict.text(0)) : std::string("no answer");
    if (said != "ok") throw DamagedStore(DamagedStore::Reason::Damaged, kFile + " is damaged: " + said);
  });
}

bool found_sound(const FileIdentity& id) {
  QMutexLocker lock(&checked().mutex);
  const auto& files = checked().files;
  return std::find(files.begin(), files.end(), id) != files.end();
}

}  // namespace

std::optional<DamagedStore> damage_of(const SqlError& e) {
  switch (e.code() & 0xff) {
    case SQLITE_NOTADB:
      return DamagedStore(DamagedStore::Reason::NotADatabase, kFile + " is not a database: " + e.what());
    case SQLITE_CORRUPT:
      return DamagedStore(DamagedStore::Reason::Damaged, kFile + " is damaged: " + e.what());
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_FULL:
      return DamagedStore(DamagedStore::Reason::CannotWrite, kFile + " cannot be written: " + e.what());
    default:
      return std::nullopt;
  }
}

void check_before_writing() {
  const std::string path = absolute_path();
  const std::optional<FileIdentity> id = FileIdentity::of(path);
  if (!id) return check_writable(path, false);
  // An empty file is an empty database to SQLite.
  if (QFileInfo(QString::fromStdString(path)).size() > 0) {
    try {
      look_inside(path, !found_sound(*id));
    } catch (const DamagedStore& e) {
      // Read-only files and folders are named as such rather than by what
      // SQLite makes of them.
      if (e.reason() == DamagedStore::Reason::CannotWrite) check_writable(path, true);
      throw;
    }
  }
  check_writable(path, true);
}

void remember_checked() {
  const std::optional<FileIdentity> id = FileIdentity::of(absolute_path());
  if (!id) return;
  QMutexLocker lock(&checked().mutex);
  if (std::find(checked().files.begin(), checked().files.end(), *id) == checked().files.end()) {
    checked().files.push_back(*id);
  }
}

}  // namespace detail

QString move_damaged_store_aside() {
  const QString file = QString::fromUtf8(DB_NAME);
  if (!QFileInfo::exists(file)) throw std::runtime_error("there is no " + detail::kFile + " to move aside");
  const QString stamp = file + ".damaged-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  auto taken = [](const QString& base) {
    return QFileInfo::exists(base) || QFileInfo::exists(base + "-wal") || QFileInfo::exists(base + "-shm");
  };
  QString aside = stamp;
  for (int n = 2; taken(aside); ++n) aside = stamp + "." + QString::number(n);

  // The log files go first: one left beside a new file would be read into it.
  QStringList moved;
  auto undo = [&] {
    for (const QString& suffix : moved) QFile::rename(aside + suffix, file + suffix);
  };
  for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QString()}) {
    if (!QFileInfo::exists(file + suffix)) continue;
    if (!QFile::rename(file + suffix, aside + suffix)) {
      undo();
      throw std::runtime_error((file + suffix + " cannot be renamed to " + aside + suffix).toStdString());
    }
    moved << suffix;
  }
  return aside;
}

}  // namespace db
