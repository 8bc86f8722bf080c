/*
 * Builds the home page: a rotating banner above rows of posters, with the banner's picture scaled
 * behind them. load_favorites runs begin_build, build and finish_build in that order; rows are
 * matched by title so that their widgets and pictures can be reused. New posters start without a
 * parent, and a zero-delay timer puts them into their rows in small batches. Having no parent is
 * therefore the sign of a poster still waiting, and placing, tab order and deletion all rely on
 * it. Showing the page refreshes the continue row and the watch marks.
 */
#include "ui/home_page.h"

#include "database.h"
#include "ui/home_marks.h"
#include "ui/watch_marks.h"
#include "ui/text_fit.h"
#include "utils/diagnostics.h"
#include "utils/image_cache.h"
#include "ui/ui_text.h"
#include "utils/localization.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>
#include <QWheelEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <exception>

using diag::say;

namespace {

constexpr int kTopRatedLimit = 30;
constexpr int kLiveLimit = 15;
constexpr int kFeaturedCount = 5;
// About a window's width of posters per row; and how many are shown per turn.
constexpr int kPostersInView = 9;
constexpr int kPostersPerTurn = 5;

QString text_of(const QVariantMap& item, const QString& key) {
  const QVariant v = item.value(key);
  return v.isValid() && !v.isNull() ? v.toString() : QString();
}

// The keys are tried in the order given, so the preferred one comes first. A value of blanks
// counts as empty, and the result is trimmed.
QString first_non_empty(const QVariantMap& item, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const QString value = text_of(item, QString::fromLatin1(key)).trimmed();
    if (!value.isEmpty()) return value;
  }
  return QString();
}

// k different records picked uniformly at random, in the order picked.
QList<QVariantMap> pick_random(QList<QVariantMap> pool, int k) {
  QList<QVariantMap> out;
  auto* rng = QRandomGenerator::global();
  // Step i swaps a random record from position i onwards into position i, so none is picked twice.
  // With 30 records and k = 5, the draws are from 30, 29, 28, 27 and 26. A pool smaller than k is
  // returned whole, shuffled.
  for (int i = 0; i < k && i < pool.size(); ++i) {
    const int j = i + int(rng->bounded(quint32(pool.size() - i)));
    pool.swapItemsAt(i, j);
    out.append(pool[i]);
  }
  return out;
}

QString type_of(const QVariantMap& item) {
  const QString type = text_of(item, QStringLiteral("type"));
  // A record without a type counts as a movie, so lists of anything else need the type written in
  // first.
  return type.isEmpty() ? QStringLiteral("movie") : type;
}

const char* const kPlayButtonStyle =
    "QPushButton { background-color: white; color: black; border-radius: 4px; font-weight: bold;"
    " font-size: 18px; border: none; }"
    "QPushButton:hover { background-color: #e6e6e6; }";
const char* const kInfoButtonStyle =
    "QPushButton { background-color: rgba(109, 109, 110, 0.7); color: white; border-radius: 4px;"
    " font-weight: bold; font-size: 18px; border: none; }"
    "QPushButton:hover { background-color: rgba(109, 109, 110, 0.4); }";
// Set once per row rather than on each poster: parsing a sheet per widget
// costs more than the rest of a poster.
const char* const kPosterImageStyle = "QLabel#PosterImage { background-color: #222; border-radius: 16px; }";
const char* const kSectionHeaderStyle =
    "font-size: 20px; font-weight: bold; color: #e5e5e5; padding-left: 20px; margin-bottom: 5px;";
const char* const kScrollStyle = "QScrollArea { background: transparent; border: none; }";

// The banner's badge before it shows any record.
QString idle_badge() {
  return QStringLiteral(" T   ") + loc::tr("series").toUpper() + QStringLiteral(" ");
}

// The viewport has a background of its own, so it is switched off as well; otherwise it could
// cover the page's picture.
void make_transparent(QScrollArea* area) {
  area->setFrameShape(QFrame::NoFrame);
  area->setStyleSheet(kScrollStyle);
  area->viewport()->setAutoFillBackground(false);
}

}  // namespace

// ---------------------------------------------------------------------------
// PosterWidget

PosterWidget::PosterWidget(const QVariantMap& item_, QWidget* parent) : QFrame(parent), item(item_) {
  setObjectName("PosterFrame");
  setFixedSize(WIDTH, HEIGHT);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Just noted here. The picture is requested when the poster is first shown, so posters still
  // waiting for their place load nothing.
  image_url = first_non_empty(item, {"stream_icon", "cover"});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->setSpacing(5);

  // Made inside the poster: a label moved in afterwards is restyled again.
  image_label = new QLabel(this);
  image_label->setFixedSize(IMAGE_WIDTH, IMAGE_HEIGHT);
  // The selector in kPosterImageStyle goes by this name. That sheet is set on the row's strip, so
  // the label gets its dark background once the poster is in a row.
  image_label->setObjectName("PosterImage");
  layout->addWidget(image_label);

  title_label = new QLabel(this);
  title_label->setObjectName("PosterTitle");
  title_label->setTextFormat(Qt::PlainText);
  title_label->setAlignment(Qt::AlignCenter);
  title_label->setWordWrap(true);
  title_label->setFixedHeight(40);
  layout->addWidget(title_label);
  name_by_record();
}

