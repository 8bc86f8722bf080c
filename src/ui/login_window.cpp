/*
 * Lets the user sign in with an account, pick a saved profile or add a playlist, and reports a
 * profile as logged in once its check has passed. Every route stores or takes a profile record,
 * marks it active and hands a worker thread to begin_attempt; finish_attempt then shows the
 * outcome. A counter, attempt_, numbers the checks, so that results and delayed signals of an
 * older one are ignored. For a new data folder the database is not made until an action needs it,
 * so code that opens a profile calls make_pending_store first. The saved list is rebuilt from the
 * database after each change.
 */
#include "ui/login_window.h"

#include "ui/ui_text.h"

#include "database.h"
#include "playlist/playlist_import.h"
#include "playlist/stream_source.h"
#include "ui/profile_edit_dialog.h"
#include "utils/api_handler.h"
#include "utils/localization.h"
#include "utils/parser.h"
#include "utils/screen_text.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QHideEvent>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

// Time for the "connected" text to be seen before login_successful is emitted.
constexpr int kEmitDelayMs = 500;
// Set only by the start-up of a new data folder, on the window's thread.
bool store_pending = false;

// An action taken before a new data folder's file was made makes it at once.
void make_pending_store() {
  // The flag is cleared only after init_db has returned: if that throws, the store stays pending
  // and the next action tries again.
  if (!store_pending) return;
  db::init_db();
  store_pending = false;
}

const char* const kStatusRunning = "color: #7b2cbf; font-style: italic;";
const char* const kStatusGood = "color: #4CAF50; font-weight: bold; font-size: 16px;";
const char* const kStatusBad = "color: #f44336; font-weight: bold;";
// Qt's own file dialog keeps its light ground while the application's text
// is white: it gets the dark ground of the login frame.
const char* const kFileDialogStyle =
    "QFileDialog, QFileDialog QWidget { background-color: #1a1a2e; color: #ffffff; }"
    "QFileDialog QAbstractItemView, QFileDialog QLineEdit, QFileDialog QComboBox { background-color: #0d1117; }"
    "QFileDialog QHeaderView::section { background-color: #2b2b40; color: #ffffff; border: none; padding: 4px; }"
    "QFileDialog QPushButton { background-color: #3c096c; }";

}  // namespace

// ---------------------------------------------------------------------------

ProfileItemWidget::ProfileItemWidget(const QVariantMap& profile, QWidget* parent)
    : QWidget(parent), profile_data(profile) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(15, 8, 15, 8);
  row->setSpacing(20);

  auto* avatar = new QLabel(QString::fromUtf8("\U0001F464"));
  avatar->setFixedSize(50, 50);
  avatar->setAlignment(Qt::AlignCenter);
  avatar->setStyleSheet(
      "background-color: rgba(123, 44, 191, 0.2); border-radius: 25px; font-size: 24px; "
      "border: 1px solid rgba(123, 44, 191, 0.3);");
  row->addWidget(avatar);

  const QString url = profile.value("url").toString();
  const QString name = profile.value("name").toString();
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // A profile without a name shows its address in both lines.
  name_label = new QLabel(screen_text::line(name.isEmpty() ? url : name));
  name_label->setStyleSheet("font-weight: bold; font-size: 15px; color: white;");
  url_label = new QLabel(screen_text::line(url));
  url_label->setStyleSheet("color: #aaa; font-size: 11px;");
  // Names and addresses come from outside (pasted playlists): never rich text.
  name_label->setTextFormat(Qt::PlainText);
  url_label->setTextFormat(Qt::PlainText);
  texts->addWidget(name_label);
  texts->addWidget(url_label);
  row->addLayout(texts);
  row->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  // The buttons are only built here. LoginWidget::load_profiles connects them, since the actions
  // belong to the page and not to the row.
  connect_btn_ = new QPushButton;
  ui_text::label(connect_btn_, "connect");
  connect_btn_->setObjectName("ConnectButton");
  connect_btn_->setCursor(Qt::PointingHandCursor);
  connect_btn_->setMinimumWidth(120);
  connect_btn_->setFixedHeight(35);
  delete_btn_ = new QPushButton(QString::fromUtf8("\U0001F5D1\uFE0F"));
  delete_btn_->setObjectName("DeleteButton");
  delete_btn_->setCursor(Qt::PointingHandCursor);
  delete_btn_->setFixedSize(35, 35);
  ui_text::action(delete_btn_, "delete_profile");
  edit_btn_ = new QPushButton(QString::fromUtf8("\u270F\uFE0F"));
  edit_btn_->setObjectName("EditButton");
  edit_btn_->setCursor(Qt::PointingHandCursor);
  edit_btn_->setFixedSize(35, 35);
  ui_text::action(edit_btn_, "edit_profile");
  // The edit dialog is not offered for playlist profiles, and LoginWidget::edit_profile turns them
  // away as well.
  edit_btn_->setVisible(!playlist::is_playlist_profile(profile));
  buttons->addWidget(connect_btn_);
  buttons->addWidget(edit_btn_);
  buttons->addWidget(delete_btn_);
  row->addLayout(buttons);
}

