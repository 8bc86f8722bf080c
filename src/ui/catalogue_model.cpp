/*
 * Serves a long catalogue to a view as a list whose rows are read page by page when they are first
 * asked for. A request for a row that is not loaded goes from data() to want(), which queues the
 * page; pump() later starts a loader thread for it, and put_rows() stores the answer and tells the
 * view. The number of kept pages is bounded, so a row can become blank again and be read anew.
 * reset() starts a new list and raises _generation, by which late answers to the old one are
 * recognised and dropped.
 */
#include "ui/catalogue_model.h"

#include <QMetaObject>

#include <algorithm>
#include <limits>
#include <utility>

#include "ui/ui_text.h"
#include "utils/async_loader.h"

// A page size below 1 is raised to 1, because row numbers are divided by it.
CatalogueModel::CatalogueModel(int page_size, QObject* parent)
    : QAbstractListModel(parent), _page_size(std::max(1, page_size)) {}

void CatalogueModel::reset(qint64 total, PageReader reader, qint64 first_offset,
                           const db::RecordList& first_rows) {
  beginResetModel();
  ++_generation;
  // Rows are int in Qt's models, so a larger total is cut to what an int holds.
  _total = std::clamp<qint64>(total, 0, std::numeric_limits<int>::max());
  _reader = std::move(reader);
  _pages.clear();
  _failed.clear();
  _wanted.clear();
  _in_flight.clear();  // their answers carry the old generation
  // Stored whole as one page, without the splitting put_rows() does: first_offset has to be the
  // start of a page and first_rows no longer than one.
  if (!first_rows.isEmpty()) store(first_offset / _page_size, first_rows);
  endResetModel();
}

void CatalogueModel::put_rows(qint64 offset, const db::RecordList& rows) {
  // Split on page bounds: a caller may read more than one page at once.
  for (qint64 at = 0; at < rows.size(); at += _page_size) {
    // With pages of 50, an offset of 100 and 120 rows, the parts go to pages 2, 3 and 4 with 50,
    // 50 and 20 rows. The offset must be a multiple of the page size, or rows land in the wrong
    // places.
    const qint64 page = (offset + at) / _page_size;
    const db::RecordList part = rows.mid(at, _page_size);
    store(page, part);
    _wanted.removeAll(page);
    _failed.remove(page);
    const int first = int(page * _page_size);
    // Bounded by the total, so that rows beyond the announced end are not signalled to the view.
    const int last = std::min(first + int(part.size()), int(_total)) - 1;
    if (last >= first) emit dataChanged(index(first), index(last));
  }
}

void CatalogueModel::store(qint64 page, const db::RecordList& rows) {
  QVector<Tile> tiles;
  tiles.reserve(rows.size());
  // Tiles start afresh, so storing a page again loses the posters and other values set on its old
  // tiles.
  for (const QVariantMap& record : rows) tiles.push_back(Tile{record, {}, false, {}});
  _pages.insert(page, std::move(tiles));
  drop_far_pages(page);
}

void CatalogueModel::drop_far_pages(qint64 near_page) {
  while (_pages.size() > MAX_PAGES) {
    auto farthest = _pages.begin();
    for (auto it = _pages.begin(); it != _pages.end(); ++it) {
      // Distance is counted in pages from the one just stored: near page 10, of pages 2, 9 and 14
      // page 2 goes first. The new page has distance 0 and so outlasts the others.
      if (std::abs(it.key() - near_page) > std::abs(farthest.key() - near_page)) farthest = it;
    }
    _pages.erase(farthest);
  }
}

// Null means a row out of range, a page not held, or a page shorter than the row's place in it.
// The pointer leads into _pages, so do not keep it across a store or reset.
const CatalogueModel::Tile* CatalogueModel::tile(int row) const {
  if (row < 0 || row >= _total) return nullptr;
  const auto it = _pages.constFind(row / _page_size);
  if (it == _pages.cend()) return nullptr;
  const int at = row % _page_size;
  return at < it->size() ? &(*it)[at] : nullptr;
}

CatalogueModel::Tile* CatalogueModel::tile(int row) {
  return const_cast<Tile*>(std::as_const(*this).tile(row));
}

bool CatalogueModel::is_loaded(int row) const { return tile(row) != nullptr; }

QList<QPair<int, int>> CatalogueModel::loaded_ranges() const {
  QList<qint64> pages = _pages.keys();
  std::sort(pages.begin(), pages.end());
  QList<QPair<int, int>> ranges;
  // Pairs are first row and count, one per page and not merged: pages 0 and 2 of size 50, the
  // latter with 20 rows, give (0, 50) and (100, 20).
  for (qint64 page : pages) ranges.append({int(page * _page_size), int(_pages.value(page).size())});
  return ranges;
}