void PosterWidget::name_by_record() {
  // A record without a name field says so; a null name shows nothing.
  const QString name = item.contains("name") ? text_of(item, "name") : ui_text::text("no_name");
  title_label->setText(name);
  title_label->setToolTip(QString());
  // The label holds the full name again, so the next fit_title has to measure it anew.
  title_fitted_ = false;
  // A screen reader names the poster by its title, then says what it is.
  setAccessibleName(name);
  const QString type = type_of(item);
  ui_text::set(this, ui_text::Slot::Description,
               type == QLatin1String("live")     ? "kind_channel"
               : type == QLatin1String("series") ? "kind_series"
                                                 : "kind_movie");
}

void PosterWidget::show_record(const QVariantMap& record) {
  // An equal record leaves the fitted title and the picture as they are, so refreshing an
  // unchanged row costs almost nothing.
  if (record == item) return;
  item = record;
  const QString url = first_non_empty(item, {"stream_icon", "cover"});
  // Records that share a picture keep it on screen; a different address clears it and allows one
  // new request.
  if (url != image_url) {
    image_url = url;
    image_requested = false;
    has_image_ = false;
    image_label->clear();
  }
  name_by_record();
  // A hidden poster does neither now, as showEvent does both when it appears.
  if (isVisible()) {
    fit_title();
    request_image();
  }
}

void PosterWidget::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  fit_title();
  request_image();
}

void PosterWidget::fit_title() {
  // Show events can come many times for one name. After the first fit the label may hold the
  // shortened text, which must not be taken for the full name.
  if (title_fitted_) return;
  title_fitted_ = true;
  // Two lines of whole words, "…" where the name goes on; the tool tip has it
  // all. Measured in the style sheet's font, known once polished.
  title_label->ensurePolished();
  const QString name = title_label->text();
  const QString shown = text_fit::fit_lines(name, title_label->font(), IMAGE_WIDTH, 2);
  // A name with an ellipsis of its own is left as it is, since finding one in the fitted text
  // would not prove that anything was cut.
  if (shown.contains(QChar(0x2026)) && !name.contains(QChar(0x2026))) {
    title_label->setText(shown);
    title_label->setToolTip(name);
  }
}

void PosterWidget::request_image() {
  // The flag stays set whatever becomes of the load, so a picture is asked for once until
  // show_record brings another address.
  if (image_requested || image_url.isEmpty()) return;
  image_requested = true;
  // With the poster as requester, an image for a discarded poster is dropped;
  // one for the picture it showed before is too.
  ImageCache::load_image(
      image_url,
      [this, url = image_url](const QPixmap& pixmap) {
        if (url == image_url) set_image(pixmap);
      },
      this);
}

void PosterWidget::set_image(const QPixmap& pixmap) {
  // Without a picture the label keeps its plain background and has_image_ stays false.
  if (pixmap.isNull()) return;
  const QSize size(IMAGE_WIDTH, IMAGE_HEIGHT);
  // Stretched to the exact size, so the rounded corners below fall on the picture's own corners.
  const QPixmap scaled = pixmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPixmap rounded(size);
  rounded.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap goes to the label; a pixmap should not be
    // shared while it is being painted on.
    QPainter p(&rounded);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 16, 16);
    p.setClipPath(path);
    p.drawPixmap(0, 0, scaled);
  }
  image_label->setPixmap(rounded);
  has_image_ = true;
}

void PosterWidget::set_watch_mark(const QVariant& mark) {
  // The overlay is made for the first real mark, so posters without history carry no extra widget.
  // Once it exists, an invalid mark is passed on to it to clear the old one.
  if (!mark_overlay && !mark.isValid()) return;
  if (!mark_overlay) mark_overlay = new watch_marks::Overlay(image_label);
  mark_overlay->set_mark(mark);
}

