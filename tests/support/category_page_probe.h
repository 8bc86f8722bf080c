#pragma once
// Reaches the private state of the poster grid page for tests.
#include "ui/category_page.h"
#include "utils/async_loader.h"

class CategoryPageProbe {
 public:
  static QPushButton* back_btn(const CategoryPage& p) { return p.back_btn; }
  static QListWidget* cat_list(const CategoryPage& p) { return p.cat_list; }
  static QLabel* count_label(const CategoryPage& p) { return p.count_label; }
  static const std::optional<QString>& current_category_id(const CategoryPage& p) {
    return p.current_category_id;
  }
  static int& current_offset(CategoryPage& p) { return p.current_offset; }
  static const std::optional<QVariantMap>& current_player_item(const CategoryPage& p) {
    return p.current_player_item;
  }
  static APILoaderThread* details_loader(const CategoryPage& p) { return p.details_loader; }
  static MediaDetailsPage* details_page(const CategoryPage& p) { return p._details_page; }
  static QLabel* error_toast(const CategoryPage& p) { return p.error_toast; }
  static double& last_error_time(CategoryPage& p) { return p.last_error_time; }
  static QListWidget* list_view(const CategoryPage& p) { return p.list_view; }
  static QLabel* loading_toast(const CategoryPage& p) { return p.loading_toast; }
  static QLineEdit* search_input(const CategoryPage& p) { return p.search_input; }
  static QComboBox* sort_combo(const CategoryPage& p) { return p.sort_combo; }
  static int items_per_page(const CategoryPage& p) { return p.items_per_page; }
};
