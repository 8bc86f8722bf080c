/*
 * Decides whether a programme can still be played from a channel's archive and writes the panel
 * address that plays it. A channel row gives its archive length, the window checks compare that
 * with the programme's times, and the address builder runs the same checks before it writes
 * anything. The server's JSON replies are read leniently: wrong types become zero or empty text,
 * and unusable listing entries are skipped. The server's time zone and the working address form
 * are kept as profile settings, where a failed read looks like nothing stored and a failed write
 * is only reported.
 */
#include "guide/catchup.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

#include "database.h"
#include "guide/catchup_template.h"
#include "utils/api_handler.h"
#include "utils/diagnostics.h"
#include "utils/guide_text.h"
#include "utils/localization.h"

namespace catchup {

namespace {

// Division truncates toward zero, so a negative time that is not a whole minute needs one more
// step down: 90 gives 60, and -30 gives -60 rather than 0.
qint64 floor_minute(qint64 t) {
  qint64 q = t / 60;
  if (t % 60 != 0 && t < 0) --q;
  return q * 60;
}

// Zone names are short words of letters, digits and "/_+-"; anything else is
// not a name the zone database could hold.
bool could_be_zone_name(const QString& name) {
  // An empty name would pass the test below, so build handles that case before it asks.
  if (name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) {
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'/' || c == u'_' || c == u'+' || c == u'-';
  });
}

// Goes through text so that a number and a string holding one are read alike. Zero, negative and
// unreadable ids all give nullopt.
std::optional<qint64> positive_id(const QVariant& v) {
  bool ok = false;
  const qint64 id = v.toString().trimmed().toLongLong(&ok);
  if (!ok || id <= 0) return std::nullopt;
  return id;
}

// Whole numbers are read first so that large ones stay exact; only then is the text tried as a
// decimal, which is cut toward zero, so "7.9" gives 7. The clamp comes before the cast because
// converting a double outside the integer's range is undefined.
qint64 number_of(const QVariant& v) {
  bool ok = false;
  const QString text = v.toString().trimmed();
  const qint64 n = text.toLongLong(&ok);
  if (ok) return n;
  const double d = text.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return 0;
  return static_cast<qint64>(std::clamp(d, -1e15, 1e15));
}

// Floats and strings share the QVariant reading above, so "7" and 7 agree. Null, booleans, arrays
// and objects give 0.
qint64 number_of(const nlohmann::ordered_json& j) {
  if (j.is_number_integer()) return j.get<qint64>();
  if (j.is_number_float()) return number_of(QVariant(j.get<double>()));
  if (j.is_string()) return number_of(QVariant(QString::fromStdString(j.get<std::string>())));
  return 0;
}

QString text_of(const nlohmann::ordered_json& j) {
  if (!j.is_string()) return {};
  return guide_text::decode(QString::fromStdString(j.get<std::string>()));
}

}  // namespace

namespace {

// A panel's row carries tv_archive; a playlist's row leaves it null.
bool panel_row(const QVariantMap& channel) {
  // A row with neither tv_archive nor an archive mode also counts as a panel's. has_archive then
  // reads its missing value as 0 and answers false, instead of taking it for a playlist channel
  // with an archive.
  const QVariant v = channel.value(QStringLiteral("tv_archive"));
  return (v.isValid() && !v.isNull()) || mode_of(channel) == Mode::None;
}

}  // namespace

bool has_archive(const QVariantMap& channel) {
  if (!panel_row(channel)) return true;
  const QVariant v = channel.value(QStringLiteral("tv_archive"));
  // A bool has to be asked directly: its text is "true", which number_of would read as 0.
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  return number_of(v) != 0;
}

qint64 archive_days(const QVariantMap& channel) {
  if (panel_row(channel)) return number_of(channel.value(QStringLiteral("tv_archive_duration")));
  const QVariant days = channel.value(QStringLiteral("catchup_days"));
  // Only a missing or blank value gets the default. A written "0" stays 0, which the window checks
  // refuse.
  if (!days.isValid() || days.isNull() || days.toString().trimmed().isEmpty()) return DEFAULT_PLAYLIST_DAYS;
  return number_of(days);
}