void PosterWidget::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      Q_EMIT clicked(item);
      return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      // The poster beside this one in its row, if any.
      QLayout* row = parentWidget()->layout();
      // An index of -1 means the poster is not in the layout. It has to be tested below, or Right
      // would give next = 0 and jump to the row's first poster.
      const int at = row ? row->indexOf(this) : -1;
      const int next = at + (event->key() == Qt::Key_Right ? 1 : -1);
      QLayoutItem* beside =
          at >= 0 && next >= 0 && next < row->count() ? row->itemAt(next) : nullptr;
      // The row ends with a stretch, which is an item without a widget; the cast then gives null
      // and the focus stays on the last poster.
      if (beside && qobject_cast<PosterWidget*>(beside->widget()))
        beside->widget()->setFocus(Qt::OtherFocusReason);
      // The key is used up even at either end of the row, so it does not go on to scroll the area
      // around it.
      return;
    }
    default:
      QFrame::keyPressEvent(event);
  }
}

void PosterWidget::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  // Moving the focus by keyboard can reach a poster outside the visible part of its strip, so the
  // enclosing PosterRow is looked up and scrolled to it.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* row = qobject_cast<PosterRow*>(w)) {
      row->ensureWidgetVisible(this, 0, 0);
      break;
    }
  }
}

void PosterWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    Q_EMIT clicked(item);
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

// ---------------------------------------------------------------------------
// FeaturedCarousel

FeaturedCarousel::FeaturedCarousel(const QList<QVariantMap>& items_, QWidget* parent)
    : QFrame(parent), items(items_) {
  setObjectName("FeaturedFrame");
  setFixedHeight(550);
  // Selecting by object name keeps the rule on the frame itself; a bare declaration would reach
  // the labels and buttons inside as well.
  setStyleSheet("#FeaturedFrame { background: transparent; }");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 20, 60, 40);

  auto* block = new QWidget;
  block->setFixedWidth(700);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  badge_label = new QLabel(idle_badge());
  badge_label->setStyleSheet("color: #d81f26; font-weight: 900; font-size: 14px;");
  QFont badge_font = badge_label->font();
  badge_font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  badge_label->setFont(badge_font);
  column->addWidget(badge_label);

  title_label = new QLabel;
  title_label->setObjectName("FeaturedTitle");
  title_label->setTextFormat(Qt::PlainText);
  title_label->setWordWrap(true);
  title_label->setStyleSheet(
      "font-size: 70px; font-weight: 900; color: white;"
      " font-family: 'Arial Black', 'Impact', sans-serif;");
  column->addWidget(title_label);

  description_label = new QLabel;
  description_label->setTextFormat(Qt::PlainText);
  description_label->setWordWrap(true);
  description_label->setFixedHeight(60);
  description_label->setStyleSheet("font-size: 16px; color: #e5e5e5; font-weight: 500;");
  column->addWidget(description_label);
  for (QLabel* label : {badge_label, title_label, description_label})
    text_fit::keep_leading_side(label);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(15);
  play_btn = new QPushButton;
  play_btn->setStyleSheet(kPlayButtonStyle);
  info_btn = new QPushButton;
  info_btn->setStyleSheet(kInfoButtonStyle);
  name_buttons();
  for (QPushButton* b : {play_btn, info_btn}) {
    b->setCursor(Qt::PointingHandCursor);
    // As wide as its text needs (translations run longer), never narrower than 180.
    b->setFixedHeight(45);
    b->setMinimumWidth(180);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttons->addWidget(b);
    // Both buttons, and a click elsewhere on the banner, do the same: they send out the record now
    // showing.
    connect(b, &QPushButton::clicked, this, &FeaturedCarousel::emit_current);
  }
  buttons->addStretch();
  column->addLayout(buttons);

  layout->addWidget(block, 0, Qt::AlignBottom | Qt::AlignLeft);

  timer = new QTimer(this);
  timer->setInterval(ROTATION_MS);
  connect(timer, &QTimer::timeout, this, &FeaturedCarousel::next_slide);
  timer->start();

  update_slide();
}

// Called again by set_items, so that a rebuilt page has its buttons in the language in use by
// then.
void FeaturedCarousel::name_buttons() {
  play_btn->setText(QStringLiteral(" \u25B6  ") + loc::tr("play") + QStringLiteral(" "));
  info_btn->setText(QStringLiteral(" \u24D8  ") + loc::tr("more_info") + QStringLiteral(" "));
}

void FeaturedCarousel::set_items(const QList<QVariantMap>& items_) {
  items = items_;
  // Reset before update_slide, which indexes the list unchecked: an index of 4 left from five
  // items would be outside a list of three.
  current_index = 0;
  name_buttons();
  // update_slide returns at once for an empty list, so the old texts have to be cleared here.
  if (items.isEmpty()) {
    badge_label->setText(idle_badge());
    title_label->clear();
    description_label->clear();
  }
  // Starting a running timer begins its interval again, so the first new slide gets its full time.
  timer->start();
  update_slide();
}

