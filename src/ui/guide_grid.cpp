/*
 * Paints channels as rows against a scrolling time axis and lets keys and mouse select and
 * activate programmes. Times are UTC seconds; x_of and time_of convert between them and pixels,
 * counted from origin_. Painting reads through window_, a cache of programmes around the visible
 * part that reload empties, while selecting asks the source directly. A selection passes through
 * select_programme, which stores a copy, scrolls to it and repaints. Geometry is worked out left
 * to right and mirrored only on drawing and on mouse input.
 */
#include "ui/guide_grid.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "ui/ui_text.h"

#include <algorithm>

#include "guide/catchup.h"

namespace {

constexpr std::int64_t HALF_HOUR = 1800;
constexpr std::int64_t DAY = 86400;
// Around the visible window, read this much more so small scroll steps read nothing.
constexpr std::int64_t TIME_MARGIN = 2 * 3600;

const QColor kBackground(0x0f, 0x0f, 0x1a);
const QColor kHeader(0x16, 0x16, 0x2a);
const QColor kCell(0x1a, 0x1a, 0x2e);
const QColor kOnAir(0x2a, 0x1f, 0x3d);
const QColor kSelected(0x7b, 0x2c, 0xbf);
const QColor kBorder(0x33, 0x33, 0x33);
const QColor kMark(0x88, 0x88, 0x88);
const QColor kNow(0xff, 0x44, 0x44);
const QColor kArchiveMark(0xbf, 0xa3, 0xe8);

// One line of text, vertically centred in box and cut with "…" to its width.
// Drawn at a point: the rectangle form lays the text out first, which costs
// most of a paint when a screen shows a hundred programmes.
// Right to left, the text ends at the box's right edge.
void draw_line(QPainter& p, const QFontMetrics& fm, const QRect& box, const QString& text,
               bool rtl) {
  // Centres the glyphs' height on the box: in a box from 0 to 40 with ascent 12 and descent 4 the
  // baseline is 24, so the text spans 12 to 28.
  const int baseline = box.top() + (box.height() + fm.ascent() - fm.descent()) / 2;
  const QString shown = fm.elidedText(text, Qt::ElideRight, box.width());
  // QRect::right() is the last column inside the box, hence the + 1.
  const int x = rtl ? box.right() + 1 - fm.horizontalAdvance(shown) : box.left();
  p.drawText(QPoint(x, baseline), shown);
}

// Rounds down for negative values too, where C++ division rounds towards zero: floor_div(-1, 1800)
// is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

GuideGrid::GuideGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  ui_text::set(this, ui_text::Slot::Name, "programme_guide");
  now_ = QDateTime::currentSecsSinceEpoch();
  auto* clock = new QTimer(this);
  clock->setInterval(30 * 1000);
  connect(clock, &QTimer::timeout, this, [this] {
    // After set_now the clock stands still and the timer has no effect.
    if (now_fixed_) return;
    now_ = QDateTime::currentSecsSinceEpoch();
    viewport()->update();
  });
  clock->start();
  // The names and the time header stay in place while the cells move, so scrolling repaints the
  // whole viewport.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

// The pointer is kept and read again on painting and input, so the source must stay valid while it
// is set; nullptr gives an empty grid.
void GuideGrid::set_source(GuideGridSource* source) {
  source_ = source;
  row_ = 0;
  has_selection_ = false;
  reload();
}

// Needed after the source's data changes, since the cached window would otherwise go on being
// painted. Row and selection are kept.
void GuideGrid::reload() {
  window_ = Window{};
  // Rounded down to a half hour, so a first time of 5000 gives 3600. update_ranges measures the
  // time span from here and must come after.
  origin_ = source_ ? floor_div(source_->first_time(), HALF_HOUR) * HALF_HOUR : 0;
  update_ranges();
  viewport()->update();
}

void GuideGrid::set_now(std::int64_t utc) {
  now_ = utc;
  now_fixed_ = true;
  viewport()->update();
}

// Counts whole rows, and at least one, so that the page keys still move in a very low viewport.
int GuideGrid::visible_rows() const { return std::max(1, (viewport()->height() - HEADER_HEIGHT) / ROW_HEIGHT); }

// A scroll range is the content less the view, or 0 when everything fits. It depends on the
// source, origin_ and the viewport size, so it is set again when they change.
void GuideGrid::update_ranges() {
  const int count = source_ ? source_->channel_count() : 0;
  const std::int64_t span = source_ ? std::max<std::int64_t>(0, source_->last_time() - origin_) : 0;
  // The cap keeps a very long span within int.
  const int time_width = static_cast<int>(std::min<std::int64_t>(span * PIXELS_PER_HALF_HOUR / HALF_HOUR, 1 << 30));
  const int view_w = std::max(0, viewport()->width() - NAME_WIDTH);
  const int view_h = std::max(0, viewport()->height() - HEADER_HEIGHT);
  horizontalScrollBar()->setRange(0, std::max(0, time_width - view_w));
  horizontalScrollBar()->setPageStep(view_w);
  horizontalScrollBar()->setSingleStep(PIXELS_PER_HALF_HOUR / 3);
  verticalScrollBar()->setRange(0, std::max(0, count * ROW_HEIGHT - view_h));
  verticalScrollBar()->setPageStep(view_h);
  verticalScrollBar()->setSingleStep(ROW_HEIGHT);
}

// Calculated in 64 bits and clamped before the cast, so a time far outside the view still gives a
// usable coordinate on the correct side.
int GuideGrid::x_of(std::int64_t utc) const {
  const std::int64_t x = NAME_WIDTH + (utc - origin_) * PIXELS_PER_HALF_HOUR / HALF_HOUR -
                         horizontalScrollBar()->value();
  return static_cast<int>(std::clamp<std::int64_t>(x, -(1 << 30), 1 << 30));
}

// Inverse of x_of. The widening comes before the multiplication because a large scroll value times
// 1800 does not fit 32 bits.
std::int64_t GuideGrid::time_of(int x) const {
  return origin_ + std::int64_t(x - NAME_WIDTH + horizontalScrollBar()->value()) * HALF_HOUR / PIXELS_PER_HALF_HOUR;
}

// Does nothing while the request lies inside the cached window. Otherwise it reads one screen of
// rows more on either side: rows 10 to 19 of a long list load 0 to 29.
void GuideGrid::read_window(int first, int last, std::int64_t from, std::int64_t to) {
  if (first >= window_.first && last <= window_.last && from >= window_.from && to <= window_.to) return;
  const int rows = last - first + 1;
  const int count = source_->channel_count();
  window_.first = std::max(0, first - rows);
  window_.last = std::min(count - 1, last + rows);
  window_.from = from - TIME_MARGIN;
  window_.to = to + TIME_MARGIN;
  window_.rows.clear();
  source_->programmes(window_.first, window_.last, window_.from, window_.to, window_.rows);
  // Ensures one entry per row even if the source filled fewer, because row_programmes indexes
  // without a further check.
  window_.rows.resize(static_cast<std::size_t>(window_.last - window_.first + 1));
  // Labels run parallel to the programmes, row by row, so paintEvent can use the same indexes for
  // both.
  window_.labels.assign(window_.rows.size(), {});
  for (std::size_t r = 0; r < window_.rows.size(); ++r) window_.labels[r].resize(window_.rows[r].size());
}

// The pointer leads into window_ and is valid until the next read_window or reload that replaces
// it.
const std::vector<GuideGridProgramme>* GuideGrid::row_programmes(int row) {
  if (row < window_.first || row > window_.last) return nullptr;
  return &window_.rows[static_cast<std::size_t>(row - window_.first)];
}

bool GuideGrid::is_archived(int row, std::int64_t start, std::int64_t stop) const {
  if (!source_ || row < 0 || row >= source_->channel_count()) return false;
  db::guide::Programme p;
  p.start = start;
  p.stop = stop;
  return catchup::is_archived(p, now_, source_->archive_days(row));
}

// Paint order does the covering: cells first, then the names, the time header and finally the line
// for now.
void GuideGrid::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const int w = viewport()->width(), h = viewport()->height();
  p.fillRect(0, 0, w, h, kBackground);
  if (!source_ || source_->channel_count() == 0) return;