// ---------------------------------------------------------------------------

LoginWidget::LoginWidget(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // On a screen lower than the form (1024 x 600 with a title bar) the form
  // scrolls instead of being cut off.
  auto* scroll = new QScrollArea;
  // The content grows with the viewport, which keeps the frame centred on a large window; scroll
  // bars appear only when the viewport is smaller than the fixed 450 x 550 frame.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  scroll->setWidget(content);
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(0, 0, 0, 0);

  auto* frame = new QFrame;
  frame->setObjectName("LoginFrame");
  frame->setFixedSize(450, 550);
  // The rule names the frame's object name because QLabel is itself a QFrame: a plain QFrame rule
  // would give the labels inside a border and background too.
  frame->setStyleSheet(
      "QFrame#LoginFrame { background-color: #1a1a2e; border-radius: 20px; "
      "border: 1px solid rgba(255, 255, 255, 0.2); }");
  page->addWidget(frame, 0, Qt::AlignCenter);

  auto* column = new QVBoxLayout(frame);
  column->setSpacing(10);
  column->setContentsMargins(10, 30, 10, 30);

  auto* title = new QLabel;
  ui_text::label(title, "welcome_back");
  title->setObjectName("TitleLabel");
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet("font-size: 24px; font-weight: bold; color: white;");
  column->addWidget(title);
  column->addSpacing(10);

  tabs = new QTabWidget;
  ui_text::set_tab(tabs, tabs->addTab(build_new_login_tab(), QString()), "tab_new_login");
  profile_list = new QListWidget;
  profile_list->setObjectName("ProfileListWidget");
  profile_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui_text::set_tab(tabs, tabs->addTab(profile_list, QString()), "tab_saved_profiles");
  ui_text::set_tab(tabs, tabs->addTab(build_playlist_tab(), QString()), "add_playlist");
  column->addWidget(tabs);

  progress_label = new QLabel;
  progress_label->setAlignment(Qt::AlignCenter);
  progress_label->setStyleSheet(kStatusRunning);
  column->addWidget(progress_label);

  exit_btn = new QPushButton;
  ui_text::label(exit_btn, "exit_application");
  exit_btn->setCursor(Qt::PointingHandCursor);
  exit_btn->setStyleSheet(
      "QPushButton { background: transparent; border: 1px solid #555; color: #aaa; "
      "border-radius: 5px; padding: 5px; }"
      "QPushButton:hover { border-color: #ff4444; color: #ff4444; }");
  // Queued, so the application quits from the event loop after the click has been fully handled.
  connect(exit_btn, &QPushButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  column->addWidget(exit_btn);

  // While the store is pending the database is not touched here, and load_profiles leaves the list
  // empty.
  if (!store_pending) db::init_db();
  load_profiles();
}

// The flag belongs to this source file and not to one widget, and the constructor reads it, so it
// has to be set before the page is built to have its effect there.
void LoginWidget::set_store_pending(bool pending) { store_pending = pending; }

// The account fields and the playlist address share one button. handle_login looks at the address
// first, and if that is filled in, the host, user and password fields are not used.
QWidget* LoginWidget::build_new_login_tab() {
  auto* tab = new QWidget;
  auto* col = new QVBoxLayout(tab);
  col->setSpacing(10);
  col->setAlignment(Qt::AlignTop);

  name_input = new QLineEdit;
  ui_text::set(name_input, ui_text::Slot::Placeholder, "profile_name_optional");
  ui_text::set(name_input, ui_text::Slot::Name, "profile_name_optional");
  host_input = new QLineEdit;
  ui_text::set(host_input, ui_text::Slot::Placeholder, "server_url_hint");
  ui_text::set(host_input, ui_text::Slot::Name, "server_url_hint");
  user_input = new QLineEdit;
  ui_text::set(user_input, ui_text::Slot::Placeholder, "username");
  ui_text::set(user_input, ui_text::Slot::Name, "username");
  pass_input = new QLineEdit;
  ui_text::set(pass_input, ui_text::Slot::Placeholder, "password");
  ui_text::set(pass_input, ui_text::Slot::Name, "password");
  pass_input->setEchoMode(QLineEdit::Password);
  auto* or_label = new QLabel;
  ui_text::label(or_label, "or_import_m3u");
  or_label->setAlignment(Qt::AlignCenter);
  m3u_input = new QLineEdit;
  ui_text::set(m3u_input, ui_text::Slot::Placeholder, "paste_m3u");
  ui_text::set(m3u_input, ui_text::Slot::Name, "paste_m3u");
  login_btn = new QPushButton;
  ui_text::label(login_btn, "login");
  login_btn->setCursor(Qt::PointingHandCursor);
  connect(login_btn, &QPushButton::clicked, this, &LoginWidget::handle_login);
  // Enter in any field of the form presses Login.
  for (QLineEdit* field : {name_input, host_input, user_input, pass_input, m3u_input}) {
    // Going through the button's click() instead of calling handle_login means that Enter does
    // nothing whenever the button is disabled.
    connect(field, &QLineEdit::returnPressed, login_btn, &QPushButton::click);
  }

  for (QWidget* w : std::initializer_list<QWidget*>{name_input, host_input, user_input, pass_input,
                                                     or_label, m3u_input, login_btn}) {
    col->addWidget(w);
  }
  return tab;
}

QWidget* LoginWidget::build_playlist_tab() {
  auto* tab = new QWidget;
  auto* col = new QVBoxLayout(tab);
  col->setSpacing(10);
  col->setAlignment(Qt::AlignTop);

  playlist_name_input = new QLineEdit;
  ui_text::set(playlist_name_input, ui_text::Slot::Placeholder, "playlist_name_optional");
  ui_text::set(playlist_name_input, ui_text::Slot::Name, "playlist_name_optional");
  auto* source_row = new QHBoxLayout;
  playlist_input = new QLineEdit;
  ui_text::set(playlist_input, ui_text::Slot::Placeholder, "playlist_link_hint");
  ui_text::set(playlist_input, ui_text::Slot::Name, "playlist_link_hint");
  browse_btn = new QPushButton;
  ui_text::label(browse_btn, "browse");
  browse_btn->setCursor(Qt::PointingHandCursor);
  connect(browse_btn, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(this, ui_text::text("choose_playlist"), QString(), ui_text::text("playlist_files"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setStyleSheet(QString::fromLatin1(kFileDialogStyle));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      playlist_input->setText(dialog.selectedFiles().constFirst());
    }
  });
  source_row->addWidget(playlist_input);
  source_row->addWidget(browse_btn);
  guide_input = new QLineEdit;
  ui_text::set(guide_input, ui_text::Slot::Placeholder, "guide_link_optional");
  ui_text::set(guide_input, ui_text::Slot::Name, "guide_link_optional");
  add_playlist_btn = new QPushButton;
  ui_text::label(add_playlist_btn, "add_playlist");
  add_playlist_btn->setCursor(Qt::PointingHandCursor);
  connect(add_playlist_btn, &QPushButton::clicked, this, &LoginWidget::handle_add_playlist);
  for (QLineEdit* field : {playlist_name_input, playlist_input, guide_input}) {
    connect(field, &QLineEdit::returnPressed, add_playlist_btn, &QPushButton::click);
  }
  col->addWidget(playlist_name_input);
  col->addLayout(source_row);
  col->addWidget(guide_input);
  col->addWidget(add_playlist_btn);
  return tab;
}

// A window restored from its minimised state sends a spontaneous event, which does not rebuild the
// list.
void LoginWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Coming back to this page (after a logout) lists profiles added meanwhile.
  if (!event->spontaneous()) load_profiles();
}

