/*
 * Hands tests the private members of a MediaDetailsPage through static functions that keep nothing
 * themselves. Each call reads the page afresh, and the widget pointers lead to the page's own
 * widgets, so what a test does to one happens on the real page.
 */
#pragma once
// Reaches the private state of the details page for tests.
#include "ui/details_page.h"

class MediaDetailsPageProbe {
 public:
  static QPushButton* back_btn(const MediaDetailsPage& p) { return p.back_btn; }
  static QLabel* bg_label(const MediaDetailsPage& p) { return p.bg_label; }
  // The reference is the page's own optional, not a copy: it follows later changes and ends with
  // the page, so copy it to compare before and after.
  static const std::optional<QString>& current_bg_url(const MediaDetailsPage& p) {
    return p.current_bg_url;
  }
  static const std::optional<QVariantMap>& current_item(const MediaDetailsPage& p) {
    return p.current_item;
  }
  static QPushButton* fav_btn(const MediaDetailsPage& p) { return p.fav_btn; }
  static QLabel* genres_list(const MediaDetailsPage& p) { return p.genres_list; }
  static const QString& item_type(const MediaDetailsPage& p) { return p.item_type; }
  static QLabel* nav_title(const MediaDetailsPage& p) { return p.nav_title; }
  static QLabel* plot_label(const MediaDetailsPage& p) { return p.plot_label; }
  static QLabel* score_badge(const MediaDetailsPage& p) { return p.score_badge; }
  static QLabel* title_large(const MediaDetailsPage& p) { return p.title_large; }
  static QPushButton* watch_btn(const MediaDetailsPage& p) { return p.watch_btn; }
  static QPushButton* start_over_btn(const MediaDetailsPage& p) { return p.start_over_btn; }
  static QLabel* year_badge(const MediaDetailsPage& p) { return p.year_badge; }
};