  const int scroll_y = verticalScrollBar()->value();
  const int first = scroll_y / ROW_HEIGHT;
  // Includes a row that is partly visible at the bottom.
  const int last = std::min(source_->channel_count() - 1, (scroll_y + h - HEADER_HEIGHT) / ROW_HEIGHT);
  const std::int64_t from = time_of(NAME_WIDTH), to = time_of(w) + 1;
  read_window(first, last, from, to);
  const QFontMetrics fm = p.fontMetrics();
  // Laid out left to right; a right-to-left language sees it mirrored, time running leftwards.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // A rectangle at x 150, 100 wide, in a view of 800 moves to 800 - 150 - 100 = 550.
  const auto flip = [&](const QRect& r) {
    return rtl ? QRect(w - r.x() - r.width(), r.y(), r.width(), r.height()) : r;
  };
  // For single columns, which run from 0 to w - 1.
  const auto flip_x = [&](int x) { return rtl ? w - 1 - x : x; };

  p.save();
  p.setClipRect(flip(QRect(NAME_WIDTH, HEADER_HEIGHT, w - NAME_WIDTH, h - HEADER_HEIGHT)));
  for (int row = first; row <= last; ++row) {
    const int y = HEADER_HEIGHT + row * ROW_HEIGHT - scroll_y;
    const auto* list = row_programmes(row);
    if (!list) continue;
    std::vector<Label>& labels = window_.labels[std::size_t(row - window_.first)];
    for (std::size_t i = 0; i < list->size(); ++i) {
      const GuideGridProgramme& prog = (*list)[i];
      // The cache reaches beyond the view; programmes that merely touch its edge are skipped too.
      if (prog.stop <= from || prog.start >= to) continue;
      // A cut cell ends one pixel outside the visible area, so its border is not drawn at the cut,
      // and a very long programme gives no huge rectangle.
      const int x0 = std::max(x_of(prog.start), NAME_WIDTH - 1);
      const int x1 = std::min(x_of(prog.stop), w + 1);
      const QRect cell = flip(QRect(x0, y, x1 - x0, ROW_HEIGHT));
      const bool selected = has_selection_ && row == row_ && prog.start == selected_.start;
      // The stop is exclusive: at the moment one programme ends and the next starts, the next one
      // is on air.
      const bool on_air = prog.start <= now_ && now_ < prog.stop;
      p.fillRect(cell, selected ? kSelected : on_air ? kOnAir : kCell);
      p.setPen(kBorder);
      // The pen draws one pixel beyond a rectangle's width and height, so it is shrunk to keep the
      // border inside the cell.
      p.drawRect(cell.adjusted(0, 0, -1, -1));
      QRect text_box = cell.adjusted(6, 0, -6, 0);
      if (is_archived(row, prog.start, prog.stop) && text_box.width() > 20) {
        // A small "rewind" triangle before the title.
        const int cy = y + ROW_HEIGHT / 2;
        const int x = text_box.left();
        const QPointF tip[3] = {QPointF(x, cy), QPointF(x + 7, cy - 5), QPointF(x + 7, cy + 5)};
        p.setPen(Qt::NoPen);
        p.setBrush(kArchiveMark);
        p.drawPolygon(tip, 3);
        p.setBrush(Qt::NoBrush);
        // Seven pixels of triangle and five of gap.
        text_box.setLeft(x + 12);
      }
      if (text_box.width() > 8) {
        p.setPen(selected || on_air ? Qt::white : QColor(0xcc, 0xcc, 0xcc));
        if (x0 == x_of(prog.start) && x1 == x_of(prog.stop)) {
          // A whole cell keeps its width while scrolling: its laid-out title is kept.
          Label& label = labels[i];
          // The title is cut and laid out again only when the room for it changes.
          if (label.width != text_box.width()) {
            label.text = QStaticText(fm.elidedText(prog.title, Qt::ElideRight, text_box.width()));
            // Titles are shown literally; markup in them is not interpreted.
            label.text.setTextFormat(Qt::PlainText);
            label.width = text_box.width();
          }
          const int x =
              rtl ? text_box.right() + 1 - int(label.text.size().width()) : text_box.left();
          // drawStaticText takes the top left corner, unlike draw_line, which works from the
          // baseline.
          p.drawStaticText(x, text_box.top() + (text_box.height() - fm.height()) / 2, label.text);
        } else {
          draw_line(p, fm, text_box, prog.title, rtl);
        }
      }
    }
  }
  p.restore();

