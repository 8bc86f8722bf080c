/*
 * Builds the application's main window and steers it between login, home, live, movies, series and
 * settings. The session object owns the profile and reports verification, sync and guide progress
 * by signals, which connect_session turns into header texts, counts and page reloads. Pages are
 * made on first need: the stack starts with placeholders and make_page swaps in the real page, so
 * a null page member means it was not needed yet, and news for it is kept in load_when_made_,
 * home_build_pending_ or account_. Navigation goes through switch_page, open_elsewhere and
 * go_back, which silence note_place while they pass through intermediate views, so that the back
 * history gets one entry per user step.
 */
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
#include "utils/app_paths.h"
#include "utils/diagnostics.h"
#include "utils/localization.h"
#include "utils/profile_session.h"

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>
#include <QKeySequence>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <exception>
#include <functional>
#include <utility>

using diag::say;

namespace {

// Text keys by the index given to create_nav_btn. The first five indexes are also page numbers in
// the stack; the last two belong to buttons that act on the window.
const char* const kNavKeys[] = {"nav_home",     "nav_live",       "nav_movies", "nav_series",
                                "nav_settings", "nav_fullscreen", "nav_refresh"};

// A status line that never widens the window: a long message is cut with "…"
// and shown whole in its tool tip.
class StatusLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A minimum width of 0 lets the layout squeeze the label below its text; the height stays
  // QLabel's, so the line is not cut vertically.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  // Draws the text itself instead of letting QLabel do it. The shortening happens at paint time
  // only, so text() still holds the whole message for the tool tip and follows each resize.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = contentsRect();
    p.setPen(palette().color(foregroundRole()));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }
  bool event(QEvent* e) override {
    // Steps in only while no tool tip was set on the label. The message pops up when it is wider
    // than the space it is drawn in, which is the same condition under which paintEvent cuts it.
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

// The header stays up for 3 seconds after header_hide_timer_ is started.
constexpr int kHeaderHideMs = 3000;
// A count waits this long at most for a writer's lock.
constexpr int kCountBusyTimeoutMs = 5000;

// The view of a grid page that plays; it is never returned to.
constexpr int kPlayerView = 1;

// The window's place lives in a file of its own in the configuration folder; restore_place and
// save_place must agree on it.
QString place_file() { return QDir(app_paths::config_dir()).filePath(QStringLiteral("window.ini")); }

// Counts nesting, so that only the outermost step of a navigation is noted.
class QuietNav {
 public:
  // While an instance lives, note_place returns at once. Example: open_elsewhere raises the depth
  // to 1 and the switch_page inside it to 2; when switch_page ends the depth is 1 again, so its
  // own note_place stays silent and open_elsewhere does the recording.
  explicit QuietNav(int& depth) : depth_(depth) { ++depth_; }
  ~QuietNav() { --depth_; }
  // A copy would lower the depth a second time without having raised it.
  QuietNav(const QuietNav&) = delete;
  QuietNav& operator=(const QuietNav&) = delete;

 private:
  // Refers to the window's counter, which therefore has to outlive the guard.
  int& depth_;
};

// Calls `first` when its widget is first shown, before that is painted.
class OnFirstShow : public QObject {
 public:
  // The widget becomes the parent, so the filter is deleted with it and callers can drop the
  // pointer from new.
  OnFirstShow(QWidget* widget, std::function<void()> first) : QObject(widget), first_(std::move(first)) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && first_) {
      watched->removeEventFilter(this);
      // The callback is taken out of first_ before it runs, so a further show event raised by it
      // cannot run it twice. Returning false below lets the show event carry on to the widget.
      std::exchange(first_, nullptr)();
    }
    return false;
  }

 private:
  std::function<void()> first_;
};

}  // namespace

