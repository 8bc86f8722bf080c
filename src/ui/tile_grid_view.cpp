/*
 * Lays out a flat model as a grid of equal tiles, scrolled vertically, and handles its painting,
 * hit testing, hover and keyboard moves. No position is stored per tile: content_rect derives it
 * from the row number, the viewport width and the spacing. Those positions are content
 * coordinates; verticalOffset, the scroll bar's value in pixels, is subtracted for drawing and
 * added to mouse points and selection rectangles. rows_in narrows an area to the rows worth
 * testing, for both painting and selecting.
 */
#include "ui/tile_grid_view.h"

#include "ui/tile_grid_accessible.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

TileGridView::TileGridView(QSize tile, int spacing, QWidget* parent)
    : QAbstractItemView(parent), _tile(tile), _spacing(spacing) {
  // Accessibility factories are global to the application, so the static installs this one with
  // the first grid and not again with later ones.
  static const bool factory_installed = [] {
    QAccessible::installFactory(&tile_grid_accessible::make);
    return true;
  }();
  (void)factory_installed;
  setVerticalScrollMode(ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(SingleSelection);
  // Without tracking, moves arrive only while a button is held, and the hover mark would not
  // follow the pointer.
  setMouseTracking(true);
}

int TileGridView::rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

// At least one, even in a viewport narrower than a tile, since other methods divide by it.
int TileGridView::columns() const {
  return std::max(1, (viewport()->width() - _spacing) / cell_width());
}

int TileGridView::gap_x() const {
  // The width left after the columns is shared by the gaps, so no strip
  // stays empty at one side.
  const int cols = columns();
  // Four columns of 200 in a width of 1000 leave 200 for five gaps, 40 each; _spacing is the lower
  // limit.
  return std::max(_spacing, (viewport()->width() - cols * _tile.width()) / (cols + 1));
}

QRect TileGridView::content_rect(int row) const {
  const int cols = columns();
  const int gap = gap_x();
  return QRect(gap + (row % cols) * (_tile.width() + gap), _spacing + (row / cols) * cell_height(),
               _tile.width(), _tile.height());
}

std::pair<int, int> TileGridView::rows_in(const QRect& area) const {
  const int count = rows();
  if (count == 0 || area.isEmpty()) return {0, -1};
  const int cols = columns();
  const int first_line = std::max(0, (area.top() - _spacing) / cell_height());
  const int last_line = std::max(0, area.bottom() / cell_height());
  const int first = std::min(count, first_line * cols);
  const int last = std::min(count - 1, (last_line + 1) * cols - 1);
  return {first, last};
}

QRect TileGridView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rows()) return {};
  return content_rect(index.row()).translated(0, -verticalOffset());
}

QModelIndex TileGridView::indexAt(const QPoint& point) const {
  const QPoint at(point.x(), point.y() + verticalOffset());
  const int gap = gap_x();
  if (at.x() < gap || at.y() < _spacing) return {};
  const int col = (at.x() - gap) / (_tile.width() + gap);
  const int line = (at.y() - _spacing) / cell_height();
  if (col >= columns()) return {};
  const int row = line * columns() + col;
  // A point in a gap, or in the unfilled end of the last line, belongs to no tile.
  if (row >= rows() || !content_rect(row).contains(at)) return {};
  return model()->index(row, 0, rootIndex());
}

int TileGridView::verticalOffset() const { return verticalScrollBar()->value(); }

void TileGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  updateGeometries();  // the range may not have caught up with a new model yet
  const QRect r = content_rect(index.row());
  const int top = verticalOffset();
  const int height = viewport()->height();
  int value = top;
  switch (hint) {
    case PositionAtTop:
      value = r.top() - _spacing;
      break;
    case PositionAtBottom:
      value = r.bottom() + _spacing - height;
      break;
    case PositionAtCenter:
      value = r.center().y() - height / 2;
      break;
    case EnsureVisible:
      if (r.top() < top) {
        value = r.top() - _spacing;
      } else if (r.bottom() > top + height) {
        value = r.bottom() + _spacing - height;
      }
      break;
  }
  // The bar clamps the value to its range, so centring the first tile simply stops at 0.
  verticalScrollBar()->setValue(value);
}

