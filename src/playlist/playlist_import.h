#pragma once
// Reading a playlist profile's playlist into the store, and checking that a
// playlist can be read at all. The location is an http(s) link (downloaded
// with the client's HTTP layer) or a local file.
//
// An import replaces the profile's whole catalogue in one store transaction:
// a playlist that fails half-way (a broken download, binary data, a cap)
// leaves the previous one, favourite marks included, as it was. A link is
// read as it downloads; the store's write lock is taken with its first
// entries, and the stall time-out and speed floor bound how long it is held.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>

class XtreamClient;

namespace playlist {

// Settings key holding the guide links named by the playlist's header, one a line.
inline constexpr const char* HEADER_GUIDE_KEY = "playlist_guide_urls";

struct ImportCounts {
  std::uint64_t live = 0, movies = 0, series = 0, episodes = 0;
};

// Called after each chunk written, with "Channels", "Movies" or "Series"
// and the count so far.
using CountCallback = std::function<void(const char* item_type, int count)>;

// Throws std::runtime_error with a sentence for the user when the playlist
// cannot be read; false (nothing written) when `running` turned false.
bool import_playlist(XtreamClient& http, const QString& location, qint64 profile_id,
                     const std::atomic_bool& running, const CountCallback& on_count,
                     ImportCounts* counts = nullptr);

// Reads the playlist's beginning, up to its first stream: throws
// std::runtime_error with the reason when it is no readable playlist.
void check_playlist(XtreamClient& http, const QString& location, const std::atomic_bool& running);

// The guide (XMLTV) links of a playlist profile: its own guide link when it
// has one, else those its playlist's header named. Either may list several,
// comma-separated; only http(s) links count.
QStringList guide_links(const QVariantMap& profile);

// Whether a pasted text is a playlist with at least one stream.
bool is_playlist_text(const QString& text);
// Keeps a pasted playlist as a file of its own in the data directory's
// "playlists" folder and returns its absolute path. Throws when it cannot.
QString save_pasted_playlist(const QString& text);
// Removes the file save_pasted_playlist kept for a playlist location; any
// other file (one the user chose) stays. False when a kept file could not go.
bool remove_pasted_playlist(const QString& location);

}  // namespace playlist
