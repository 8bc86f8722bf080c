/*
 * Exposes the profile editor's fields, buttons and login worker to tests, through a dialog pointer
 * it does not own and that must stay valid.
 */
#pragma once
// Reads the profile editor's private parts.
#include "ui/profile_edit_dialog.h"
#include "utils/auth_thread.h"

class ProfileEditDialogProbe {
 public:
  explicit ProfileEditDialogProbe(ProfileEditDialog* dialog) : d_(dialog) {}

  QLineEdit* name_input() const { return d_->name_input; }
  QLineEdit* host_input() const { return d_->host_input; }
  QLineEdit* user_input() const { return d_->user_input; }
  QLineEdit* pass_input() const { return d_->pass_input; }
  QLabel* status_label() const { return d_->status_label; }
  QPushButton* save_btn() const { return d_->save_btn; }
  QPushButton* cancel_btn() const { return d_->cancel_btn; }
  // Null when the dialog holds no worker, so check it before use.
  AuthThread* auth_worker() const { return d_->auth_worker.data(); }

 private:
  ProfileEditDialog* d_;
};