void LoginWidget::hideEvent(QHideEvent* event) {
  // Leaving the page (a login, not a minimised window) drops what was typed,
  // so a later logout or delete finds an empty form and no password in it.
  if (!event->spontaneous()) clear_form();
  QWidget::hideEvent(event);
}

// Only the form and the status line are reset. attempt_ is left alone, so a check under way goes
// on, with its own copy of the profile record.
void LoginWidget::clear_form() {
  for (QLineEdit* field :
       {name_input, host_input, user_input, pass_input, m3u_input, playlist_name_input, playlist_input, guide_input}) {
    field->clear();
  }
  progress_label->clear();
  progress_label->setStyleSheet(kStatusRunning);
}

// Takes the account from the pasted address if there is one, otherwise from the fields. The
// profile is stored before the check, so a rejected account stays in the saved list and can be
// edited or tried again.
void LoginWidget::handle_login() {
  const QString m3u = m3u_input->text().trimmed();
  QString host = host_input->text().trimmed();
  QString user = user_input->text().trimmed();
  QString password = pass_input->text().trimmed();
  QString name = name_input->text().trimmed();
  if (name.isEmpty()) name = ui_text::text("new_profile");

  if (!m3u.isEmpty()) {
    const M3uCredentials found = extract_from_m3u(m3u);
    if (!found.server) {
      ui_text::message(this, QMessageBox::Warning, ui_text::text("error"), ui_text::text("bad_m3u"));
      // The name is read from the field again because the local one may already hold the default
      // for accounts; an empty name lets add_playlist use its own default.
      offer_pasted_playlist(m3u, name_input->text().trimmed());
      return;
    }
    host = *found.server;
    // A missing user or password becomes an empty string and is caught by the check for empty
    // fields below.
    user = found.username.value_or(QString());
    password = found.password.value_or(QString());
  }

  if (host.isEmpty() || user.isEmpty() || password.isEmpty()) {
    ui_text::message(this, QMessageBox::Warning, ui_text::text("error"), ui_text::text("fill_all_fields"));
    return;
  }

  try {
    // The store has to exist before the profile is added, as this may be the first action in a new
    // data folder.
    make_pending_store();
    const qint64 pid = db::add_profile(name, user, password, host);
    load_profiles();  // listed at once, whatever the check says
    activate_profile(pid, name, user, password, host);
  } catch (const std::exception& e) {
    ui_text::message(this, QMessageBox::Critical, ui_text::text("error"),
                          ui_text::text("database_error", {QString::fromUtf8(e.what())}));
  }
}

