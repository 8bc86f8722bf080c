/*
 * Gives tests the main window's own pointers, not copies of them, so a test can both read and
 * replace a widget. Page accessors build the page before handing it out, while has_page() looks
 * without building, so ask has_page() first when the test is about lazy creation. The session's
 * workers are reached through the window's session, which must exist by then.
 */
#pragma once
// Reaches the main window's private widgets and its session's workers.
#include "ui/main_window.h"
#include "utils/profile_session.h"

class MainWindowProbe {
 public:
  explicit MainWindowProbe(MainWindow& w) : w_(w) {}
  explicit MainWindowProbe(MainWindow* w) : w_(*w) {}

  ProfileSession* session() const { return w_.session_; }
  SyncWorker* sync_worker() const { return w_.session_->sync_worker(); }
  AuthThread* auth_worker() const { return w_.session_->auth_worker(); }

  QFrame*& sidebar() const { return w_.sidebar; }
  QList<QPushButton*>& nav_buttons() const { return w_.nav_buttons; }
  QPushButton*& btn_home() const { return w_.btn_home; }
  QPushButton*& btn_live() const { return w_.btn_live; }
  QPushButton*& btn_movies() const { return w_.btn_movies; }
  QPushButton*& btn_series() const { return w_.btn_series; }
  QPushButton*& btn_settings() const { return w_.btn_settings; }
  QPushButton*& btn_fullscreen() const { return w_.btn_fullscreen; }
  QPushButton*& btn_refresh() const { return w_.btn_refresh; }
  QStackedWidget*& stack() const { return w_.stack; }
  // Assignable, so a test can put a recording page in place of one. Pages are
  // made on first need; asking for one makes it.
  HomePage*& home_page() const { return w_.make_page(MainWindow::HOME), w_.home_page; }
  // The comma runs make_page() first and then yields the member itself, so the returned reference
  // is to the pointer in the window. Returning the member without that step could hand out a null
  // pointer.
  LivePage*& live_page() const { return w_.make_page(MainWindow::LIVE), w_.live_page; }
  CategoryPage*& movies_page() const { return w_.make_page(MainWindow::MOVIES), w_.movies_page; }
  SeriesPage*& series_page() const { return w_.make_page(MainWindow::SERIES), w_.series_page; }
  SettingsPage*& settings_page() const { return w_.make_page(MainWindow::SETTINGS), w_.settings_page; }
  LoginWidget*& login_page() const { return w_.make_page(MainWindow::LOGIN), w_.login_page; }
  // Whether a page exists yet, without making it.
  bool has_page(int index) const {
    // The position in this array is the page index, so the order must follow MainWindow's page
    // constants: has_page(2) looks at movies_page. The index must be 0 to 5, as nothing checks it.
    const void* const made[] = {w_.home_page,   w_.live_page,     w_.movies_page,
                                w_.series_page, w_.settings_page, w_.login_page};
    return made[index] != nullptr;
  }
  NavHistory& nav() const { return w_.nav_; }
  QFrame*& status_header() const { return w_.status_header; }
  QLabel*& status_label() const { return w_.status_label; }
  QLabel*& lbl_channels() const { return w_.lbl_channels; }
  QLabel*& lbl_movies() const { return w_.lbl_movies; }
  QLabel*& lbl_series() const { return w_.lbl_series; }
  QWidget*& content_container() const { return w_.content_container; }

 private:
  // A reference member stays mutable inside const methods, which is why they can return assignable
  // pointers.
  MainWindow& w_;
};
