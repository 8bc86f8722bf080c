#pragma once
// The one window: sidebar, page stack, status header. The profile flow
// (verify, synchronise, refresh, log out, delete) lives in a ProfileSession;
// the window's operations call into it and show what it signals. Page logic
// lives in the pages.

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QSet>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "ui/nav_history.h"

class CategoryPage;
class HomePage;
class LivePage;
class LoginWidget;
class SeriesPage;
class SettingsPage;
class ProfileSession;
class QTimer;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(const std::optional<QVariantMap>& profile_data = std::nullopt,
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  // Page indices in `stack`.
  enum Page { HOME = 0, LIVE = 1, MOVIES = 2, SERIES = 3, SETTINGS = 4, LOGIN = 5 };

  QPushButton* create_nav_btn(const QString& icon, int index);
  // The profile the window works for; empty when none is logged in.
  const QVariantMap& current_profile() const;

 public Q_SLOTS:
  void switch_page(int index);
  void stop_all_players();
  void show_login();
  void toggle_app_fullscreen();
  // To the page and view the user came from; false when there is none.
  bool go_back();

  // Profile flow.
  void verify_profile_on_startup();
  void on_verification_finished(bool success, const QVariantMap& auth_data, const QString& error_msg);
  void on_login_success(const QVariantMap& profile_data);
  void start_sync(const QVariantMap& profile, bool force = false);
  void update_sync_count(const QString& item_type, int count);
  void handle_section_finished(const QString& section);
  void on_sync_finished();
  void handle_home_item_click(const QVariantMap& item, const QString& item_type);
  void handle_refresh();
  void handle_logout();
  void handle_delete_profile();
  void on_settings_changed();
  // Stops the synchronisation when it writes this profile (without waiting).
  void stop_sync_of(qint64 profile_id);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class MainWindowProbe;

  // Initial size and place, kept within the screen's available area.
  void place_on_screen();
  void setup_ui();
  // The current profile's stored language, for every page made from now on.
  void take_profile_language();
  // Size, place and maximised state as the window was last closed.
  bool restore_place();
  void save_place() const;

  // Pages are made when first needed (a page shown, a call that needs one);
  // until then the stack holds a placeholder at the page's index.
  HomePage* home();
  LivePage* live();
  CategoryPage* movies();
  SeriesPage* series();
  SettingsPage* settings();
  LoginWidget* login();
  void make_page(int index);
  void put_in_stack(int index, QWidget* page);
  void mark_active(int index);
  // Styles the hidden sidebar and header and loads their fonts (the icons'
  // among them) ahead of their first show.
  void prepare_frame();
  // The home page rebuilds now, or when it is made.
  void reload_home(qint64 profile_id);

  // Navigation: the place shown, noted after every change of page or view.
  NavPlace current_place() const;
  void note_place();
  // Shows an item on another page; back returns to where this started.
  void open_elsewhere(int page, const std::function<void()>& open);
  void watch_views(CategoryPage* page);
  void install_keys();
  void on_escape();
  void focus_search();
  void connect_session();
  // The pages that show one profile's catalogue take its id.
  void show_profile(qint64 profile_id);
  // A download begins: the header counts from zero, the home page reloads.
  void show_sync_started(qint64 profile_id);
  // The header's counts of what the store holds, as a failed run leaves it:
  // the previous catalogue, or the sections the run replaced before failing.
  void show_stored_counts();

  ProfileSession* session_ = nullptr;

  QFrame* sidebar = nullptr;
  QList<QPushButton*> nav_buttons;
  QPushButton* btn_home = nullptr;
  QPushButton* btn_live = nullptr;
  QPushButton* btn_movies = nullptr;
  QPushButton* btn_series = nullptr;
  QPushButton* btn_settings = nullptr;
  QPushButton* btn_fullscreen = nullptr;
  QPushButton* btn_refresh = nullptr;
  QStackedWidget* stack = nullptr;
  HomePage* home_page = nullptr;
  LivePage* live_page = nullptr;
  CategoryPage* movies_page = nullptr;
  SeriesPage* series_page = nullptr;
  SettingsPage* settings_page = nullptr;
  LoginWidget* login_page = nullptr;
  QFrame* status_header = nullptr;
  QLabel* status_label = nullptr;
  QLabel* lbl_channels = nullptr;
  QLabel* lbl_movies = nullptr;
  QLabel* lbl_series = nullptr;
  QWidget* content_container = nullptr;
  QTimer* header_hide_timer_ = nullptr;

  NavHistory nav_;
  NavPlace last_place_;
  std::optional<NavPlace> pending_origin_;  // a jump whose item is still on its way
  int nav_quiet_ = 0;                       // inside one user step: note its end only
  std::optional<qint64> home_build_pending_;
  // The last authentication reply, for a settings page made after it came.
  std::optional<std::pair<qint64, QVariantMap>> account_;
  void take_account(qint64 profile_id, const QVariantMap& auth_data);
  QSet<int> load_when_made_;  // pages that read their catalogue once made
  QRect normal_geometry_;  // the last size and place out of maximised or full screen
};