// The profile becomes the active one before its check has an outcome. Mind the order of arguments:
// AuthThread takes the address first, this method takes it last, and as all are strings a mix-up
// would still compile.
void LoginWidget::activate_profile(qint64 pid, const QString& name, const QString& user,
                                   const QString& password, const QString& url) {
  db::set_active_profile(pid);
  const QVariantMap record{
      {"id", pid}, {"name", name}, {"username", user}, {"password", password}, {"url", url}};
  begin_attempt(record, new AuthThread(url, user, password));
}

// Takes a worker that has not been started and lets it delete itself when its run ends. Connecting
// before start() matters: a quick result could otherwise be lost. The record is copied into the
// handler and travels on to login_successful unchanged.
void LoginWidget::begin_attempt(const QVariantMap& record, AuthThread* worker) {
  ui_text::label(progress_label, "authenticating");
  progress_label->setStyleSheet(kStatusRunning);
  progress_label->setVisible(true);

  // An older check still running is abandoned: it may finish, but it no
  // longer reaches this page, and its object goes once its run has ended.
  if (auth_worker) disconnect(auth_worker, &AuthThread::result, this, nullptr);

  // The handler keeps its own number. If check 1 is still running when a second login begins,
  // attempt_ becomes 2 and a late result carrying 1 is dropped.
  const quint64 attempt = ++attempt_;
  // Remembered so that delete_profile can tell whether the latest check belongs to the profile
  // being deleted.
  attempt_pid_ = record.value("id").toLongLong();
  auth_worker = worker;
  connect(worker, &AuthThread::result, this,
          [this, attempt, record](bool success, const QVariantMap& data, const QString& error) {
            // A result already queued when the attempt was superseded.
            if (attempt != attempt_) return;
            // Listeners get the account data as soon as the check passes, ahead of
            // login_successful, which finish_attempt delays.
            if (success) Q_EMIT account_verified(record.value("id").toLongLong(), data);
            finish_attempt(success, error, record);
          });
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
  Q_EMIT attempt_started();
}

