#pragma once
// Where the test clips are: TAVIK_MEDIA_DIR, else media/ beside the test.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>

#include <string>

inline std::string test_media_dir() {
  const QByteArray media = qgetenv("TAVIK_MEDIA_DIR");
  return media.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).filePath("media").toStdString()
                         : media.toStdString();
}
