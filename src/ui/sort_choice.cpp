#include "ui/sort_choice.h"

#include <QComboBox>
#include <QHash>
#include <QPair>
#include <QSignalBlocker>
#include <exception>

#include "ui/ui_text.h"
#include "utils/diagnostics.h"

namespace sort_choice {
namespace {

// Stored by name, so a reordered enum never changes a kept choice.
QString key_of(db::CatalogueOrder order) {
  switch (order) {
    case db::CatalogueOrder::NameAZ: return QStringLiteral("name_az");
    case db::CatalogueOrder::NameZA: return QStringLiteral("name_za");
    case db::CatalogueOrder::Year: return QStringLiteral("year");
    case db::CatalogueOrder::Rating: return QStringLiteral("rating");
    case db::CatalogueOrder::Added: return QStringLiteral("added");
    case db::CatalogueOrder::Storage: break;
  }
  return QStringLiteral("default");
}

// Choices made in this process, by profile and key: the file gets them in
// the background, so a page made again before the write lands still finds
// the last one.
QHash<QPair<qint64, QString>, QString>& made_here() {
  static QHash<QPair<qint64, QString>, QString> made;
  return made;
}

}  // namespace

QList<Choice> grid_choices() {
  return {
      {"sort_default", db::CatalogueOrder::Storage}, {"sort_name_az", db::CatalogueOrder::NameAZ},
      {"sort_name_za", db::CatalogueOrder::NameZA},  {"sort_year", db::CatalogueOrder::Year},
      {"sort_rating", db::CatalogueOrder::Rating},   {"sort_added", db::CatalogueOrder::Added}};
}

QList<Choice> live_choices() {
  return {{"sort_number", db::CatalogueOrder::Storage}, {"sort_name", db::CatalogueOrder::NameAZ}};
}

QComboBox* make(QWidget* parent, const QList<Choice>& choices) {
  auto* combo = new QComboBox(parent);
  // Follows its entries when another language renames them.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  ui_text::set(combo, ui_text::Slot::Name, "sort_order");
  for (const Choice& c : choices) {
    combo->addItem(QString(), key_of(c.order));
    ui_text::set_combo_item(combo, combo->count() - 1, c.text_key);
  }
  combo->setStyleSheet(QStringLiteral(
      "QComboBox { padding: 6px; border-radius: 5px; border: 1px solid #333; background-color: #222;"
      " color: white; }"));
  return combo;
}

db::CatalogueOrder order_of(const QComboBox* combo) {
  const QString key = combo->currentData().toString();
  for (db::CatalogueOrder order :
       {db::CatalogueOrder::NameAZ, db::CatalogueOrder::NameZA, db::CatalogueOrder::Year,
        db::CatalogueOrder::Rating, db::CatalogueOrder::Added}) {
    if (key_of(order) == key) return order;
  }
  return db::CatalogueOrder::Storage;
}

void restore(QComboBox* combo, qint64 profile_id, const QString& key) {
  const QSignalBlocker quiet(combo);
  int index = 0;
  try {
    const auto here = made_here().constFind({profile_id, key});
    const std::optional<QString> kept = here != made_here().constEnd()
                                            ? std::optional<QString>(*here)
                                            : db::get_setting(profile_id, key);
    if (kept) index = qMax(0, combo->findData(*kept));
  } catch (const std::exception& e) {
    diag::say(QStringLiteral("Error reading setting %1: %2").arg(key, QString::fromUtf8(e.what())));
  }
  combo->setCurrentIndex(index);
}

void store(const QComboBox* combo, qint64 profile_id, const QString& key) {
  // Never on the window's thread: a sync may hold the file's write lock for
  // seconds, and the first write after a large one may copy the log back.
  const QString value = combo->currentData().toString();
  made_here().insert({profile_id, key}, value);
  db::queue_setting(profile_id, key, value);
}

}  // namespace sort_choice
