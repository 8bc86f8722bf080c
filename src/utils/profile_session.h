#pragma once
// The profile the window works for, from verification to logout: the
// start-up check of the account, the decision whether the catalogue must be
// downloaded, the one synchronisation worker at a time, refresh, logout and
// deletion. It holds no widgets; the window shows what it signals.
//
// Signals of a replaced worker or an abandoned check never leave the session.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class AuthThread;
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

 private:
  // Stops sync_worker_ and lets it delete itself once its thread has ended.
  void retire_sync_worker();

  QVariantMap current_profile_;
  SyncWorker* sync_worker_ = nullptr;
  AuthThread* auth_worker_ = nullptr;
};