// Packs separate values into the record that finish_attempt expects. The account data is ignored
// and account_verified is not emitted on this way in.
void LoginWidget::on_auth_finished(bool success, const QVariantMap&, const QString& error_msg, qint64 pid,
                                   const QString& name, const QString& user, const QString& password,
                                   const QString& url) {
  finish_attempt(success, error_msg,
                 {{"id", pid}, {"name", name}, {"username", user}, {"password", password}, {"url", url}});
}

// There are three outcomes: accepted, not reachable, and rejected. Only the first leads to
// login_successful; after either failure the profile stays saved and the page stays open for
// another try.
void LoginWidget::finish_attempt(bool success, const QString& error_msg, const QVariantMap& profile) {
  if (success) {
    ui_text::label(progress_label, "connected");
    progress_label->setStyleSheet(kStatusGood);
    // Taken now and compared when the timer fires. If a login succeeds as attempt 3 and another
    // one starts within the 500 ms, attempt_ is 4 by then and the first profile is not opened.
    const quint64 attempt = attempt_;
    QTimer::singleShot(kEmitDelayMs, this, [this, attempt, profile] {
      if (attempt != attempt_) return;  // a newer attempt has begun meanwhile
      Q_EMIT login_successful(profile);
    });
    return;
  }
  progress_label->setStyleSheet(kStatusBad);
  if (is_unreachable_error(error_msg)) {
    // Nothing judged the account: say so rather than reject it.
    ui_text::report(progress_label, "", error_msg);
    ui_text::message(this, QMessageBox::Critical, ui_text::text("login_error"),
                     verification_error_text(error_msg));
    return;
  }
  ui_text::label(progress_label, "connection_rejected");
  ui_text::message(this, QMessageBox::Critical, ui_text::text("login_error"),
                   ui_text::text("auth_failed", {loc::tr_message(error_msg)}));
}