// The order matters: setup_ui reads the session's profile for the language, and the session's
// signals are connected after the labels and timer they use exist. Without a profile the session
// starts on an empty map, which leads to the login page; otherwise the stored profile is verified
// first.
MainWindow::MainWindow(const std::optional<QVariantMap>& profile_data, QWidget* parent)
    : QMainWindow(parent), session_(new ProfileSession(profile_data.value_or(QVariantMap()), this)) {
  setWindowTitle("IPTV Tavik PC");
  // restore_place fails on a first start or when the saved screen is gone; the window is then
  // sized and centred afresh.
  if (!restore_place()) place_on_screen();
  setStyleSheet(STYLESHEET);
  nav_.set_not_returnable(kPlayerView);
  setup_ui();
  connect_session();
  install_keys();
  // The settings page sets the profile's language, which every page reads.
  if (!current_profile().isEmpty()) make_page(SETTINGS);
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
  // A fifth of the screen left free, but never smaller than 1024 x 600 where the screen has room.
  size = (avail.size() * 0.8).expandedTo(QSize(1024, 600));
  // Example: 1920 x 1040 available gives 1536 x 832. On 1024 x 600 the fifth left free would give
  // 819 x 480, the minimum raises that to 1024 x 600, and the frame allowance brings it down to
  // 1008 x 552. The last step keeps at least 320 x 240 on a tiny screen.
  size = size.boundedTo(avail.size() - frame_allowance).expandedTo(QSize(320, 240));
  resize(size);
  const QSize outer = size + frame_allowance;
  // Centres the window with its frame, not the bare content: 1536 x 832 becomes 1552 x 880, so on
  // 1920 x 1040 it is moved by 184 and 80. Adding the origin of the available area keeps it clear
  // of panels and on the right screen.
  move(avail.x() + qMax(0, (avail.width() - outer.width()) / 2), avail.y() + qMax(0, (avail.height() - outer.height()) / 2));
}

bool MainWindow::restore_place() {
  const QSettings store(place_file(), QSettings::IniFormat);
  const QRect saved = store.value(QStringLiteral("window/geometry")).toRect();
  // A missing or unreadable entry turns into an invalid rectangle, which counts as nothing saved.
  if (!saved.isValid()) return false;
  // A screen that went away or shrank since: the saved place counts only where it fits.
  const QScreen* scr = QGuiApplication::screenAt(saved.center());
  // The centre decides which screen the window belongs to; when no screen covers it, the caller
  // places the window anew.
  if (!scr) return false;
  const QRect avail = scr->availableGeometry();
  const QSize size = saved.size().boundedTo(avail.size()).expandedTo(QSize(320, 240));
  QRect place(saved.topLeft(), size);
  // QRect::right() is left + width - 1, hence the + 1. With 0 to 1919 available and a width of
  // 1200, the largest left edge is 720, so a window saved at 1000 moves to 720.
  place.moveLeft(qBound(avail.left(), place.left(), avail.right() - size.width() + 1));
  place.moveTop(qBound(avail.top(), place.top(), avail.bottom() - size.height() + 1));
  setGeometry(place);
  normal_geometry_ = place;
  // Comes after setGeometry, so that leaving the maximised state has a normal size to return to.
  if (store.value(QStringLiteral("window/maximized")).toBool()) setWindowState(Qt::WindowMaximized);
  return true;
}

void MainWindow::save_place() const {
  QSettings store(place_file(), QSettings::IniFormat);
  const bool plain = !isMaximized() && !isFullScreen();
  // While maximised or full screen, geometry() is the enlarged size, so the remembered normal one
  // is stored; if none was remembered, the current geometry has to do. Full screen itself is not
  // stored.
  store.setValue(QStringLiteral("window/geometry"), plain || !normal_geometry_.isValid() ? geometry() : normal_geometry_);
  store.setValue(QStringLiteral("window/maximized"), isMaximized());
  store.sync();
}

void MainWindow::changeEvent(QEvent* event) {
  // The normal size is kept while maximised or full screen, for the next start.
  if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Acts only on the step from a plain window to an enlarged one. Going from maximised to full
    // screen leaves the remembered size alone, which would otherwise be replaced while the window
    // is already large.
    if (!(change->oldState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
      normal_geometry_ = normalGeometry().isValid() ? normalGeometry() : geometry();
    }
  }
  QMainWindow::changeEvent(event);
}

// The session, a child, stops and waits for its worker.
MainWindow::~MainWindow() = default;

// The session owns the profile; the window keeps no copy, so what is read here follows login and
// logout.
const QVariantMap& MainWindow::current_profile() const { return session_->current_profile(); }