void TileGridView::doItemsLayout() {
  updateGeometries();
  viewport()->update();
}

void TileGridView::updateGeometries() {
  // Rounded up so a partly filled line counts: 10 tiles in 4 columns take (10 + 3) / 4 = 3 lines.
  const int lines = (rows() + columns() - 1) / columns();
  const int content = _spacing + lines * cell_height();
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(cell_height() / 4);
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, content - viewport()->height()));
  QAbstractItemView::updateGeometries();
}

void TileGridView::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  updateGeometries();
}

QModelIndex TileGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = rows();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? current.row() : -1;
  // With no current tile, whatever key was pressed goes to the first one.
  if (row < 0) return model()->index(0, 0, rootIndex());
  const int cols = columns();
  const int page = cols * std::max(1, viewport()->height() / cell_height());
  int to = row;
  switch (action) {
    case MoveLeft:
    case MovePrevious:
      to = row - 1;
      break;
    case MoveRight:
    case MoveNext:
      to = row + 1;
      break;
    case MoveUp:
      to = row - cols;
      break;
    case MoveDown:
      to = row + cols;
      break;
    case MovePageUp:
      to = row - page;
      break;
    case MovePageDown:
      to = row + page;
      break;
    case MoveHome:
      to = 0;
      break;
    case MoveEnd:
      to = count - 1;
      break;
  }
  // Moves past an end stop at the first or last tile: down from row 7 of 10 in 4 columns aims at
  // 11 and lands on 9.
  return model()->index(std::clamp(to, 0, count - 1), 0, rootIndex());
}

void TileGridView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
  // A drag may run up or left, so the rectangle is normalised before it is compared with tile
  // positions.
  const QRect area = rect.normalized().translated(0, verticalOffset());
  const auto [first, last] = rows_in(area);
  QItemSelection selection;
  for (int row = first; row <= last; ++row) {
    if (!content_rect(row).intersects(area)) continue;
    const QModelIndex index = model()->index(row, 0, rootIndex());
    selection.select(index, index);
  }
  selectionModel()->select(selection, flags);
}

QRegion TileGridView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect view = viewport()->rect();
  for (const QItemSelectionRange& range : selection) {
    for (int row = range.top(); row <= range.bottom(); ++row) {
      const QRect r = visualRect(model()->index(row, 0, rootIndex()));
      if (r.intersects(view)) region += r;
    }
  }
  return region;
}

void TileGridView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect dirty = event->rect();
  const auto [first, last] = rows_in(dirty.translated(0, verticalOffset()));
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex current = currentIndex();
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    option.rect = visualRect(index);
    if (!option.rect.intersects(dirty)) continue;
    // One option serves all tiles, so the flags left by the previous tile must be cleared first.
    option.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    if (selectionModel() && selectionModel()->isSelected(index))
      option.state |= QStyle::State_Selected;
    if (index == _hover) option.state |= QStyle::State_MouseOver;
    if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
    itemDelegateForIndex(index)->paint(&painter, option, index);
  }
}

void TileGridView::mouseMoveEvent(QMouseEvent* event) {
  const QModelIndex under = indexAt(event->position().toPoint());
  if (under != _hover) {
    if (_hover.isValid()) viewport()->update(visualRect(_hover));
    _hover = under;
    if (under.isValid()) viewport()->update(visualRect(under));
  }
  QAbstractItemView::mouseMoveEvent(event);
}

// Once the pointer is outside, no move event comes to clear the hover mark, so it is dropped here.
void TileGridView::leaveEvent(QEvent* event) {
  if (_hover.isValid()) viewport()->update(visualRect(_hover));
  _hover = QPersistentModelIndex();
  QAbstractItemView::leaveEvent(event);
}
