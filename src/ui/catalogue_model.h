#pragma once
// The poster grid's rows: as many as the filter matches, so the scroll bar
// spans the whole list, read a page at a time as tiles come into view. A row
// not read yet paints as a blank tile and asks for its page; pages are read on
// a thread of their own and land with dataChanged. Only pages near where the
// user looks stay held.

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QVariant>
#include <QVector>

#include <functional>

#include "database.h"

class CatalogueModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // Reads `limit` rows from `offset` on, in the grid's order. Runs on a
  // worker thread; throws on failure.
  using PageReader = std::function<db::RecordList(qint64 offset, int limit)>;

  static constexpr int ROLE_RECORD = Qt::UserRole;
  static constexpr int ROLE_POSTER = Qt::UserRole + 1;
  static constexpr int ROLE_REQUESTED = Qt::UserRole + 2;
  // Pages held at most (a screen shows two or three).
  static constexpr int MAX_PAGES = 40;
  // Pages read at once; the newest asked go first.
  static constexpr int MAX_IN_FLIGHT = 2;

  explicit CatalogueModel(int page_size, QObject* parent = nullptr);

  // A new list of `total` rows; `first_rows` are those from `first_offset`
  // on (page aligned), already read. Fetches of the list before are dropped.
  void reset(qint64 total, PageReader reader, qint64 first_offset,
             const db::RecordList& first_rows);
  // Rows read on the caller's thread, from a page-aligned offset.
  void put_rows(qint64 offset, const db::RecordList& rows);

  // What a screen reader says of a tile: its name, and its kind as the
  // translation of `kind_key`, read in the language of the moment.
  void set_accessible(std::function<QString(const QVariantMap& record)> name_of, const char* kind_key) {
    _name_of = std::move(name_of);
    _kind_key = kind_key;
  }

  qint64 total() const { return _total; }
  int page_size() const { return _page_size; }
  bool is_loaded(int row) const;
  // Rows held now, in row order: first row and count of each page.
  QList<QPair<int, int>> loaded_ranges() const;
  // A held row's value without asking for its page.
  QVariant peek(int row, int role) const;
  // Lets `change` edit every held record; rows it reports changed repaint.
  void update_records(const std::function<bool(QVariantMap& record)>& change);
  // Reads in progress or waiting.
  int pending() const { return int(_in_flight.size() + _wanted.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  // A page read in the background has landed (rows offset .. offset+count-1).
  void page_loaded(qint64 offset, int count);
  void page_failed(qint64 offset, const QString& message);
  // A background read starts.
  void page_requested(qint64 offset);
  // Nothing more is being read: rows still blank in view may ask again.
  void idle();

 private:
  std::function<QString(const QVariantMap& record)> _name_of;
  const char* _kind_key = nullptr;

  struct Tile {
    QVariantMap record;
    QVariant poster;
    bool requested = false;
    QHash<int, QVariant> other;  // roles others add (watch marks)
  };
  const Tile* tile(int row) const;
  Tile* tile(int row);
  void want(qint64 page) const;
  void pump();
  void store(qint64 page, const db::RecordList& rows);
  void drop_far_pages(qint64 near_page);

  int _page_size;
  qint64 _total = 0;
  quint64 _generation = 0;
  PageReader _reader;
  QHash<qint64, QVector<Tile>> _pages;
  mutable QSet<qint64> _failed;
  mutable QList<qint64> _wanted;  // newest last
  mutable bool _pump_queued = false;
  QSet<qint64> _in_flight;
};