// Buttons are appended to nav_buttons, and mark_active compares list positions with page numbers.
// They must therefore be created in index order, starting at 0.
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
  // Remembered before the profile's language is taken, so the end of this method can tell whether
  // texts already set need to be applied again.
  const QString built_in = loc::get_language();
  take_profile_language();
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
  // The Preferred policy makes px a wish that the layout may shrink, where a fixed spacing would
  // add to the window's minimum height.
  auto gap = [side_layout](int px) {
    side_layout->addSpacerItem(new QSpacerItem(0, px, QSizePolicy::Minimum, QSizePolicy::Preferred));
  };

  auto* logo = new QLabel("TAVIK");
  logo->setAlignment(Qt::AlignCenter);
  logo->setStyleSheet("font-weight: bold; font-size: 20px; color: #7b2cbf;");
  // The name spans the sidebar's whole (fixed) width: the 60 px between the
  // margins cut its outer letters. Its place in the layout is kept empty.
  // Measured when the sidebar first shows: the login page, first on a new
  // data folder, has none, and measuring text waits for the fonts.
  logo->setParent(sidebar);
  // Reserves the logo's height in the layout, since the label itself is placed by hand. It is
  // empty until the sidebar's first show supplies the measured height.
  auto* logo_place = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  side_layout->addSpacerItem(logo_place);
  new OnFirstShow(sidebar, [this, logo, logo_place, side_layout] {
  logo->ensurePolished();
    const int logo_height = logo->sizeHint().height();
  logo->setGeometry(0, side_layout->contentsMargins().top(), sidebar->width(), logo_height);
    logo_place->changeSize(0, logo_height, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A layout does not notice a spacer's changed size by itself; without this the buttons would
    // keep positions computed for a logo of height 0.
    side_layout->invalidate();
  });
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

  // The settings button is left out because it goes below the stretch, at the bottom edge.
  for (QPushButton* b : {btn_home, btn_live, btn_movies, btn_series, btn_fullscreen, btn_refresh}) {
    if (b != btn_home) gap(20);
    side_layout->addWidget(b);
  }
  gap(20);
  side_layout->addStretch();
  gap(20);
  side_layout->addWidget(btn_settings);

  stack = new QStackedWidget;
  // One empty widget per page fixes the stack's indexes from the start, so a page can be made in
  // any order. The signal is connected afterwards because adding the first widget already changes
  // the current index, which is no navigation.
  for (int i = HOME; i <= LOGIN; ++i) stack->addWidget(new QWidget);
  connect(stack, &QStackedWidget::currentChanged, this, &MainWindow::note_place);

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
  // Gives the three labels their first text; they are created empty.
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

  // The profile's language may differ from the one the sidebar and header were built in.
  if (loc::get_language() != built_in) {
    ui_text::apply();
  } else {
    ui_text::apply_direction();
  }
  // The first page is made by whoever shows it: the login page or home.
  mark_active(HOME);
}

// The settings page, which keeps the language, may be made much later: the
// profile's language holds from the first page shown.
void MainWindow::take_profile_language() {
  // Without a saved profile the current language stays. A profile with no stored choice gets
  // English, and a failed read is logged and leaves the language as it was.
  const auto id = profile_id_of(current_profile());
  if (!id) return;
  try {
    loc::set_language(db::get_setting(*id, "language", QStringLiteral("en")).value_or(QStringLiteral("en")));
    ui_text::remember_language();
  } catch (const std::exception& e) {
    say(QStringLiteral("Error reading the language setting: ") + QString::fromUtf8(e.what()));
  }
}

// Replaces the placeholder at index by the real page. Inserting first pushes the placeholder to
// index + 1, and removing it there leaves the page at its own number and the others unmoved.
// Signals are blocked so that note_place does not see this as navigation. If the placeholder was
// current, its removal can make a neighbour current, so whoever wants the page shown must set the
// index afterwards, as switch_page does.
void MainWindow::put_in_stack(int index, QWidget* page) {
  QWidget* placeholder = stack->widget(index);
  const QSignalBlocker quiet(stack);
  stack->insertWidget(index, page);
  stack->removeWidget(placeholder);
  delete placeholder;
}

