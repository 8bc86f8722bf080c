#pragma once
// Changes a saved panel profile: name, server address, user name and
// password. The account is checked like a new login before anything is
// stored; a failed check or Cancel leaves the stored profile as it was.

#include <QDialog>
#include <QPointer>
#include <QVariantMap>

class AuthThread;
class QLabel;
class QLineEdit;
class QPushButton;

class ProfileEditDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ProfileEditDialog(const QVariantMap& profile, QWidget* parent = nullptr);

  qint64 profile_id() const { return profile_id_; }

 public Q_SLOTS:
  // Checks the typed account; stores it and closes (accepted) on success.
  void save();
  // Cancel, Esc or closing: nothing is stored, a running check is abandoned.
  void reject() override;

 private:
  friend class ProfileEditDialogProbe;

  void on_checked(bool success, const QString& error_msg, const QVariantMap& values);
  void show_status(const QString& text, bool bad);

  qint64 profile_id_ = 0;
  QLineEdit* name_input = nullptr;
  QLineEdit* host_input = nullptr;
  QLineEdit* user_input = nullptr;
  QLineEdit* pass_input = nullptr;
  QLabel* status_label = nullptr;
  QPushButton* save_btn = nullptr;
  QPushButton* cancel_btn = nullptr;
  QPointer<AuthThread> auth_worker;
};