QString FeaturedCarousel::image_url_of(const QVariantMap& item) {
  // The sync joins several backdrops with ", "; the first one names an image.
  const QStringList backdrops = text_of(item, "backdrop_path").split(QStringLiteral(", "));
  // Blank entries are passed over: ", b.jpg" splits into an empty text and "b.jpg", and gives
  // "b.jpg". With no backdrop left, the record's other pictures are tried.
  for (const QString& b : backdrops) {
    if (!b.trimmed().isEmpty()) return b.trimmed();
  }
  return first_non_empty(item, {"image", "stream_icon"});
}

QString FeaturedCarousel::current_image_url() const {
  if (items.isEmpty()) return QString();
  return image_url_of(items.value(current_index));
}

void FeaturedCarousel::update_slide() {
  if (items.isEmpty()) return;
  const QVariantMap& item = items[current_index];
  const QString type = type_of(item);
  badge_label->setText(QStringLiteral("T   ") +
                       loc::tr(type == QLatin1String("series") ? "series" : "movie").toUpper());
  title_label->setText(text_of(item, "name").toUpper());
  // A series stored without a plot has the column all the same: empty means none.
  const QString plot = text_of(item, "plot");
  description_label->setText(plot.trimmed().isEmpty() ? ui_text::text("no_description") : plot);
  const QString url = image_url_of(item);
  // A record without a picture sends nothing, so the background of the slide before it stays.
  if (!url.isEmpty()) Q_EMIT image_changed(url);
}

void FeaturedCarousel::next_slide() {
  if (items.isEmpty()) return;
  // Wraps around: with five items, index 4 is followed by 5 % 5 = 0. The test above also keeps an
  // empty list from dividing by zero.
  current_index = (current_index + 1) % int(items.size());
  update_slide();
}

void FeaturedCarousel::emit_current() {
  if (items.isEmpty()) return;
  // A copy, because a receiver may load the page again and replace the items while the signal is
  // still being handled.
  const QVariantMap item = items[current_index];
  Q_EMIT item_clicked(item, type_of(item));
}

void FeaturedCarousel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit_current();
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

// ---------------------------------------------------------------------------
// HomePage

HomePage::HomePage(QWidget* parent) : QWidget(parent) {
  // Siblings are stacked in the order they are made: the picture at the bottom, the shade over it
  // and the scroll area on top. resizeEvent gives all three the same rectangle.
  background_label = new QLabel(this);
  background_label->setStyleSheet("background-color: #0c0c0c;");

  auto* shade = new QLabel(this);
  shade->setStyleSheet(
      "background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
      " stop:0 rgba(0, 0, 0, 0), stop:0.4 rgba(0, 0, 0, 25),"
      " stop:0.7 rgba(0, 0, 0, 204), stop:1 rgba(0, 0, 0, 255));");
  shade->setAttribute(Qt::WA_TransparentForMouseEvents);
  overlay = shade;

  scroll_area = new QScrollArea(this);
  make_transparent(scroll_area);
  scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_area->setWidgetResizable(true);

  auto* content = new QWidget;
  content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 40);
  content_layout->setSpacing(10);
  scroll_area->setWidget(content);
  content_widget_ = content;
}

// Placed posters are deleted with their parents. Those still waiting have none and are held just
// by their section, so they are deleted here.
HomePage::~HomePage() {
  for (const Section& section : sections_) {
    for (PosterWidget* p : section.posters) {
      if (!p->parentWidget()) delete p;
    }
  }
}

void HomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect r = rect();
  background_label->setGeometry(r);
  overlay->setGeometry(r);
  scroll_area->setGeometry(r);
  fit_background();
}

void HomePage::fit_background() {
  const QSize size = background_label->size();
  // Nothing to do without a picture or an area, or when this size has already been asked for. A
  // new picture resets the fitted size to get past this test.
  if (background_source_.isNull() || size.isEmpty() || size == background_fitted_size_) return;
  // Noted before the scaling is done, so another resize event with the same size does not start it
  // twice.
  background_fitted_size_ = size;
  const int generation = ++background_generation_;
  // Scaling runs on a worker thread, which is why the source is kept as a QImage. The continuation
  // runs in the page's thread, where the QPixmap has to be made.
  QtConcurrent::run([image = background_source_, size] {
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }).then(this, [this, generation](const QImage& scaled) {
    // A newer picture or size already asked for another.
    if (generation != background_generation_) return;
    background_label->setPixmap(QPixmap::fromImage(scaled));
  });
}

// Goes by the layout, because sections_ keeps the order in which rows were first made and not the
// order on the page. Posters still waiting are included.
QList<PosterWidget*> HomePage::posters() const {
  QList<PosterWidget*> out;
  for (int i = 0; i < content_layout->count(); ++i) {
    const QWidget* shown = content_layout->itemAt(i)->widget();
    for (const Section& section : sections_) {
      if (shown && section.container == shown) out += section.posters;
    }
  }
  return out;
}