// The range check on days comes first and also keeps the multiplication small. With 7 days the
// window reaches back 604800 seconds: a start exactly that old is still in, a start equal to now
// is not.
bool in_window(qint64 start, qint64 now, qint64 days) {
  if (days <= 0 || days > MAX_ARCHIVE_DAYS) return false;
  return start >= now - days * DAY_S && start < now;
}

bool is_archived(const db::guide::Programme& p, qint64 now, qint64 days) {
  return p.stop <= now && in_window(p.start, now, days);
}

Request request_for(const XtreamClient& client) {
  Request r;
  r.base_url = client.base_url;
  r.username = client.username;
  r.password = client.password;
  return r;
}

// The first failing check decides the message: archive length, then the programme's span, then its
// place in the window. A span of exactly one day passes; one second more is refused.
QString window_refusal(qint64 days, qint64 start, qint64 stop, qint64 now) {
  if (days <= 0 || days > MAX_ARCHIVE_DAYS) {
    return loc::tr(QStringLiteral("archive_days_refused")).arg(days);
  }
  if (stop <= start || stop - start > MAX_SPAN_S) {
    return loc::tr(QStringLiteral("archive_length_refused"));
  }
  if (!in_window(start, now, days)) {
    return loc::tr(QStringLiteral("archive_window_refused")).arg(days);
  }
  return {};
}

// Refusals come before any text is put together, so a refused Address has an empty url and
// printable and only its reason set.
Address build(const Request& rq, Form form) {
  Address out;
  const auto refuse = [&out](const QString& why) {
    out.refusal = why;
    return out;
  };
  if (const QString why = window_refusal(rq.archive_days, rq.start, rq.stop, rq.now); !why.isEmpty()) {
    return refuse(why);
  }
  const std::optional<qint64> id = positive_id(rq.stream_id);
  if (!id) return refuse(loc::tr(QStringLiteral("archive_no_address")));

  QTimeZone zone = QTimeZone::utc();
  const QString name = rq.time_zone.trimmed();
  if (name.isEmpty()) {
    diag::say("DEBUG: Catch-up: the server names no time zone; archive starts are written in UTC");
  } else if (!could_be_zone_name(name)) {
    // A well-formed name that the zone database does not know falls back to UTC below; one with
    // foreign characters ends the request here.
    return refuse(loc::tr(QStringLiteral("archive_zone_refused")));
  } else {
    const QTimeZone named(name.toLatin1());
    if (named.isValid()) {
      zone = named;
    } else {
      diag::say("DEBUG: Catch-up: unknown server time zone " + name.toStdString() +
                "; archive starts are written in UTC");
    }
  }

  out.start = floor_minute(rq.start);
  // Minutes are counted from the floored start and rounded up, so the end is not cut off. For
  // 12:00:40 to 12:30:10 the start becomes 12:00:00, the span 1810 seconds, and (1810 + 59) / 60
  // gives 31.
  out.minutes = static_cast<int>((rq.stop - out.start + 59) / 60);
  // The zone changes only the written text; out.start stays in UTC seconds. In Qt's format MM is
  // the month and mm the minute, so the case matters.
  const QString when = QDateTime::fromSecsSinceEpoch(out.start, zone).toString(QStringLiteral("yyyy-MM-dd:HH-mm"));
  const QString minutes = QString::number(out.minutes);
  const QString stream = QString::number(*id);

  const auto val = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
  // The password comes encoded for its place, so the printable form keeps "***" as it is.
  const auto make = [&](const QString& password) {
    if (form == Form::Path) {
      return rq.base_url + QStringLiteral("/timeshift/") + XtreamClient::path_segment(rq.username) + u'/' +
             password + u'/' + minutes + u'/' + XtreamClient::path_segment(when) + u'/' + stream +
             QStringLiteral(".ts");
    }
    return rq.base_url + QStringLiteral("/streaming/timeshift.php?username=") + val(rq.username) +
           QStringLiteral("&password=") + password + QStringLiteral("&stream=") + stream +
           QStringLiteral("&start=") + val(when) + QStringLiteral("&duration=") + minutes;
  };
  // The path and the query need different encodings of the password, so the form chosen here must
  // match the one make tests.
  out.url = make(form == Form::Path ? XtreamClient::path_segment(rq.password) : val(rq.password));
  out.printable = make(QStringLiteral("***"));
  return out;
}

