/*
 * Hands tests the widgets, worker and data that a login page and a profile row keep to themselves.
 * Each probe stores a plain pointer to a widget it does not own and reads the member anew on each
 * call, so the widget must outlive the probe. The private members are open to it only through
 * friendship granted by the probed class, so renaming a probe means changing that class too.
 */
#pragma once
// Reads the login page's and a saved-profile row's private parts.
#include <QPointer>
#include <QVariantMap>

#include "ui/login_window.h"
#include "ui/profile_edit_dialog.h"

class LoginWidgetProbe {
 public:
  explicit LoginWidgetProbe(LoginWidget* widget) : w_(widget) {}

  QLineEdit* name_input() const { return w_->name_input; }
  QLineEdit* host_input() const { return w_->host_input; }
  QLineEdit* user_input() const { return w_->user_input; }
  QLineEdit* pass_input() const { return w_->pass_input; }
  QLineEdit* m3u_input() const { return w_->m3u_input; }
  QPushButton* login_btn() const { return w_->login_btn; }
  QLineEdit* playlist_name_input() const { return w_->playlist_name_input; }
  QLineEdit* playlist_input() const { return w_->playlist_input; }
  QLineEdit* guide_input() const { return w_->guide_input; }
  QPushButton* browse_btn() const { return w_->browse_btn; }
  QPushButton* add_playlist_btn() const { return w_->add_playlist_btn; }
  QPushButton* exit_btn() const { return w_->exit_btn; }
  QTabWidget* tabs() const { return w_->tabs; }
  QListWidget* profile_list() const { return w_->profile_list; }
  QLabel* progress_label() const { return w_->progress_label; }
  // May be null when the page holds no such object.
  AuthThread* auth_worker() const { return w_->auth_worker.data(); }
  ProfileEditDialog* edit_dialog() const { return w_->edit_dialog.data(); }

 private:
  LoginWidget* w_;
};

class ProfileItemWidgetProbe {
 public:
  explicit ProfileItemWidgetProbe(ProfileItemWidget* widget) : w_(widget) {}

  // A reference into the row, not a copy: it shows later changes and dies with the row.
  const QVariantMap& profile_data() const { return w_->profile_data; }
  QLabel* name_label() const { return w_->name_label; }
  QLabel* url_label() const { return w_->url_label; }

 private:
  ProfileItemWidget* w_;
};
