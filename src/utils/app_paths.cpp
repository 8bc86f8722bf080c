/*
 * Picks the directory with the program's bundled files by looking for the marker file, and builds
 * the per-user data and settings paths. The choice is made once per process, while the per-user
 * paths are worked out on each call and not created here.
 */
#include "utils/app_paths.h"

#include "tavik_build_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace app_paths {

namespace {

bool holds_own_files(const QString& dir) {
  return QFileInfo(QDir(dir).filePath(QString::fromLatin1(MARKER_FILE))).isFile();
}

}  // namespace

QString find_application_dir(const QString& exe_dir) {
  if (holds_own_files(exe_dir)) return exe_dir;
  // Relative to the executable, so a tree staged under DESTDIR or moved as a whole works too.
  const QString installed = QDir::cleanPath(QDir(exe_dir).filePath(QStringLiteral(TAVIK_DATA_DIR_FROM_BINDIR)));
  return holds_own_files(installed) ? installed : exe_dir;
}

QString application_dir() {
  // Fixed at the first call, which must come after the QCoreApplication exists because
  // applicationDirPath() needs it.
  static const QString dir = find_application_dir(QCoreApplication::applicationDirPath());
  return dir;
}

bool runs_installed() { return application_dir() != QCoreApplication::applicationDirPath(); }

QString user_data_dir() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // Qt returns an empty string when it cannot determine the location.
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return QDir(base).filePath(QStringLiteral("tavik"));
}

QString config_dir() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
  return QDir(base).filePath(QStringLiteral("tavik"));
}

}  // namespace app_paths
