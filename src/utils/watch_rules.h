#pragma once
// The rules of watching: when an item counts as watched, when resuming is
// offered, when a position is worth saving, and which episode comes next.
// No clocks, timers or widgets: callers pass the time and what the player
// reports.

#include "database.h"

#include <QString>

#include <optional>
#include <vector>

namespace watch {

// Watched once the position reaches 90 % of a known duration, or the end was
// reached.
bool is_watched(qint64 position_ms, qint64 duration_ms, bool reached_end);

// "Resume from {time}" is offered for an item left past
// db::resume_minimum_ms and not watched.
bool offers_resume(const db::WatchState& state);
bool offers_resume(const std::optional<db::WatchState>& state);

// A position as the player shows times: MM:SS, or HH:MM:SS from one hour
// on, each field two digits at least; seconds are cut, not rounded.
QString format_position(qint64 position_ms);

enum class PlayState {
  Playing,
  Paused,
  Stopped,  // stop, leaving the page or the program
  Ended,    // the stream reached its end
};

struct Save {
  qint64 position_ms = 0;
  qint64 duration_ms = 0;  // 0 while unknown
  bool watched = false;
  bool operator==(const Save&) const = default;
};

// Decides when the owner of a player queues a position, from what it reads
// of the player (each poll, and on pause, stop, leave, quit and end):
// while playing, every kIntervalMs at most; on any other state at once,
// unless that position was saved already. A position of 0 or less (nothing
// known yet, as while a stream opens) is never saved, so a stop during
// loading keeps what was saved before. One object per item played.
class SaveThrottle {
 public:
  static constexpr qint64 kIntervalMs = 10000;

  // now_ms: any clock that does not jump (QElapsedTimer, steady_clock).
  std::optional<Save> sample(qint64 now_ms, qint64 position_ms, qint64 duration_ms, PlayState state);

 private:
  std::optional<Save> saved(qint64 now_ms, const Save& save);

  std::optional<Save> last_known_;  // the latest usable position
  std::optional<Save> last_saved_;
  std::optional<qint64> since_ms_;  // the interval runs from here
};

// One episode as the series page lists it.
struct EpisodeRef {
  QString season;       // the season's key ("1", "0", "Specials", ...)
  QString episode_num;  // as the provider sent it
  qint64 id = 0;
  QString title;
};

// The episode after `current_id`. Seasons whose keys read as integers
// above 0 come in numeric order; season 0 and named seasons (Specials) come
// after them (0 first, then named ones by name) and are never reached from a
// regular season's last episode. Within a season episodes go by number,
// those without a number after the rest in list order. Nothing when
// `current_id` is not listed or is the last.
std::optional<EpisodeRef> next_episode(const std::vector<EpisodeRef>& episodes, qint64 current_id);

// "Next: S{season} E{episode} {title}", the title "Episode {episode}" when
// it has none; a named season shows its name ("Next: Specials E1 ...").
QString next_up_text(const EpisodeRef& episode);
inline constexpr int kNextEpisodeCountdownSeconds = 10;

}  // namespace watch
