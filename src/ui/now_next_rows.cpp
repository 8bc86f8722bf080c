/*
 * Turns stored programmes into the two guide lines of a channel row and caches them by block of
 * rows. A lookup through find() maps the row to its block, reads the block from the store if it is
 * absent or out of date, then picks the channel by stream id. The result goes through
 * row_guide_text() to become display text, which paint_row_guide() draws. Blocks belong to the
 * profile given to reset(), and without a profile nothing is read.
 */
#include "ui/now_next_rows.h"

#include <QDateTime>
#include <QPainter>
#include <QStyle>
#include <QRect>

#include <algorithm>
#include <exception>
#include <limits>

#include "utils/screen_text.h"

namespace {

constexpr qint64 NEVER = std::numeric_limits<qint64>::max();
// A failed read is tried again this much later, not on every paint.
constexpr qint64 RETRY_SECONDS = 60;
constexpr int BUSY_TIMEOUT_MS = 2000;
constexpr int BAR_WIDTH = 48;

}  // namespace

RowGuideText row_guide_text(const db::guide::NowNext& guide, qint64 now_utc) {
  RowGuideText text;
  if (guide.now) {
    text.now_title = screen_text::line(guide.now->title);
    // At least one second, so a programme with equal start and stop cannot divide by zero. With
    // start 1000, stop 4600 and now 1900, progress is 900 / 3600 = 0.25.
    const qint64 length = std::max<qint64>(1, guide.now->stop - guide.now->start);
    text.progress = std::clamp(double(now_utc - guide.now->start) / double(length), 0.0, 1.0);
  }
  if (guide.next) {
    text.next = QDateTime::fromSecsSinceEpoch(guide.next->start).toString(QStringLiteral("HH:mm")) +
                QStringLiteral("  ") + screen_text::line(guide.next->title);
  }
  return text;
}

void paint_row_guide(QPainter* painter, const QRect& box, const RowGuideText& text, bool selected,
                     const QFont& font) {
  painter->save();
  painter->setClipRect(box, Qt::IntersectClip);
  painter->setFont(font);
  const int line = box.height() / 2;
  // Laid out left to right, mirrored within the box for a right-to-left language.
  const Qt::LayoutDirection dir = painter->layoutDirection() == Qt::RightToLeft
                                      ? Qt::RightToLeft
                                      : Qt::LeftToRight;  // not "auto"
  const auto vis = [&](const QRect& r) { return QStyle::visualRect(dir, box, r); };
  painter->setPen(selected ? QColor(Qt::white) : QColor(0xbb, 0xbb, 0xbb));
  // Cut with an ellipsis where the row is too narrow, never mid-letter at its edge.
  const auto fit = [&](const QString& s, int width) {
    return painter->fontMetrics().elidedText(s, Qt::ElideRight, width);
  };
  painter->drawText(vis(QRect(box.left(), box.top(), box.width(), line)),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    fit(text.now_title, box.width()));
  int next_x = box.left();
  if (text.progress >= 0) {
    // Centred on the lower line: in a box 40 high, line is 20 and the bar covers offsets 29 to 31.
    const QRect bar(box.left(), box.top() + line + line / 2 - 1, BAR_WIDTH, 3);
    painter->fillRect(vis(bar), QColor(255, 255, 255, 40));
    painter->fillRect(
        vis(QRect(bar.left(), bar.top(), int(bar.width() * text.progress), bar.height())),
        selected ? QColor(Qt::white) : QColor(0x9d, 0x4e, 0xdd));
    next_x += BAR_WIDTH + 8;
  }
  painter->setPen(selected ? QColor(0xee, 0xee, 0xee) : QColor(0x88, 0x88, 0x88));
  // QRect::right() is left + width - 1, hence the + 1 to get the full remaining width.
  painter->drawText(
      vis(QRect(next_x, box.top() + line, box.right() - next_x + 1, box.height() - line)),
      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      fit(text.next, box.right() - next_x + 1));
  painter->restore();
}

void NowNextCache::reset(std::optional<qint64> profile_id) {
  profile_id_ = profile_id;
  blocks_.clear();
}

void NowNextCache::read_block(int row, qint64 now_utc) {
  if (!profile_id_ || row < 0) return;
  // Row 250 falls in block 2, which asks for the ids of rows 200 to 299.
  const int block = row / BLOCK;
  // Creates the entry before anything can fail, so find() has a block to dereference even after a
  // failed read.
  Block& b = blocks_[block];
  b.channels.clear();
  b.read_at = now_utc;
  b.valid_until = NEVER;
  const QList<qint64> ids = ids_(block * BLOCK, BLOCK);
  if (ids.isEmpty()) return;
  ++reads_;
  try {
    b.channels = db::guide::now_next(*profile_id_, ids, now_utc, BUSY_TIMEOUT_MS);
  } catch (const std::exception&) {
    // A busy or damaged store shows rows without a guide for now.
    b.valid_until = now_utc + RETRY_SECONDS;
    return;
  }
  // The block expires at its earliest change: if one channel's programme stops at 5000 and
  // another's next starts at 4800, it is read again from 4800 on.
  for (const db::guide::NowNext& guide : std::as_const(b.channels)) {
    if (guide.now) b.valid_until = std::min(b.valid_until, guide.now->stop);
    if (guide.next) b.valid_until = std::min(b.valid_until, guide.next->start);
  }
}

const db::guide::NowNext* NowNextCache::find(int row, qint64 stream_id, qint64 now_utc) {
  if (!profile_id_ || row < 0) return nullptr;
  auto it = blocks_.find(row / BLOCK);
  // A clock set back reads again too.
  if (it == blocks_.end() || now_utc >= it->valid_until || now_utc < it->read_at) {
    read_block(row, now_utc);
    it = blocks_.find(row / BLOCK);
  }
  // The pointer leads into the cached block, so use it before the next read or reset.
  const auto found = it->channels.constFind(stream_id);
  return found == it->channels.constEnd() ? nullptr : &*found;
}
