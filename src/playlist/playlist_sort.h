#pragma once
// Sorting a playlist's entries into the catalogue's pages: live channels,
// movies and series with their episodes, in the row shapes a panel's
// synchronisation writes. Pure: no store, no network; the caller writes the
// rows (all in one transaction, so a refresh replaces a playlist whole).
//
//   PlaylistSorter sorter(profile_id, PreviousFavorites::from_records(...));
//   reader sink:  sorter.add(batch); write and clear sorter.live_rows(), ...
//   at the end:   SortedTail tail = sorter.finish(); write tail.categories,
//                 tail.series; mark tail.late_live / tail.late_movies.
//
// Ids. Categories: ext_id is a hash of the group name. Live channels and
// movies: stream_id is a hash of the address (a repeated address gets the
// next free id), so a refresh of the same playlist gives every entry its
// former id and the favourite marks, which are kept by that id, carry over.
// When an address changes (rotating tokens), a favourite falls back to the
// entry with the same tvg-id and name, then the same name. Series: series_id
// is a hash of the series name; episodes: episode_id a hash of the address.
// Every id is below 2^52, so it stays exact through any double conversion.
//
// Episodes. A playlist series keeps its episodes as rows of the store's
// `episodes` table (with the columns below); series_info_reply() turns a
// series' rows into a reply shaped like a panel's get_series_info, so the
// series and episodes pages show a playlist series as they show a panel's.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database.h"
#include "playlist/m3u_reader.h"

namespace playlist {

enum class Kind { live, movie, series };

struct Placement {
  Kind kind = Kind::live;
  std::string extension;  // of the address's path, lower case ("mkv"); empty when none
  // Series only. episode 0: the title has no number (numbered in playlist order).
  std::string series_name;
  int season = 0;
  int episode = 0;
  std::string episode_title;
};

// Where an entry belongs, from its address and title.
Placement classify(const Entry& entry);

// A stable id in [1, 2^52) for a key.
std::int64_t stable_id(std::string_view key);

// Columns a playlist adds to the sync's row shapes: the stream's own address
// and what the player sends with it, and a live channel's number and
// catch-up template. Panel rows leave them null.
//   live_channels: stream_url, http_user_agent, http_referrer, channel_number,
//                  catchup, catchup_days, catchup_source
//   movies, episodes: stream_url, http_user_agent, http_referrer
const std::vector<std::string>& extra_columns(std::string_view table);

struct FavoriteKey {
  std::int64_t id = 0;  // stream_id or series_id
  std::string epg_channel_id;
  std::string name;
};

struct PreviousFavorites {
  std::vector<FavoriteKey> live, movies, series;
  // From the favourite rows of live_channels, movies and series as the store
  // returns them.
  static PreviousFavorites from_records(const db::RecordList& live, const db::RecordList& movies,
                                        const db::RecordList& series);
};

struct SortedTail {
  db::RowBatch categories;  // live, then movie, then series, each in playlist order
  db::RowBatch series;
  // Live channels and movies already handed out unmarked that take over the
  // mark of a favourite whose own id is gone: set is_favorite 1 on them.
  std::vector<std::int64_t> late_live, late_movies;
};

class PlaylistSorter {
 public:
  explicit PlaylistSorter(std::int64_t profile_id, PreviousFavorites previous = {});
  ~PlaylistSorter();
  PlaylistSorter(const PlaylistSorter&) = delete;
  PlaylistSorter& operator=(const PlaylistSorter&) = delete;

  void add(const Entry& entry);
  void add(const std::vector<Entry>& batch) {
    for (const Entry& e : batch) add(e);
  }

  // Rows made so far, in playlist order; the caller writes and clears them
  // whenever it likes (the columns stay).
  db::RowBatch& live_rows() { return live_; }
  db::RowBatch& movie_rows() { return movies_; }
  db::RowBatch& episode_rows() { return episodes_; }

  std::uint64_t live_count() const { return live_total_; }
  std::uint64_t movie_count() const { return movie_total_; }
  std::uint64_t episode_count() const { return episode_total_; }

  // The categories and series, once every entry is in. Call once.
  SortedTail finish();

 private:
  struct State;
  db::RowBatch live_, movies_, episodes_;
  std::uint64_t live_total_ = 0, movie_total_ = 0, episode_total_ = 0;
  std::unique_ptr<State> s_;
};

// A reply shaped like get_series_info from one series row and its episode
// rows (as the store returns them, any order): "info" with the series' name
// and cover, "episodes" keyed by season number in ascending order, each
// episode with id, episode_num, title, container_extension, season,
// direct_source (its address), http_user_agent, http_referrer and
// info.movie_image, ordered by episode number.
nlohmann::ordered_json series_info_reply(const db::Record& series, const db::RecordList& episodes);

}  // namespace playlist
