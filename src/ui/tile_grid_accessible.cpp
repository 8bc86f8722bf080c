/*
 * Presents a tile grid to accessibility clients as a list with one child per model row. Qt asks
 * make for an interface to the view; the Grid it returns creates a Tile when a child is first
 * requested and keeps its id for later requests. A Tile stores only the view and a row number and
 * reads text, position and state on each call, so it describes whatever item holds that row now.
 */
#include "ui/tile_grid_accessible.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include "ui/tile_grid_view.h"

namespace tile_grid_accessible {
namespace {

class Tile : public QAccessibleInterface {
 public:
  Tile(TileGridView* view, int row) : view_(view), row_(row) {}

  // A tile can outlive its row or the view: the QPointer turns null with the view, and a shrunken
  // model leaves the row out of range. It is valid again once the model has grown back.
  bool isValid() const override {
    return view_ && view_->model() && row_ < view_->model()->rowCount();
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::ListItem; }

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    const QModelIndex at = view_->model()->index(row_, 0);
    if (t == QAccessible::Name) {
      const QString name = at.data(Qt::AccessibleTextRole).toString();
      return name.isEmpty() ? at.data(Qt::DisplayRole).toString() : name;
    }
    if (t == QAccessible::Description) return at.data(Qt::AccessibleDescriptionRole).toString();
    return {};
  }

  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = view_->visualRect(view_->model()->index(row_, 0));
    return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    s.selectable = true;
    s.focusable = true;
    // The current tile counts as selected even while the view lacks the keyboard focus.
    if (isValid() && view_->currentIndex().row() == row_) {
      s.focused = view_->hasFocus();
      s.selected = true;
    }
    return s;
  }

 private:
  QPointer<TileGridView> view_;
  int row_;
};

class Grid : public QAccessibleWidget {
 public:
  explicit Grid(TileGridView* view) : QAccessibleWidget(view, QAccessible::List) {}
  // Registered tiles belong to Qt's accessibility cache and have no QObject whose destruction
  // would remove them, so they are deleted by id here.
  ~Grid() override {
    for (QAccessible::Id id : std::as_const(tiles_)) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }

  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Reusing the id gives a client the same object for a row each time, and indexOfChild finds it
    // by that pointer.
    if (const auto it = tiles_.constFind(index); it != tiles_.cend()) {
      return QAccessible::accessibleInterface(*it);
    }
    auto* tile = new Tile(view(), index);
    tiles_.insert(index, QAccessible::registerAccessibleInterface(tile));
    return tile;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it) {
      if (QAccessible::accessibleInterface(it.value()) == child) return it.key();
    }
    return -1;
  }

  QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return at.isValid() ? child(at.row()) : nullptr;
  }

 private:
  TileGridView* view() const { return static_cast<TileGridView*>(widget()); }
  mutable QHash<int, QAccessible::Id> tiles_;
};

}  // namespace

QAccessibleInterface* make(const QString& class_name, QObject* object) {
  // Qt asks with each class name up the inheritance chain, so a subclass of the view can be served
  // too; null leaves the question to other factories.
  if (class_name != QLatin1String("TileGridView")) return nullptr;
  auto* view = qobject_cast<TileGridView*>(object);
  return view ? new Grid(view) : nullptr;
}

}  // namespace tile_grid_accessible
