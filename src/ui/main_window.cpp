#include "ui/main_window.h"

#include "database.h"
#include "ui/category_page.h"
#include "ui/home_page.h"
#include "ui/live_page.h"
#include "ui/login_window.h"
#include "ui/player_widget.h"
#include "ui/series_page.h"
#include "ui/settings_page.h"
#include "ui/styles.h"
#include "ui/ui_text.h"
#include "utils/auth_thread.h"
#include "utils/diagnostics.h"
#include "utils/localization.h"
#include "utils/profile_session.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <exception>

using diag::say;

namespace {

const char* const kNavKeys[] = {"nav_home",     "nav_live",       "nav_movies", "nav_series",
                                "nav_settings", "nav_fullscreen", "nav_refresh"};

// A status line that never widens the window: a long message is cut with "…"
// and shown whole in its tool tip.
class StatusLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = contentsRect();
    p.setPen(palette().color(foregroundRole()));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
      if (fontMetrics().horizontalAdvance(text()) > contentsRect().width())
        QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
      else
        QToolTip::hideText();
      return true;
    }
    return QLabel::event(e);
  }
};

constexpr int kHeaderHideMs = 3000;

}  // namespace

MainWindow::MainWindow(const std::optional<QVariantMap>& profile_data, QWidget* parent)
    : QMainWindow(parent), session_(new ProfileSession(profile_data.value_or(QVariantMap()), this)) {
  setWindowTitle("IPTV Tavik PC");
  place_on_screen();
  setStyleSheet(STYLESHEET);
  setup_ui();
  connect_session();
  if (current_profile().isEmpty()) {
    show_login();
  } else {
    verify_profile_on_startup();
  }
}

void MainWindow::place_on_screen() {
  QSize size(1200, 800);
  const QScreen* scr = screen();
  if (!scr) {
    resize(size);
    return;
  }
  const QRect avail = scr->availableGeometry();
  // Leave room for the window manager's frame so the title bar and bottom edge stay visible.
  const QSize frame_allowance(16, 48);
  size = size.boundedTo(avail.size() - frame_allowance).expandedTo(QSize(320, 240));
  resize(size);
  const QSize outer = size + frame_allowance;
  move(avail.x() + qMax(0, (avail.width() - outer.width()) / 2), avail.y() + qMax(0, (avail.height() - outer.height()) / 2));
}

// The session, a child, stops and waits for its worker.
MainWindow::~MainWindow() = default;

const QVariantMap& MainWindow::current_profile() const { return session_->current_profile(); }

QPushButton* MainWindow::create_nav_btn(const QString& icon, int index) {
  auto* btn = new QPushButton(icon);
  btn->setProperty("class", "SidebarButton");
  btn->setCursor(Qt::PointingHandCursor);
  ui_text::action(btn, index >= 0 && index <= 6 ? kNavKeys[index] : "nav_unknown");
  connect(btn, &QPushButton::clicked, this, [this, index] { switch_page(index); });
  nav_buttons.append(btn);
  return btn;
}

