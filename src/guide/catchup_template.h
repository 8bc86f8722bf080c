#pragma once
// Archive addresses of playlist channels. A playlist names how its server
// keeps an archive with three attributes of a channel: `catchup` (the mode),
// `catchup-days` and `catchup-source` (a template). The modes:
//
//   default   the template is the whole address, or is appended to the
//             stream's when it names no scheme (also when no mode is named)
//   append    the template is appended to the stream's address
//   shift     "?utc={utc}&lutc={lutc}" is appended to the stream's address
//   flussonic (fs, flussonic-hls, flussonic-ts) the stream's address is
//             rewritten: .../name.m3u8 -> .../archive-{start}-{duration}.m3u8,
//             .../mpegts or .../name.ts -> .../timeshift_abs-{start}.ts, and
//             a path without a file name gets /archive-{start}-{duration}.m3u8
//   xc        the panel's path form, when the stream's address is a panel's
//             ({server}/[live/]{user}/{password}/{id}[.ext])
//
// Template placeholders (with or without a leading "$"):
//   {utc} {start}                the start, Unix seconds
//   {utcend} {end}               the end
//   {lutc} {now} {timestamp}     now
//   {duration}                   seconds; {duration:N} in units of N seconds, rounded up
//   {offset}                     now - start in seconds; {offset:N} in units of N, rounded down
//   {Y} {m} {d} {H} {M} {S}      the start's date and time in the local time zone
//   {utc:FMT} {utcend:FMT} {lutc:FMT}   that time in UTC, {start:FMT} {end:FMT}
//                                {now:FMT} in the local zone; FMT of the letters
//                                Y m d H M S, other characters as written
// Values are percent-encoded (a ":" stays in a path). An unknown
// placeholder, an unclosed brace, a template or address that is too long, or
// an address that is no stream address (http, https, rtmp, rtsp, rtp, udp)
// is refused.

#include <QString>
#include <QStringView>
#include <QTimeZone>
#include <QVariantMap>

#include "guide/catchup.h"

namespace catchup {

inline constexpr int MAX_TEMPLATE = 4096;
inline constexpr int MAX_ADDRESS = 8192;
// A playlist that names a mode but no number of days keeps one day.
inline constexpr qint64 DEFAULT_PLAYLIST_DAYS = 1;

enum class Mode { None, Default, Append, Shift, Flussonic, FlussonicTs, Xc };

// The mode of a playlist channel row (its catchup and catchup_source
// columns); None when it names no archive the player could ask for.
Mode mode_of(const QVariantMap& channel);

struct Moment {
  qint64 start = 0;  // UTC seconds
  qint64 stop = 0;
  qint64 now = 0;
  QTimeZone local = QTimeZone::systemTimeZone();
};

// The template with its placeholders filled in; `in_query`: the text is
// appended after a "?" already. Empty, with the reason in `why`, when refused.
QString expand_template(QStringView text, const Moment& at, bool in_query, QString* why = nullptr);

struct TemplateRequest {
  Mode mode = Mode::None;
  QString source;      // catchup-source as written
  QString stream_url;  // the channel's live address
  qint64 archive_days = 0;
  Moment at;
  QString server_zone;  // xc: the zone a panel's start is written in
};

// Mode, template and days of a playlist channel row.
TemplateRequest template_request(const QVariantMap& channel);

// The archive address, or the refusal shown to the user. `printable` names
// the server only: a playlist's addresses carry its tokens and passwords.
Address build(const TemplateRequest& request);

}  // namespace catchup
