/*
 * Turns a moment of an archived programme into an address and hands it to the player. play(),
 * seek() and on_ended() meet in request(), which clamps the moment and goes one of two ways: a
 * playlist profile's address comes from the channel's template, the others try a path form and
 * fall back on a query form. Both ways finish in start(), or in refuse() when no address can be
 * built. The probe answers later, so generation_ and active_ decide whether its answer still
 * counts.
 */
#include "ui/catchup_playback.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "guide/catchup.h"
#include "guide/catchup_template.h"
#include "playlist/stream_source.h"
#include "ui/player_widget.h"
#include "utils/async_loader.h"
#include "utils/diagnostics.h"

namespace {

// A seek into a programme still on air stops this far behind now.
constexpr qint64 BEHIND_NOW_S = 30;

}  // namespace

CatchupPlayback::CatchupPlayback(VLCPlayerWidget* player, QObject* parent) : QObject(parent), player_(player) {
  // Queued: the player reports from inside its own poll, which a new play must not re-enter.
  connect(player, &VLCPlayerWidget::archive_seek_requested, this, &CatchupPlayback::seek,
          Qt::QueuedConnection);
  connect(player, &VLCPlayerWidget::archive_ended, this, &CatchupPlayback::on_ended, Qt::QueuedConnection);
  connect(player, &VLCPlayerWidget::live_requested, this, [this] {
    if (!active_) return;
    // Copied, because a receiver that calls play() from its slot overwrites channel_ while the
    // signal's argument is still in use.
    const QVariantMap channel = channel_;
    clear();
    Q_EMIT live_requested(channel);
  });
}

qint64 CatchupPlayback::now() const { return clock_ ? clock_() : QDateTime::currentSecsSinceEpoch(); }

void CatchupPlayback::play(const QVariantMap& profile, const QVariantMap& channel,
                           const db::guide::Programme& programme, QList<db::guide::Programme> schedule, qint64 at) {
  profile_ = profile;
  channel_ = channel;
  programme_ = programme;
  schedule_ = std::move(schedule);
  // No address plays yet, so seek() must not take the former stream's first minute for this one's.
  stream_start_ = 0;
  active_ = true;
  Q_EMIT programme_started(programme_);
  request(at > 0 ? at : programme.start);
}

void CatchupPlayback::clear() {
  active_ = false;
  // active_ alone would not do: a play() soon after sets it again, and the former probe's answer
  // would pass.
  ++generation_;
}

void CatchupPlayback::request(qint64 at) {
  if (!player_) return;
  const int generation = ++generation_;
  // Read once, so the clamp and the archive window are judged by the same moment. With now at
  // 10000 and a stop at 12000, a wish for 9990 becomes 9970; once the programme is over the wish
  // stands as it is.
  const qint64 t = now();
  // A programme on air can be caught up to shortly behind now, no further.
  const qint64 target = programme_.stop > t ? std::min(at, t - BEHIND_NOW_S) : at;
  // Without a numeric id there is no stored time zone or form to look up, and nothing is
  // remembered after the probe.
  const std::optional<qint64> profile_id = [&]() -> std::optional<qint64> {
    bool ok = false;
    const qint64 id = profile_.value(QStringLiteral("id")).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
  }();

  if (playlist::is_playlist_profile(profile_)) {
    // Just after a programme began, the clamp to behind now can fall before its start; the maximum
    // brings it back.
    request_from_playlist(std::max(target, programme_.start), t, profile_id);
    return;
  }
  // Shared, since the probe's closure uses the client on its thread after this method has
  // returned.
  auto client = std::make_shared<XtreamClient>(profile_.value(QStringLiteral("url")).toString(),
                                               profile_.value(QStringLiteral("username")).toString(),
                                               profile_.value(QStringLiteral("password")).toString());
  catchup::Request rq = catchup::request_for(*client);
  rq.stream_id = channel_.value(QStringLiteral("stream_id"));
  rq.start = std::max(target, programme_.start);
  rq.stop = programme_.stop;
  rq.archive_days = catchup::archive_days(channel_);
  rq.time_zone = profile_id ? catchup::stored_time_zone(*profile_id) : QString();
  rq.now = t;
  const catchup::Address path = catchup::build(rq, catchup::Form::Path);
  if (!path.ok()) {
    refuse(path.refusal);
    return;
  }
  const catchup::Address query = catchup::build(rq, catchup::Form::Query);
  const qint64 position = rq.start;
  const std::optional<catchup::Form> known = profile_id ? catchup::stored_form(*profile_id) : std::nullopt;
  // Only a remembered query form skips the probe. A remembered path form is probed again, so a
  // later 404 still switches the profile over.
  if (known == catchup::Form::Query) {
    start({query.url, {}, {}}, query.start, position);
    diag::say("DEBUG: Catch-up: " + query.printable.toStdString());
    return;
  }
  // The path form first; a panel without it answers 404, and the query form
  // is used from then on for this profile.
  auto* probe = new APILoaderThread(
      [client, url = path.url]() -> QVariant { return QVariant::fromValue(catchup::probe_status(*client, url)); });
  connect(probe, &APILoaderThread::result_ready, this,
          [this, generation, profile_id, path, query, position](const QVariant& status, const QVariant&) {
            if (generation != generation_ || !active_) return;
            const bool missing = status.toLongLong() == 404;
            // Only 200 and 404 tell which form the panel knows. Any other status plays the path
            // form and remembers nothing.
            if (profile_id && (missing || status.toLongLong() == 200)) {
              catchup::remember_form(*profile_id, missing ? catchup::Form::Query : catchup::Form::Path);
            }
            const catchup::Address& use = missing ? query : path;
            diag::say("DEBUG: Catch-up: " + use.printable.toStdString());
            start({use.url, {}, {}}, use.start, position);
          });
  connect(probe, &QThread::finished, probe, &QObject::deleteLater);
  probe->start();
}

