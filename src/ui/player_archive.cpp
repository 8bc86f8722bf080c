// The player's catch-up mode: a programme of a channel's archive, with the
// seek bar spanning the programme.
#include <QBoxLayout>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

#include "ui/player_widget.h"
#include "utils/screen_text.h"

namespace {

constexpr int BUTTON_GAP = 20;
constexpr int ARCHIVE_BUTTON_GAP = 10;

// The row of the bar that holds `w`.
QBoxLayout* row_in(QLayout* layout, QWidget* w) {
  // Widget and spacer items have no layout of their own, so this null check ends the recursion;
  // indexOf() sees direct children only.
  if (!layout) return nullptr;
  if (layout->indexOf(w) >= 0) return qobject_cast<QBoxLayout*>(layout);
  for (int i = 0; i < layout->count(); ++i) {
    if (QBoxLayout* found = row_in(layout->itemAt(i)->layout(), w)) return found;
  }
  return nullptr;
}

QBoxLayout* row_of(QWidget* w) { return w->parentWidget() ? row_in(w->parentWidget()->layout(), w) : nullptr; }

}  // namespace

QLabel* VLCPlayerWidget::make_archive_label(QWidget* owner) {
  auto* label = new QLabel(owner);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: #ddd; font-size: 13px;"));
  // With no minimum and an ignored width hint, a long title is cut instead of widening the player.
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->hide();
  return label;
}

void VLCPlayerWidget::play_archive(const QString& url, const ArchiveProgramme& programme, qint64 stream_start,
                                   qint64 offset_ms) {
  play_archive(playlist::StreamTarget{url, {}, {}}, programme, stream_start, offset_ms);
}

void VLCPlayerWidget::play_archive(const playlist::StreamTarget& target, const ArchiveProgramme& programme,
                                   qint64 stream_start, qint64 offset_ms) {
  play(target, StreamKind::OnDemand, offset_ms);
  // Stored before the two calls below, which both read the programme: one for the label and
  // buttons, the other for the slider position.
  _archive = programme;
  _archive_stream_start = stream_start;
  _archive_end_sent = false;
  show_archive_controls();
  update_archive_ui();
}

void VLCPlayerWidget::show_archive_refusal(const QString& message) {
  stop();
  // Cleared before the controls are updated, so that they hide the label and return to the normal
  // height and gaps.
  _archive.reset();
  show_archive_controls();
  _url.clear();
  _given_up = true;
  show_indicator(message);
}

qint64 VLCPlayerWidget::archive_time() const {
  if (!_archive) return 0;
  // Player time counts from the stream's start, which may differ from the programme's: a stream
  // from 1000 played for 90500 ms is at 1090.
  return _archive_stream_start + time_ms() / 1000;
}

void VLCPlayerWidget::seek_archive(qint64 utc) {
  if (!_archive) return;
  // The last reachable second is stop - 1: for 1000 to 4600, a request for 5000 becomes 4599. The
  // inner max keeps the upper bound from falling below the lower one, which std::clamp does not
  // allow.
  const qint64 target = std::clamp(utc, _archive->start, std::max(_archive->start, _archive->stop - 1));
  const qint64 offset_ms = (target - _archive_stream_start) * 1000;
  const qint64 length = length_ms();
  // Seeking in place needs a seekable player, no start offset, and a target within the known
  // length. A target before the stream's start gives a negative offset and takes the signal below.
  if (player && _start_ms == 0 && libvlc_media_player_is_seekable(player) && offset_ms >= 0 && length > 0 &&
      offset_ms < length) {
    libvlc_media_player_set_time(player, offset_ms);
    update_archive_ui();
    return;
  }
  // Before the stream's start, or past what it can reach: a new address.
  Q_EMIT archive_seek_requested(target);
}

void VLCPlayerWidget::show_archive_controls() {
  const bool on = _archive.has_value();
  if (on) {
    const auto hhmm = [](qint64 t) { return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("HH:mm")); };
    // The time range first: a long title is what gets cut.
    archive_label->setText(QStringLiteral("\u23EA ") + hhmm(_archive->start) +
                           QStringLiteral("\u2013") + hhmm(_archive->stop) + QStringLiteral("  ") +
                           screen_text::line(_archive->title));
  }
  archive_label->setVisible(on);
  // The bar's height is fixed, so the label's line and one layout gap are added while it shows.
  controls->setFixedHeight(
      CONTROLS_HEIGHT + (on ? archive_label->sizeHint().height() + controls_layout->spacing() : 0));
  // The full-screen button may be absent, hence the null check.
  for (QPushButton* live : {live_btn, _fs_live_btn.data()}) {
    if (!live) continue;
    live->setVisible(on);
    // One button more than the bar was drawn for: closer gaps keep every
    // label whole in a narrow player.
    if (QBoxLayout* row = row_of(live)) row->setSpacing(on ? ARCHIVE_BUTTON_GAP : BUTTON_GAP);
  }
}

void VLCPlayerWidget::update_archive_ui() {
  if (!_archive) return;
  const qint64 span = std::max<qint64>(1, _archive->stop - _archive->start);
  // The stream can begin before the programme or run past its end; clamping keeps the slider and
  // the elapsed time within the programme.
  const qint64 at = std::clamp(archive_time(), _archive->start, _archive->stop);
  // In thousandths of the programme: 900 seconds into 3600 gives 250.
  const int value = static_cast<int>((at - _archive->start) * 1000 / span);
  // A slider being dragged keeps the user's position; playback would otherwise pull the handle
  // away.
  if (!slider->isSliderDown()) slider->setValue(value);
  if (_fs_slider && !_fs_slider->isSliderDown()) _fs_slider->setValue(value);
  const QString elapsed = fmt(at - _archive->start);
  const QString total = fmt(span);
  curr_label->setText(elapsed);
  total_label->setText(total);
  if (_fs_curr_label) _fs_curr_label->setText(elapsed);
  if (_fs_total_label) _fs_total_label->setText(total);
}

