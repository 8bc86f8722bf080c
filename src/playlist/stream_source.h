#pragma once
// Where a profile's streams and details come from. A panel profile builds
// stream addresses from its account and asks the provider for details; a
// playlist profile plays the addresses its playlist gave (with the HTTP
// headers the playlist asked for) and shows details made from its stored rows.
// The pages ask here and never tell the two apart themselves.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace playlist {

bool is_playlist_profile(const QVariantMap& profile);
// The playlist's link or local file of a playlist profile (kept where a
// panel profile keeps its password).
QString playlist_location(const QVariantMap& profile);
// What the profile list shows for a location: a link without its query,
// fragment and user info (tokens live there), a file as its path.
QString display_location(const QString& location);
// A local file named by a path or a file: link; empty for anything else.
QString local_file_of(const QString& location);

// What the player opens.
struct StreamTarget {
  QString url;  // empty: nothing may be played
  QString user_agent;
  QString referrer;
};

// The stream of a catalogue row: a live channel or movie row, or an episode
// record of a series reply. `stream_id`, `extension` and `type` ("live",
// "movie", "series") build a panel's address; a playlist profile plays the
// row's own address, and only when it is a stream address.
StreamTarget stream_target(const QVariantMap& profile, const QVariantMap& row, const QVariant& stream_id,
                           const QString& extension, const QString& type);

// A movie's or series' details as get_vod_info / get_series_info answer
// them: from the provider for a panel, from the store for a playlist.
std::optional<nlohmann::ordered_json> movie_info(const QVariantMap& profile, const QVariantMap& movie);
std::optional<nlohmann::ordered_json> series_info(const QVariantMap& profile, const QVariantMap& series);

}  // namespace playlist
