#pragma once
// Programmes from a channel's archive: which ones a channel keeps, and the
// two address forms panels play them under. Pure functions apart from the
// per-profile settings and the one probe of an address.
//
//   path form   {server}/timeshift/{user}/{password}/{minutes}/{YYYY-MM-DD:HH-MM}/{stream_id}.ts
//   query form  {server}/streaming/timeshift.php?username=..&password=..&stream=..&start=..&duration=..
//
// The start is written in the server's own time zone, to the minute.

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include <nlohmann/json.hpp>

#include "database/guide_store.h"

class XtreamClient;

namespace catchup {

inline constexpr qint64 DAY_S = 86400;
// Longer archives than this are not something a panel keeps: refused.
inline constexpr int MAX_ARCHIVE_DAYS = 90;
// A span longer than a day is no programme.
inline constexpr qint64 MAX_SPAN_S = DAY_S;

// Per-profile settings: the server's time zone as its login answer names it,
// and the address form known to work ("path" or "query").
inline constexpr const char* TIME_ZONE_SETTING = "server_timezone";
inline constexpr const char* FORM_SETTING = "catchup_form";

enum class Form { Path, Query };

// tv_archive of a channel record is set (1, "1", true), or a playlist
// channel names an archive mode (see catchup_template.h).
bool has_archive(const QVariantMap& channel);
// tv_archive_duration as stored, in days, or a playlist channel's
// catchup_days; 0 when missing or not a number. Not checked: an absurd value
// is refused when an address is built.
qint64 archive_days(const QVariantMap& channel);

// A programme that started at `start` is in an archive of `days` days at
// `now`: now - days <= start < now.
bool in_window(qint64 start, qint64 now, qint64 days);
// Played whole from the archive: in the window and over (stop <= now).
bool is_archived(const db::guide::Programme& p, qint64 now, qint64 days);

// Why a programme from `start` to `stop` cannot be asked for from an archive
// of `days` days at `now`; empty when it can.
QString window_refusal(qint64 days, qint64 start, qint64 stop, qint64 now);

struct Request {
  QString base_url;  // the profile's server, as its stream addresses start
  QString username;
  QString password;
  QVariant stream_id;
  qint64 start = 0;  // UTC seconds: where playback starts
  qint64 stop = 0;   // UTC seconds: the programme's end
  qint64 archive_days = 0;
  QString time_zone;  // IANA name; empty when the server names none
  qint64 now = 0;
};

// Builds the same client's base_url, username and password into a request.
Request request_for(const XtreamClient& client);

struct Address {
  QString url;        // empty when refused
  QString printable;  // url with "***" for the password, for diagnostics
  QString refusal;    // why nothing can be asked for, shown to the user
  qint64 start = 0;   // the start as written (to the minute), UTC seconds
  int minutes = 0;
  bool ok() const { return refusal.isEmpty(); }
};

// The address of `form`, or the reason the request is refused. A time zone
// that is missing or unknown gives UTC (with a DEBUG line); one that cannot
// be a zone name at all is refused like an absurd duration or start.
Address build(const Request& request, Form form);

// The programmes of a get_simple_data_table reply (start_timestamp and
// stop_timestamp, texts as the short guide sends them), sorted by start;
// entries without a usable time span are left out.
QList<db::guide::Programme> listing_of(const nlohmann::ordered_json& reply);

// The time zone named by an authentication reply (server_info.timezone);
// empty when it names none.
QString time_zone_of(const nlohmann::ordered_json& auth_reply);
// The same of the answer as a record (the credential check hands one).
QString time_zone_of(const QVariantMap& auth_data);
// Keeps it for the profile (an empty one is kept too: the server named none).
void remember_time_zone(qint64 profile_id, const QString& zone);
QString stored_time_zone(qint64 profile_id);

std::optional<Form> stored_form(qint64 profile_id);
void remember_form(qint64 profile_id, Form form);

// The HTTP status the address answers with (its first bytes only); 0 when
// no answer came. Blocking: for a background thread.
long probe_status(XtreamClient& client, const QString& url, int timeout_s = 10);

}  // namespace catchup
