#pragma once
// The profile the window works for, from verification to logout: the
// start-up check of the account, the decision whether the catalogue must be
// downloaded, the one synchronisation worker at a time, refresh, logout and
// deletion, and the programme guide's import (after each synchronisation,
// and whenever the stored guide is older than GUIDE_MAX_AGE_S). It holds no
// widgets; the window shows what it signals.
//
// Signals of a replaced worker or an abandoned check never leave the session.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class AuthThread;
class GuideImportWorker;
class QTimer;
class SyncWorker;

// A profile record's id, when it has a usable one.
std::optional<qint64> profile_id_of(const QVariantMap& profile);

class ProfileSession : public QObject {
  Q_OBJECT
 public:
  explicit ProfileSession(QVariantMap profile = {}, QObject* parent = nullptr);
  ~ProfileSession() override;  // stops the worker and waits for it

  const QVariantMap& current_profile() const { return current_profile_; }
  SyncWorker* sync_worker() const { return sync_worker_; }
  AuthThread* auth_worker() const { return auth_worker_; }

  // Checks the current profile's account on an AuthThread; the latest
  // check's answer comes through verification_finished.
  void verify();
  // The profile handed over by the login page becomes the current one and
  // the pages are told; false (after "Login Error: Missing Profile ID") when
  // it has no id. A start-up check still running is abandoned.
  bool take_login(const QVariantMap& profile);
  // Downloads the profile's catalogue unless it is already stored whole (or
  // `force`); a download replaces the worker that runs.
  void start_sync(const QVariantMap& profile, bool force = false);
  // A forced download of the current profile; nothing without one.
  void refresh();
  // Forgets the current profile; a running download goes on.
  void logout();
  // Deletes the current profile after stopping its download; false without one.
  bool delete_current();
  // Stops the download when it writes this profile (without waiting).
  void stop_sync_of(qint64 profile_id);
  // At window close: stops a running download and gives it a moment to end.
  void stop_for_close();

  // The programme guide of the current profile (a panel's export, or the
  // links of a playlist profile). An import starts when the
  // guide is on for the profile (setting guide_enabled), it has a guide, no catalogue
  // download runs for it, none runs already, and the stored guide is older
  // than GUIDE_MAX_AGE_S (or missing; after a failed import not before
  // GUIDE_RETRY_S). A guide turned off stops the import that runs.
  void check_guide();
  // Imports the guide now, whatever its age (when it is on).
  void refresh_guide();
  GuideImportWorker* guide_worker() const { return guide_worker_; }
  // UTC seconds as the guide's age is judged; tests set their own.
  void set_clock(std::function<qint64()> now_utc);
  static constexpr qint64 GUIDE_MAX_AGE_S = 12 * 3600;
  static constexpr qint64 GUIDE_RETRY_S = 3600;

 Q_SIGNALS:
  void verification_finished(bool success, const QVariantMap& auth_data, const QString& error_msg);
  // The one notice of the profile the pages show.
  void profile_changed(qint64 profile_id);
  // The catalogue is stored whole; nothing is downloaded.
  void sync_skipped();
  // A download of this profile begins (after profile_changed).
  void sync_started(qint64 profile_id);
  void item_count_updated(const QString& item_type, int count);
  void section_finished(const QString& section);
  void sync_finished();
  void sync_error(const QString& message);
  // A guide import runs (0-100), ended with the guide stored, or failed
  // ("Guide update failed: {message}").
  void guide_progress(int percent);
  void guide_finished(qint64 matched_channels);
  void guide_failed(const QString& message);

 private:
  // Stops sync_worker_ and lets it delete itself once its thread has ended.
  void retire_sync_worker();
  // Whether the current profile has a guide to read: a panel's export, a playlist's links.
  bool has_guide_source() const;
  void start_guide_import(qint64 profile_id);
  void retire_guide_worker();

  QVariantMap current_profile_;
  SyncWorker* sync_worker_ = nullptr;
  AuthThread* auth_worker_ = nullptr;
  QTimer* guide_timer_ = nullptr;
  GuideImportWorker* guide_worker_ = nullptr;
  std::function<qint64()> clock_;
  qint64 guide_retry_at_ = 0;
};
