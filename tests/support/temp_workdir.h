#pragma once
// Moves the process into a fresh temporary directory for the life of the
// object, so profiles.db (a relative path) lands somewhere disposable.
#include <QDir>
#include <QString>
#include <QTemporaryDir>

class TempWorkdir {
 public:
  TempWorkdir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~TempWorkdir() { QDir::setCurrent(previous_); }
  TempWorkdir(const TempWorkdir&) = delete;
  TempWorkdir& operator=(const TempWorkdir&) = delete;

  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  QString previous_;
};
