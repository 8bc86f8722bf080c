#include "ui/sort_choice.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <exception>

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

}  // namespace

QList<Choice> grid_choices() {
  return {{QStringLiteral("Default order"), db::CatalogueOrder::Storage},
          {QStringLiteral("Name A-Z"), db::CatalogueOrder::NameAZ},
          {QStringLiteral("Name Z-A"), db::CatalogueOrder::NameZA},
          {QStringLiteral("Year"), db::CatalogueOrder::Year},
          {QStringLiteral("Rating"), db::CatalogueOrder::Rating},
          {QStringLiteral("Recently added"), db::CatalogueOrder::Added}};
}

QList<Choice> live_choices() {
  return {{QStringLiteral("By number"), db::CatalogueOrder::Storage},
          {QStringLiteral("By name"), db::CatalogueOrder::NameAZ}};
}

QComboBox* make(QWidget* parent, const QList<Choice>& choices) {
  auto* combo = new QComboBox(parent);
  combo->setAccessibleName(QStringLiteral("Sort order"));
  for (const Choice& c : choices) combo->addItem(c.text, key_of(c.order));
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
    if (const std::optional<QString> kept = db::get_setting(profile_id, key)) {
      index = qMax(0, combo->findData(*kept));
    }
  } catch (const std::exception& e) {
    diag::say(QStringLiteral("Error reading setting %1: %2").arg(key, QString::fromUtf8(e.what())));
  }
  combo->setCurrentIndex(index);
}

void store(const QComboBox* combo, qint64 profile_id, const QString& key) {
  try {
    db::set_setting(profile_id, key, combo->currentData().toString());
  } catch (const std::exception& e) {
    diag::say(QStringLiteral("Error saving setting %1: %2").arg(key, QString::fromUtf8(e.what())));
  }
}

}  // namespace sort_choice
