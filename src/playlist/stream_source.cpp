/*
 * Decides where a stream address and the details of a film or series come from, by the kind of
 * profile. stream_target, movie_info and series_info test that kind first: a panel profile goes
 * through a client built on the spot from its stored account, while a playlist profile is answered
 * from the row passed in or from stored episodes. Playlist details are built in the shape of a
 * panel's reply, so a caller reads both alike. No state is kept between calls.
 */
#include "playlist/stream_source.h"

#include "database.h"
#include "playlist/m3u_reader.h"
#include "playlist/playlist_sort.h"
#include "utils/api_handler.h"

#include <QRegularExpression>
#include <QUrl>

namespace playlist {

namespace {

// A missing column and a null one both read as empty text, so callers need one test, isEmpty().
QString field(const QVariantMap& row, const char* key) {
  const QVariant v = row.value(QString::fromLatin1(key));
  return v.isValid() && !v.isNull() ? v.toString() : QString();
}

// A header value goes to the player as one option: no line breaks or other
// control characters in it.
QString header_value(const QString& text) {
  // Control characters are dropped, not replaced: "a\r\nb" becomes "ab". Trimming comes last, so
  // spaces they had shielded at the ends go too.
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c.unicode() >= 0x20 && c.unicode() != 0x7f) out.append(c);
  }
  return out.trimmed();
}

XtreamClient panel_client(const QVariantMap& profile) {
  return XtreamClient(profile.value(QStringLiteral("url")).toString(),
                      profile.value(QStringLiteral("username")).toString(),
                      profile.value(QStringLiteral("password")).toString());
}

}  // namespace

bool is_playlist_profile(const QVariantMap& profile) {
  return profile.value(QStringLiteral("kind")).toString() == QLatin1String(db::PROFILE_KIND_PLAYLIST);
}

QString playlist_location(const QVariantMap& profile) {
  return is_playlist_profile(profile) ? profile.value(QStringLiteral("password")).toString() : QString();
}

QString display_location(const QString& location) {
  const QString trimmed = location.trimmed();
  // Asked first, because a plain path has no host and would come out empty below.
  if (!local_file_of(trimmed).isEmpty()) return local_file_of(trimmed);
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return QString();
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString local_file_of(const QString& location) {
  const QString trimmed = location.trimmed();
  if (trimmed.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const QUrl url(trimmed);
    return url.isLocalFile() ? url.toLocalFile() : QString();
  }
  // Anything with a scheme of its own is not a path.
  const int colon = trimmed.indexOf(u':');
  const int slash = trimmed.indexOf(u'/');
  if (colon > 1 && (slash < 0 || colon < slash)) return QString();
  return trimmed;
}

StreamTarget stream_target(const QVariantMap& profile, const QVariantMap& row, const QVariant& stream_id,
                           const QString& extension, const QString& type) {
  StreamTarget target;
  if (!is_playlist_profile(profile)) {
    target.url = panel_client(profile).get_stream_url(stream_id, extension, type);
    return target;
  }
  // Rows keep their address in stream_url, episode records in direct_source.
  QString url = field(row, "stream_url");
  if (url.isEmpty()) url = field(row, "direct_source");
  // The reader kept only stream addresses; a row from anywhere else is checked again.
  if (!is_stream_address(url.toStdString())) return target;
  target.url = url;
  target.user_agent = header_value(field(row, "http_user_agent"));
  target.referrer = header_value(field(row, "http_referrer"));
  return target;
}

std::optional<nlohmann::ordered_json> movie_info(const QVariantMap& profile, const QVariantMap& movie) {
  if (!is_playlist_profile(profile)) {
    return panel_client(profile).get_movie_info(movie.value(QStringLiteral("stream_id")));
  }
  using json = nlohmann::ordered_json;
  json info = json::object();
  // Fields the row lacks are written as empty strings, so the keys are there either way.
  info["name"] = field(movie, "name").toStdString();
  info["movie_image"] = field(movie, "stream_icon").toStdString();
  json data = json::object();
  data["stream_id"] = field(movie, "stream_id").toStdString();
  data["name"] = field(movie, "name").toStdString();
  data["container_extension"] = field(movie, "container_extension").toStdString();
  // Playlists name a film's year only in its title: "The Red Fox (2019)".
  static const QRegularExpression year(QStringLiteral("\\(((?:19|20)\\d\\d)\\)\\s*$"));
  // The pattern is tied to the end of the name: "Red Fox (2019) Uncut" or a bare "1984" matches
  // nothing, and releasedate is then left out.
  if (const QRegularExpressionMatch m = year.match(field(movie, "name")); m.hasMatch()) {
    data["releasedate"] = m.captured(1).toStdString();
  }
  json reply = json::object();
  reply["info"] = std::move(info);
  reply["movie_data"] = std::move(data);
  return reply;
}

std::optional<nlohmann::ordered_json> series_info(const QVariantMap& profile, const QVariantMap& series) {
  if (!is_playlist_profile(profile)) {
    return panel_client(profile).get_series_info(series.value(QStringLiteral("series_id")));
  }
  const qint64 profile_id = profile.value(QStringLiteral("id")).toLongLong();
  const qint64 series_id = series.value(QStringLiteral("series_id")).toLongLong();
  // The stored rows may come in any order, as series_info_reply arranges them by season and
  // episode number.
  return series_info_reply(series, db::get_episodes(profile_id, series_id));
}

}  // namespace playlist
