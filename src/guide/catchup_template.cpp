/*
 * Builds archive addresses for playlist channels, whose rows name a catch-up mode and perhaps a
 * template instead of a panel's archive fields. The row is turned into a request holding its mode,
 * source, stream address and archive length; the caller adds the times and zones. The builder
 * checks the window and the stream address, then takes the way of the mode: fill a template, add
 * query parameters, rewrite the last part of the path, or hand over to the panel builder. Except
 * in that last case, the finished address must pass the same test as the stream address before it
 * is returned.
 */
#include "guide/catchup_template.h"

#include <QDateTime>
#include <QUrl>

#include <optional>

#include "playlist/m3u_reader.h"
#include "utils/diagnostics.h"

namespace catchup {

namespace {

// Longest placeholder between its braces ("utcend:" and a format).
constexpr int MAX_PLACEHOLDER = 40;

// Missing, null and blank values all come back as empty text, so callers need only one test.
QString text_of(const QVariantMap& row, const char* key) {
  const QVariant v = row.value(QString::fromLatin1(key));
  return v.isValid() && !v.isNull() ? v.toString().trimmed() : QString();
}

bool names_scheme(QStringView text) {
  const qsizetype colon = text.indexOf(u':');
  if (colon < 1) return false;
  for (qsizetype i = 0; i < colon; ++i) {
    const char16_t c = text[i].unicode();
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' || c == u'-';
    if (!(letter || (i > 0 && other))) return false;
  }
  return true;
}

QString two(int n) { return QString::number(n).rightJustified(2, u'0'); }

// Letters Y m d H M S of `format` replaced by that part of the time.
QString formatted(QStringView format, qint64 t, const QTimeZone& zone) {
  // Parts are padded with zeros, so "YmdHMS" at 7:08:09 on 5 March 2024 gives "20240305070809".
  // Other characters are copied as they stand; there is no way to escape the six letters.
  const QDateTime at = QDateTime::fromSecsSinceEpoch(t, zone);
  const QDate d = at.date();
  const QTime h = at.time();
  QString out;
  for (const QChar c : format) {
    switch (c.unicode()) {
      case u'Y':
        out += QString::number(d.year()).rightJustified(4, u'0');
        break;
      case u'm':
        out += two(d.month());
        break;
      case u'd':
        out += two(d.day());
        break;
      case u'H':
        out += two(h.hour());
        break;
      case u'M':
        out += two(h.minute());
        break;
      case u'S':
        out += two(h.second());
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The lower bound of 1 also keeps value_of from dividing by zero.
std::optional<qint64> unit_of(QStringView arg) {
  bool ok = false;
  const qint64 n = arg.toLongLong(&ok);
  if (!ok || n < 1 || n > DAY_S) return std::nullopt;
  return n;
}

// The value of one placeholder; nullopt when there is no such placeholder.
std::optional<QString> value_of(QStringView name, QStringView arg, bool has_arg, const Moment& at) {
  const QTimeZone utc = QTimeZone::utc();
  struct Named {
    const char* name;
    qint64 t;
    bool in_utc;
  };
  // Without a format these give plain epoch seconds, where the zone plays no part; in_utc matters
  // only once a format follows. So {utc} and {start} are the same number, while {utc:H} and
  // {start:H} may differ.
  const Named times[] = {{"utc", at.start, true},     {"start", at.start, false},
                         {"utcend", at.stop, true},   {"end", at.stop, false},
                         {"lutc", at.now, true},      {"now", at.now, false},
                         {"timestamp", at.now, false}};
  for (const Named& n : times) {
    if (name != QLatin1String(n.name)) continue;
    if (!has_arg) return QString::number(n.t);
    // "{utc:}" is refused, since an empty format would quietly put nothing into the address.
    if (arg.isEmpty()) return std::nullopt;
    return formatted(arg, n.t, n.in_utc ? utc : at.local);
  }
  if (name == u"duration" || name == u"offset") {
    const bool duration = name == u"duration";
    const qint64 seconds = duration ? at.stop - at.start : std::max<qint64>(0, at.now - at.start);
    if (!has_arg) return QString::number(seconds);
    const std::optional<qint64> unit = unit_of(arg);
    if (!unit) return std::nullopt;
    // Duration rounds up so the programme's end is kept, offset rounds down. With unit 60, 5410
    // seconds give a duration of 91 but an offset of 90.
    return QString::number(duration ? (seconds + *unit - 1) / *unit : seconds / *unit);
  }
  // A bare letter stands for that part of the start in local time. Case counts: {m} is the month,
  // {M} the minute. With an argument, as in {Y:x}, it is not a known placeholder.
  if (!has_arg && name.size() == 1 && QStringView(u"YmdHMS").contains(name[0])) {
    return formatted(name, at.start, at.local);
  }
  return std::nullopt;
}

QString mode_name(Mode m) {
  switch (m) {
    case Mode::Default:
      return QStringLiteral("default");
    case Mode::Append:
      return QStringLiteral("append");
    case Mode::Shift:
      return QStringLiteral("shift");
    case Mode::Flussonic:
      return QStringLiteral("flussonic");
    case Mode::FlussonicTs:
      return QStringLiteral("flussonic-ts");
    case Mode::Xc:
      return QStringLiteral("xc");
    case Mode::None:
      break;
  }
  return QStringLiteral("none");
}

// An address split where its path begins and where its query or fragment begins.
struct Parts {
  QString origin;  // scheme://authority
  QString path;
  QString rest;  // "?..." and "#..."
};

Parts split(const QString& url) {
  Parts p;
  const qsizetype authority = url.indexOf(QLatin1String("://")) + 3;
  qsizetype path = authority;
  while (path < url.size() && url[path] != u'/' && url[path] != u'?' && url[path] != u'#') ++path;
  qsizetype rest = path;
  while (rest < url.size() && url[rest] != u'?' && url[rest] != u'#') ++rest;
  p.origin = url.left(path);
  p.path = url.mid(path, rest - path);
  p.rest = url.mid(rest);
  return p;
}

QString flussonic(const QString& url, bool ts, const Moment& at) {
  const Parts p = split(url);
  const qsizetype slash = p.path.lastIndexOf(u'/');
  const QString dir = slash < 0 ? QString() : p.path.left(slash);
  const QString file = p.path.mid(slash + 1);
  // index.m3u8, mono.m3u8, mpegts: a file of the stream, replaced; a bare
  // name is the stream itself.
  const bool stream_file = file.contains(u'.') || file == QLatin1String("mpegts");
  const QString base = stream_file || file.isEmpty() ? dir : dir + u'/' + file;
  // A stream already played as TS stays TS even when the mode does not ask for it.
  const bool as_ts = ts || file == QLatin1String("mpegts") ||
                     file.endsWith(QLatin1String(".ts"), Qt::CaseInsensitive);
  const QString start = QString::number(at.start);
  const QString tail = as_ts ? QStringLiteral("/timeshift_abs-") + start + QStringLiteral(".ts")
                             : QStringLiteral("/archive-") + start + u'-' +
                                   QString::number(at.stop - at.start) + QStringLiteral(".m3u8");
  return p.origin + base + tail + p.rest;
}

// {server}/[live/]{user}/{password}/{id}[.ext] as a panel's request; nullopt
// when the address is not of that shape.
std::optional<Request> panel_request(const QString& url) {
  const Parts p = split(url);
  QStringList segs = p.path.split(u'/', Qt::SkipEmptyParts);
  // "live" is dropped only when four segments are there, so in a three-part address it is still
  // taken as a user name.
  if (segs.size() == 4 && segs[0] == QLatin1String("live")) segs.removeFirst();
  if (segs.size() != 3) return std::nullopt;
  const QString id = segs[2].section(u'.', 0, 0);
  bool ok = false;
  const qint64 n = id.toLongLong(&ok);
  // At most 18 characters, so the id stays well inside 64 bits and padding with zeros cannot make
  // it arbitrarily long.
  if (!ok || n <= 0 || id.size() > 18) return std::nullopt;
  Request r;
  r.base_url = p.origin;
  // Decoded here because the panel builder encodes both again for their place; left as they are,
  // "%40" would end up as "%2540".
  r.username = QUrl::fromPercentEncoding(segs[0].toUtf8());
  r.password = QUrl::fromPercentEncoding(segs[1].toUtf8());
  r.stream_id = n;
  return r;
}

// Used on the stream address before it is worked on and on the finished one. Spaces and control
// characters are looked for in the raw text, before QUrl parses it.
bool playable(const QString& url) {
  if (url.size() > MAX_ADDRESS || !playlist::is_stream_address(url.toStdString())) return false;
  for (const QChar c : url) {
    if (c.unicode() <= 0x20 || c.unicode() == 0x7f) return false;
  }
  const QUrl parsed(url);
  return parsed.isValid() && !parsed.host().isEmpty();
}

}  // namespace

// Default and append mean nothing without a source and give None. A source with no mode counts as
// default, and an unknown mode gives None even when a source is there. The other modes work from
// the stream address alone.
Mode mode_of(const QVariantMap& channel) {
  const QString mode = text_of(channel, "catchup").toLower();
  const bool source = !text_of(channel, "catchup_source").isEmpty();
  if (mode.isEmpty() || mode == QLatin1String("default"))
    return source ? Mode::Default : Mode::None;
  if (mode == QLatin1String("append")) return source ? Mode::Append : Mode::None;
  if (mode == QLatin1String("shift") || mode == QLatin1String("timeshift")) return Mode::Shift;
  if (mode == QLatin1String("flussonic") || mode == QLatin1String("fs") ||
      mode == QLatin1String("flussonic-hls")) {
    return Mode::Flussonic;
  }
  if (mode == QLatin1String("flussonic-ts") || mode == QLatin1String("fs-ts"))
    return Mode::FlussonicTs;
  if (mode == QLatin1String("xc")) return Mode::Xc;
  return Mode::None;
}

// Returns empty text on refusal, with the reason in why when the caller passed one. An empty
// template also gives empty text but leaves why untouched, so build has a message of its own for
// that case.
QString expand_template(QStringView text, const Moment& at, bool in_query, QString* why) {
  const auto refuse = [why](const char* reason) {
    if (why) *why = QString::fromLatin1(reason);
    return QString();
  };
  if (text.size() > MAX_TEMPLATE) return refuse("The channel's archive address is too long.");
  QString out;
  out.reserve(text.size() + 32);
  bool query = in_query;
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    // "${start}" and "{start}" mean the same: the dollar is skipped only right before a brace and
    // copied anywhere else.
    if (c == u'$' && i + 1 < text.size() && text[i + 1] == u'{') c = text[++i];
    if (c == u'}') return refuse("The channel's archive address has a stray brace.");
    if (c != u'{') {
      // From the first literal question mark on, values are encoded for a query. One inside a
      // filled-in value does not count, as it is encoded itself.
      if (c == u'?') query = true;
      out += c;
      continue;
    }
    const qsizetype close = text.indexOf(u'}', i + 1);
    const qsizetype open = text.indexOf(u'{', i + 1);
    // An opening brace before the closing one means the first was never closed. The length limit
    // keeps a far-off closing brace from swallowing ordinary text.
    if (close < 0 || close - i - 1 > MAX_PLACEHOLDER || (open >= 0 && open < close)) {
      return refuse("The channel's archive address has an unclosed brace.");
    }
    const QStringView token = text.mid(i + 1, close - i - 1);
    // Only the first colon separates, so the format may hold more: "{start:H:M}" has the name
    // "start" and the argument "H:M".
    const qsizetype colon = token.indexOf(u':');
    const std::optional<QString> value =
        colon < 0 ? value_of(token, {}, false, at)
                  : value_of(token.left(colon), token.mid(colon + 1), true, at);
    if (!value)
      return refuse("The channel's archive address names a value this player does not know.");
    // A value such as "20:15" stays readable in the path but becomes "20%3A15" in the query.
    out += QString::fromLatin1(query ? QUrl::toPercentEncoding(*value)
                                     : QUrl::toPercentEncoding(*value, ":/"));
    if (out.size() > MAX_ADDRESS) return refuse("The channel's archive address is too long.");
    // Continues at the closing brace, which the loop's own step then passes; otherwise it would be
    // met again as a stray one.
    i = close;
  }
  return out;
}

// Leaves the times and the server's zone unset; they must be filled in before build is called, or
// the window check works on the defaults.
TemplateRequest template_request(const QVariantMap& channel) {
  TemplateRequest r;
  r.mode = mode_of(channel);
  r.source = text_of(channel, "catchup_source");
  r.stream_url = text_of(channel, "stream_url");
  r.archive_days = archive_days(channel);
  return r;
}

Address build(const TemplateRequest& rq) {
  Address out;
  const auto refuse = [&out](const QString& why) {
    out.refusal = why;
    return out;
  };
  const Moment& at = rq.at;
  if (const QString why = window_refusal(rq.archive_days, at.start, at.stop, at.now);
      !why.isEmpty()) {
    return refuse(why);
  }
  const QString& stream = rq.stream_url;
  if (rq.mode == Mode::None || !playable(stream))
    return refuse(QStringLiteral("This channel has no archive address."));
  const bool stream_has_query = stream.contains(u'?');
  QString why;
  QString url;
  switch (rq.mode) {
    case Mode::Default:
    case Mode::Append: {
      // Only a default source with a scheme replaces the stream address. Append adds its text to
      // the stream even if that text looks like a whole address.
      const bool whole = rq.mode == Mode::Default && names_scheme(rq.source);
      // An appended piece begins in query encoding when the stream address already has a question
      // mark, since its values then land behind it.
      const QString filled = expand_template(rq.source, at, !whole && stream_has_query, &why);
      if (filled.isEmpty())
        return refuse(why.isEmpty() ? QStringLiteral("This channel has no archive address.") : why);
      url = whole ? filled : stream + filled;
      break;
    }
    case Mode::Shift:
      url = stream + (stream_has_query ? u'&' : u'?') + QStringLiteral("utc=") +
            QString::number(at.start) + QStringLiteral("&lutc=") + QString::number(at.now);
      break;
    case Mode::Flussonic:
    case Mode::FlussonicTs:
      url = flussonic(stream, rq.mode == Mode::FlussonicTs, at);
      break;
    case Mode::Xc: {
      std::optional<Request> panel = panel_request(stream);
      if (!panel)
        return refuse(QStringLiteral(
            "This channel's address is not a panel's, so its archive cannot be asked for."));
      // The panel builder checks the window again and does its own rounding and zone handling, so
      // the times are passed on unrounded.
      panel->start = at.start;
      panel->stop = at.stop;
      panel->now = at.now;
      panel->archive_days = rq.archive_days;
      panel->time_zone = rq.server_zone;
      return build(*panel, Form::Path);
    }
    case Mode::None:
      break;
  }
  // Templates come from the playlist and may expand to anything, so a good stream address at the
  // start says nothing about the result.
  if (!playable(url)) {
    diag::say("DEBUG: Catch-up: the playlist's archive address is not a stream address; refused");
    return refuse(QStringLiteral("The channel's archive address is not one this player opens."));
  }
  out.url = url;
  out.printable = QUrl(url)
                      .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                QUrl::RemoveFragment)
                      .toString() +
                  QStringLiteral(" (") + mode_name(rq.mode) + u')';
  out.start = at.start;
  // Counted from the exact start, which is not floored here as it is for a panel: 1810 seconds
  // give 31 minutes.
  out.minutes = static_cast<int>((at.stop - at.start + 59) / 60);
  return out;
}

}  // namespace catchup
