#include "utils/auth_thread.h"

#include <QByteArray>
#include <QJsonDocument>

#include "playlist/playlist_import.h"
#include "playlist/stream_source.h"

namespace {

// What the check hands back: the answer as a record, or nothing for a
// rejected account (the runner turns a failure into error_occurred).
QVariant check(const QString& url, const QString& username, const QString& password) {
  XtreamClient client(url, username, password);
  const std::optional<nlohmann::ordered_json> answer = client.authenticate();
  if (account_rejected(answer)) return {};
  const std::string text = answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant().toMap();
}

}  // namespace

AuthThread::AuthThread(QString url, QString username, QString password, QObject* parent)
    : AuthThread([url = std::move(url), username = std::move(username),
                  password = std::move(password)] { return check(url, username, password); },
                 parent) {}

AuthThread* AuthThread::for_playlist(QString location, QObject* parent) {
  return new AuthThread(
      [location = std::move(location)]() -> QVariant {
        XtreamClient http{QString(), QString(), QString()};
        const std::atomic_bool running{true};
        // Throws with the reason, which becomes the failure's message.
        playlist::check_playlist(http, location, running);
        return QVariantMap{{QStringLiteral("playlist"), true}};
      },
      parent);
}

AuthThread* AuthThread::for_profile(const QVariantMap& profile, QObject* parent) {
  if (playlist::is_playlist_profile(profile)) return for_playlist(playlist::playlist_location(profile), parent);
  return new AuthThread(profile.value(QStringLiteral("url")).toString(),
                        profile.value(QStringLiteral("username")).toString(),
                        profile.value(QStringLiteral("password")).toString(), parent);
}

AuthThread::AuthThread(TargetFunc check, QObject* parent) : APILoaderThread(std::move(check), {}, parent) {
  // Direct: re-emitted on the worker thread, so receivers get it queued.
  connect(this, &APILoaderThread::result_ready, this, [this](const QVariant& answer, const QVariant&) {
    if (answer.isValid()) {
      Q_EMIT result(true, answer.toMap(), QString());
    } else {
      Q_EMIT result(false, QVariantMap(), QStringLiteral("Invalid credentials"));
    }
  }, Qt::DirectConnection);
  connect(this, &APILoaderThread::error_occurred, this, [this](const QString& message) {
    Q_EMIT result(false, QVariantMap(), message);
  }, Qt::DirectConnection);
}