// Marks each row as unused; section_titled marks again those that build() asks for, and
// drop_unused_rows deletes the rest. Deleting a layout item does not delete the widget it holds.
void HomePage::begin_build() {
  for (Section& section : sections_) section.used = false;
  empty_label_used_ = false;
  // The widgets stay; the page's column is laid out anew in the order built.
  while (QLayoutItem* entry = content_layout->takeAt(0)) delete entry;
}

void HomePage::drop_unused_rows() {
  for (const Section& section : sections_) {
    if (section.used) continue;
    for (PosterWidget* p : section.posters) {
      if (!p->parentWidget()) delete p;  // not yet in the row: not deleted with it
    }
    // Taken out and hidden at once, since deleteLater acts when control is back in the event loop.
    // The delay also lets a handler of one of the row's own posters finish first.
    content_layout->removeWidget(section.container);
    section.container->hide();
    section.container->deleteLater();
  }
  // Done after the loop, because the entries hold the pointers to the widgets it releases.
  sections_.erase(
      std::remove_if(sections_.begin(), sections_.end(), [](const Section& s) { return !s.used; }),
      sections_.end());
  order_tabs();
}

void HomePage::order_tabs() {
  // Tab follows the page's order, also where reused posters moved.
  QList<PosterWidget*> order = posters();
  // Waiting posters are left out, as setTabOrder needs both widgets in the same window.
  order.removeIf([](const PosterWidget* p) { return !p->parentWidget(); });
  // Compared with the order set last time, to skip the work when nothing moved. The old list holds
  // QPointers, so a deleted poster reads as null and counts as a change.
  bool same = order.size() == tab_order_.size();
  for (qsizetype i = 0; same && i < order.size(); ++i) same = tab_order_[i] == order[i];
  if (same) return;
  // Links neighbours from front to back: for A, B, C first A to B, then B to C. Each link builds
  // on the one before, so the direction matters.
  for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  tab_order_ = QList<QPointer<PosterWidget>>(order.begin(), order.end());
}

void HomePage::finish_build() {
  // Comes first, so that neither the layout nor the queue of waiting posters includes a row about
  // to go.
  drop_unused_rows();
  if (empty_label_ && !empty_label_used_) {
    empty_label_->hide();
    empty_label_->deleteLater();
    empty_label_ = nullptr;
  }
  // Takes up the spare height, so a short page keeps its rows at the top instead of spreading
  // them.
  content_layout->addStretch();
  show_posters_in_turns();
}

void HomePage::show_posters_in_turns() {
  // Row by row, the first window's width of each first, then the next.
  QList<QList<PosterWidget*>> rows;
  for (int i = 0; i < content_layout->count(); ++i) {
    const QWidget* shown = content_layout->itemAt(i)->widget();
    for (const Section& section : sections_) {
      if (!shown || section.container != shown) continue;
      QList<PosterWidget*> waiting;
      for (PosterWidget* p : section.posters) {
        if (!p->parentWidget()) waiting << p;
      }
      rows << waiting;
    }
  }
  // The queue is made afresh. Posters left from an earlier one still have no parent, so they were
  // collected again above.
  to_show_.clear();
  // With 12 and 15 posters waiting in two rows, the first pass queues 0 to 8 of each, the second 9
  // to 11 of one and 9 to 14 of the other. A row of exactly nine needs no second pass.
  for (qsizetype from = 0;; from += kPostersInView) {
    bool more = false;
    for (const QList<PosterWidget*>& row : rows) {
      for (qsizetype i = from; i < row.size() && i < from + kPostersInView; ++i) to_show_ << row[i];
      more = more || row.size() > from + kPostersInView;
    }
    if (!more) break;
  }
  // With nothing to place, the tab order is settled now; otherwise show_next_posters does it after
  // the last batch.
  if (to_show_.isEmpty()) {
    order_tabs();
    return;
  }
  // A timer, not a posted call: the window's other events and timers get
  // their turn between two batches.
  if (!place_timer_.isActive()) place_timer_.start(0, this);
}

