// A Home row of posters that scrolls sideways by wheel and by its arrows.
#include "ui/home_page.h"

#include <QEnterEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

// ---------------------------------------------------------------------------
// PosterRow

PosterRow::PosterRow(QWidget* parent) : QScrollArea(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The arrows are children of the row itself, not of its viewport, so they stay where they are
  // while the posters scroll under them.
  auto make_arrow = [this](const char* glyph, int direction) {
    auto* arrow = new QToolButton(this);
    arrow->setText(QString::fromUtf8(glyph));
    arrow->setObjectName(QStringLiteral("RowArrow"));
    arrow->setCursor(Qt::PointingHandCursor);
    arrow->setFocusPolicy(Qt::NoFocus);  // the posters take the keyboard
    arrow->setFixedSize(40, 80);
    arrow->setStyleSheet(QStringLiteral(
        "QToolButton { background-color: rgba(0, 0, 0, 170); color: white; font-size: 28px;"
        " border: none; border-radius: 8px; }"
        "QToolButton:hover { background-color: rgba(123, 44, 191, 200); }"));
    arrow->hide();
    connect(arrow, &QToolButton::clicked, this, [this, direction] { step(direction); });
    return arrow;
  };
  back_arrow_ = make_arrow("\u2039", -1);
  forward_arrow_ = make_arrow("\u203A", 1);
  // Adding posters or resizing changes the range without moving the value, so both signals have to
  // refresh the arrows.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &PosterRow::show_arrows);
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &PosterRow::show_arrows);
}

void PosterRow::step(int direction) {
  QScrollBar* bar = horizontalScrollBar();
  // A page is the visible width less one poster, so one poster's width of the old view stays on
  // screen: a viewport five posters wide moves by four. A very narrow row still moves by one. The
  // scroll bar clamps the new value to its range.
  const int page = std::max(PosterWidget::WIDTH, viewport()->width() - PosterWidget::WIDTH);
  bar->setValue(bar->value() + direction * page);
}

void PosterRow::wheelEvent(QWheelEvent* event) {
  QScrollBar* bar = horizontalScrollBar();
  const QPoint delta = event->angleDelta();
  // Shift turns a vertical wheel sideways on some systems and not on others.
  const int amount = delta.x() != 0 ? delta.x() : delta.y();
  // A negative amount scrolls forward, because it is subtracted from the bar's value below; the
  // end to test is therefore the maximum for negative amounts and the minimum for the others.
  const bool at_end = amount < 0 ? bar->value() >= bar->maximum() : bar->value() <= bar->minimum();
  // Only a plain vertical wheel at the end of the row is handed on. A sideways delta or a held
  // Shift was meant for this row, so it is kept even when nothing can move.
  if (amount == 0 || (at_end && delta.x() == 0 && !(event->modifiers() & Qt::ShiftModifier))) {
    event->ignore();  // the page scrolls on
    return;
  }
  // One notch (120) moves about one poster.
  bar->setValue(bar->value() - amount * (PosterWidget::WIDTH + 15) / 120);
  event->accept();
}

void PosterRow::enterEvent(QEnterEvent* event) {
  QScrollArea::enterEvent(event);
  pointer_inside_ = true;
  show_arrows();
}

void PosterRow::leaveEvent(QEvent* event) {
  QScrollArea::leaveEvent(event);
  pointer_inside_ = false;
  show_arrows();
}

void PosterRow::resizeEvent(QResizeEvent* event) {
  // The base class goes first so that the viewport is laid out for the new size; the arrows are
  // placed by hand because no layout manages them.
  QScrollArea::resizeEvent(event);
  place_arrows();
}

void PosterRow::place_arrows() {
  // Both arrows have the same fixed height, so one y serves both: a row 300 high puts them at (300
  // - 80) / 2 = 110.
  const int y = (height() - back_arrow_->height()) / 2;
  back_arrow_->move(4, y);
  forward_arrow_->move(width() - forward_arrow_->width() - 4, y);
}

// When the posters fit, minimum and maximum are equal and neither arrow shows. Raising them keeps
// them above the viewport, which would otherwise be able to cover them.
void PosterRow::show_arrows() {
  const QScrollBar* bar = horizontalScrollBar();
  back_arrow_->setVisible(pointer_inside_ && bar->value() > bar->minimum());
  forward_arrow_->setVisible(pointer_inside_ && bar->value() < bar->maximum());
  back_arrow_->raise();
  forward_arrow_->raise();
}
