#include "ui/category_list.h"

#include <QColor>
#include <QListWidget>
#include <QPainter>
#include <QStyleOptionViewItem>

#include "ui/ui_text.h"
#include "utils/screen_text.h"

namespace category_list {

void fill(QListWidget* list, const char* all_key, const QString& favorites_value,
          const QList<QVariantMap>& categories, std::optional<QString>& filter, bool highlight,
          const QList<ExtraRow>& extra_rows) {
  list->clear();
  // A long category name is cut with "…" and told in full by its tool tip,
  // rather than widening the column behind a horizontal scroll bar.
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
  auto add_row = [list](const QString& text, const QVariant& value) {
    auto* item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, value);
    list->addItem(item);
    return item;
  };
  ui_text::set(add_row(QString(), QVariant()), ui_text::Slot::Text, all_key);
  ui_text::set(add_row(QString(), favorites_value), ui_text::Slot::Text, "favorites_row");
  for (const ExtraRow& extra : extra_rows) {
    ui_text::set(add_row(QString(), extra.value), ui_text::Slot::Text, extra.key);
  }
  for (const QVariantMap& cat : categories) {
    const QString name = screen_text::line(cat.value(QStringLiteral("name")).toString());
    QListWidgetItem* item = add_row(name, cat.value(QStringLiteral("ext_id")).toString());
    item->setToolTip(name);
    ui_text::set(item, ui_text::Slot::Description, "kind_category");
  }
  // Rows keep their height but ask for no width, so the widest name no longer
  // sets the width of every row: each is as wide as the column.
  for (int i = 0; i < list->count(); ++i) {
    list->item(i)->setSizeHint(QSize(1, list->sizeHintForRow(i)));
  }
  if (!highlight) return;
  int row = 0;
  if (filter) {
    row = -1;
    for (int i = 1; i < list->count(); ++i) {
      const QVariant value = list->item(i)->data(Qt::UserRole);
      if (value.isValid() && value.toString() == *filter) {
        row = i;
        break;
      }
    }
    if (row < 0) {
      filter.reset();
      row = 0;
    }
  }
  list->setCurrentRow(row);
}

std::optional<QString> filter_of(const QListWidgetItem* item) {
  const QVariant value = item->data(Qt::UserRole);
  if (!value.isValid()) return std::nullopt;
  return value.toString();
}

}  // namespace category_list

void paint_row_background(QPainter* painter, const QStyleOptionViewItem& option) {
  const QRect r = option.rect;
  if (option.state & QStyle::State_Selected) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(QStringLiteral("#7b2cbf")));
    painter->drawRoundedRect(r.adjusted(2, 2, -2, -2), 5, 5);
  } else if (option.state & QStyle::State_MouseOver) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(255, 255, 255, 13));
    painter->drawRect(r);
  }
}
