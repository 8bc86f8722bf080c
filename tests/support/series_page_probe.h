/*
 * Static readers for the two series pages: the page is passed on each call, so there is no probe
 * object to keep in step with it. A const page still yields widgets that a test can click or
 * change.
 */
#pragma once
// Reaches the private state of the series and episodes pages for tests.
#include "ui/series_page.h"

class EpisodesPageProbe {
 public:
  static QPushButton* back_btn(const EpisodesPage& p) { return p.back_btn; }
  static QListWidget* episodes_list(const EpisodesPage& p) { return p.episodes_list; }
  static QListWidget* seasons_list(const EpisodesPage& p) { return p.seasons_list; }
  static QLabel* title_label(const EpisodesPage& p) { return p.title_label; }
};

class SeriesPageProbe {
 public:
  // Dereference this to use EpisodesPageProbe on the nested page.
  static EpisodesPage* episodes_page(const SeriesPage& p) { return p.episodes_page; }
  static QFrame* next_up_panel(const SeriesPage& p) { return p.next_up_panel; }
  static QLabel* next_up_label(const SeriesPage& p) { return p.next_up_label; }
  static QLabel* next_up_count(const SeriesPage& p) { return p.next_up_count; }
  static QPushButton* next_up_cancel(const SeriesPage& p) { return p.next_up_cancel; }
};
