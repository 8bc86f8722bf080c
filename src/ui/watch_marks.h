#pragma once
// How far an item was watched, as tiles and episode rows show it: a thin
// progress bar along the bottom of the picture, or a watched mark. Items
// carry it in ROLE_WATCH; the "Mark as watched" menu toggles it.
#include <QHash>
#include <QVariant>
#include <QWidget>

#include <functional>

#include "database.h"

class QAbstractItemModel;
class QAbstractItemView;
class QListWidget;
class QModelIndex;
class QPainter;
class QRect;

namespace watch_marks {

// Past the roles of the tile and row painters.
inline constexpr int ROLE_WATCH = Qt::UserRole + 8;

// What ROLE_WATCH holds for a state: 1.0 once watched, else the fraction
// played (nothing while the duration is unknown or nothing was played).
QVariant mark_of(const db::WatchState& state);
bool is_watched(const QVariant& mark);
// A series shows how far its latest episode was played; once that one is
// finished, nothing (the next one is not begun).
QVariant series_mark_of(const db::WatchState& state);

void paint(QPainter* painter, const QRect& picture, const QVariant& mark);

// Sets ROLE_WATCH on the rows of `list` from `from_row` on, from one read of
// the states of the ids `id_of` gives (0: none). Rows without history lose
// their mark.
void apply(QListWidget* list, qint64 profile_id, db::WatchKind kind,
           const std::function<qint64(const QVariantMap& record)>& id_of, int from_row = 0);
// The same for rows first .. end-1 of a model (its records in Qt::UserRole).
void apply(QAbstractItemModel* model, int first, int end, qint64 profile_id, db::WatchKind kind,
           const std::function<qint64(const QVariantMap& record)>& id_of);
// The same for rows of series, from their latest episodes.
void apply_series(QAbstractItemModel* model, int first, int end, qint64 profile_id,
                  const std::function<qint64(const QVariantMap& record)>& id_of);

// A mark drawn over the widget it is made on (a poster's picture), letting
// the mouse through.
class Overlay : public QWidget {
 public:
  explicit Overlay(QWidget* picture);
  void set_mark(const QVariant& mark);
  const QVariant& mark() const { return mark_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariant mark_;
};

// Opens the "Mark as watched" / "Mark as unwatched" menu for `row` at the
// cursor; the choice is queued and `changed` runs once it has landed.
void offer_menu(QListWidget* list, int row, qint64 profile_id, const db::WatchItem& item,
                const std::function<void()>& changed);
void offer_menu(QAbstractItemView* view, const QModelIndex& at, qint64 profile_id,
                const db::WatchItem& item, const std::function<void()>& changed);

}  // namespace watch_marks
