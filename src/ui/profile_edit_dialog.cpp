/*
 * Lets the user edit a saved account and writes it back only after a login check has succeeded.
 * Saving copies the typed values, hands them to a worker thread and returns at once; the worker's
 * answer then either shows an error in the open dialog or updates the database and closes it. The
 * pointer to the current worker decides whether an answer still counts, so cancelling only has to
 * clear it.
 */
#include "ui/profile_edit_dialog.h"

#include "database.h"
#include "utils/auth_thread.h"
#include "utils/localization.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace {

const char* const kStatusRunning = "color: #7b2cbf; font-style: italic;";
const char* const kStatusBad = "color: #f44336; font-weight: bold;";

}  // namespace

ProfileEditDialog::ProfileEditDialog(const QVariantMap& profile, QWidget* parent)
    : QDialog(parent), profile_id_(profile.value("id").toLongLong()) {
  setWindowTitle(loc::tr("edit_profile"));
  setModal(true);
  setStyleSheet("QDialog { background-color: #1a1a2e; } QLabel { color: white; }");

  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  column->addLayout(form);
  name_input = new QLineEdit(profile.value("name").toString());
  host_input = new QLineEdit(profile.value("url").toString());
  user_input = new QLineEdit(profile.value("username").toString());
  pass_input = new QLineEdit(profile.value("password").toString());
  pass_input->setEchoMode(QLineEdit::Password);
  form->addRow(loc::tr("edit_name"), name_input);
  form->addRow(loc::tr("edit_server"), host_input);
  form->addRow(loc::tr("edit_username"), user_input);
  form->addRow(loc::tr("edit_password"), pass_input);

  status_label = new QLabel;
  status_label->setAlignment(Qt::AlignCenter);
  status_label->setWordWrap(true);
  // The status can carry error texts from outside the program, so they are shown literally and
  // never read as markup.
  status_label->setTextFormat(Qt::PlainText);
  column->addWidget(status_label);

  auto* buttons = new QHBoxLayout;
  column->addLayout(buttons);
  buttons->addStretch();
  cancel_btn = new QPushButton(loc::tr("edit_cancel"));
  save_btn = new QPushButton(loc::tr("edit_save"));
  // Enter in one of the fields triggers Save.
  save_btn->setDefault(true);
  for (QPushButton* b : {cancel_btn, save_btn}) {
    b->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(b);
  }
  connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_btn, &QPushButton::clicked, this, &ProfileEditDialog::save);
}

void ProfileEditDialog::reject() {
  // A check still running is abandoned: its answer must store nothing.
  auth_worker = nullptr;
  // Clearing the pointer does not stop the thread; it runs to its end, and the comparison in
  // save() then drops its answer.
  QDialog::reject();
}

void ProfileEditDialog::show_status(const QString& text, bool bad) {
  status_label->setText(text);
  status_label->setStyleSheet(bad ? kStatusBad : kStatusRunning);
}

void ProfileEditDialog::save() {
  QString name = name_input->text().trimmed();
  const QString host = host_input->text().trimmed();
  const QString user = user_input->text().trimmed();
  const QString password = pass_input->text().trimmed();
  // Only the name may be left blank, as it has a default; the check cannot run without the other
  // three.
  if (name.isEmpty()) name = loc::tr("new_profile");
  if (host.isEmpty() || user.isEmpty() || password.isEmpty()) {
    show_status(loc::tr("edit_fill_all"), true);
    return;
  }
  show_status(loc::tr("edit_checking"), false);
  // One check at a time: the button stays off until on_checked() turns it on again.
  save_btn->setEnabled(false);

  // This copy travels with the check, so what gets stored is what was checked, even if the fields
  // are edited while it runs.
  const QVariantMap values{
      {"name", name}, {"url", host}, {"username", user}, {"password", password}};
  // The worker gets no parent, because destroying a QThread that is still running ends the
  // program. It may outlive the dialog and deletes itself once finished.
  auto* worker = new AuthThread(host, user, password);
  auth_worker = worker;
  // Tied to this dialog: once it is gone (Cancel and close), the answer reaches nothing.
  connect(worker, &AuthThread::result, this,
          [this, worker, values](bool success, const QVariantMap&, const QString& error) {
            if (worker == auth_worker) on_checked(success, error, values);
          });
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
}

void ProfileEditDialog::on_checked(bool success, const QString& error_msg,
                                   const QVariantMap& values) {
  save_btn->setEnabled(true);
  if (!success) {
    // A server that could not be reached is told apart from one that refused the login, since only
    // the latter speaks against the typed account.
    show_status(is_unreachable_error(error_msg)
                    ? verification_error_text(error_msg)
                    : loc::tr("edit_auth_failed").arg(loc::tr_message(error_msg)),
                true);
    return;
  }
  try {
    if (!db::update_profile(profile_id_, values.value("name").toString(),
                            values.value("username").toString(),
                            values.value("password").toString(), values.value("url").toString())) {
      reject();  // deleted meanwhile: nothing left to change
      return;
    }
  } catch (const std::exception& e) {
    // The dialog stays open with the typed values, so Save can be tried again.
    show_status(loc::tr("database_error").arg(QString::fromUtf8(e.what())), true);
    return;
  }
  accept();
}
