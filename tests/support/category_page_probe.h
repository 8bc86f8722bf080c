#pragma once
// Reaches the private state of the poster grid page for tests.
#include <QStringList>

#include "ui/catalogue_model.h"
#include "ui/category_page.h"
#include "ui/letter_bar.h"
#include "ui/tile_grid_view.h"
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
  static TileGridView* list_view(const CategoryPage& p) { return p.list_view; }
  static CatalogueModel* grid(const CategoryPage& p) { return p._model; }
  static LetterBar* letter_bar(const CategoryPage& p) { return p.letter_bar; }
  // Rows read so far (the model's rows count every match, read or not).
  static int loaded(const CategoryPage& p) {
    int n = 0;
    for (const auto& range : p._model->loaded_ranges()) n += range.second;
    return n;
  }
  // A row's value as the tile painter reads it, without asking for its page.
  static QVariant tile(const CategoryPage& p, int row, int role) { return p._model->peek(row, role); }
  static QVariantMap record(const CategoryPage& p, int row) {
    return p._model->peek(row, CatalogueModel::ROLE_RECORD).toMap();
  }
  // Names of the rows read so far, in the grid's order.
  static QStringList loaded_names(const CategoryPage& p) {
    QStringList names;
    for (const auto& [first, count] : p._model->loaded_ranges()) {
      for (int i = first; i < first + count; ++i) names << record(p, i).value("name").toString();
    }
    return names;
  }
  static QRect tile_rect(const CategoryPage& p, int row) {
    return p.list_view->visualRect(p._model->index(row));
  }
  static void click_tile(const CategoryPage& p, int row) {
    Q_EMIT p.list_view->clicked(p._model->index(row));
  }
  // The name of the row the grid has made current (where a jump landed).
  static QString current_name(const CategoryPage& p) {
    return record(p, p.list_view->currentIndex().row()).value("name").toString();
  }
  static QLabel* loading_toast(const CategoryPage& p) { return p.loading_toast; }
  static QLineEdit* search_input(const CategoryPage& p) { return p.search_input; }
  static QComboBox* sort_combo(const CategoryPage& p) { return p.sort_combo; }
  static int items_per_page(const CategoryPage& p) { return p.items_per_page; }
};