// Reached only through request(), which has already checked player_.
void CatchupPlayback::refuse(const QString& why) {
  diag::say("DEBUG: Catch-up refused: " + why.toStdString());
  clear();
  player_->show_archive_refusal(why);
}

void CatchupPlayback::request_from_playlist(qint64 from, qint64 now, std::optional<qint64> profile_id) {
  // The playlist's own address, and the headers it names for the channel.
  const playlist::StreamTarget live = playlist::stream_target(
      profile_, channel_, channel_.value(QStringLiteral("stream_id")), QString(), QStringLiteral("live"));
  catchup::TemplateRequest rq = catchup::template_request(channel_);
  rq.stream_url = live.url;
  rq.at.start = from;
  rq.at.stop = programme_.stop;
  rq.at.now = now;
  rq.server_zone = profile_id ? catchup::stored_time_zone(*profile_id) : QString();
  const catchup::Address address = catchup::build(rq);
  if (!address.ok()) {
    refuse(address.refusal);
    return;
  }
  diag::say("DEBUG: Catch-up: " + address.printable.toStdString());
  start(playlist::StreamTarget{address.url, live.user_agent, live.referrer}, address.start, from);
}

void CatchupPlayback::seek(qint64 utc) {
  if (!active_ || !player_) return;
  // Addresses start at whole minutes. A seek ahead that lands in the minute
  // the stream began at would start that minute again and never move: it
  // goes on to the next minute, and past the last one the programme is over.
  const qint64 minute = utc - (utc % 60 + 60) % 60;
  // With a stream begun at 1200 and the player at 1230, a seek to 1250 falls in minute 1200 and is
  // moved to 1260. A seek back to 1210 goes through unchanged.
  if (minute == stream_start_ && utc > player_->archive_time()) {
    if (minute + 60 >= programme_.stop) {
      on_ended();
      return;
    }
    utc = minute + 60;
  }
  request(utc);
}

// Tells the player how far into the address to begin: for an address from 1200 and a wish for 1230
// that is 30000 ms. An address that begins after the wish gives 0.
void CatchupPlayback::start(const playlist::StreamTarget& target, qint64 stream_start, qint64 at) {
  if (!player_) return;
  stream_start_ = stream_start;
  VLCPlayerWidget::ArchiveProgramme shown{programme_.title, programme_.start, programme_.stop};
  player_->play_archive(target, shown, stream_start, std::max<qint64>(0, at - stream_start) * 1000);
}

void CatchupPlayback::on_ended() {
  if (!active_) return;
  const qint64 t = now();
  const qint64 days = catchup::archive_days(channel_);
  for (const db::guide::Programme& p : schedule_) {
    // The next programme may start up to a minute before this one stops: after a stop at 3600, a
    // start at 3540 counts and one at 3500 does not. The second test keeps a programme of a minute
    // or less from following itself.
    if (p.start >= programme_.stop - 60 && p.start > programme_.start) {
      if (catchup::in_window(p.start, t, days)) {
        programme_ = p;
        Q_EMIT programme_started(programme_);
        request(p.start);
        return;
      }
      // Only the first programme that follows is considered; when it is outside the window, the
      // live stream takes over.
      break;
    }
  }
  const QVariantMap channel = channel_;
  clear();
  Q_EMIT live_requested(channel);
}
