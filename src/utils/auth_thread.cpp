/*
 * Checks a panel account or a playlist on a worker thread and folds the outcome into the one
 * result signal. The callable given to the base class returns a valid QVariant for success, an
 * invalid one for a rejected account, and throws for other failures; the private constructor
 * translates these three cases. The free functions read the reply or the error text afterwards.
 */
#include "utils/auth_thread.h"

#include <QByteArray>
#include <QJsonDocument>

#include "playlist/playlist_import.h"
#include "playlist/stream_source.h"
#include "utils/localization.h"

#include <stdexcept>
#include <utility>

namespace {

// What the check hands back: the answer as a record, or nothing for a
// rejected account (the runner turns a failure into error_occurred).
QVariant check(const QString& url, const QString& username, const QString& password) {
  XtreamClient client(url, username, password);
  const std::optional<nlohmann::ordered_json> answer = client.authenticate();
  if (account_rejected(answer)) {
    // A server that never answered has not judged the account.
    if (!answer && !client.last_unreachable.isEmpty()) {
      throw std::runtime_error((UNREACHABLE_PREFIX + client.last_unreachable).toStdString());
    }
    // An invalid QVariant, not an empty map: the private constructor reports it as "Invalid
    // credentials".
    return {};
  }
  // Invalid UTF-8 in the reply is replaced, since dump() would otherwise throw and fail a check
  // the server had accepted.
  const std::string text = answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant().toMap();
}

}  // namespace

bool is_unreachable_error(const QString& error_msg) { return error_msg.startsWith(UNREACHABLE_PREFIX); }

QString verification_error_text(const QString& error_msg) { return loc::tr_message(error_msg); }

AccountFacts account_facts(const QVariantMap& auth_data) {
  AccountFacts facts;
  const QVariant info = auth_data.value(QStringLiteral("user_info"));
  // Without a user_info object the facts keep their defaults, so known stays false and unlimited
  // is not claimed.
  if (info.metaType().id() != QMetaType::QVariantMap) return facts;
  const QVariantMap user = info.toMap();
  facts.known = true;
  const auto text = [&user](const char* key) {
    const QVariant v = user.value(QString::fromLatin1(key));
    if (!v.isValid() || v.isNull()) return QString();
    // JSON numbers arrive as doubles: 2 is "2", not "2.0".
    if (v.metaType().id() == QMetaType::Double) return QString::number(v.toDouble(), 'f', 0);
    return v.toString().trimmed();
  };
  const QString expiry = text("exp_date");
  bool ok = false;
  const qint64 seconds = expiry.toLongLong(&ok);
  // A missing, null or blank date means unlimited. "1700000000" sets expires_s, while "0" or "abc"
  // sets neither field, so the expiry stays unreadable rather than absent.
  facts.unlimited = expiry.isEmpty();
  if (ok && seconds > 0) facts.expires_s = seconds;
  facts.active_connections = text("active_cons");
  facts.max_connections = text("max_connections");
  return facts;
}

// The strings are moved into the callable, which owns them, so the worker thread does not depend
// on the caller's copies.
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
        // Any valid value counts as success; this map has no user_info, so account_facts() leaves
        // known false.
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
    // Passed on unchanged so that is_unreachable_error() can still match the prefix.
    Q_EMIT result(false, QVariantMap(), message);
  }, Qt::DirectConnection);
}