  // Channel names.
  p.fillRect(flip(QRect(0, HEADER_HEIGHT, NAME_WIDTH, h - HEADER_HEIGHT)), kHeader);
  // The top row's name may reach up into the header; the header's fill afterwards covers it.
  for (int row = first; row <= last; ++row) {
    const int y = HEADER_HEIGHT + row * ROW_HEIGHT - scroll_y;
    if (y + ROW_HEIGHT <= HEADER_HEIGHT) continue;
    const QRect box = flip(QRect(10, y, NAME_WIDTH - 16, ROW_HEIGHT));
    p.setPen(row == row_ ? Qt::white : QColor(0xcc, 0xcc, 0xcc));
    draw_line(p, fm, box, source_->channel_name(row), rtl);
    p.setPen(kBorder);
    p.drawLine(flip_x(0), y + ROW_HEIGHT - 1, flip_x(NAME_WIDTH), y + ROW_HEIGHT - 1);
  }

  // Half-hour marks with local times.
  p.fillRect(0, 0, w, HEADER_HEIGHT, kHeader);
  // Starts at the mark on or before the left edge: from 5000 it begins at 3600, which falls under
  // the names and is skipped, and then draws 5400.
  for (std::int64_t t = floor_div(from, HALF_HOUR) * HALF_HOUR; t < to; t += HALF_HOUR) {
    const int x = x_of(t);
    if (x < NAME_WIDTH) continue;
    p.setPen(kMark);
    p.drawLine(flip_x(x), HEADER_HEIGHT - 8, flip_x(x), HEADER_HEIGHT);
    // The painter's direction follows the widget's, so AlignLeft reads from the right.
    p.drawText(flip(QRect(x + 4, 0, PIXELS_PER_HALF_HOUR - 8, HEADER_HEIGHT)),
               Qt::AlignVCenter | Qt::AlignLeft,
               QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("HH:mm")));
  }

  if (now_ >= from && now_ < to) {
    const int x = x_of(now_);
    if (x >= NAME_WIDTH) {
      p.fillRect(flip(QRect(x - 1, 0, 2, h)), kNow);
    }
  }
}

void GuideGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  update_ranges();
}

// Stores a copy, so the selection survives a new read of the window.
void GuideGrid::select_programme(int row, const GuideGridProgramme& p) {
  row_ = row;
  selected_ = p;
  has_selection_ = true;
  make_visible();
  viewport()->update();
}

// Clamping makes steps past either end stop there: row 18 plus 10 in a list of 20 gives 19. The
// pick is the first programme ending after `at`, so in a gap it is the next one within a day. If
// there is none, the row still moves, without a selection.
void GuideGrid::select(int row, std::int64_t at) {
  if (!source_ || source_->channel_count() == 0) return;
  row = std::clamp(row, 0, source_->channel_count() - 1);
  std::vector<std::vector<GuideGridProgramme>> found;
  source_->programmes(row, row, at, at + DAY, found);
  row_ = row;
  has_selection_ = false;
  if (!found.empty()) {
    for (const GuideGridProgramme& p : found.front()) {
      if (p.stop > at) {
        select_programme(row, p);
        return;
      }
    }
  }
  make_visible();
  viewport()->update();
}

// Scrolls vertically just as far as the row needs. Sideways it moves when the start lies left of
// the view or within the last quarter hour before its right edge.
void GuideGrid::make_visible() {
  const int y = row_ * ROW_HEIGHT;
  const int view_h = viewport()->height() - HEADER_HEIGHT;
  QScrollBar* v = verticalScrollBar();
  if (y < v->value()) v->setValue(y);
  else if (y + ROW_HEIGHT > v->value() + view_h) v->setValue(y + ROW_HEIGHT - view_h);
  if (!has_selection_) return;
  const std::int64_t from = time_of(NAME_WIDTH), to = time_of(viewport()->width());
  // A programme that began before the grid does counts from origin_, the furthest left the view
  // can go.
  const std::int64_t start = std::max(selected_.start, origin_);
  if (start < from || start >= to - HALF_HOUR / 2) {
    // Show the programme from its start, with half an hour of what came before.
    const std::int64_t left = std::max(origin_, start - HALF_HOUR);
    horizontalScrollBar()->setValue(static_cast<int>((left - origin_) * PIXELS_PER_HALF_HOUR / HALF_HOUR));
  }
}