void HomePage::timerEvent(QTimerEvent* event) {
  if (event->timerId() != place_timer_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  // A QBasicTimer repeats until stopped. show_next_posters starts it again if posters are left.
  place_timer_.stop();
  show_next_posters();
}

void HomePage::show_next_posters() {
  for (int shown = 0; shown < kPostersPerTurn && !to_show_.isEmpty();) {
    const QPointer<PosterWidget> poster = to_show_.takeFirst();
    // An entry that is null or already placed is skipped and does not count towards the batch.
    if (!poster || poster->parentWidget()) continue;
    for (const Section& section : sections_) {
      const qsizetype at = section.posters.indexOf(poster.data());
      if (at < 0) continue;
      // The position is the number of posters before it that are already in the row. If 0, 1 and 3
      // are placed, poster 2 goes in at index 2, before 3 and before the closing stretch.
      int placed = 0;
      for (qsizetype i = 0; i < at; ++i) placed += section.posters[i]->parentWidget() ? 1 : 0;
      // Inserting makes the strip the poster's parent, which from then on marks it as placed and
      // owned by the row.
      static_cast<QHBoxLayout*>(section.strip->layout())->insertWidget(placed, poster);
      // A widget added to a parent that is already visible stays hidden until shown. Its show
      // event then fits the title and asks for the picture.
      poster->show();
      ++shown;
      break;
    }
  }
  if (to_show_.isEmpty()) {
    order_tabs();
    return;
  }
  place_timer_.start(0, this);
}

void HomePage::load_favorites(qint64 id) {
  // Set before building, because fill_row needs the profile to read the watch marks.
  _profile_id = id;
  if (!content_widget_ || !content_layout) return;
  begin_build();
  // A failure is logged and goes no further, so finish_build runs in either case: rows not reached
  // are dropped and those already built are shown.
  try {
    build(id);
  } catch (const std::exception& e) {
    say(QStringLiteral("HomePage Refresh Error: ") + QString::fromUtf8(e.what()));
    say(QStringLiteral("Traceback: HomePage.load_favorites(%1) failed: %2").arg(id).arg(QString::fromUtf8(e.what())));
  } catch (...) {
    say("HomePage Refresh Error: unknown failure");
    say(QStringLiteral("Traceback: HomePage.load_favorites(%1) failed with a non-standard exception").arg(id));
  }
  finish_build();
  // A rebuilt page starts at its top, with the banner in view.
  scroll_area->verticalScrollBar()->setValue(0);
}

QList<QVariantMap> HomePage::choose_featured(const QList<QVariantMap>& top_series,
                                             const QList<QVariantMap>& top_movies) {
  QList<QVariantMap> chosen;
  if (!top_series.isEmpty()) {
    // Enough series give a random choice; with fewer, all are taken in their given order.
    chosen = top_series.size() >= kFeaturedCount ? pick_random(top_series, kFeaturedCount)
                                                  : top_series;
  }
  // Movies fill the places left: 3 series and 30 movies give the 3 series and then 2 random
  // movies. With too few of both, the banner gets fewer items.
  const int needed = kFeaturedCount - int(chosen.size());
  if (needed > 0 && !top_movies.isEmpty()) {
    chosen += top_movies.size() >= needed ? pick_random(top_movies, needed) : top_movies;
  }
  return chosen;
}

void HomePage::build(qint64 id) {
  QList<QVariantMap> movies = db::read_top_rated("movies", id, kTopRatedLimit);
  // The type is written in because type_of would otherwise take each record for a movie, the
  // series of the banner included.
  for (QVariantMap& m : movies) m.insert("type", "movie");
  QList<QVariantMap> series = db::read_top_rated("series", id, kTopRatedLimit);
  for (QVariantMap& s : series) s.insert("type", "series");

  // The banner is made once and refilled on later builds, so its signals are connected a single
  // time.
  if (featured) {
    featured->set_items(choose_featured(series, movies));
  } else {
    featured = new FeaturedCarousel(choose_featured(series, movies), content_widget_);
    connect(featured, &FeaturedCarousel::item_clicked, this, &HomePage::item_clicked);
    connect(featured, &FeaturedCarousel::image_changed, this, &HomePage::set_background_image);
    // The constructor sent image_changed for the first slide before the connection above existed,
    // so that picture is asked for here.
    const QString first_image = featured->current_image_url();
    if (!first_image.isEmpty()) set_background_image(first_image);
  }
  // begin_build emptied the column, so a reused banner has to be added again too, ahead of the
  // rows.
  content_layout->addWidget(featured);

  add_continue_watching(id);

  const QString content =
      db::get_setting(id, "home_content", QStringLiteral("Top Rated")).value_or("Top Rated");
  // Any setting other than "Favorites" gives the top rated rows.
  if (content == QLatin1String("Favorites")) {
    const QList<QVariantMap> fav_movies = db::get_favorites("movies", id);
    if (!fav_movies.isEmpty()) {
      add_section(loc::tr("my_fav_movies"), fav_movies, "movie");
    } else {
      // The label is made when first needed and kept while builds go on using it. Missing
      // favourite movies are announced this way; missing favourite series just leave out their
      // row.
      if (!empty_label_) {
        empty_label_ = new QLabel(content_widget_);
        empty_label_->setStyleSheet("color: white; font-size: 16px; padding: 20px;");
      }
      empty_label_->setText(QStringLiteral("   ") + loc::tr("no_fav_movies"));
      empty_label_used_ = true;
      content_layout->addWidget(empty_label_);
    }
    const QList<QVariantMap> fav_series = db::get_favorites("series", id);
    if (!fav_series.isEmpty()) add_section(loc::tr("my_fav_series"), fav_series, "series");
  } else {
    add_section(loc::tr("trends"), movies, "movie");
    add_section(loc::tr("popular_series"), series, "series");
  }

  // The live row closes the page under both settings.
  const QList<QVariantMap> live = db::read_top_rated("live_channels", id, kLiveLimit);
  add_section(loc::tr("live_channels"), live, "live");
}

void HomePage::refresh_history() {
  // Before the first load there is no profile or banner, and nothing to refresh.
  if (!_profile_id || !featured || !content_layout) return;
  for (Section& section : sections_) {
    // Just the continue row is offered for reuse. The other rows count as used, so section_titled
    // cannot take them and drop_unused_rows leaves them in place.
    section.used = section.item_type != QLatin1String("continue");
    if (section.used) continue;
    content_layout->removeWidget(section.container);
  }
  // Its place is right under the banner; with nothing to continue the row goes.
  if (Section* row = add_continue_watching(*_profile_id)) {
    // add_section put the row at the end of the column, below the stretch, so it is taken out and
    // inserted again.
    content_layout->removeWidget(row->container);
    content_layout->insertWidget(content_layout->indexOf(featured) + 1, row->container);
  }
  drop_unused_rows();
  // A longer history may have brought new posters, which wait to be placed like those of a full
  // build.
  show_posters_in_turns();
  // The records of these rows are unchanged, but their history may not be, so the marks alone are
  // read again.
  for (Section& section : sections_) {
    if (section.item_type == QLatin1String("movie") ||
        section.item_type == QLatin1String("series")) {
      home_marks::apply(*_profile_id, section.posters, section.item_type);
    }
  }
}

void HomePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Back from playing: what was just saved shows once it has landed.
  db::after_history_writes(this, [this] { refresh_history(); });
}

