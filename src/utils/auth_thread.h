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

 Q_SIGNALS:
  void result(bool success, const QVariantMap& auth_data, const QString& error_msg);
};