// Selecting may scroll by itself, so the final position is set afterwards. At 10:10 the view
// starts at 09:30.
void GuideGrid::go_to_now() {
  if (!source_) return;
  select(row_, now_);
  const std::int64_t left = std::max(origin_, floor_div(now_, HALF_HOUR) * HALF_HOUR - HALF_HOUR);
  horizontalScrollBar()->setValue(static_cast<int>((left - origin_) * PIXELS_PER_HALF_HOUR / HALF_HOUR));
}

// When changing rows, a programme that began left of the view stands for the left edge's time, so
// the selection stays in sight.
void GuideGrid::keyPressEvent(QKeyEvent* event) {
  if (!source_ || source_->channel_count() == 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  // The time the selection stands for when moving between rows.
  const std::int64_t focus = has_selection_ ? std::max(selected_.start, time_of(NAME_WIDTH)) : now_;
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Left: {
      if (!has_selection_) {
        select(row_, focus);
        break;
      }
      // Time runs the way the text reads.
      const bool forward =
          (event->key() == Qt::Key_Right) != (layoutDirection() == Qt::RightToLeft);
      std::vector<std::vector<GuideGridProgramme>> found;
      const std::int64_t s = selected_.start;
      // Looks up to two days either way, directly in the source, since the neighbour may lie
      // outside the cached window. Across a longer gap the selection stays.
      source_->programmes(row_, row_, forward ? s + 1 : s - 2 * DAY, forward ? s + 2 * DAY : s, found);
      const GuideGridProgramme* pick = nullptr;
      if (!found.empty()) {
        for (const GuideGridProgramme& p : found.front()) {
          if (forward && p.start > s) {
            pick = &p;
            break;
          }
          // Goes on to the last earlier start, which is the nearest one when the list runs in time
          // order.
          if (!forward && p.start < s) pick = &p;
        }
      }
      if (pick) select_programme(row_, *pick);
      break;
    }
    case Qt::Key_Down: select(row_ + 1, focus); break;
    case Qt::Key_Up: select(row_ - 1, focus); break;
    case Qt::Key_PageDown: select(row_ + visible_rows(), focus); break;
    case Qt::Key_PageUp: select(row_ - visible_rows(), focus); break;
    case Qt::Key_Home: go_to_now(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (has_selection_) emit programme_activated(row_, selected_.start, selected_.stop);
      break;
    // Returns before accept(), leaving other keys to the base class.
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
  event->accept();
}

void GuideGrid::mousePressEvent(QMouseEvent* event) {
  QPoint pos = event->position().toPoint();
  // Mirrors the click as flip_x mirrors the drawing, so the rest can calculate left to right.
  if (layoutDirection() == Qt::RightToLeft) pos.setX(viewport()->width() - 1 - pos.x());
  if (!source_ || pos.x() < NAME_WIDTH || pos.y() < HEADER_HEIGHT) return;
  const int row = (pos.y() - HEADER_HEIGHT + verticalScrollBar()->value()) / ROW_HEIGHT;
  // A click below the last channel does nothing.
  if (row >= source_->channel_count()) return;
  const std::int64_t at = time_of(pos.x());
  std::vector<std::vector<GuideGridProgramme>> found;
  source_->programmes(row, row, at, at + 1, found);
  if (found.empty()) return;
  for (const GuideGridProgramme& p : found.front()) {
    // A click in a gap between programmes matches none and leaves the selection as it is.
    if (p.start <= at && at < p.stop) {
      select_programme(row, p);
      emit programme_activated(row, p.start, p.stop);
      return;
    }
  }
}