void LoginWidget::handle_add_playlist() {
  add_playlist(playlist_name_input->text().trimmed(), playlist_input->text().trimmed(),
               guide_input->text().trimmed());
}

// The checks run before anything is stored, and each failure shows its own message and returns
// false. True means that the playlist was stored as a profile; whether it can be loaded is found
// out later by the check that connect_saved starts.
bool LoginWidget::add_playlist(QString name, const QString& location, const QString& guide_url) {
  if (name.isEmpty()) name = ui_text::text("new_playlist");
  const bool is_link = location.startsWith("http://", Qt::CaseInsensitive) ||
                       location.startsWith("https://", Qt::CaseInsensitive);
  const QString file = is_link ? QString() : playlist::local_file_of(location);
  if (location.isEmpty()) {
    ui_text::message(this, QMessageBox::Warning, ui_text::text("error"), ui_text::text("need_playlist"));
    return false;
  }
  // A link passes if display_location can make something of it; anything else must name an
  // existing file, so a folder is refused.
  if (is_link ? playlist::display_location(location).isEmpty() : !QFileInfo(file).isFile()) {
    ui_text::message(this, QMessageBox::Warning, ui_text::text("error"), ui_text::text("bad_playlist"));
    return false;
  }
  // The guide is optional, but if given it must be a web link; unlike the playlist, it cannot be a
  // local file.
  const bool guide_ok = guide_url.isEmpty() || ((guide_url.startsWith("http://", Qt::CaseInsensitive) ||
                                                 guide_url.startsWith("https://", Qt::CaseInsensitive)) &&
                                                !playlist::display_location(guide_url).isEmpty());
  if (!guide_ok) {
    ui_text::message(this, QMessageBox::Warning, ui_text::text("error"), ui_text::text("bad_guide_link"));
    return false;
  }
  // A file is kept by its absolute path, so the profile works from any directory.
  const QString stored = is_link ? location : QFileInfo(file).absoluteFilePath();
  try {
    make_pending_store();
    // Two forms are stored: the full location, needed to load the playlist, and the form
    // display_location makes of it.
    const qint64 pid = db::add_playlist_profile(name, stored, playlist::display_location(stored), guide_url);
    load_profiles();
    // The new record is read back from the database because connect_saved needs it whole,
    // including its kind, which the arguments here do not carry.
    for (const QVariantMap& p : db::get_profiles()) {
      if (p.value("id").toLongLong() == pid) connect_saved(p);
    }
  } catch (const std::exception& e) {
    ui_text::message(this, QMessageBox::Critical, ui_text::text("error"),
                          ui_text::text("database_error", {QString::fromUtf8(e.what())}));
    return false;
  }
  return true;
}