QList<db::guide::Programme> listing_of(const nlohmann::ordered_json& reply) {
  QList<db::guide::Programme> out;
  if (!reply.is_object()) return out;
  const auto listings = reply.find("epg_listings");
  if (listings == reply.end() || !listings->is_array()) return out;
  for (const auto& e : *listings) {
    if (!e.is_object()) continue;
    db::guide::Programme p;
    if (const auto s = e.find("start_timestamp"); s != e.end()) p.start = number_of(*s);
    if (const auto s = e.find("stop_timestamp"); s != e.end()) p.stop = number_of(*s);
    // An entry must start after 0, end after it starts and last a day at most. Checking this
    // before the texts saves decoding those of dropped entries.
    if (p.start <= 0 || p.stop <= p.start || p.stop - p.start > MAX_SPAN_S) continue;
    if (const auto t = e.find("title"); t != e.end()) p.title = text_of(*t);
    if (const auto d = e.find("description"); d != e.end()) p.description = text_of(*d);
    out.push_back(std::move(p));
  }
  // Stable, so programmes with the same start keep the order of the reply.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

QString time_zone_of(const nlohmann::ordered_json& auth_reply) {
  if (!auth_reply.is_object()) return {};
  const auto info = auth_reply.find("server_info");
  if (info == auth_reply.end() || !info->is_object()) return {};
  const auto tz = info->find("timezone");
  if (tz == info->end() || !tz->is_string()) return {};
  return QString::fromStdString(tz->get<std::string>()).trimmed();
}

// A missing or differently typed server_info becomes an empty map, so no separate check is needed
// before looking up the zone.
QString time_zone_of(const QVariantMap& auth_data) {
  const QVariant tz = auth_data.value(QStringLiteral("server_info")).toMap().value(QStringLiteral("timezone"));
  return tz.typeId() == QMetaType::QString ? tz.toString().trimmed() : QString();
}

void remember_time_zone(qint64 profile_id, const QString& zone) {
  try {
    // Skips the write when nothing changes. An empty zone replaces a stored name, but with no row
    // yet it writes nothing, since both read back as empty.
    if (stored_time_zone(profile_id) == zone) return;
    db::set_setting(profile_id, QString::fromLatin1(TIME_ZONE_SETTING), zone);
  } catch (const std::exception& e) {
    diag::say(std::string("Error storing the server time zone: ") + e.what());
  }
}

QString stored_time_zone(qint64 profile_id) {
  try {
    return db::get_setting(profile_id, QString::fromLatin1(TIME_ZONE_SETTING)).value_or(QString());
  } catch (const std::exception&) {
    return {};
  }
}

// Nullopt covers a missing setting, a failed read and any text other than the two words
// remember_form writes. Both functions must keep the same words.
std::optional<Form> stored_form(qint64 profile_id) {
  std::optional<QString> v;
  try {
    v = db::get_setting(profile_id, QString::fromLatin1(FORM_SETTING));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (v == QStringLiteral("path")) return Form::Path;
  if (v == QStringLiteral("query")) return Form::Query;
  return std::nullopt;
}

void remember_form(qint64 profile_id, Form form) {
  try {
    db::set_setting(profile_id, QString::fromLatin1(FORM_SETTING),
                    form == Form::Path ? QStringLiteral("path") : QStringLiteral("query"));
  } catch (const std::exception& e) {
    diag::say(std::string("Error storing the archive address form: ") + e.what());
  }
}

// The body is not wanted, so the callback turns down whatever it is handed and only the status is
// used. A response that is not ok gives 0, whatever status it holds.
long probe_status(XtreamClient& client, const QString& url, int timeout_s) {
  const XtreamClient::Response r =
      client.download(url, [](const char*, std::size_t) { return false; }, std::uint64_t(1) << 20, timeout_s);
  return r.ok ? r.status : 0;
}

}  // namespace catchup