// Unlike data(), this never asks for a missing page, so it can inspect rows without starting a
// read.
QVariant CatalogueModel::peek(int row, int role) const {
  const Tile* t = tile(row);
  if (!t) return {};
  switch (role) {
    case ROLE_RECORD:
      return t->record;
    case ROLE_POSTER:
      return t->poster;
    case ROLE_REQUESTED:
      return t->requested ? QVariant(true) : QVariant();
    default:
      return t->other.value(role);
  }
}

void CatalogueModel::update_records(const std::function<bool(QVariantMap& record)>& change) {
  for (auto it = _pages.begin(); it != _pages.end(); ++it) {
    for (int i = 0; i < it->size(); ++i) {
      // The callback returns whether it changed the record, and the view is told about those rows
      // alone. Pages not held are not visited.
      if (!change((*it)[i].record)) continue;
      const QModelIndex at = index(int(it.key() * _page_size + i));
      emit dataChanged(at, at, {ROLE_RECORD});
    }
  }
}

int CatalogueModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_total);
}

QVariant CatalogueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row();
  if (!tile(row)) {
    // A blank tile until its page lands.
    if (row >= 0 && row < _total && role == ROLE_RECORD) want(row / _page_size);
    return {};
  }
  if (role == Qt::DisplayRole) return peek(row, ROLE_RECORD).toMap().value(QStringLiteral("name"));
  if (role == Qt::AccessibleTextRole && _name_of) return _name_of(peek(row, ROLE_RECORD).toMap());
  if (role == Qt::AccessibleDescriptionRole && _kind_key) return ui_text::text(_kind_key);
  return peek(row, role);
}

bool CatalogueModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  Tile* t = index.isValid() ? tile(index.row()) : nullptr;
  // A row whose page is not held has nowhere to keep a value, so the write is refused.
  if (!t) return false;
  switch (role) {
    case ROLE_RECORD:
      t->record = value.toMap();
      break;
    case ROLE_POSTER:
      t->poster = value;
      break;
    case ROLE_REQUESTED:
      t->requested = value.toBool();
      break;
    default:
      if (value.isValid()) {
        t->other.insert(role, value);
      } else {
        // An invalid value removes the entry, so clearing a role leaves nothing behind.
        t->other.remove(role);
      }
  }
  emit dataChanged(index, index, {role});
  return true;
}

void CatalogueModel::want(qint64 page) const {
  if (!_reader || _failed.contains(page) || _in_flight.contains(page)) return;
  // Asking again moves a page to the end, which pump() serves first, so what was asked for last is
  // read first.
  _wanted.removeAll(page);
  _wanted.append(page);
  // A fast drag asks for pages it has already left: only the newest few wait.
  while (_wanted.size() > 2 * MAX_IN_FLIGHT + 2) _wanted.removeFirst();
  // One queued call serves the many requests a single paint can make.
  if (_pump_queued) return;
  _pump_queued = true;
  // Not from inside a paint: the view must not see rows change while it asks.
  QMetaObject::invokeMethod(
      const_cast<CatalogueModel*>(this),
      [this] {
        _pump_queued = false;
        const_cast<CatalogueModel*>(this)->pump();
      },
      Qt::QueuedConnection);
}

void CatalogueModel::pump() {
  while (_in_flight.size() < MAX_IN_FLIGHT && !_wanted.isEmpty()) {
    const qint64 page = _wanted.takeLast();
    // The page may have arrived since it was queued, or be held but shorter than the row that
    // asked.
    if (_pages.contains(page)) continue;
    _in_flight.insert(page);
    const qint64 offset = page * _page_size;
    const quint64 generation = _generation;
    emit page_requested(offset);
    // The thread gets its own copy of the reader, so a reset() that replaces _reader does not
    // disturb a running read.
    auto* thread = new APILoaderThread([reader = _reader, offset, limit = _page_size] {
      return QVariant::fromValue(reader(offset, limit));
    });
    connect(thread, &APILoaderThread::result_ready, this,
            [this, generation, page](const QVariant& result) {
              // Checked before _in_flight is touched, as the same page number may by now be in
              // flight for the new list.
              if (generation != _generation) return;
              _in_flight.remove(page);
              const db::RecordList rows = result.value<db::RecordList>();
              put_rows(page * _page_size, rows);
              emit page_loaded(page * _page_size, int(rows.size()));
              // The finished read has freed a place, so the next waiting page can start.
              pump();
            });
    connect(thread, &APILoaderThread::error_occurred, this,
            [this, generation, page](const QString& message) {
              if (generation != _generation) return;
              _in_flight.remove(page);
              _failed.insert(page);  // not asked again until the list is read anew
              emit page_failed(page * _page_size, message);
              pump();
            });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();  // the window waits for its page: not below it
  }
  if (_in_flight.isEmpty() && _wanted.isEmpty()) emit idle();
}
