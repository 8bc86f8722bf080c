#pragma once
// Reaches the private state of the home page, its banner and its posters for tests.
#include <QLabel>

#include "ui/home_page.h"
#include "ui/watch_marks.h"

class PosterWidgetProbe {
 public:
  static QLabel* image_label(const PosterWidget& p) { return p.image_label; }
  static bool image_requested(const PosterWidget& p) { return p.image_requested; }
  static const QString& image_url(const PosterWidget& p) { return p.image_url; }
  static const QVariantMap& item(const PosterWidget& p) { return p.item; }
  static QLabel* title_label(const PosterWidget& p) { return p.title_label; }
  // What the picture shows of the item's history; nothing without any.
  static QVariant watch_mark(const PosterWidget& p) {
    return p.mark_overlay && p.mark_overlay->isVisibleTo(p.image_label) ? p.mark_overlay->mark() : QVariant();
  }
};

class FeaturedCarouselProbe {
 public:
  static QLabel* badge_label(const FeaturedCarousel& p) { return p.badge_label; }
  static int current_index(const FeaturedCarousel& p) { return p.current_index; }
  static QLabel* description_label(const FeaturedCarousel& p) { return p.description_label; }
  static QPushButton* info_btn(const FeaturedCarousel& p) { return p.info_btn; }
  static const QList<QVariantMap>& items(const FeaturedCarousel& p) { return p.items; }
  static QPushButton* play_btn(const FeaturedCarousel& p) { return p.play_btn; }
  static QTimer* timer(const FeaturedCarousel& p) { return p.timer; }
  static QLabel* title_label(const FeaturedCarousel& p) { return p.title_label; }
};

class HomePageProbe {
 public:
  static QLabel* background_label(const HomePage& p) { return p.background_label; }
  static FeaturedCarousel* featured(const HomePage& p) { return p.featured; }
  static QScrollArea* scroll_area(const HomePage& p) { return p.scroll_area; }
  // New posters still waiting for their turn to join their rows.
  static bool placing_posters(const HomePage& p) { return !p.to_show_.isEmpty(); }
};