// Each page is built inside the stack, so the window's style sheet reaches
// its widgets once, as they are made, rather than again when it moves in.
void MainWindow::make_page(int index) {
  const QWidget* const made[] = {home_page, live_page, movies_page, series_page, settings_page, login_page};
  // The range test has to come before made[index] is read. A page that exists is left untouched,
  // so calling this repeatedly costs next to nothing.
  if (index < HOME || index > LOGIN || made[index]) return;
  const std::optional<qint64> id = profile_id_of(current_profile());
  switch (index) {
    case HOME:
      home_page = new HomePage(stack);
      put_in_stack(HOME, home_page);
      connect(home_page, &HomePage::item_clicked, this, &MainWindow::handle_home_item_click);
      connect(home_page, &HomePage::continue_clicked, this, [this](const db::ContinueItem& entry) {
        // Both branches resume at the stored position. Capturing entry by reference is fine
        // because open_elsewhere runs the callback before it returns.
        if (entry.item.kind == db::WatchKind::Movie) {
          open_elsewhere(MOVIES, [&] { movies()->play_item(entry.row, entry.state.position_ms); });
        } else {
          open_elsewhere(SERIES, [&] { series()->resume_episode(entry.row, entry.item, entry.state.position_ms); });
        }
      });
      if (id) home_page->set_profile_id(*id);
      // A reload asked for by reload_home before the page existed is carried out now, once.
      if (home_build_pending_) {
        const qint64 pending = *home_build_pending_;
        home_build_pending_.reset();
        home_page->load_favorites(pending);
      }
      break;
    case LIVE:
      live_page = new LivePage(stack);
      put_in_stack(LIVE, live_page);
      // The set holds LIVE once show_profile has run or the live section has finished downloading;
      // then the page gets set_profile. Before that it is told the id only, through
      // set_profile_id. SERIES below works the same way, while the movies page gets set_profile
      // whenever there is an id.
      if (id && load_when_made_.contains(LIVE)) {
        live_page->set_profile(*id);
      } else if (id) {
        live_page->set_profile_id(*id);
      }
      break;
    case MOVIES:
      movies_page = new CategoryPage("movies", "movie", stack);
      put_in_stack(MOVIES, movies_page);
      watch_views(movies_page);
      if (id) movies_page->set_profile(*id);
      break;
    case SERIES:
      series_page = new SeriesPage(stack);
      put_in_stack(SERIES, series_page);
      watch_views(series_page);
      if (id && load_when_made_.contains(SERIES)) {
        series_page->set_profile(*id);
      } else if (id) {
        series_page->set_profile_id(*id);
      }
      break;
    case SETTINGS:
      settings_page = new SettingsPage(current_profile(), stack);
      put_in_stack(SETTINGS, settings_page);
      // The account reply may have come in before this page was made; take_account kept it for
      // this moment.
      if (account_) settings_page->set_account(account_->first, account_->second);
      connect(settings_page, &SettingsPage::logout_requested, this, &MainWindow::handle_logout);
      connect(settings_page, &SettingsPage::delete_requested, this, &MainWindow::handle_delete_profile);
      connect(settings_page, &SettingsPage::settings_changed, this, &MainWindow::on_settings_changed);
      connect(settings_page, &SettingsPage::guide_refresh_requested, session_, &ProfileSession::refresh_guide);
      break;
    case LOGIN:
      login_page = new LoginWidget(stack);
      put_in_stack(LOGIN, login_page);
      connect(login_page, &LoginWidget::login_successful, this, &MainWindow::on_login_success);
      // The connection is direct within one thread, so the sync has been told to stop before the
      // login page goes on to delete the profile.
      connect(login_page, &LoginWidget::profile_about_to_be_deleted, this, &MainWindow::stop_sync_of);
      connect(login_page, &LoginWidget::account_verified, this,
              &MainWindow::take_account);
      // In a turn of its own, while the check runs.
      connect(login_page, &LoginWidget::attempt_started, this, &MainWindow::prepare_frame,
              Qt::QueuedConnection);
      break;
    default:
      break;
  }
}

// This and the similar accessors below make the page if needed. Code that merely passes on news
// tests the member instead, so that it does not build a page nobody has opened.
HomePage* MainWindow::home() {
  make_page(HOME);
  return home_page;
}
LivePage* MainWindow::live() {
  make_page(LIVE);
  return live_page;
}
CategoryPage* MainWindow::movies() {
  make_page(MOVIES);
  return movies_page;
}
SeriesPage* MainWindow::series() {
  make_page(SERIES);
  return series_page;
}
// Keeps the latest reply with its profile id, whether or not the settings page exists, so that
// make_page can hand it over later.
void MainWindow::take_account(qint64 profile_id, const QVariantMap& auth_data) {
  account_ = std::make_pair(profile_id, auth_data);
  if (settings_page) settings_page->set_account(profile_id, auth_data);
}

SettingsPage* MainWindow::settings() {
  make_page(SETTINGS);
  return settings_page;
}
LoginWidget* MainWindow::login() {
  make_page(LOGIN);
  return login_page;
}

// Without a page only the latest id is remembered; several requests before the page is made end in
// one load.
void MainWindow::reload_home(qint64 profile_id) {
  if (home_page) {
    home_page->load_favorites(profile_id);
  } else {
    home_build_pending_ = profile_id;
  }
}

