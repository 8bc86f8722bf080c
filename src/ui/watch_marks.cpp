/*
 * Turns stored watch states into marks, puts them on model rows and draws them. A mark is one
 * QVariant: invalid for nothing to show, below 1.0 for a part played, 1.0 for watched. The apply
 * functions read the states for a range of rows in one go and store the marks under ROLE_WATCH;
 * paint draws such a mark, either for a caller with its own painter or through Overlay, a child
 * widget laid over a picture. The menu reads the same role to decide which way to toggle, and
 * queues the change.
 */
#include "ui/watch_marks.h"

#include "ui/ui_text.h"

#include <QCursor>
#include <QEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <exception>

#include "utils/diagnostics.h"

namespace watch_marks {

namespace {
constexpr int ROLE_RECORD = Qt::UserRole;
constexpr int BAR_HEIGHT = 4;
constexpr int BADGE = 22;
}  // namespace

// The cap at 0.99 keeps an unfinished item below the 1.0 that is_watched tests for: 30 of 60
// minutes gives 0.5, and 60 of 60 without the watched flag gives 0.99, still a bar and not a
// badge.
QVariant mark_of(const db::WatchState& state) {
  if (state.watched) return 1.0;
  if (state.duration_ms <= 0 || state.position_ms <= 0) return {};
  return std::clamp(double(state.position_ms) / double(state.duration_ms), 0.0, 0.99);
}

bool is_watched(const QVariant& mark) { return mark.isValid() && mark.toDouble() >= 1.0; }

// Without this check a finished episode would put the watched badge on the whole series.
QVariant series_mark_of(const db::WatchState& state) {
  if (state.watched) return {};
  return mark_of(state);
}

void paint(QPainter* painter, const QRect& picture, const QVariant& mark) {
  if (!mark.isValid()) return;
  painter->save();
  painter->setPen(Qt::NoPen);
  if (is_watched(mark)) {
    const QRect badge(picture.right() - BADGE - 5, picture.top() + 5, BADGE, BADGE);
    painter->setBrush(QColor(QStringLiteral("#e50914")));
    painter->drawEllipse(badge);
    painter->setPen(QPen(Qt::white, 2.5));
    // The tick's three points are fractions of the badge, so it scales with BADGE.
    const QPointF a(badge.left() + BADGE * 0.27, badge.top() + BADGE * 0.52);
    const QPointF b(badge.left() + BADGE * 0.43, badge.top() + BADGE * 0.68);
    const QPointF c(badge.left() + BADGE * 0.74, badge.top() + BADGE * 0.34);
    painter->drawPolyline(QVector<QPointF>{a, b, c});
  } else {
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: for a picture of rows 0
    // to 299 the track covers 296 to 299.
    const QRect track(picture.left(), picture.bottom() - BAR_HEIGHT + 1, picture.width(),
                      BAR_HEIGHT);
    painter->setBrush(QColor(0, 0, 0, 160));
    painter->drawRect(track);
    QRect done = track;
    // At least one pixel, so an item barely begun still shows: 200 pixels at 0.001 would round
    // down to none.
    done.setWidth(std::max(1, int(track.width() * mark.toDouble())));
    painter->setBrush(QColor(QStringLiteral("#e50914")));
    painter->drawRect(done);
  }
  painter->restore();
}

namespace {

using IdOf = std::function<qint64(const QVariantMap& record)>;

// Two passes over the rows: the first gathers the ids for a single read, the second looks each
// row's state up in the result. mark_for is what sets series apart from single items.
void apply_read(QAbstractItemModel* model, int first, int end, const IdOf& id_of,
                const std::function<QHash<qint64, db::WatchState>(const QList<qint64>&)>& read,
                QVariant (*mark_for)(const db::WatchState&)) {
  // The caller's range may reach past the model's last row; it is cut here, and an empty range
  // ends up reading nothing.
  end = std::min(end, model->rowCount());
  QList<qint64> ids;
  for (int i = first; i < end; ++i) {
    const qint64 id = id_of(model->index(i, 0).data(ROLE_RECORD).toMap());
    if (id != 0) ids << id;
  }
  QHash<qint64, db::WatchState> states;
  try {
    if (!ids.isEmpty()) states = read(ids);
  } catch (const std::exception& e) {
    diag::say(
        QStringLiteral("DEBUG: Reading watch history failed: %1").arg(QString::fromUtf8(e.what())));
    // Leaves the marks as they were: going on with no states would clear them all, as if there
    // were no history.
    return;
  }
  for (int i = first; i < end; ++i) {
    const QModelIndex row = model->index(i, 0);
    const auto it = states.constFind(id_of(row.data(ROLE_RECORD).toMap()));
    const QVariant mark = it == states.cend() ? QVariant() : mark_for(*it);
    // Writing only real changes spares the views a dataChanged, and so a repaint, for each row
    // that stays the same.
    if (row.data(ROLE_WATCH) != mark) model->setData(row, mark, ROLE_WATCH);
  }
}

}  // namespace

void apply(QListWidget* list, qint64 profile_id, db::WatchKind kind, const IdOf& id_of, int from_row) {
  apply(list->model(), from_row, list->count(), profile_id, kind, id_of);
}

void apply(QAbstractItemModel* model, int first, int end, qint64 profile_id, db::WatchKind kind,
           const IdOf& id_of) {
  apply_read(
      model, first, end, id_of,
      [&](const QList<qint64>& ids) { return db::read_watch_states(profile_id, kind, ids); }, &mark_of);
}

void apply_series(QAbstractItemModel* model, int first, int end, qint64 profile_id, const IdOf& id_of) {
  apply_read(
      model, first, end, id_of,
      [&](const QList<qint64>& ids) { return db::read_series_states(profile_id, ids); },
      &series_mark_of);
}

// As a child of the picture it lies on top of it and is deleted with it. It starts hidden, since
// there is no mark yet.
Overlay::Overlay(QWidget* picture) : QWidget(picture) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(picture->rect());
  picture->installEventFilter(this);
  hide();
}

