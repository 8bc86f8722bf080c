#pragma once
// What a screen reader is told of a tile grid: a list whose items are the
// tiles, each named by its model's accessible text. Qt's own item-view
// interfaces serve only its own views.

class QObject;
class QAccessibleInterface;
class QString;

namespace tile_grid_accessible {

// The factory for QAccessible::installFactory; installed once by the grid.
QAccessibleInterface* make(const QString& class_name, QObject* object);

}  // namespace tile_grid_accessible