HomePage::Section* HomePage::add_continue_watching(qint64 id) {
  std::vector<db::ContinueItem> entries;
  try {
    entries = db::read_continue_watching(id);
  } catch (const std::exception& e) {
    say(QStringLiteral("DEBUG: Reading watch history failed: %1").arg(QString::fromUtf8(e.what())));
    // With null returned, a row shown before stays unused and is removed by drop_unused_rows.
    return nullptr;
  }
  QList<QVariantMap> rows;
  QList<QVariant> marks;
  rows.reserve(qsizetype(entries.size()));
  for (const db::ContinueItem& entry : entries) {
    rows << entry.row;
    marks << watch_marks::mark_of(entry.state);
  }
  // The entries move into the click handler, which outlives this call. Its index is the poster's
  // place in the row, so rows, marks and entries must keep one common order.
  Section* row = add_section(loc::tr("continue_watching"), rows, QStringLiteral("continue"),
                             [this, entries = std::move(entries)](int i) {
                               Q_EMIT continue_clicked(entries[std::size_t(i)]);
                             });
  // fill_row leaves the marks of a "continue" row alone, so they are set here. The row is null
  // when there is nothing to continue.
  for (qsizetype i = 0; row && i < marks.size() && i < row->posters.size(); ++i) {
    row->posters[i]->set_watch_mark(marks[i]);
  }
  return row;
}

HomePage::Section* HomePage::add_section(const QString& title, const QList<QVariantMap>& items,
                                         const QString& item_type,
                                         const std::function<void(int)>& on_click) {
  // An empty list makes no row, and callers get null. A pointer returned further down leads into
  // sections_, so do not keep it past the next row added or dropped.
  if (items.isEmpty() || !content_layout) return nullptr;
  Section& section = section_titled(title);
  content_layout->addWidget(section.container);
  section.header->setText(title);
  section.item_type = item_type;
  fill_row(section, items, item_type, on_click);
  return &section;
}

HomePage::Section& HomePage::section_titled(const QString& title) {
  for (Section& section : sections_) {
    // A row taken in this build is passed over, so two rows with one title get separate sections.
    // After a change of language no title matches, and new rows replace the old ones.
    if (!section.used && section.header->text() == title) {
      section.used = true;
      return section;
    }
  }
  Section section;
  section.used = true;
  // Built top-down inside the page: a subtree moved into the styled window
  // afterwards would be restyled widget by widget once more.
  section.container = new QWidget(content_widget_);
  auto* column = new QVBoxLayout(section.container);
  column->setContentsMargins(0, 10, 0, 10);

  section.header = new QLabel(section.container);
  section.header->setObjectName("SectionHeader");
  section.header->setTextFormat(Qt::PlainText);
  section.header->setStyleSheet(kSectionHeaderStyle);
  column->addWidget(section.header);

  auto* strip_area = new PosterRow(section.container);
  make_transparent(strip_area);
  strip_area->setFixedHeight(280);
  strip_area->setWidgetResizable(true);
  column->addWidget(strip_area);

  // Made without a parent, because setWidget below hands it to the scroll area.
  section.strip = new QWidget;
  section.strip->setStyleSheet(kPosterImageStyle);
  auto* row = new QHBoxLayout(section.strip);
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(15);
  // The strip has to have its layout by now, as QScrollArea requires one to be set before the
  // widget is handed over.
  strip_area->setWidget(section.strip);
  sections_.push_back(section);
  // Refers to the stored entry, not the local copy, so that fill_row's change to its posters is
  // kept.
  return sections_.back();
}

