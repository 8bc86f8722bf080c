#pragma once
// The info panel's part for a channel with an archive: "From the start" for
// the programme on air and the programmes of the archive, newest first, each
// with the archive mark. A click plays it.

#include <QList>
#include <QWidget>

#include <optional>

#include "database/guide_store.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

class ArchiveList : public QWidget {
  Q_OBJECT
 public:
  explicit ArchiveList(QWidget* parent = nullptr);

  // The channel's programmes (any order, any span); shows those of an
  // archive of `days` days at `now`, and "From the start" for the one on air
  // (whatever `days` says: an archive that cannot be played says so when
  // asked). Hidden when there is neither.
  void show_programmes(const QList<db::guide::Programme>& programmes, qint64 now, qint64 days);
  void clear();
  // Marks the row of the programme playing from the archive (none when it
  // is not listed, or when `programme` is empty).
  void mark_playing(const db::guide::Programme& programme);
  // What show_programmes was given, sorted by start: the next programme
  // after one played comes from here.
  const QList<db::guide::Programme>& schedule() const { return schedule_; }

 Q_SIGNALS:
  void programme_chosen(const db::guide::Programme& programme);

 private:
  friend class ArchiveListProbe;

  void on_item(QListWidgetItem* item);
  bool select_playing();

  QPushButton* from_start_btn = nullptr;
  QListWidget* list = nullptr;
  QList<db::guide::Programme> schedule_;
  QList<db::guide::Programme> shown_;  // beside the list's rows
  std::optional<db::guide::Programme> on_air_;
  std::optional<db::guide::Programme> playing_;
};
