#include "utils/profile_session.h"

#include "database.h"
#include "playlist/playlist_import.h"
#include "playlist/stream_source.h"
#include "database/guide_store.h"
#include "guide/catchup.h"
#include "guide/guide_import.h"
#include "utils/auth_thread.h"
#include "utils/diagnostics.h"
#include "utils/sync_worker.h"

#include <QDateTime>
#include <QTimer>

using diag::say;

namespace {

// A stop reaches a worker within this, whatever the provider does.
constexpr int kShutdownWaitMs = 500;
// How often the guide's age is looked at while the program runs.
constexpr int kGuideCheckMs = 5 * 60 * 1000;

}  // namespace

std::optional<qint64> profile_id_of(const QVariantMap& profile) {
  const QVariant id = profile.value("id");
  if (!id.isValid() || id.isNull()) return std::nullopt;
  bool ok = false;
  const qint64 value = id.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

ProfileSession::ProfileSession(QVariantMap profile, QObject* parent)
    : QObject(parent),
      current_profile_(std::move(profile)),
      guide_timer_(new QTimer(this)),
      clock_([] { return QDateTime::currentSecsSinceEpoch(); }) {
  guide_timer_->setInterval(kGuideCheckMs);
  connect(guide_timer_, &QTimer::timeout, this, &ProfileSession::check_guide);
  guide_timer_->start();
}

ProfileSession::~ProfileSession() {
  delete guide_worker_;  // stops and waits
  // A worker must not outlive its object; a stopped one ends within moments.
  if (sync_worker_) {
    sync_worker_->stop();
    sync_worker_->wait();
  }
  delete sync_worker_;
}

void ProfileSession::verify() {
  // A playlist profile's check is reading its playlist.
  auto* worker = AuthThread::for_profile(current_profile_);
  auth_worker_ = worker;
  connect(worker, &AuthThread::result, this,
          [this, worker](bool success, const QVariantMap& data, const QString& error) {
            if (worker != auth_worker_) return;
            if (success) {
              if (const auto id = profile_id_of(current_profile_)) {
                if (!data.value(QStringLiteral("playlist")).toBool()) {
                  catchup::remember_time_zone(*id, catchup::time_zone_of(data));
                }
              }
            }
            Q_EMIT verification_finished(success, data, error);
          });
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  connect(worker, &QObject::destroyed, this, [this, worker] {
    if (auth_worker_ == worker) auth_worker_ = nullptr;
  });
  worker->start();
}

bool ProfileSession::take_login(const QVariantMap& profile) {
  // A start-up check still running belongs to the profile given up by the
  // logout that led here; its late answer must not log this one out.
  if (auth_worker_) {
    auth_worker_->disconnect(this);
    auth_worker_ = nullptr;
  }
  current_profile_ = profile;
  const auto id = profile_id_of(current_profile_);
  if (!id) {
    say("Login Error: Missing Profile ID");
    return false;
  }
  Q_EMIT profile_changed(*id);
  return true;
}

void ProfileSession::start_sync(const QVariantMap& profile, bool force) {
  const auto id = profile_id_of(profile);
  if (profile.isEmpty() || !id) return;
  say(QString("DEBUG: Starting sync for profile %1 (Force=%2)").arg(*id).arg(force ? "True" : "False"));

  const bool has_content = !force && db::has_profile_content(*id);
  if (has_content && !db::is_catalogue_complete(*id)) {
    say(QString("DEBUG: The last sync of profile %1 did not complete; syncing again.").arg(*id));
  } else if (has_content) {
    say("Profile has existing data. Skipping initialization sync.");
    Q_EMIT sync_skipped();
    Q_EMIT profile_changed(*id);
    check_guide();
    return;
  }
  // The guide import that runs comes again after the download.
  if (guide_worker_) retire_guide_worker();

  // The old worker ends on its own thread within moments; the new one waits
  // for it there (one run at a time), so the window never does.
  if (sync_worker_) retire_sync_worker();
  Q_EMIT profile_changed(*id);
  Q_EMIT sync_started(*id);

  // A playlist profile's download is its playlist's import.
  auto* worker = playlist::is_playlist_profile(profile)
                     ? SyncWorker::for_playlist(playlist::playlist_location(profile), *id)
                     : new SyncWorker(profile.value("url").toString(), profile.value("username").toString(),
                                      profile.value("password").toString(), *id);
  sync_worker_ = worker;
  // Signals already queued by a replaced worker are ignored.
  connect(worker, &SyncWorker::item_count_updated, this, [this, worker](const QString& type, int count) {
    if (worker == sync_worker_) Q_EMIT item_count_updated(type, count);
  });
  connect(worker, &SyncWorker::section_finished, this, [this, worker](const QString& section) {
    if (worker == sync_worker_) Q_EMIT section_finished(section);
  });
  connect(worker, &SyncWorker::sync_finished, this, [this, worker] {
    if (worker != sync_worker_) return;
    Q_EMIT sync_finished();
    // A new catalogue: its channels want the guide matched, and the
    // provider's guide is read again with it.
    if (profile_id_of(current_profile_) == worker->profile_id()) refresh_guide();
  });
  connect(worker, &SyncWorker::error, this, [this, worker](const QString& message) {
    if (worker != sync_worker_) return;
    say("Sync Error: " + message);
    Q_EMIT sync_error(message);
  });
  // The download begins once the window has laid out and painted what this
  // turn changed (a new page, the header), not alongside it.
  worker->start_held();
  QTimer::singleShot(1, worker, &SyncWorker::go);
}

void ProfileSession::refresh() {
  const auto id = profile_id_of(current_profile_);
  if (current_profile_.isEmpty() || !id) return;
  say(QString("DEBUG: Refreshing profile %1...").arg(*id));
  // The worker clears the catalogue itself once it has remembered the
  // favourite marks; clearing here first would lose them.
  start_sync(current_profile_, true);
}

void ProfileSession::logout() {
  current_profile_ = QVariantMap();
  if (guide_worker_) retire_guide_worker();
}

bool ProfileSession::delete_current() {
  const auto id = profile_id_of(current_profile_);
  if (current_profile_.isEmpty() || !id) return false;
  stop_sync_of(*id);
  db::delete_profile(*id);
  return true;
}

void ProfileSession::stop_sync_of(qint64 profile_id) {
  // A stopped worker commits nothing more; a section it is writing rolls
  // back before the deletion gets the database's write lock.
  if (sync_worker_ && sync_worker_->profile_id() == profile_id) retire_sync_worker();
  if (guide_worker_ && guide_worker_->profile_id() == profile_id) retire_guide_worker();
}

void ProfileSession::stop_for_close() {
  guide_timer_->stop();
  if (guide_worker_) {
    guide_worker_->stop();
    if (!guide_worker_->wait(kShutdownWaitMs)) say("GuideImportWorker didn't stop in time; waiting for it at exit.");
  }
  if (!sync_worker_ || !sync_worker_->isRunning()) return;
  sync_worker_->stop();
  if (!sync_worker_->wait(kShutdownWaitMs)) say("SyncWorker didn't stop in time; waiting for it at exit.");
}

void ProfileSession::retire_sync_worker() {
  SyncWorker* old = sync_worker_;
  sync_worker_ = nullptr;
  old->stop();
  old->disconnect(this);
  // Connected first, so a run that ends right now is not missed; a second
  // deleteLater is harmless.
  connect(old, &QThread::finished, old, &QObject::deleteLater);
  if (!old->isRunning()) old->deleteLater();
}

void ProfileSession::set_clock(std::function<qint64()> now_utc) { clock_ = std::move(now_utc); }

void ProfileSession::check_guide() {
  const auto id = profile_id_of(current_profile_);
  if (!id) return;
  if (db::get_setting(*id, db::guide::ENABLED_KEY).value_or("1") == "0") {
    if (guide_worker_) retire_guide_worker();
    return;
  }
  if (guide_worker_ || (sync_worker_ && sync_worker_->isRunning())) return;
  const qint64 now = clock_();
  if (now < guide_retry_at_) return;
  std::optional<qint64> last;
  try {
    last = db::guide::last_import(*id);
  } catch (const std::exception& e) {
    say(std::string("DEBUG: Guide age unknown: ") + e.what());
    return;
  }
  if (last && now - *last < GUIDE_MAX_AGE_S) return;
  if (!has_guide_source()) return;
  start_guide_import(*id);
}

void ProfileSession::refresh_guide() {
  const auto id = profile_id_of(current_profile_);
  if (!id || db::get_setting(*id, db::guide::ENABLED_KEY).value_or("1") == "0" || !has_guide_source()) return;
  if (guide_worker_) retire_guide_worker();
  start_guide_import(*id);
}

bool ProfileSession::has_guide_source() const {
  // A playlist names its guide itself, or has none.
  return !playlist::is_playlist_profile(current_profile_) || !playlist::guide_links(current_profile_).isEmpty();
}

void ProfileSession::start_guide_import(qint64 profile_id) {
  auto* worker = playlist::is_playlist_profile(current_profile_)
                     ? new GuideImportWorker(playlist::guide_links(current_profile_), profile_id)
                     : new GuideImportWorker(current_profile_.value("url").toString(),
                                             current_profile_.value("username").toString(),
                                             current_profile_.value("password").toString(), profile_id);
  guide_worker_ = worker;
  guide_retry_at_ = 0;
  connect(worker, &GuideImportWorker::progress, this, [this, worker](int percent) {
    if (worker == guide_worker_) Q_EMIT guide_progress(percent);
  });
  connect(worker, &GuideImportWorker::import_finished, this, [this, worker](qint64 matched) {
    if (worker == guide_worker_) Q_EMIT guide_finished(matched);
  });
  connect(worker, &GuideImportWorker::failed, this, [this, worker](const QString& message) {
    if (worker != guide_worker_) return;
    guide_retry_at_ = clock_() + GUIDE_RETRY_S;
    Q_EMIT guide_failed(message);
  });
  connect(worker, &QThread::finished, this, [this, worker] {
    if (worker != guide_worker_) return;
    guide_worker_ = nullptr;
    worker->deleteLater();
  });
  worker->start();
}

void ProfileSession::retire_guide_worker() {
  GuideImportWorker* old = guide_worker_;
  guide_worker_ = nullptr;
  old->stop();
  old->disconnect(this);
  connect(old, &QThread::finished, old, &QObject::deleteLater);
  if (!old->isRunning()) old->deleteLater();
}
