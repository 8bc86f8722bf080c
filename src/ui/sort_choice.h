#pragma once
// The order combo beside a page's search: which orders it offers, and the
// choice kept per profile under a setting key.
#include <QList>
#include <QString>

#include "database.h"

class QComboBox;
class QWidget;

namespace sort_choice {

struct Choice {
  const char* text_key;  // the shown text's key in the translation table
  db::CatalogueOrder order;
};

// The poster grids' orders (provider order first) and the live list's.
QList<Choice> grid_choices();
QList<Choice> live_choices();

QComboBox* make(QWidget* parent, const QList<Choice>& choices);
db::CatalogueOrder order_of(const QComboBox* combo);
// Selects the profile's stored choice (the first one when none or unknown)
// without emitting a change.
void restore(QComboBox* combo, qint64 profile_id, const QString& key);
void store(const QComboBox* combo, qint64 profile_id, const QString& key);

}  // namespace sort_choice