void MainWindow::setup_ui() {
  const QString built_in = loc::get_language();
  auto* central = new QWidget;
  setCentralWidget(central);

  sidebar = new QFrame;
  sidebar->setObjectName("SidebarFrame");
  sidebar->setFixedWidth(80);
  auto* side_layout = new QVBoxLayout(sidebar);
  side_layout->setContentsMargins(10, 30, 10, 30);
  // The 20 px between the entries give way on a short screen (1024 x 600)
  // instead of pushing the window taller than the screen.
  side_layout->setSpacing(0);
  auto gap = [side_layout](int px) {
    side_layout->addSpacerItem(new QSpacerItem(0, px, QSizePolicy::Minimum, QSizePolicy::Preferred));
  };

  auto* logo = new QLabel("TAVIK");
  logo->setAlignment(Qt::AlignCenter);
  logo->setStyleSheet("font-weight: bold; font-size: 20px; color: #7b2cbf;");
  side_layout->addWidget(logo);
  gap(20 + 40 + 20);

  btn_home = create_nav_btn(QString::fromUtf8("\U0001F3E0"), 0);
  btn_live = create_nav_btn(QString::fromUtf8("\U0001F4FA"), 1);
  btn_movies = create_nav_btn(QString::fromUtf8("\U0001F3AC"), 2);
  btn_series = create_nav_btn(QString::fromUtf8("\U0001F4DA"), 3);
  btn_settings = create_nav_btn(QString::fromUtf8("\u2699\uFE0F"), 4);
  btn_fullscreen = create_nav_btn(QString::fromUtf8("\u26F6"), 5);
  btn_refresh = create_nav_btn(QString::fromUtf8("\U0001F504"), 6);
  // These two act instead of switching pages.
  btn_fullscreen->disconnect(this);
  btn_refresh->disconnect(this);
  connect(btn_fullscreen, &QPushButton::clicked, this, &MainWindow::toggle_app_fullscreen);
  connect(btn_refresh, &QPushButton::clicked, this, &MainWindow::handle_refresh);

  for (QPushButton* b : {btn_home, btn_live, btn_movies, btn_series, btn_fullscreen, btn_refresh}) {
    if (b != btn_home) gap(20);
    side_layout->addWidget(b);
  }
  gap(20);
  side_layout->addStretch();
  gap(20);
  side_layout->addWidget(btn_settings);

  stack = new QStackedWidget;
  home_page = new HomePage;
  live_page = new LivePage;
  movies_page = new CategoryPage("movies", "movie");
  series_page = new SeriesPage;
  settings_page = new SettingsPage(current_profile());
  login_page = new LoginWidget;
  stack->addWidget(home_page);
  stack->addWidget(live_page);
  stack->addWidget(movies_page);
  stack->addWidget(series_page);
  stack->addWidget(settings_page);
  stack->addWidget(login_page);

  connect(home_page, &HomePage::item_clicked, this, &MainWindow::handle_home_item_click);
  connect(home_page, &HomePage::continue_clicked, this, [this](const db::ContinueItem& entry) {
    if (entry.item.kind == db::WatchKind::Movie) {
      switch_page(2);
      movies_page->play_item(entry.row, entry.state.position_ms);
    } else {
      switch_page(3);
      series_page->resume_episode(entry.row, entry.item, entry.state.position_ms);
    }
  });
  if (auto id = profile_id_of(current_profile())) {
    movies_page->set_profile(*id);
    live_page->set_profile_id(*id);
    series_page->set_profile_id(*id);
    home_page->set_profile_id(*id);
  }
  connect(settings_page, &SettingsPage::logout_requested, this, &MainWindow::handle_logout);
  connect(settings_page, &SettingsPage::delete_requested, this, &MainWindow::handle_delete_profile);
  connect(settings_page, &SettingsPage::settings_changed, this, &MainWindow::on_settings_changed);
  connect(login_page, &LoginWidget::login_successful, this, &MainWindow::on_login_success);
  connect(login_page, &LoginWidget::profile_about_to_be_deleted, this, &MainWindow::stop_sync_of);
  connect(login_page, &LoginWidget::account_verified, settings_page, &SettingsPage::set_account);

  status_header = new QFrame;
  // The theme's StatusHeader rule styles this frame alone, not the labels in it.
  status_header->setObjectName("StatusHeader");
  status_header->hide();
  auto* header_layout = new QHBoxLayout(status_header);
  header_layout->setContentsMargins(20, 10, 20, 10);
  status_label = new StatusLabel;
  ui_text::label(status_label, "status_initializing");
  status_label->setStyleSheet("color: #7b2cbf; font-weight: bold; font-size: 14px;");
  header_layout->addWidget(status_label);
  header_layout->addStretch();
  lbl_channels = new QLabel;
  lbl_movies = new QLabel;
  lbl_series = new QLabel;
  update_sync_count("Channels", 0);
  update_sync_count("Movies", 0);
  update_sync_count("Series", 0);
  for (QLabel* l : {lbl_channels, lbl_movies, lbl_series}) {
    l->setStyleSheet("color: white; font-weight: bold; margin-left: 20px; font-size: 13px;");
    header_layout->addWidget(l);
  }

  content_container = new QWidget;
  auto* content_layout = new QHBoxLayout(content_container);
  content_layout->setContentsMargins(0, 0, 0, 0);
  content_layout->setSpacing(0);
  content_layout->addWidget(sidebar);
  content_layout->addWidget(stack);

  auto* main_layout = new QVBoxLayout(central);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);
  main_layout->addWidget(status_header);
  main_layout->addWidget(content_container);

  header_hide_timer_ = new QTimer(this);
  header_hide_timer_->setSingleShot(true);
  header_hide_timer_->setInterval(kHeaderHideMs);
  connect(header_hide_timer_, &QTimer::timeout, status_header, &QWidget::hide);

  switch_page(0);
  // The settings page takes the profile's language after the pages before it were built.
  if (loc::get_language() != built_in) {
    ui_text::apply();
  } else {
    ui_text::apply_direction();
  }
}

