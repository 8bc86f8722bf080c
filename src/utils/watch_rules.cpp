/*
 * Holds the decisions around playback: watched or not, resume or not, when a position is handed
 * out for saving, and which episode follows. SaveThrottle::sample() is fed the player's readings,
 * remembers the latest usable one and passes candidates to saved(), which drops repeats and
 * restarts the interval. next_episode() sorts a list of references to find the successor, and
 * next_up_text() words the result for display. Time comes in as an argument throughout.
 */
#include "utils/watch_rules.h"

#include "utils/localization.h"

#include <algorithm>

namespace watch {

namespace {

// Nothing for empty, non-numeric or overflowing text; " 07 " gives 7.
std::optional<qint64> integer_of(const QString& text) {
  bool ok = false;
  const qint64 n = text.trimmed().toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

}  // namespace

bool is_watched(qint64 position_ms, qint64 duration_ms, bool reached_end) {
  if (reached_end) return true;
  // Without a known duration only reaching the end counts as watched.
  if (duration_ms <= 0) return false;
  // duration - duration / 10 rather than a product, which huge values overflow.
  return position_ms >= duration_ms - duration_ms / 10;
}

bool offers_resume(const db::WatchState& state) {
  return !state.watched && state.position_ms > 0 &&
         state.position_ms >= db::resume_minimum_ms(state.duration_ms);
}

bool offers_resume(const std::optional<db::WatchState>& state) { return state && offers_resume(*state); }

// 3725000 ms is 3725 s, shown as "01:02:05"; a negative position shows as "00:00".
QString format_position(qint64 position_ms) {
  const qint64 s = position_ms < 0 ? 0 : position_ms / 1000;
  const qint64 hours = s / 3600;
  auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  const QString rest = two(s / 60 % 60) + QLatin1Char(':') + two(s % 60);
  return hours > 0 ? two(hours) + QLatin1Char(':') + rest : rest;
}

std::optional<Save> SaveThrottle::sample(qint64 now_ms, qint64 position_ms, qint64 duration_ms, PlayState state) {
  // Recorded in every state, even when this call saves nothing, so that a later pause, stop or end
  // can fall back on it when the player reports 0.
  if (position_ms > 0) {
    // A duration that goes unknown again keeps the one known.
    const qint64 duration = duration_ms > 0 ? duration_ms : (last_known_ ? last_known_->duration_ms : 0);
    last_known_ = Save{position_ms, duration, is_watched(position_ms, duration, false)};
  }
  // Restarting from the earlier time keeps the wait within one interval; otherwise the clock would
  // first have to catch up with the old start.
  if (since_ms_ && now_ms < *since_ms_) since_ms_ = now_ms;  // a clock set back
  switch (state) {
    case PlayState::Playing:
      if (position_ms <= 0) return std::nullopt;
      // The first usable position only starts the interval: begun at 5000, nothing is saved at
      // 14999 and the first save comes at 15000.
      if (!since_ms_) {
        since_ms_ = now_ms;
        return std::nullopt;
      }
      if (now_ms - *since_ms_ < kIntervalMs) return std::nullopt;
      return saved(now_ms, *last_known_);
    case PlayState::Paused:
    case PlayState::Stopped:
      if (!last_known_) return std::nullopt;
      return saved(now_ms, *last_known_);
    case PlayState::Ended: {
      if (!last_known_) return std::nullopt;
      Save end = *last_known_;
      // With an unknown duration the last usable position stays, but the item still counts as
      // watched.
      if (end.duration_ms > 0) end.position_ms = end.duration_ms;
      end.watched = true;
      last_known_ = end;  // a stop after the end saves nothing earlier
      return saved(now_ms, end);
    }
  }
  return std::nullopt;
}

std::optional<Save> SaveThrottle::saved(qint64 now_ms, const Save& save) {
  // Compares duration and watched mark too, so an unchanged position is saved again once its
  // duration becomes known. A dropped repeat leaves since_ms_ alone, so during play the next
  // changed position goes out without another full wait.
  if (last_saved_ == save) return std::nullopt;
  since_ms_ = now_ms;
  last_saved_ = save;
  return save;
}

std::optional<EpisodeRef> next_episode(const std::vector<EpisodeRef>& episodes, qint64 current_id) {
  struct Placed {
    const EpisodeRef* episode;
    bool special;
    qint64 season;    // regular seasons
    QString name;     // named seasons; season 0 sorts first as ""
    bool numbered;
    qint64 number;
  };
  std::vector<Placed> order;
  order.reserve(episodes.size());
  for (const EpisodeRef& e : episodes) {
    const std::optional<qint64> season = integer_of(e.season);
    const std::optional<qint64> number = integer_of(e.episode_num);
    const bool special = !season || *season <= 0;
    // "Specials" gets season 0 with its key as name, which places it after key "0", whose name is
    // empty.
    order.push_back({&e, special, season.value_or(0), special && !season ? e.season : QString(),
                     number.has_value(), number.value_or(0)});
  }
  // Stability matters: episodes without a number, or sharing one, compare equal and must keep
  // their list order.
  std::stable_sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) {
    if (a.special != b.special) return !a.special;
    if (a.season != b.season) return a.season < b.season;
    if (a.name != b.name) return a.name < b.name;
    if (a.numbered != b.numbered) return a.numbered;
    return a.numbered && a.number < b.number;
  });
  const auto at =
      std::find_if(order.begin(), order.end(), [&](const Placed& p) { return p.episode->id == current_id; });
  if (at == order.end() || at + 1 == order.end()) return std::nullopt;
  const Placed& next = *(at + 1);
  // Regular seasons sort first, so this is the one border to guard; season 1 still leads into
  // season 2, and season 0 into a named season.
  if (next.special && !at->special) return std::nullopt;
  return *next.episode;
}

QString next_up_text(const EpisodeRef& episode) {
  // Drops leading zeros, "01" becoming "1", and keeps text that is not a number, trimmed.
  auto shown = [](const QString& text) {
    const std::optional<qint64> n = integer_of(text);
    return n ? QString::number(*n) : text.trimmed();
  };
  const QString number = shown(episode.episode_num);
  const QString title =
      episode.title.isEmpty() ? loc::tr(QStringLiteral("episode_n")).arg(number) : episode.title;
  // Named seasons (Specials) read as they are named.
  const std::optional<qint64> season = integer_of(episode.season);
  const QString where = season ? QStringLiteral("S") + QString::number(*season) : episode.season.trimmed();
  // One arg() call with all three texts fills the places in a single pass, so a "%1" inside a
  // title is not replaced.
  return loc::tr(QStringLiteral("next_episode")).arg(where, number, title);
}

}  // namespace watch
