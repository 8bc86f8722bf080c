#pragma once
// Tiles of one size in rows that wrap, left to right. Where a row's tile
// lies is arithmetic, so a model of 300,000 rows lays out as fast as one of
// thirty: the list views of Qt keep a record per row and lay all of them out
// on every change. Only the tiles in view are painted (by the delegate).

#include <QAbstractItemView>
#include <QPersistentModelIndex>

class TileGridView : public QAbstractItemView {
  Q_OBJECT
 public:
  // `spacing` lies around each tile's edge and between tiles.
  TileGridView(QSize tile, int spacing, QWidget* parent = nullptr);

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  // Typed letters are the page's business (a jump under a name order).
  void keyboardSearch(const QString&) override {}
  void doItemsLayout() override;

  int columns() const;
  // The horizontal gap between tiles and at both sides: at least the spacing.
  int gap_x() const;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int rows() const;
  int cell_width() const { return _tile.width() + _spacing; }
  int cell_height() const { return _tile.height() + _spacing; }
  // Tile rectangle of `row` in content coordinates (no scrolling).
  QRect content_rect(int row) const;
  // Rows whose tiles meet the content rectangle `area`, as first and last.
  std::pair<int, int> rows_in(const QRect& area) const;

  QSize _tile;
  int _spacing;
  QPersistentModelIndex _hover;
};