void MainWindow::switch_page(int index) {
  stop_all_players();
  stack->setCurrentIndex(index);
  for (int i = 0; i < nav_buttons.size(); ++i) {
    QPushButton* b = nav_buttons[i];
    b->setProperty("active", i == index ? "true" : "false");
    b->style()->unpolish(b);
    b->style()->polish(b);
  }
}

void MainWindow::stop_all_players() {
  if (live_page->player()) live_page->player()->stop();
  for (CategoryPage* page : {movies_page, static_cast<CategoryPage*>(series_page)}) {
    if (page->player()) {
      page->player()->stop();
      if (page->stack()) page->stack()->setCurrentIndex(0);
    }
  }
}

void MainWindow::show_login() {
  sidebar->hide();
  status_header->hide();
  stack->setCurrentWidget(login_page);
}

void MainWindow::toggle_app_fullscreen() {
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  movies_page->save_place();
  series_page->save_place();
  session_->stop_for_close();
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Profile flow

void MainWindow::connect_session() {
  connect(session_, &ProfileSession::verification_finished, this, &MainWindow::on_verification_finished);
  connect(session_, &ProfileSession::profile_changed, this, &MainWindow::show_profile);
  connect(session_, &ProfileSession::sync_skipped, this, [this] {
    status_header->hide();
    on_sync_finished();
  });
  connect(session_, &ProfileSession::sync_started, this, &MainWindow::show_sync_started);
  connect(session_, &ProfileSession::item_count_updated, this, &MainWindow::update_sync_count);
  connect(session_, &ProfileSession::section_finished, this, &MainWindow::handle_section_finished);
  connect(session_, &ProfileSession::sync_finished, this, &MainWindow::on_sync_finished);
  connect(session_, &ProfileSession::sync_error, this, [this](const QString& message) {
    ui_text::label(status_label, "status_error", {message});
  });
  connect(session_, &ProfileSession::guide_progress, this, [this](int percent) {
    header_hide_timer_->stop();
    status_header->show();
    ui_text::label(status_label, "status_guide", {QString::number(percent)});
  });
  connect(session_, &ProfileSession::guide_finished, this, [this] {
    header_hide_timer_->start();
    if (auto id = profile_id_of(current_profile())) settings_page->on_guide_updated(*id);
    live_page->reload_guide();
  });
  connect(session_, &ProfileSession::guide_failed, this, [this](const QString& message) {
    header_hide_timer_->stop();
    status_header->show();
    status_label->setText(message);
  });
  connect(settings_page, &SettingsPage::guide_refresh_requested, session_, &ProfileSession::refresh_guide);
}

void MainWindow::show_profile(qint64 profile_id) {
  db::warm_catalogue_search(profile_id);  // the first keystroke on any page answers from memory
  live_page->set_profile(profile_id);
  movies_page->set_profile(profile_id);
  series_page->set_profile(profile_id);
  home_page->set_profile_id(profile_id);
}

void MainWindow::show_sync_started(qint64 profile_id) {
  header_hide_timer_->stop();
  status_header->show();
  ui_text::label(status_label, "status_syncing");
  update_sync_count("Channels", 0);
  update_sync_count("Movies", 0);
  update_sync_count("Series", 0);
  home_page->load_favorites(profile_id);
}

void MainWindow::verify_profile_on_startup() {
  switch_page(0);
  status_header->show();
  ui_text::label(status_label, "status_verifying");
  session_->verify();
}

void MainWindow::on_verification_finished(bool success, const QVariantMap& auth_data, const QString& error_msg) {
  if (success) {
    if (const auto id = profile_id_of(current_profile())) settings_page->set_account(*id, auth_data);
    ui_text::label(status_label, "status_verified");
    start_sync(current_profile(), false);
    return;
  }
  const bool unreachable = is_unreachable_error(error_msg);
  if (unreachable) {
    status_label->setText(verification_error_text(error_msg));
  } else {
    ui_text::label(status_label, "status_verify_failed");
  }
  QMessageBox box(this);
  box.setWindowTitle(ui_text::text("connection_error"));
  box.setText(unreachable ? verification_error_text(error_msg) : ui_text::text("session_expired", {error_msg}));
  box.setIcon(QMessageBox::Warning);
  box.setStyleSheet("background-color: #1a1a2e; color: white;");
  ui_text::name_buttons(box);
  box.exec();
  handle_logout();
}

void MainWindow::on_login_success(const QVariantMap& profile_data) {
  if (!session_->take_login(profile_data)) return;
  settings_page->set_profile(profile_data);
  ui_text::apply();
  sidebar->show();
  start_sync(profile_data, false);
  switch_page(0);
}

void MainWindow::start_sync(const QVariantMap& profile, bool force) { session_->start_sync(profile, force); }

void MainWindow::update_sync_count(const QString& item_type, int count) {
  if (item_type == "Channels") {
    ui_text::label(lbl_channels, "count_channels", {QString::number(count)});
  } else if (item_type == "Movies") {
    ui_text::label(lbl_movies, "count_movies", {QString::number(count)});
  } else if (item_type == "Series") {
    ui_text::label(lbl_series, "count_series", {QString::number(count)});
  }
}
void MainWindow::handle_section_finished(const QString& section) {
  say("DEBUG: MainWindow received section_finished -> " + section);
  try {
    if (section == "live") {
      say("DEBUG: Loading LivePage data");
      live_page->load_categories();
      live_page->load_data();
    } else if (section == "movie") {
      say("DEBUG: Loading MoviesPage data");
      movies_page->load_categories();
      movies_page->load_data();
    } else if (section == "series") {
      say("DEBUG: Loading SeriesPage data");
      series_page->load_categories();
      say("DEBUG: SeriesPage categories loaded, loading data...");
      series_page->load_data();
      say("DEBUG: SeriesPage data loaded");
    }
  } catch (const std::exception& e) {
    say("CRITICAL ERROR in handle_section_finished(" + section + "): " + e.what());
    say("Traceback: reloading the " + section.toStdString() + " page failed: " + e.what());
  } catch (...) {
    say("CRITICAL ERROR in handle_section_finished(" + section + "): unknown failure");
    say("Traceback: reloading the " + section.toStdString() + " page failed with a non-standard exception");
  }
}

void MainWindow::on_sync_finished() {
  say("Sync Finished! Refreshing Home Page...");
  ui_text::label(status_label, "status_sync_complete");
  header_hide_timer_->start();
  if (auto id = profile_id_of(current_profile())) {
    home_page->load_favorites(*id);
    settings_page->on_sync_finished(*id);
  }
}

void MainWindow::handle_home_item_click(const QVariantMap& item, const QString& item_type) {
  if (item_type == "live") {
    switch_page(1);
    live_page->play_item(item);
  } else if (item_type == "movie") {
    switch_page(2);
    movies_page->show_details(item);
  } else if (item_type == "series") {
    switch_page(3);
    series_page->show_details(item);
  }
}

void MainWindow::handle_refresh() {
  if (!profile_id_of(current_profile())) return;
  auto answer = ui_text::message(this, QMessageBox::Question, ui_text::text("confirm_refresh"),
                                      ui_text::text("confirm_refresh_msg"),
                                      QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) session_->refresh();
}

void MainWindow::handle_logout() {
  session_->logout();
  stop_all_players();
  show_login();
}

void MainWindow::handle_delete_profile() {
  if (session_->delete_current()) handle_logout();
}

void MainWindow::stop_sync_of(qint64 profile_id) { session_->stop_sync_of(profile_id); }

void MainWindow::on_settings_changed() {
  say("Settings changed. Refreshing UI...");
  ui_text::apply();  // a new language shows at once everywhere
  if (auto id = profile_id_of(current_profile())) home_page->load_favorites(*id);
  session_->check_guide();  // the guide may have been turned on or off
  say("UI Refreshed.");
}
