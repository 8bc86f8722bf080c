#pragma once
// The programme guide of each profile: the guide's channels, its programmes
// (one table per profile, indexed by channel and start) and which guide
// channel each live channel shows. An import replaces a profile's guide
// whole or not at all: it is written aside and swapped in by one short
// transaction, so a failed, stopped or killed import leaves the previous
// guide as it was.
//
// Reads open a connection of their own that waits busy_timeout_ms for a
// writer; each throws on failure, and a profile without a guide reads empty.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <span>

#include "guide/xmltv_reader.h"

namespace db::guide {

struct Programme {
  qint64 start = 0;  // UTC seconds
  qint64 stop = 0;   // UTC seconds, > start
  QString title, sub_title, description, category, episode_num, icon;
};

struct NowNext {
  std::optional<Programme> now;   // on air: start <= t < stop (the latest start when several are)
  std::optional<Programme> next;  // the first programme that starts after t
};

// For each live channel (by provider stream_id) that has a guide: now/next at
// now_utc, with their start, stop and title only (what a row shows). Channels without a guide are absent. A few statements per 500
// channels, never one per channel.
QHash<qint64, NowNext> now_next(qint64 profile_id, const QList<qint64>& stream_ids, qint64 now_utc,
                                int busy_timeout_ms);

// Programmes overlapping [from, to) per stream_id, sorted by start.
QHash<qint64, QList<Programme>> programmes(qint64 profile_id, const QList<qint64>& stream_ids,
                                           qint64 from, qint64 to, int busy_timeout_ms);

// Oldest start and latest stop of the profile's stored guide; nullopt without a guide.
struct Span {
  qint64 first = 0;
  qint64 last = 0;
};
std::optional<Span> span(qint64 profile_id, int busy_timeout_ms);

// How many of the profile's live channels are matched to a guide channel.
qint64 matched_channel_count(qint64 profile_id, int busy_timeout_ms);

// UTC seconds of the last successful import; nullopt when never.
std::optional<qint64> last_import(qint64 profile_id);

// A stored guide channel.
struct Channel {
  QString id;
  QStringList display_names;
  QString icon;
};
QList<Channel> channels(qint64 profile_id, int busy_timeout_ms);

// Matches the profile's live channels to its stored guide channels anew (by
// epg_channel_id, then by name; see guide/channel_match.h). Returns how many
// have a guide. Throws on failure.
qint64 rematch(qint64 profile_id);

// Removes the profile's guide (its import record, channels, matches and
// programmes). Throws on failure.
void remove(qint64 profile_id);

// Per-profile setting: "0" turns the guide off.
inline constexpr const char* ENABLED_KEY = "guide_enabled";

// One import of a profile's guide. Rows go to a staging table that nothing
// reads; commit() builds its index and swaps it in together with the
// channels, the matches and the import record. Destroyed without commit (or
// killed), it leaves the stored guide untouched; the staging rows go then,
// or with the next import.
class ImportWriter {
 public:
  // While *running is false, writing stops at the next statement and throws.
  explicit ImportWriter(qint64 profile_id, const std::atomic_bool* running = nullptr);
  ~ImportWriter();
  ImportWriter(const ImportWriter&) = delete;
  ImportWriter& operator=(const ImportWriter&) = delete;

  // Each throws on failure; the import is then only good for dropping.
  void add_channels(std::span<const ::guide::GuideChannel> batch);
  // Programmes of channels not added before are skipped.
  void add_programmes(std::span<const ::guide::GuideProgramme> batch);
  // Returns how many live channels have a guide afterwards.
  qint64 commit(qint64 imported_at_utc);

  qint64 programme_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace db::guide