void Overlay::set_mark(const QVariant& mark) {
  // isHidden tells whether this widget itself was hidden, whatever its parents are. isVisible
  // would be false on a page not currently shown and defeat the comparison.
  if (mark == mark_ && isHidden() != mark.isValid()) return;  // a rebuild shows the same again
  mark_ = mark;
  setVisible(mark_.isValid());
  update();
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
  // Child widgets do not follow their parent's size by themselves. The event is not consumed, so
  // the picture still handles its own resize.
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void Overlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  watch_marks::paint(&painter, rect(), mark_);
}

void offer_menu(QListWidget* list, int row, qint64 profile_id, const db::WatchItem& item,
                const std::function<void()>& changed) {
  offer_menu(list, list->model()->index(row, 0), profile_id, item, changed);
}

// No menu for an invalid index or an item without an id. The direction of the toggle is settled
// when the menu opens, from the mark the user sees at that moment.
void offer_menu(QAbstractItemView* view, const QModelIndex& at, qint64 profile_id,
                const db::WatchItem& item, const std::function<void()>& changed) {
  if (!at.isValid() || item.item_id == 0) return;
  const bool watched = is_watched(at.data(ROLE_WATCH));
  auto* menu = new QMenu(view);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* action = menu->addAction(ui_text::text(watched ? "mark_unwatched" : "mark_watched"));
  // popup returns at once, so the choice comes after this function has ended and the lambda holds
  // copies. With the view as context the connection goes when the view does.
  QObject::connect(action, &QAction::triggered, view, [view, profile_id, item, watched, changed] {
    db::queue_watched_mark(profile_id, item, !watched, view, changed);
  });
  menu->popup(QCursor::pos());
}

}  // namespace watch_marks