// Called after handle_login has warned that the address holds no account, so text that is no
// playlist either ends here without a second message.
void LoginWidget::offer_pasted_playlist(const QString& text, const QString& name) {
  // Text that starts with a link but runs over several lines is not one link; it has to pass as
  // playlist text instead.
  const bool one_link = !text.contains(u'\n') && (text.startsWith("http://", Qt::CaseInsensitive) ||
                                                    text.startsWith("https://", Qt::CaseInsensitive));
  if (!one_link && !playlist::is_playlist_text(text)) return;
  const auto answer =
      ui_text::message(this, QMessageBox::Question, ui_text::text("add_playlist"), ui_text::text("playlist_instead"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer != QMessageBox::Yes) return;
  if (one_link) {
    add_playlist(name, text, QString());
    return;
  }
  try {
    // The pasted text is saved first, and the resulting location then goes through the same checks
    // as a typed one. The try block is for the saving; add_playlist reports its own errors.
    add_playlist(name, playlist::save_pasted_playlist(text), QString());
  } catch (const std::exception& e) {
    ui_text::message(this, QMessageBox::Critical, ui_text::text("error"),
                          ui_text::text("database_error", {QString::fromUtf8(e.what())}));
  }
}

// Rebuilds the whole list instead of changing single rows. Clearing comes before the pending
// check, so without a store the list is empty, not stale.
void LoginWidget::load_profiles() {
  profile_list->clear();
  if (store_pending) return;
  for (const QVariantMap& profile : db::get_profiles()) {
    // Giving the list as parent appends the item; no separate addItem call is needed.
    auto* item = new QListWidgetItem(profile_list);
    auto* row = new ProfileItemWidget(profile);
    // The list does not take a row's height from the widget placed in it, so the item has to be
    // told.
    item->setSizeHint(row->sizeHint());
    profile_list->setItemWidget(item, row);
    // The handler holds a copy of the record as it was when listed. A changed profile therefore
    // needs load_profiles to run again, or its buttons would act on the old values.
    connect(row->connect_btn(), &QPushButton::clicked, this, [this, profile] { connect_saved(profile); });
    const qint64 pid = profile.value("id").toLongLong();
    connect(row->delete_btn(), &QPushButton::clicked, this, [this, pid] { delete_profile(pid); });
    connect(row->edit_btn(), &QPushButton::clicked, this, [this, profile] { edit_profile(profile); });
  }
}

void LoginWidget::edit_profile(const QVariantMap& profile) {
  if (playlist::is_playlist_profile(profile)) return;
  // At most one edit dialog is open: an earlier one is closed without saving before the new one
  // appears.
  if (edit_dialog) edit_dialog->reject();
  auto* dialog = new ProfileEditDialog(profile, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  edit_dialog = dialog;
  connect(dialog, &QDialog::accepted, this, [this] {
    load_profiles();
    progress_label->setText(loc::tr("profile_saved"));
    progress_label->setStyleSheet(kStatusRunning);
  });
  // Returns at once; the outcome arrives through the accepted signal, and the dialog deletes
  // itself when it closes.
  dialog->open();
}

// Starts the check of a stored record by its kind: a playlist is checked by its location, an
// account by its address, user and password. Both ways mark the profile active and end in
// begin_attempt.
void LoginWidget::connect_saved(const QVariantMap& p) {
  try {
    make_pending_store();
    if (playlist::is_playlist_profile(p)) {
      db::set_active_profile(p.value("id").toLongLong());
      // The record goes on whole: its kind, its playlist and its guide link.
      QVariantMap record;
      // A key the record lacks is still inserted, with an invalid value, so listeners of
      // login_successful find the same set of keys for every playlist.
      for (const char* key : {"id", "name", "username", "password", "url", "kind", "guide_url"}) {
        record.insert(key, p.value(key));
      }
      begin_attempt(record, AuthThread::for_playlist(playlist::playlist_location(p)));
      return;
    }
    activate_profile(p.value("id").toLongLong(), p.value("name").toString(), p.value("username").toString(),
                     p.value("password").toString(), p.value("url").toString());
  } catch (const std::exception& e) {
    ui_text::message(this, QMessageBox::Critical, ui_text::text("error"),
                          ui_text::text("database_error", {QString::fromUtf8(e.what())}));
  }
}

// "No" is the preselected answer, so pressing Enter by habit deletes nothing.
void LoginWidget::delete_profile(qint64 profile_id) {
  const auto answer = ui_text::message(this, QMessageBox::Question, ui_text::text("confirm_delete"),
                                            ui_text::text("confirm_delete_msg"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // Emitted while the record still exists, so listeners can finish with the profile before it is
  // removed.
  Q_EMIT profile_about_to_be_deleted(profile_id);
  // A check still running for this profile must not log in a deleted one.
  if (attempt_pid_ == profile_id) {
    if (auth_worker) disconnect(auth_worker, &AuthThread::result, this, nullptr);
    ++attempt_;
    attempt_pid_.reset();
    progress_label->clear();
    progress_label->setStyleSheet(kStatusRunning);
  }
  db::delete_profile(profile_id);
  load_profiles();
}