void HomePage::fill_row(Section& section, const QList<QVariantMap>& items, const QString& item_type,
                        const std::function<void(int)>& on_click) {
  // Posters showing a picture the row still shows keep it; the others show
  // other records, except those still waiting for a picture no longer wanted.
  QHash<QString, QList<PosterWidget*>> by_picture;
  for (PosterWidget* p : section.posters) by_picture[p->image_address()].append(p);
  QList<PosterWidget*> next(items.size(), nullptr);
  // Matching pictures go first, over the whole row. If it shows A, B, C, D and should show B, C,
  // E, then B and C keep their posters; A and D are spare, E takes the one from A, and the one
  // from D is deleted.
  for (qsizetype i = 0; i < items.size(); ++i) {
    // These have to be the keys, in the same order, from which PosterWidget takes its picture, or
    // no poster would be matched.
    auto it = by_picture.find(first_non_empty(items[i], {"stream_icon", "cover"}));
    if (it != by_picture.end() && !it->isEmpty()) next[i] = it->takeFirst();
  }
  QList<PosterWidget*> spare;
  for (PosterWidget* p : section.posters) {
    const auto it = by_picture.constFind(p->image_address());
    // takeFirst removed the matched posters from their lists, so those still listed are the
    // unmatched ones. The lookup succeeds because each poster was entered under its address above.
    if (!it->contains(p)) continue;
    if (p->image_pending()) {
      p->hide();
      p->deleteLater();
    } else {
      spare << p;
    }
  }
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (!next[i] && !spare.isEmpty()) next[i] = spare.takeFirst();
    if (next[i]) {
      next[i]->show_record(items[i]);
      // Drops the poster's earlier connections to the page. Otherwise a click would be answered
      // twice, once with the handler or index of the row as it was.
      next[i]->disconnect(this);
    } else {
      // Made outside the page and put into its row a few per turn (see
      // show_posters_in_turns): inside, the row's first show styles them all.
      next[i] = new PosterWidget(items[i]);
    }
    PosterWidget* poster = next[i];
    if (on_click) {
      // The handler and the index are copied into the connection, as both outlive this call.
      connect(poster, &PosterWidget::clicked, this, [on_click, i] { on_click(int(i)); });
    } else {
      connect(poster, &PosterWidget::clicked, this, [this, item_type](const QVariantMap& record) {
        Q_EMIT item_clicked(record, item_type);
      });
    }
  }
  for (PosterWidget* p : spare) {
    p->hide();
    p->deleteLater();
  }
  // With the same posters in the same order the layout is left alone, which spares a new layout of
  // the row.
  if (next != section.posters) {
    auto* row = static_cast<QHBoxLayout*>(section.strip->layout());
    while (QLayoutItem* entry = row->takeAt(0)) delete entry;
    for (PosterWidget* p : next) {
      // Waiting posters are left out here; show_next_posters later inserts each at its place
      // before the stretch.
      if (p->parentWidget()) row->addWidget(p);
    }
    row->addStretch();
  }
  // Has to hold the waiting posters as well, since this list is where they are found for placing
  // and for deletion.
  section.posters = next;
  if (item_type == QLatin1String("movie") || item_type == QLatin1String("series")) {
    if (_profile_id) home_marks::apply(*_profile_id, next, item_type);
  } else if (item_type != QLatin1String("continue")) {
    // A reused poster may still carry the mark of the record it showed before, so rows without
    // marks clear it.
    for (PosterWidget* p : next) p->set_watch_mark(QVariant());
  }
}

void HomePage::set_background_image(const QString& url) {
  // Noted before the test for an empty address, so an empty one also makes a picture still loading
  // unwanted.
  wanted_background_ = url;
  if (url.isEmpty()) return;
  ImageCache::load_image(
      url,
      [this, url](const QPixmap& pixmap) {
        // Slides may change while pictures load, and the replies can come in any order; just the
        // one for the address asked for last is used.
        if (pixmap.isNull() || url != wanted_background_) return;
        // Smooth-scaling it while painting held the window for each new picture.
        background_source_ = pixmap.toImage();
        // The label's size is the same as before, so without this reset fit_background would take
        // the new picture as already fitted.
        background_fitted_size_ = QSize();
        fit_background();
      },
      this);
}
