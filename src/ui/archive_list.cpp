/*
 * Shows a channel's archived programmes as a clickable list, with a button for the one on air.
 * show_programmes sorts what it is given, picks out the programme on air and the archived ones,
 * and rebuilds the list from them; a click then reports the chosen programme through
 * programme_chosen. Rows of the list and entries of shown_ share one index, so the two must change
 * together. The programme marked as playing is remembered apart from the list and outlives a
 * rebuild, until clear().
 */
#include "ui/archive_list.h"

#include <QDateTime>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "guide/catchup.h"
#include "ui/ui_text.h"
#include "utils/screen_text.h"

namespace {

// Rows listed at most: a week of a busy channel stays a short list to scroll.
constexpr int MAX_SHOWN = 400;
const QString MARK = QStringLiteral("\u23EA  ");

}  // namespace

ArchiveList::ArchiveList(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  from_start_btn = new QPushButton(this);
  ui_text::set(from_start_btn, ui_text::Slot::Text, "from_the_start", {},
               QStringLiteral("\u23EE  "));
  from_start_btn->setCursor(Qt::PointingHandCursor);
  from_start_btn->hide();
  connect(from_start_btn, &QPushButton::clicked, this, [this] {
    // Read at click time, so the button follows the latest show_programmes without being connected
    // again.
    if (on_air_) Q_EMIT programme_chosen(*on_air_);
  });
  layout->addWidget(from_start_btn, 0, Qt::AlignLeft);
  list = new QListWidget(this);
  list->setStyleSheet(QStringLiteral(
      "QListWidget { background: transparent; border: none; color: #ccc; font-size: 13px; }"
      "QListWidget::item { padding: 3px; }"
      "QListWidget::item:hover { background: rgba(255, 255, 255, 20); }"));
  list->setMaximumHeight(160);
  list->hide();
  connect(list, &QListWidget::itemClicked, this, &ArchiveList::on_item);
  connect(list, &QListWidget::itemActivated, this, &ArchiveList::on_item);
  layout->addWidget(list);
  hide();
}

void ArchiveList::show_programmes(const QList<db::guide::Programme>& programmes, qint64 now, qint64 days) {
  schedule_ = programmes;
  // A stable sort keeps programmes with the same start in the order they were given.
  std::stable_sort(schedule_.begin(), schedule_.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  on_air_.reset();
  shown_.clear();
  for (const db::guide::Programme& p : schedule_) {
    // The stop time is exclusive: at 11:00 a programme of 10:00 to 11:00 is over and one of 11:00
    // to 12:00 is on air. If several overlap now, the last in start order wins.
    if (p.start <= now && now < p.stop) on_air_ = p;
    if (catchup::is_archived(p, now, days)) shown_.push_back(p);
  }
  // Reversed before the cut, so that the oldest programmes fall off the end and not the newest.
  std::reverse(shown_.begin(), shown_.end());
  if (shown_.size() > MAX_SHOWN) shown_.resize(MAX_SHOWN);

  list->clear();
  const QDate today = QDateTime::fromSecsSinceEpoch(now).date();
  const QLocale locale = ui_text::locale();  // day names in the chosen language
  for (const db::guide::Programme& p : shown_) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(p.start);
    const QString when = at.date() == today
                             ? at.toString(QStringLiteral("HH:mm"))
                             : locale.toString(at, QStringLiteral("ddd dd.MM HH:mm"));
    list->addItem(MARK + when + QStringLiteral("  ") + screen_text::line(p.title));
  }
  // Clearing the list lost its selection, so the mark is put back on the new rows.
  select_playing();
  from_start_btn->setVisible(on_air_.has_value());
  list->setVisible(!shown_.isEmpty());
  setVisible(on_air_ || !shown_.isEmpty());
}

void ArchiveList::clear() {
  schedule_.clear();
  shown_.clear();
  on_air_.reset();
  playing_.reset();
  list->clear();
  list->scrollToTop();
  hide();
}

void ArchiveList::mark_playing(const db::guide::Programme& programme) {
  playing_ = programme;
  if (select_playing()) list->scrollToItem(list->currentItem());
}

// Finds the row by start and stop time, not by index, since a rebuild can shift the rows. Returns
// false and removes the selection when nothing is playing or the programme is not listed.
bool ArchiveList::select_playing() {
  const auto it = std::find_if(shown_.begin(), shown_.end(), [&](const db::guide::Programme& p) {
    return playing_ && p.start == playing_->start && p.stop == playing_->stop;
  });
  if (it == shown_.end()) {
    list->setCurrentItem(nullptr);
    list->clearSelection();
    return false;
  }
  list->setCurrentRow(static_cast<int>(it - shown_.begin()));
  return true;
}

void ArchiveList::on_item(QListWidgetItem* item) {
  const int row = list->row(item);
  // row() gives -1 for an item the list does not hold; the bounds test keeps that from indexing
  // shown_.
  if (row >= 0 && row < shown_.size()) Q_EMIT programme_chosen(shown_[row]);
}
