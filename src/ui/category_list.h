#pragma once
// The category column shared by the live page and the poster grids: a row for
// everything, a row for favourites, then the profile's categories, each item
// holding its filter value under Qt::UserRole.
#include <QString>
#include <QVariantMap>

#include <optional>

class QListWidget;
class QListWidgetItem;
class QPainter;
class QStyleOptionViewItem;

namespace category_list {

// A row of the page's own after favourites: its text's key and filter value.
struct ExtraRow {
  const char* key;
  QString value;
};

// Refills `list` and, with `highlight`, highlights the row of `filter`. A
// filter whose category is gone (another profile, a new sync) is reset, and
// the first row is highlighted instead.
// The "all" row's text is the translation of `all_key`.
void fill(QListWidget* list, const char* all_key, const QString& favorites_value,
          const QList<QVariantMap>& categories, std::optional<QString>& filter,
          bool highlight = true, const QList<ExtraRow>& extra_rows = {});

// The filter a row stands for: none for the "all" row, else its value.
std::optional<QString> filter_of(const QListWidgetItem* item);

}  // namespace category_list

// Selected and hovered backgrounds of the list painters' rows.
void paint_row_background(QPainter* painter, const QStyleOptionViewItem& option);