// The page is made before the index is set, because swapping out a placeholder can shift the
// current index. Stopping the players resets views and so would be noted as steps of its own; the
// guard hides that, and one note_place after it records the whole move.
void MainWindow::switch_page(int index) {
  make_page(index);
  {
    const QuietNav quiet(nav_quiet_);
    stop_all_players();
    stack->setCurrentIndex(index);
  }
  note_place();
  mark_active(index);
}

void MainWindow::prepare_frame() {
  // Does the styling and text measuring of the sidebar and header before they are shown. The size
  // hints are thrown away: they are asked for because of the work behind them.
  for (QWidget* part : {static_cast<QWidget*>(sidebar), static_cast<QWidget*>(status_header)}) {
    part->ensurePolished();
    for (const QWidget* w : part->findChildren<QWidget*>()) w->sizeHint();
  }
}

void MainWindow::mark_active(int index) {
  for (int i = 0; i < nav_buttons.size(); ++i) {
    QPushButton* b = nav_buttons[i];
    // Style sheet rules that depend on a property are not evaluated again when it changes, so each
    // button is unpolished and polished to take its new look. An index without a button leaves
    // none marked.
    b->setProperty("active", i == index ? "true" : "false");
    b->style()->unpolish(b);
    b->style()->polish(b);
  }
}

void MainWindow::stop_all_players() {
  // A page not made yet plays nothing.
  if (live_page && live_page->player()) live_page->player()->stop();
  // Besides stopping playback this puts both pages back to view 0, the grid, even if they showed
  // details. A caller that wants another view must set it afterwards, as go_back does.
  for (CategoryPage* page : {movies_page, static_cast<CategoryPage*>(series_page)}) {
    if (page && page->player()) {
      page->player()->stop();
      if (page->stack()) page->stack()->setCurrentIndex(0);
    }
  }
}

// Only the movies and series pages have inner views; for the other pages the view is 0, as it is
// for a page not made yet.
NavPlace MainWindow::current_place() const {
  const int page = stack->currentIndex();
  int view = 0;
  if (page == MOVIES && movies_page && movies_page->stack()) view = movies_page->stack()->currentIndex();
  if (page == SERIES && series_page && series_page->stack()) view = series_page->stack()->currentIndex();
  return {page, view};
}

void MainWindow::note_place() {
  if (nav_quiet_ > 0) return;
  const NavPlace now = current_place();
  if (pending_origin_) {
    // The item asked for from elsewhere is shown now: back leads to where the
    // asking began, not to the grid it passed through.
    nav_.moved(now.page == last_place_.page ? *pending_origin_ : last_place_, now);
    pending_origin_.reset();
  } else {
    nav_.moved(last_place_, now);
  }
  last_place_ = now;
}

// Makes changes of view inside the page count as navigation, and lets the page's back action use
// the window's history; the result tells it whether there was a place to return to.
void MainWindow::watch_views(CategoryPage* page) {
  if (page->stack()) connect(page->stack(), &QStackedWidget::currentChanged, this, &MainWindow::note_place);
  page->set_back_handler([this] { return go_back(); });
}

// Shows an item on another page as one step for the back history. The origin is read before
// anything moves, and last_place_ is set by hand because note_place is silent meanwhile.
void MainWindow::open_elsewhere(int page, const std::function<void()>& open) {
  const NavPlace origin = current_place();
  {
    const QuietNav quiet(nav_quiet_);
    switch_page(page);
    open();
  }
  const NavPlace now = current_place();
  last_place_ = now;
  // If the item is already on view, or the page has no inner views, the step is complete and
  // recorded now. Otherwise the origin waits for note_place to see the item open.
  if (now.view != 0 || (page != MOVIES && page != SERIES)) {
    nav_.moved(origin, now);
    pending_origin_.reset();
  } else {
    // Details arrive from the provider later; the grid shown meanwhile is no stop on the way back.
    pending_origin_ = origin;
  }
}

