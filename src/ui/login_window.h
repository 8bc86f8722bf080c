#pragma once
// Login page with saved profiles; credentials are checked on an AuthThread.
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <optional>

#include "utils/auth_thread.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QHideEvent;
class QShowEvent;
class QTabWidget;
class ProfileEditDialog;

// One row of the saved-profile list: avatar, name and address, two buttons.
class ProfileItemWidget : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileItemWidget(const QVariantMap& profile_data, QWidget* parent = nullptr);

  // The page connects these.
  QPushButton* connect_btn() const { return connect_btn_; }
  QPushButton* delete_btn() const { return delete_btn_; }
  // Panel profiles only; hidden for playlists.
  QPushButton* edit_btn() const { return edit_btn_; }

 private:
  friend class ProfileItemWidgetProbe;

  QVariantMap profile_data;
  QLabel* name_label = nullptr;
  QLabel* url_label = nullptr;
  QPushButton* connect_btn_ = nullptr;
  QPushButton* delete_btn_ = nullptr;
  QPushButton* edit_btn_ = nullptr;
};

class LoginWidget : public QWidget {
  Q_OBJECT
 public:
  explicit LoginWidget(QWidget* parent = nullptr);
  // While true, the store is a new file still to be made: there is no
  // profile to list, and pages made meanwhile leave the store alone.
  static void set_store_pending(bool pending);

 public Q_SLOTS:
  void handle_login();
  void activate_profile(qint64 pid, const QString& name, const QString& user, const QString& password,
                        const QString& url);
  void on_auth_finished(bool success, const QVariantMap& auth_data, const QString& error_msg, qint64 pid,
                        const QString& name, const QString& user, const QString& password,
                        const QString& url);
  void load_profiles();
  void delete_profile(qint64 profile_id);
  // Opens the editor of a saved panel profile; the list is rebuilt once it is saved.
  void edit_profile(const QVariantMap& profile);
  // The Add Playlist tab's action: a name, a link or file, a guide link.
  void handle_add_playlist();

 Q_SIGNALS:
  void login_successful(const QVariantMap& profile);
  // A check of this profile succeeded with this reply (before login_successful).
  void account_verified(qint64 profile_id, const QVariantMap& auth_data);
  // A check has begun; login_successful may follow once it ends.
  void attempt_started();
  // Emitted (directly) right before a saved profile is deleted, so whoever
  // still writes that profile's catalogue can stop first.
  void profile_about_to_be_deleted(qint64 profile_id);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class LoginWidgetProbe;

  QWidget* build_new_login_tab();
  QWidget* build_playlist_tab();
  void clear_form();
  void connect_saved(const QVariantMap& profile);
  // Stores a playlist profile and checks it; false (after a box) when refused.
  bool add_playlist(QString name, const QString& location, const QString& guide_url);
  // The M3U field held a playlist without an account: offers to add it.
  void offer_pasted_playlist(const QString& text, const QString& name);
  // Starts the check of `record` (the login_successful record) on `worker`.
  void begin_attempt(const QVariantMap& record, AuthThread* worker);
  void finish_attempt(bool success, const QString& error_msg, const QVariantMap& record);

  QLineEdit* name_input = nullptr;
  QLineEdit* host_input = nullptr;
  QLineEdit* user_input = nullptr;
  QLineEdit* pass_input = nullptr;
  QLineEdit* m3u_input = nullptr;
  QPushButton* login_btn = nullptr;
  QLineEdit* playlist_name_input = nullptr;
  QLineEdit* playlist_input = nullptr;  // a link, or a file chosen with browse_btn
  QLineEdit* guide_input = nullptr;
  QPushButton* browse_btn = nullptr;
  QPushButton* add_playlist_btn = nullptr;
  QPushButton* exit_btn = nullptr;
  QTabWidget* tabs = nullptr;
  QListWidget* profile_list = nullptr;
  QLabel* progress_label = nullptr;
  // The latest attempt's thread; cleared once that thread object is released.
  QPointer<AuthThread> auth_worker;
  QPointer<ProfileEditDialog> edit_dialog;  // the open editor, if any

  // Numbers the attempts; only the latest one may act.
  quint64 attempt_ = 0;
  std::optional<qint64> attempt_pid_;  // profile of the latest attempt
};
