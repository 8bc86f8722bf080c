#pragma once
// Plays programmes of a channel's archive in a player: builds the address
// (refusing absurd requests in the player), finds the form the panel answers
// (the path form first; the query form when that answers 404, remembered per
// profile), follows the player's seeks with new addresses, and goes on to
// the next archived programme at the end.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "database/guide_store.h"

class VLCPlayerWidget;
namespace playlist {
struct StreamTarget;
}

class CatchupPlayback : public QObject {
  Q_OBJECT
 public:
  explicit CatchupPlayback(VLCPlayerWidget* player, QObject* parent = nullptr);

  // Plays `programme` of the channel from `at` (UTC seconds; its start when
  // 0). `schedule`: the channel's programmes as known, for the next one.
  void play(const QVariantMap& profile, const QVariantMap& channel, const db::guide::Programme& programme,
            QList<db::guide::Programme> schedule, qint64 at = 0);
  // Forgets the programme (the player plays something else now).
  void clear();
  // Drops an address still being looked for, so nothing starts playing
  // later (the page was left); the programme stays.
  void cancel_pending() { ++generation_; }
  bool active() const { return active_; }
  const db::guide::Programme& programme() const { return programme_; }
  // UTC seconds as the archive's window is judged; tests set their own.
  void set_clock(std::function<qint64()> now_utc) { clock_ = std::move(now_utc); }

 Q_SIGNALS:
  // LIVE, or the archive has nothing more: the channel's live stream again.
  void live_requested(const QVariantMap& channel);
  // The programme now playing from the archive (also each next one).
  void programme_started(const db::guide::Programme& programme);

 private:
  void seek(qint64 utc);
  void request(qint64 at);
  void request_from_playlist(qint64 from, qint64 now, std::optional<qint64> profile_id);
  void refuse(const QString& why);
  void start(const playlist::StreamTarget& target, qint64 stream_start, qint64 at);
  void on_ended();
  qint64 now() const;

  QPointer<VLCPlayerWidget> player_;
  QVariantMap profile_;
  QVariantMap channel_;
  db::guide::Programme programme_;
  QList<db::guide::Programme> schedule_;
  qint64 stream_start_ = 0;  // where the address playing now begins, UTC seconds
  bool active_ = false;
  int generation_ = 0;  // a newer request abandons an older probe
  std::function<qint64()> clock_;
};