// Returns false when the history has nothing to offer, which leaves the window as it is and lets
// the caller fall back to a local step.
bool MainWindow::go_back() {
  const NavPlace now = current_place();
  std::optional<NavPlace> to = nav_.back(now);
  // The login page is left by logging in, never returned to by back.
  while (to && to->page == LOGIN) to = nav_.back(now);
  if (!to) return false;
  {
    const QuietNav quiet(nav_quiet_);
    // Changing pages stops all players through switch_page. On the same page only a running player
    // has to be stopped; the view can be the player's only on movies or series, so choosing
    // between those two is enough.
    if (to->page != now.page) {
      switch_page(to->page);
    } else if (now.view == kPlayerView) {
      if (auto* page = now.page == MOVIES ? movies_page : static_cast<CategoryPage*>(series_page)) page->stop_playing();
    }
    CategoryPage* page = to->page == MOVIES ? movies_page : to->page == SERIES ? series_page : nullptr;
    // Set last, because switch_page has just put the page back to its grid.
    if (page && page->stack()) page->stack()->setCurrentIndex(to->view);
  }
  // Going back cancels an item still awaited, and last_place_ catches up with the moves made under
  // the guard.
  pending_origin_.reset();
  last_place_ = current_place();
  return true;
}

void MainWindow::install_keys() {
  auto key = [this](const QKeySequence& sequence, void (MainWindow::*action)()) {
    auto* shortcut = new QShortcut(sequence, this);
    // The keys work wherever the focus is inside this window, as long as nothing takes the key
    // first.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  key(QKeySequence(Qt::Key_Escape), &MainWindow::on_escape);
  key(QKeySequence(Qt::Key_Backspace), &MainWindow::on_escape);
  key(QKeySequence::Find, &MainWindow::focus_search);
}

void MainWindow::on_escape() {
  // Esc first leaves full screen, however it was entered.
  const auto* shortcut = qobject_cast<QShortcut*>(sender());
  const bool escape = !shortcut || shortcut->key() == QKeySequence(Qt::Key_Escape);
  if (escape && isFullScreen()) {
    toggle_app_fullscreen();
    return;
  }
  // Back from the views that stand on top of a grid: details, episodes, the player.
  const NavPlace now = current_place();
  if ((now.page != MOVIES && now.page != SERIES) || now.view == 0) return;
  if (go_back()) return;
  // With no history to follow, the page takes its own step back. The pointer is not null here: a
  // view other than 0 is reported only for a page that exists.
  CategoryPage* page = now.page == MOVIES ? movies_page : series_page;
  page->go_back_locally();
}

void MainWindow::focus_search() {
  // Stays null on pages without a search and while details, episodes or the player cover the grid,
  // so the key then does nothing.
  QLineEdit* field = nullptr;
  const int page = stack->currentIndex();
  if (page == LIVE && live_page) field = live_page->search_field();
  if (page == MOVIES && movies_page && movies_page->stack()->currentIndex() == 0) field = movies_page->search_field();
  if (page == SERIES && series_page && series_page->stack()->currentIndex() == 0) field = series_page->search_field();
  if (!field) return;
  field->setFocus(Qt::ShortcutFocusReason);
  // Selected so that typing replaces the former search.
  field->selectAll();
}

void MainWindow::show_login() {
  sidebar->hide();
  status_header->hide();
  {
    const QuietNav quiet(nav_quiet_);
    // login() makes the page if needed. The guard keeps this move out of the history, which is
    // then cleared anyway.
    stack->setCurrentWidget(login());
  }
  // Back never leads out of the login page into a former profile's pages.
  nav_.clear();
  pending_origin_.reset();
  last_place_ = current_place();
}

void MainWindow::toggle_app_fullscreen() {
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The places are saved before the session is stopped, while the pages and the window are still
  // in their last state.
  if (movies_page) movies_page->save_place();
  if (series_page) series_page->save_place();
  save_place();
  session_->stop_for_close();
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Profile flow

void MainWindow::connect_session() {
  connect(session_, &ProfileSession::verification_finished, this, &MainWindow::on_verification_finished);
  connect(session_, &ProfileSession::profile_changed, this, &MainWindow::show_profile);
  // A sync found unnecessary ends like a finished one, so home and settings are refreshed too, but
  // the header disappears at once.
  connect(session_, &ProfileSession::sync_skipped, this, [this] {
    status_header->hide();
    on_sync_finished();
  });
  connect(session_, &ProfileSession::sync_started, this, &MainWindow::show_sync_started);
  connect(session_, &ProfileSession::item_count_updated, this, &MainWindow::update_sync_count);
  connect(session_, &ProfileSession::section_finished, this, &MainWindow::handle_section_finished);
  connect(session_, &ProfileSession::sync_finished, this, &MainWindow::on_sync_finished);
  // show_sync_started set the counts to 0, so the stored ones are put back. No hide timer is
  // started here, which leaves time to read the message.
  connect(session_, &ProfileSession::sync_error, this, [this](const QString& message) {
    ui_text::report(status_label, "status_error", message);
    show_stored_counts();
  });
  connect(session_, &ProfileSession::guide_progress, this, [this](int percent) {
    // A sync that ended shortly before may have started the timer; it would hide the header in the
    // middle of the guide's progress.
    header_hide_timer_->stop();
    status_header->show();
    ui_text::label(status_label, "status_guide", {QString::number(percent)});
  });
  connect(session_, &ProfileSession::guide_finished, this, [this] {
    header_hide_timer_->start();
    if (auto id = profile_id_of(current_profile()); id && settings_page) settings_page->on_guide_updated(*id);
    if (live_page) live_page->reload_guide();
  });
  connect(session_, &ProfileSession::guide_failed, this, [this](const QString& message) {
    // Unlike success, a failure does not start the timer, so the message stays up until something
    // else hides the header.
    header_hide_timer_->stop();
    status_header->show();
    ui_text::report(status_label, "", message);
  });
}

void MainWindow::show_profile(qint64 profile_id) {
  db::warm_catalogue_search(profile_id);  // the first keystroke on any page answers from memory
  // Pages made later take the profile when they are made.
  load_when_made_ = {LIVE, SERIES};
  // Assigning the set above also drops what an earlier profile left in it. Home gets just the id
  // here; its content is loaded through reload_home when a sync starts or ends.
  if (live_page) live_page->set_profile(profile_id);
  if (movies_page) movies_page->set_profile(profile_id);
  if (series_page) series_page->set_profile(profile_id);
  if (home_page) home_page->set_profile_id(profile_id);
}

void MainWindow::show_sync_started(qint64 profile_id) {
  // A timer still running from an earlier sync would hide the header during this one.
  header_hide_timer_->stop();
  status_header->show();
  ui_text::label(status_label, "status_syncing");
  update_sync_count("Channels", 0);
  update_sync_count("Movies", 0);
  update_sync_count("Series", 0);
  reload_home(profile_id);
}

// Home is shown straight away, from what is stored, while the check runs; its outcome arrives in
// on_verification_finished.
void MainWindow::verify_profile_on_startup() {
  switch_page(0);
  status_header->show();
  ui_text::label(status_label, "status_verifying");
  session_->verify();
}

void MainWindow::on_verification_finished(bool success, const QVariantMap& auth_data, const QString& error_msg) {
  if (success) {
    // The reply is kept under the profile's id for the settings page, made or not.
    if (const auto id = profile_id_of(current_profile())) take_account(*id, auth_data);
    ui_text::label(status_label, "status_verified");
    start_sync(current_profile(), false);
    return;
  }
  // Separates a server that could not be reached from an account that was turned down, as the two
  // get different texts. Both end at the login page.
  const bool unreachable = is_unreachable_error(error_msg);
  if (unreachable) {
    ui_text::report(status_label, "", error_msg);
  } else {
    ui_text::label(status_label, "status_verify_failed");
  }
  QMessageBox box(this);
  box.setWindowTitle(ui_text::text("connection_error"));
  box.setText(unreachable ? verification_error_text(error_msg)
                          : ui_text::text("session_expired", {loc::tr_message(error_msg)}));
  box.setIcon(QMessageBox::Warning);
  box.setStyleSheet("background-color: #1a1a2e; color: white;");
  ui_text::name_buttons(box);
  // Blocks until the box is closed, so the user has seen the reason before the login page replaces
  // the window's content.
  box.exec();
  handle_logout();
}

void MainWindow::on_login_success(const QVariantMap& profile_data) {
  // If the session declines the record, nothing in the window changes. Otherwise it is the current
  // profile from here on, which take_profile_language relies on.
  if (!session_->take_login(profile_data)) return;
  take_profile_language();
  // A settings page not made yet is made for this profile when first needed;
  // one made for an earlier profile is rebuilt for this one in a turn of its
  // own.
  if (settings_page) {
    // With the page as context object, the call is dropped if the page is deleted before its turn.
    // The profile is captured by value because this method has returned by then.
    QTimer::singleShot(0, settings_page, [page = settings_page, profile_data] { page->set_profile(profile_data); });
  }
  ui_text::apply();
  sidebar->show();
  // The home page first: the download's threads, once started, share the
  // processor with the rest of this turn.
  switch_page(0);
  start_sync(profile_data, false);
}

void MainWindow::start_sync(const QVariantMap& profile, bool force) { session_->start_sync(profile, force); }

void MainWindow::update_sync_count(const QString& item_type, int count) {
  // The names must match those sent with item_count_updated and used in this file; an unknown one
  // is ignored.
  if (item_type == "Channels") {
    ui_text::label(lbl_channels, "count_channels", {QString::number(count)});
  } else if (item_type == "Movies") {
    ui_text::label(lbl_movies, "count_movies", {QString::number(count)});
  } else if (item_type == "Series") {
    ui_text::label(lbl_series, "count_series", {QString::number(count)});
  }
}

void MainWindow::show_stored_counts() {
  const auto id = profile_id_of(current_profile());
  if (!id) return;
  try {
    // Waits up to 5 seconds for another writer. If the count fails, the labels keep what they
    // show.
    const db::ProfileRowCounts counts = db::count_profile_rows(*id, kCountBusyTimeoutMs);
    update_sync_count("Channels", static_cast<int>(counts.live_channels));
    update_sync_count("Movies", static_cast<int>(counts.movies));
    update_sync_count("Series", static_cast<int>(counts.series));
  } catch (const std::exception& e) {
    say(QStringLiteral("Error counting the profile's catalogue: ") + QString::fromUtf8(e.what()));
  }
}

void MainWindow::handle_section_finished(const QString& section) {
  say("DEBUG: MainWindow received section_finished -> " + section);
  // Noted before the reload and whether or not the page exists, so a page made later is given the
  // full profile by make_page. Movies need no entry, as that page gets it in any case.
  if (section == "live") load_when_made_.insert(LIVE);
  if (section == "series") load_when_made_.insert(SERIES);
  try {
    if (section == "live") {
      // A page not made yet reads the store when it is made.
      say("DEBUG: Loading LivePage data");
      if (live_page) {
        live_page->load_categories();
        live_page->load_data();
      }
    } else if (section == "movie") {
      say("DEBUG: Loading MoviesPage data");
      if (movies_page) {
        movies_page->load_categories();
        movies_page->load_data();
      }
    } else if (section == "series") {
      say("DEBUG: Loading SeriesPage data");
      if (series_page) series_page->load_categories();
      say("DEBUG: SeriesPage categories loaded, loading data...");
      if (series_page) series_page->load_data();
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
  // Leaves the completion message up for 3 seconds.
  header_hide_timer_->start();
  if (auto id = profile_id_of(current_profile())) {
    db::warm_catalogue_search(*id);  // and kept for the next start
    reload_home(*id);
    if (settings_page) settings_page->on_sync_finished(*id);
  }
}

// Each kind opens through open_elsewhere, so back returns to home rather than to the grid in
// between. Other kinds are ignored.
void MainWindow::handle_home_item_click(const QVariantMap& item, const QString& item_type) {
  if (item_type == "live") {
    open_elsewhere(LIVE, [&] { live()->play_item(item); });
  } else if (item_type == "movie") {
    open_elsewhere(MOVIES, [&] { movies()->show_details(item); });
  } else if (item_type == "series") {
    open_elsewhere(SERIES, [&] { series()->show_details(item); });
  }
}

void MainWindow::handle_refresh() {
  // Without a saved profile there is nothing to download again, so the question is not asked.
  if (!profile_id_of(current_profile())) return;
  auto answer = ui_text::message(this, QMessageBox::Question, ui_text::text("confirm_refresh"),
                                      ui_text::text("confirm_refresh_msg"),
                                      QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) session_->refresh();
}

// Stopping the players may still note steps in the history; show_login comes last and clears it.
void MainWindow::handle_logout() {
  session_->logout();
  stop_all_players();
  show_login();
}

void MainWindow::handle_delete_profile() {
  // Logs out only if the session reports the profile as deleted; otherwise the user stays where
  // they are.
  if (session_->delete_current()) handle_logout();
}

void MainWindow::stop_sync_of(qint64 profile_id) { session_->stop_sync_of(profile_id); }

void MainWindow::on_settings_changed() {
  say("Settings changed. Refreshing UI...");
  ui_text::apply();  // a new language shows at once everywhere
  // Goes through reload_home, so a home page not made yet just gets its pending load noted.
  if (auto id = profile_id_of(current_profile())) reload_home(*id);
  session_->check_guide();  // the guide may have been turned on or off
  say("UI Refreshed.");
}
