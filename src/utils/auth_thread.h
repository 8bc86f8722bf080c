#pragma once
// One credential check against the provider, on the shared background runner.
// `result` is emitted exactly once per run, from the worker thread; a caller
// that starts a newer check disconnects the older one and lets it end.

#include <QString>
#include <QVariantMap>

#include "utils/async_loader.h"

class AuthThread : public APILoaderThread {
  Q_OBJECT
 public:
  AuthThread(QString url, QString username, QString password, QObject* parent = nullptr);
  // A playlist profile's check: its playlist can be read (a link or file).
  static AuthThread* for_playlist(QString location, QObject* parent = nullptr);
  // The check that fits the profile record: panel account or playlist.
  static AuthThread* for_profile(const QVariantMap& profile, QObject* parent = nullptr);

 Q_SIGNALS:
  void result(bool success, const QVariantMap& auth_data, const QString& error_msg);

 private:
  AuthThread(TargetFunc check, QObject* parent);
};
