#pragma once
// One credential check against the provider, on the shared background runner.
// `result` is emitted exactly once per run, from the worker thread; a caller
// that starts a newer check disconnects the older one and lets it end.

#include <QString>
#include <QVariantMap>

#include <optional>

#include "utils/async_loader.h"

// A check whose server never answered fails with this text followed by the
// reason ("connection refused", "timed out", ...); a rejected account fails
// with "Invalid credentials".
inline const QString UNREACHABLE_PREFIX = QStringLiteral("Cannot reach the server: ");
bool is_unreachable_error(const QString& error_msg);
// What a failed check shows, in the current language. User-interface thread only.
QString verification_error_text(const QString& error_msg);

// What an authentication reply says about the account, read from its
// user_info: the expiry (unix seconds; null or empty means none) and the
// connections in use and allowed. `known` is false when the reply has no
// user_info (a playlist, or nothing yet).
struct AccountFacts {
  bool known = false;
  bool unlimited = false;           // no expiry date
  std::optional<qint64> expires_s;  // when not unlimited and readable
  QString active_connections;       // as the provider sent it; empty when missing
  QString max_connections;
};
AccountFacts account_facts(const QVariantMap& auth_data);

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
