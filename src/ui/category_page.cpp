/*
 * Shows one catalogue table as a searchable grid of posters beside a category list, with a player
 * and a details page stacked behind it. load_data() turns category, search text and sort order
 * into a filter, reads one page itself and gives the model a reader for the others. Painting a
 * tile is what asks for its poster, which is decoded on a pool and matched with the row's record
 * again before it is stored. A click fetches the details, playing goes through play_tracked(), and
 * the player's signals feed save_progress().
 */
#include "ui/category_page.h"
#include "ui/image_scale.h"
#include "ui/text_fit.h"

#include "playlist/stream_source.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QKeyEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainterPath>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <memory>

#include "database.h"
#include "ui/catalogue_model.h"
#include "ui/category_list.h"
#include "ui/details_page.h"
#include "ui/letter_bar.h"
#include "ui/player_widget.h"
#include "ui/watch_marks.h"
#include "ui/sort_choice.h"
#include "ui/tile_grid_view.h"
#include "ui/ui_text.h"
#include "utils/api_handler.h"
#include "utils/async_loader.h"
#include "utils/diagnostics.h"
#include "utils/image_cache.h"
#include "utils/thread_priority.h"

namespace {

constexpr int ROLE_RECORD = CatalogueModel::ROLE_RECORD;
constexpr int ROLE_POSTER = CatalogueModel::ROLE_POSTER;
constexpr int ROLE_REQUESTED = CatalogueModel::ROLE_REQUESTED;
// Given to the reads on the window's thread and to the model's background page reads alike.
constexpr int PAGE_BUSY_TIMEOUT_MS = 5000;

// Stands in current_category_id beside real category ids; _filter() tells it from them and turns
// it into a flag.
const QString FAVORITES = QStringLiteral("favorites");

// Both the paint that asks for a poster and the delivery that checks it take the address from
// here, so the two agree as long as the record is unchanged.
QString image_address(const QVariantMap& record) {
  const QString icon = record.value(QStringLiteral("stream_icon")).toString();
  if (!icon.isEmpty()) return icon;
  return record.value(QStringLiteral("cover")).toString();
}

// Posters decode on a pool of their own. The raster engine splits large fills
// and blits over the global pool and waits for them; with that pool full of
// decodes every paint of the grid would queue behind them.
QThreadPool* decode_pool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    // A quarter of the cores, but at least two threads: 16 cores give 4, and 4 cores give 2 rather
    // than 1.
    p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 4));
    // No decode may outlive the application's image plugins.
    qAddPostRoutine([] {
      // Waiting decodes are dropped first, so the wait covers only those already running.
      decode_pool()->clear();
      decode_pool()->waitForDone();
    });
    return p;
  }();
  return pool;
}

// A poster decode on the pool, below the window's thread: tiles are painted
// blank meanwhile, and paints and keystrokes must not share the cores evenly
// with a screenful of decodes.
template <typename Work>
QFuture<QImage> decode_below(Work work) {
  // The priority is lowered from inside the job, because it is the pool's thread that must step
  // back, not the caller's.
  return QtConcurrent::run(decode_pool(), [work = std::move(work)] {
    thread_priority::lower_this_thread();
    return work();
  });
}

// Covers a missing name and an empty one alike, for the painted title and for the accessible name.
QString display_name(const QVariantMap& record) {
  const QString name = record.value(QStringLiteral("name")).toString();
  return name.isEmpty() ? ui_text::text("unknown") : name;
}

}  // namespace


// ---------------------------------------------------------------------------
// MovieDelegate

MovieDelegate::MovieDelegate(QAbstractItemView* parent)
    : QStyledItemDelegate(parent),
      title_font(QStringLiteral("Arial"), 11, QFont::Bold),
      loading_font(QStringLiteral("Arial"), 9) {
  placeholder.load(
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app_logo.png")));
  // Scaled once here rather than at each paint. The aspect ratio is kept, so the result can be
  // smaller than the poster box and paint() centres it. Without the file both pixmaps stay null
  // and paint() draws a plain box.
  if (!placeholder.isNull()) {
    _placeholder_scaled = placeholder.scaled(POSTER_WIDTH, POSTER_HEIGHT, Qt::KeepAspectRatio,
                                             Qt::SmoothTransformation);
  }
}

// The same size the page gives TileGridView; the two must change together.
QSize MovieDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(TILE_WIDTH, TILE_HEIGHT);
}

// Measured from the poster's rectangle, which paint() has already mirrored, so the heart stays on
// the poster in either direction.
QRect MovieDelegate::heart_rect(const QRect& poster) {
  return QRect(poster.right() - HEART_SIZE - 5, poster.top() + 6, HEART_SIZE, HEART_SIZE);
}

namespace {

void paint_heart(QPainter* painter, const QRect& box) {
  // Two lobes and a point, filled, with a dark rim to stand out on any poster.
  const QRectF r(box);
  QPainterPath heart;
  // The outline starts at the bottom centre, runs up the left lobe to the notch and down the right
  // one back to its start. The outer control points lie a tenth of the box outside it to round the
  // lobes.
  heart.moveTo(r.center().x(), r.bottom());
  heart.cubicTo(r.left() - r.width() * 0.1, r.top() + r.height() * 0.55, r.left() + r.width() * 0.1,
                r.top() - r.height() * 0.1, r.center().x(), r.top() + r.height() * 0.3);
  heart.cubicTo(r.right() - r.width() * 0.1, r.top() - r.height() * 0.1,
                r.right() + r.width() * 0.1, r.top() + r.height() * 0.55, r.center().x(),
                r.bottom());
  painter->save();
  painter->setPen(QPen(QColor(0, 0, 0, 160), 1.5));
  painter->setBrush(QColor(QStringLiteral("#e50914")));
  painter->drawPath(heart);
  painter->restore();
}

}  // namespace

// Fills the whole tile and trims what sticks out evenly on both sides. For a box of 100 x 150, a
// 300 x 300 picture is scaled to 150 x 150 and loses 25 columns left and right.
QPixmap MovieDelegate::fit_poster(const QPixmap& pixmap) {
  if (pixmap.isNull()) return pixmap;
  const QSize target(POSTER_WIDTH, POSTER_HEIGHT);
  // Makes a second call on a fitted poster cost nothing, which paint() relies on for each tile it
  // draws.
  if (pixmap.size() == target) return pixmap;
  const QPixmap scaled =
      pixmap.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return scaled.copy((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2,
                     target.width(), target.height());
}

// Paints from the back to the front: selection or hover, poster or placeholder, watch mark, heart,
// title. It also starts the loading of what it misses, through the record role for a page and
// trigger_image_load() for a poster, so only tiles that get painted ask for anything.
void MovieDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
  if (!index.isValid()) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  // Pixmaps here are drawn at their own size; on a plain translation the
  // smooth hint changes no pixel but keeps translucent ones (the placeholder)
  // off the fast blend, on the thread pool's slow path instead.
  painter->setRenderHint(QPainter::SmoothPixmapTransform,
                         painter->deviceTransform().type() > QTransform::TxTranslate);
  const QRect r = option.rect;
  // Mirrored within the tile for a right-to-left language.
  const QRect poster_rect = QStyle::visualRect(
      option.direction, r,
      QRect(r.left() + POSTER_X, r.top() + POSTER_Y, POSTER_WIDTH, POSTER_HEIGHT));
  const QRect title_rect(r.left(), r.top() + POSTER_HEIGHT + 15, r.width(), 40);
  // Only where this tile draws. The view's clip is the union of every dirty
  // tile, and blits and glyphs through such a clip take the raster engine's
  // slow span path, handed to the thread pool tile by tile.
  painter->setClipRect(r.united(title_rect), Qt::IntersectClip);

  if (option.state & QStyle::State_Selected) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(QStringLiteral("#e50914")));
    painter->drawRoundedRect(poster_rect.adjusted(-3, -3, 3, 3), 10, 10);
  } else if (option.state & QStyle::State_MouseOver) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(QStringLiteral("#333")));
    painter->drawRoundedRect(r, 8, 8);
  }

  const QVariantMap record = index.data(ROLE_RECORD).toMap();
  if (record.isEmpty()) {
    // Its page is on its way: a blank tile meanwhile.
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(QStringLiteral("#222")));
    painter->drawRoundedRect(poster_rect, 8, 8);
    // An early return has to undo the save() above too, or the clip and the hints would leak into
    // the next tile.
    painter->restore();
    return;
  }
  const QString address = image_address(record);
  const QVariant poster_value = index.data(ROLE_POSTER);
  const QPixmap poster = poster_value.isValid() ? poster_value.value<QPixmap>() : QPixmap();
  // The requested mark keeps each further paint from asking again while the poster is on its way.
  if (poster.isNull() && !address.isEmpty() && !index.data(ROLE_REQUESTED).toBool()) {
    // The delegate knows only its parent view, so the page is looked for up the parent chain. In a
    // view outside a CategoryPage nothing is found and the placeholder stays.
    for (QObject* p = parent(); p; p = p->parent()) {
      if (auto* page = qobject_cast<CategoryPage*>(p)) {
        page->trigger_image_load(index, address);
        break;
      }
    }
  }

  if (!poster.isNull()) {
    painter->drawPixmap(poster_rect.topLeft(), fit_poster(poster));
  } else {
    if (!placeholder.isNull()) {
      const QPoint at(poster_rect.left() + (POSTER_WIDTH - _placeholder_scaled.width()) / 2,
                      poster_rect.top() + (POSTER_HEIGHT - _placeholder_scaled.height()) / 2);
      painter->drawPixmap(at, _placeholder_scaled);
    } else {
      painter->setPen(Qt::NoPen);
      painter->setBrush(QColor(QStringLiteral("#222")));
      painter->drawRoundedRect(poster_rect, 8, 8);
    }
    // Read again rather than kept from above: trigger_image_load() sets the mark before it
    // returns, so the text already shows in the paint that asked.
    if (!address.isEmpty() && index.data(ROLE_REQUESTED).toBool()) {
      painter->setFont(loading_font);
      painter->setPen(QColor(QStringLiteral("#666")));
      painter->drawText(poster_rect, Qt::AlignCenter, ui_text::text("loading"));
    }
  }

  // Marks and heart come after the poster, which would cover them otherwise.
  watch_marks::paint(painter, poster_rect, index.data(watch_marks::ROLE_WATCH));
  if (record.value(QStringLiteral("is_favorite")).toInt() != 0)
    paint_heart(painter, heart_rect(poster_rect));

  painter->setFont(title_font);
  painter->setPen(Qt::white);
  const QFontMetrics metrics = painter->fontMetrics();
  // As many whole lines as fit the title's height: 40 pixels at a spacing of 17 give 2. A font
  // taller than the box would give 0, so one line is the least.
  const int lines = std::max(1, title_rect.height() / metrics.lineSpacing());
  painter->drawText(title_rect, Qt::AlignCenter,
                    text_fit::fit_lines(display_name(record), painter->font(), title_rect.width(), lines));
  painter->restore();
}

// ---------------------------------------------------------------------------
// CategoryPage

CategoryPage::CategoryPage(const QString& table, const QString& section_type, QWidget* parent)
    : QWidget(parent), table_name(table), type(section_type) {
  register_json_metatype();
  _build_ui();
  load_categories();
  load_data();
}

CategoryPage::~CategoryPage() {
  save_place();
  // The fetch may outlive the page; cut off here, it cannot call into a page half torn down.
  abandon(details_loader, this);
}

void CategoryPage::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The order in which pages are added matters, since the rest of the class addresses them by
  // number: 0 the grid, 1 the player, 2 the details.
  _stack = new QStackedWidget(this);
  layout->addWidget(_stack);

  // 0: the grid
  grid_container = new QWidget;
  auto* grid_layout = new QHBoxLayout(grid_container);
  grid_layout->setContentsMargins(0, 0, 0, 0);
  grid_layout->setSpacing(0);
  cat_list = new QListWidget(grid_container);
  cat_list->setObjectName(QStringLiteral("SidebarList"));
  cat_list->setFixedWidth(200);
  // Listens to clicks, not to changes of the current row, so the highlight that
  // category_list::fill() sets does not start a load.
  connect(cat_list, &QListWidget::itemClicked, this, &CategoryPage::on_category_selected);
  grid_layout->addWidget(cat_list);

  auto* content = new QVBoxLayout;
  auto* search_row = new QHBoxLayout;
  search_row->setContentsMargins(20, 20, 20, 10);
  search_input = new QLineEdit(grid_container);
  ui_text::set(search_input, ui_text::Slot::Placeholder, "search");
  ui_text::set(search_input, ui_text::Slot::Name, "search");
  search_input->setStyleSheet(QStringLiteral(
      "padding: 10px; border-radius: 5px; border: 1px solid #333; background-color: #222; color: white;"));
  // Fires for changes made by code as well, which is why set_profile() blocks the field's signals
  // while it clears it.
  connect(search_input, &QLineEdit::textChanged, this, [this] { load_data(true); });
  search_row->addWidget(search_input);
  count_label = new QLabel(grid_container);
  ui_text::label(count_label, "n_items", {QStringLiteral("0")});
  count_label->setStyleSheet(QStringLiteral("color: #aaa; font-weight: bold; margin-left: 10px;"));
  search_row->addWidget(count_label);
  sort_combo = sort_choice::make(grid_container, sort_choice::grid_choices());
  connect(sort_combo, &QComboBox::currentIndexChanged, this, &CategoryPage::_on_sort_changed);
  search_row->addWidget(sort_combo);
  content->addLayout(search_row);

  list_view = new TileGridView(QSize(MovieDelegate::TILE_WIDTH, MovieDelegate::TILE_HEIGHT), 10,
                               grid_container);
  _model = new CatalogueModel(items_per_page, this);
  _model->set_accessible(display_name, table_name == QLatin1String("series") ? "kind_series" : "kind_movie");
  list_view->setModel(_model);
  connect(_model, &CatalogueModel::page_requested, this, [](qint64 offset) {
    diag::say(QStringLiteral("DEBUG: Loading more items from offset %1").arg(offset));
  });
  connect(_model, &CatalogueModel::page_loaded, this, &CategoryPage::_on_page_loaded);
  connect(_model, &CatalogueModel::page_failed, this,
          [this](qint64 offset, const QString& message) {
            diag::say(QStringLiteral("Error loading %1 data: %2").arg(table_name, message));
            diag::say(QStringLiteral("Traceback: CategoryPage::load_data(%1) at offset %2")
                          .arg(table_name)
                          .arg(offset));
          });
  // Tiles a fast drag passed over ask again once the reads have caught up.
  connect(_model, &CatalogueModel::idle, list_view->viewport(), qOverload<>(&QWidget::update));
  // The filter sees Enter and letters before the view does, so the page can open a tile or jump to
  // a letter.
  list_view->installEventFilter(this);
  list_view->viewport()->setAttribute(Qt::WA_Hover, true);  // the painter's hover look
  list_view->setStyleSheet(
      QStringLiteral("TileGridView { background: transparent; border: none; outline: none; }"));
  delegate = new MovieDelegate(list_view);
  list_view->setItemDelegate(delegate);
  connect(list_view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    // A tile whose page has not landed gives an empty record, and a click on it does nothing.
    // peek() is used so that the click does not ask for the page.
    const QVariantMap record = _model->peek(index.row(), ROLE_RECORD).toMap();
    if (!record.isEmpty()) handle_item_click(record);
  });
  list_view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_view, &QWidget::customContextMenuRequested, this, &CategoryPage::on_grid_menu);
  auto* grid_row = new QHBoxLayout;
  grid_row->addWidget(list_view);
  letter_bar = new LetterBar(grid_container);
  connect(letter_bar, &LetterBar::letter_chosen, this, [this](const QString& letter) {
    _jump_to_letter(letter);
    // The click left the focus on the bar; back in the grid, the keys act on the tile jumped to.
    list_view->setFocus();
  });
  grid_row->addWidget(letter_bar);
  content->addLayout(grid_row);
  grid_layout->addLayout(content);
  _stack->addWidget(grid_container);

  // 1: the player
  player_container = new QWidget;
  player_container->setObjectName(QStringLiteral("CategoryPlayerContainer"));
  player_container->setAttribute(Qt::WA_StyledBackground, true);
  player_container->setStyleSheet(QStringLiteral("#CategoryPlayerContainer { background-color: black; }"));
  auto* player_layout = new QVBoxLayout(player_container);
  back_btn = new QPushButton(QStringLiteral("\u2190"), player_container);
  back_btn->setFixedSize(40, 40);
  back_btn->setObjectName(QStringLiteral("BackButton"));
  back_btn->setCursor(Qt::PointingHandCursor);
  ui_text::action(back_btn, "back");
  // The theme's general button padding would leave no room for the arrow.
  back_btn->setStyleSheet(QStringLiteral("QPushButton#BackButton { padding: 0px; }"));
  connect(back_btn, &QPushButton::clicked, this, [this] {
    if (!routed_back()) go_back_from_player();
  });
  player_layout->addWidget(back_btn);
  _player = new VLCPlayerWidget(player_container);
  player_layout->addWidget(_player);
  connect(_player, &VLCPlayerWidget::favorite_toggled, this,
          &CategoryPage::on_player_favorite_toggled);
  connect(_player, &VLCPlayerWidget::ticked, this, [this] {
    save_progress(_player->is_paused() ? watch::PlayState::Paused : watch::PlayState::Playing);
  });
  connect(_player, &VLCPlayerWidget::stopping, this,
          [this] { save_progress(watch::PlayState::Stopped); });
  connect(_player, &VLCPlayerWidget::ended, this, [this] {
    // Saved before the hook runs: a hook that starts another item replaces _watch_item, and the
    // end would then be booked on the wrong one.
    save_progress(watch::PlayState::Ended);
    if (_watch_item) tracked_item_ended();
  });
  _stack->addWidget(player_container);

  // 2: the details
  _details_page = new MediaDetailsPage;
  connect(_details_page, &MediaDetailsPage::back_clicked, this, [this] {
    if (!routed_back()) _stack->setCurrentIndex(0);
  });
  connect(_details_page, &MediaDetailsPage::play_clicked, this,
          [this](const QVariantMap& item) { play_item(item); });
  connect(_details_page, &MediaDetailsPage::resume_clicked, this,
          [this](const QVariantMap& item, qint64 position_ms) { play_item(item, position_ms); });
  connect(_details_page, &MediaDetailsPage::favorite_changed, this, &CategoryPage::apply_favorite);
  _stack->addWidget(_details_page);

  // The cache is shared through instance(), so an error shows here whichever user of the cache met
  // it.
  connect(ImageCache::instance(), &ImageCache::connection_error, this,
          [this](const QString& text) { show_error_toast(text); });
}

// Reads the profiles anew at each call and takes the first one marked active; none when no profile
// is. Details and playback use this record, while the grid goes by _profile_id.
std::optional<QVariantMap> CategoryPage::active_profile() {
  for (const QVariantMap& p : db::get_profiles()) {
    if (p.value(QStringLiteral("is_active")).toInt() != 0) return p;
  }
  return std::nullopt;
}

// Setting the same id again only reloads: category, search text and playback are kept.
void CategoryPage::set_profile(qint64 id) {
  // Another profile starts on its whole catalogue, on the grid, with nothing
  // of the former one playing or still being fetched.
  if (_profile_id != id) {
    abandon_fetches();
    _player->stop();
    _stack->setCurrentIndex(0);
    current_category_id.reset();
    current_offset = 0;
    // Without the blocker, clearing the text would run load_data() at once with the former
    // profile, which _profile_id still names here.
    const QSignalBlocker quiet(search_input);
    search_input->clear();
  }
  _profile_id = id;
  load_categories();
  load_data();
}

// Has to run before load_data() when the profile changes: fill() resets current_category_id if
// that category no longer exists, and the filter is built from it.
void CategoryPage::load_categories() {
  categories = _profile_id ? db::get_categories_by_type(type, *_profile_id) : db::RecordList{};
  // Highlights what the grid lists, or all records when that category is gone.
  // Without a profile nothing is listed, so nothing is highlighted.
  category_list::fill(cat_list, "all_categories", FAVORITES, categories, current_category_id,
                      _profile_id.has_value());
}

void CategoryPage::on_category_selected(QListWidgetItem* item) {
  if (!item) return;
  current_category_id = category_list::filter_of(item);
  load_data();
}

// Counts the filter's rows and reads the page at current_offset on the calling thread; the pages
// after it are read by the model through the reader given here. With `reset` the list starts anew
// at its first row, otherwise the page joins the list already shown unless the total has changed.
// Exceptions end here, as log lines.
void CategoryPage::load_data(bool reset) {
  using diag::say;
  if (reset) current_offset = 0;
  // The model takes pages only from page bounds. With pages of 100, an offset of 250 left by a
  // short last page goes back to 200, so that page is read again whole.
  current_offset -= current_offset % items_per_page;  // pages start on page bounds
  try {
    say(QStringLiteral("DEBUG: CategoryPage(%1) connect DB...").arg(table_name));
    if (!_profile_id) {
      say(QStringLiteral("DEBUG: CategoryPage (%1) - Cannot load: profile_id is None").arg(table_name));
      if (reset) _model->reset(0, {}, 0, {});
      return;
    }
    say(QStringLiteral("DEBUG: CategoryPage (%1) - Loading data for Profile: %2, Category: %3")
            .arg(table_name)
            .arg(*_profile_id)
            .arg(current_category_id ? *current_category_id : QStringLiteral("None")));
    db::RecordList rows;
    qint64 total = 0;
    // The stored choice must be in the combo box before _filter() reads the order from it. It is
    // restored once per profile, so a reload does not undo what the user picked since.
    if (_sort_restored_for != _profile_id) {
      sort_choice::restore(sort_combo, *_profile_id, _sort_key());
      _sort_restored_for = _profile_id;
    }
    const db::CatalogueFilter filter = _filter();
    // Letters mean something only in a name order.
    letter_bar->setEnabled(filter.order == db::CatalogueOrder::NameAZ ||
                           filter.order == db::CatalogueOrder::NameZA);
    // Count and page use one filter object, which the reader below copies too, so row numbers mean
    // the same in all three.
    total = db::count_catalogue(filter, PAGE_BUSY_TIMEOUT_MS);
    rows = db::read_catalogue(filter, current_offset, items_per_page, PAGE_BUSY_TIMEOUT_MS);
    total_items_available = total;
    ui_text::label(count_label, "n_items", {QString::number(total)});
    say(QStringLiteral("DEBUG: CategoryPage Loaded %1 items (offset %2, total %3)")
            .arg(rows.size())
            .arg(current_offset)
            .arg(total));
    say(QStringLiteral("DEBUG: Populating list with %1 items...").arg(rows.size()));
    // Only absent keys are filled in here; a name that is present but empty is left to
    // display_name().
    for (QVariantMap& record : rows) {
      if (!record.contains(QStringLiteral("name")))
        record.insert(QStringLiteral("name"), ui_text::text("unknown"));
      if (!record.contains(QStringLiteral("stream_icon")) &&
          !record.contains(QStringLiteral("cover"))) {
        record.insert(QStringLiteral("stream_icon"), QString());
      }
    }
    // A changed total means rows were added or removed, so pages already held may no longer sit at
    // their offsets. The whole list is replaced then, even when just one more page was asked for.
    if (reset || _model->total() != total) {
      // Pages read later see the filter as it is now, on a connection of their own.
      _model->reset(
          total,
          [filter](qint64 offset, int limit) {
            return db::read_catalogue(filter, offset, limit, PAGE_BUSY_TIMEOUT_MS);
          },
          current_offset, rows);
      // The posters went with the old list, so their count starts again.
      _posters_held = 0;
      if (reset) list_view->scrollToTop();  // a new list starts at its first row
    } else {
      _model->put_rows(current_offset, rows);
    }
    say("DEBUG: List population complete.");
    // Only now does the model hold these rows; the marks are written onto held tiles.
    refresh_watch_marks(current_offset, int(rows.size()));
    // Points behind the rows just read, where load_more_data() goes on.
    current_offset += int(rows.size());
  } catch (const std::exception& e) {
    say(QStringLiteral("Error loading %1 data: %2").arg(table_name, QString::fromUtf8(e.what())));
    if (reset)
      _model->reset(0, {}, 0, {});  // a new list that cannot be read shows nothing of the old one
    say(QStringLiteral("Traceback: CategoryPage::load_data(%1) at offset %2")
            .arg(table_name)
            .arg(current_offset));
  }
}

// Favourites are not a category: the flag is set and the category left out, so they come from all
// categories together. The profile falls back to 0 when none is set, and callers check _profile_id
// before they read with the filter.
db::CatalogueFilter CategoryPage::_filter() const {
  const bool favourites = current_category_id && *current_category_id == FAVORITES;
  db::CatalogueFilter filter;
  filter.table = table_name;
  filter.profile_id = _profile_id.value_or(0);
  if (!favourites) filter.category_id = current_category_id;
  filter.favorites_only = favourites;
  filter.pattern = search_input->text().trimmed();
  filter.order = sort_choice::order_of(sort_combo);
  return filter;
}

void CategoryPage::_on_sort_changed() {
  // Stored first, so the choice is kept even if the load after it fails.
  if (_profile_id) sort_choice::store(sort_combo, *_profile_id, _sort_key());
  load_data(true);
}

// Takes Enter and single letters or digits from the grid; other keys go on to the view.
bool CategoryPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_view && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const QVariantMap record = _model->peek(list_view->currentIndex().row(), ROLE_RECORD).toMap();
      if (!record.isEmpty()) handle_item_click(record);
      // Enter is used up even on a blank tile, so the view does not act on it as well.
      return true;
    }
    const QString text = key->text();
    // Shift is not among the modifiers ruled out, so capitals jump too, while shortcuts with Ctrl,
    // Alt or Meta pass through.
    if (text.size() == 1 && text[0].isLetterOrNumber() &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
      // When the list is not in a name order the jump reports false, and the key is left to the
      // view.
      if (_jump_to_letter(text)) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Asks the database for the first row of the letter under the grid's own filter, so the answer is
// a row number of the list on screen. False means that nothing moved: no profile, a failed read or
// an order without letters.
bool CategoryPage::_jump_to_letter(const QString& letter) {
  if (!_profile_id) return false;
  std::optional<qint64> offset;
  try {
    offset = db::catalogue_prefix_offset(_filter(), letter, PAGE_BUSY_TIMEOUT_MS);
  } catch (const std::exception& e) {
    diag::say(QStringLiteral("Error jumping to %1: %2").arg(letter, QString::fromUtf8(e.what())));
    return false;
  }
  if (!offset) return false;  // not a name order
  // The grid moves to the letter; the count stays the filter's whole total.
  _show_row(*offset);
  return true;
}

// Loads what the target needs on this thread before it scrolls, so the view lands on filled tiles
// rather than blank ones.
void CategoryPage::_show_row(qint64 row) {
  if (_model->total() <= 0) return;
  // An offset equal to the total, for a letter after the last name, becomes the last row: 250 of
  // 250 gives 249.
  row = std::clamp<qint64>(row, 0, _model->total() - 1);
  // The letter's page and the next one, so the screen below it is filled too.
  for (const qint64 page : {row / items_per_page, row / items_per_page + 1}) {
    // Skips a next page that would begin past the end, and pages already held.
    if (page * items_per_page >= _model->total() || _model->is_loaded(int(page * items_per_page)))
      continue;
    // load_data() reads from current_offset, so it is moved to the page wanted first.
    current_offset = int(page * items_per_page);
    load_data(false);
  }
  // Made after the loads: one that finds a changed total resets the model, and an index made
  // earlier would be void.
  const QModelIndex at = _model->index(int(row));
  list_view->setCurrentIndex(at);
  list_view->scrollTo(at, QAbstractItemView::PositionAtTop);
}

void CategoryPage::load_more_data() {
  diag::say(QStringLiteral("DEBUG: Loading more items from offset %1").arg(current_offset));
  load_data(false);
}

void CategoryPage::_on_page_loaded(qint64 offset, int count) {
  diag::say(QStringLiteral("DEBUG: CategoryPage Loaded %1 items (offset %2, total %3)")
                .arg(count)
                .arg(offset)
                .arg(_model->total()));
  // Marks just the rows that landed; the other held rows have theirs.
  refresh_watch_marks(int(offset), count);
}

// Loads one tile's poster without holding up the window. A file in the disk cache is decoded on
// the pool at tile size, anything else goes through ImageCache, and both ways meet in
// _deliver_scaled(). Row, record id and address travel along, because the row may hold another
// record by the time the picture is ready.
void CategoryPage::trigger_image_load(const QModelIndex& index, const QString& url) {
  const int row = index.row();
  if (url.isEmpty()) {
    diag::say(QStringLiteral("DEBUG: No URL provided for image at row %1").arg(row));
    return;
  }
  if (!_model->is_loaded(row)) return;
  const QVariant held = _model->peek(row, ROLE_POSTER);
  // A poster already held is kept; asking again would only decode it a second time.
  if (held.isValid() && !held.value<QPixmap>().isNull()) return;
  const QModelIndex at = _model->index(row);
  if (list_view->viewport()->paintingActive()) {
    // Asked by the tile's own paint, which goes on to draw the mark: a change
    // signal would only paint every new tile a second time.
    const QSignalBlocker quiet(_model);
    _model->setData(at, true, ROLE_REQUESTED);
  } else {
    _model->setData(at, true, ROLE_REQUESTED);
  }
  const QVariant record_id = _model->peek(row, ROLE_RECORD).toMap().value(QStringLiteral("id"));
  const QSize box(MovieDelegate::POSTER_WIDTH, MovieDelegate::POSTER_HEIGHT);
  // Copied into the disk branch's closure as well, which needs it when the cached file cannot be
  // decoded.
  auto from_cache = [this, row, record_id, url, box] {
    ImageCache::load_image(
        url,
        [this, row, record_id, url, box](const QPixmap& pixmap) {
          // Nothing to scale: a failed load or a picture already at tile size skips the pool.
          if (pixmap.isNull() || pixmap.size() == box) {
            _deliver_scaled(row, record_id, url, pixmap.toImage());
            return;
          }
          // A full-size download: scaled on the pool, not here.
          auto* watcher = new QFutureWatcher<QImage>(this);
          connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, row, record_id, url] {
            // Deletion waits for the event loop, so the result can still be read on the next line.
            watcher->deleteLater();
            _deliver_scaled(row, record_id, url, watcher->result());
          });
          watcher->setFuture(decode_below([image = pixmap.toImage(), box] { return scale_image(image, box, true); }));
        },
        this);
  };
  // A poster on disk is decoded at tile size on the pool; the cache would
  // decode it whole on this thread.
  const QString cached = ImageCache::_get_cache_path_static(url);
  if (!QFileInfo::exists(cached)) {
    from_cache();
    return;
  }
  // A child of the page: if the page goes first, the watcher goes with it and the result is
  // dropped.
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, row, record_id, url, from_cache] {
    watcher->deleteLater();
    const QImage image = watcher->result();
    if (image.isNull()) {
      from_cache();  // not a picture: the cache downloads it again
      return;
    }
    _deliver_scaled(row, record_id, url, image);
  });
  watcher->setFuture(decode_below([cached, box] { return read_image_scaled(cached, box, true); }));
}

void CategoryPage::_deliver_scaled(int row, const QVariant& record_id, const QString& url,
                                   const QImage& image) {
  // A reload may have given the row to another record meanwhile.
  const QVariantMap record = _model->peek(row, ROLE_RECORD).toMap();
  // The address is compared as well as the id, since the same record may have got a new poster
  // while the old one was loading.
  if (record.value(QStringLiteral("id")) != record_id || image_address(record) != url) return;
  // The pool hands over a QImage, and it becomes a QPixmap only here, as pixmaps belong to the
  // window's thread.
  on_image_loaded(row, QPixmap::fromImage(image));
}

void CategoryPage::on_image_loaded(int row, const QPixmap& pixmap) {
  if (!_model->is_loaded(row)) return;
  // Keep only what the tile shows: a decoded poster is far larger than its tile.
  _model->setData(_model->index(row), MovieDelegate::fit_poster(pixmap), ROLE_POSTER);
  // Counts deliveries, so a poster delivered twice counts twice. The number only decides when to
  // sweep, and the sweep counts anew.
  if (++_posters_held > MAX_POSTERS_HELD) _drop_far_posters();
}

void CategoryPage::_drop_far_posters() {
  // Tiles a few screens away show nothing: their posters go, and come back
  // from the disk cache when the tiles are painted again.
  const QRect view = list_view->viewport()->rect();
  // Two screens above and two below are kept: for a view 800 high, everything between -1600 and
  // 2400 in the viewport's coordinates, which visualRect() uses too.
  const QRect kept = view.adjusted(0, -2 * view.height(), 0, 2 * view.height());
  _posters_held = 0;
  for (const auto& [first, count] : _model->loaded_ranges()) {
    for (int i = first; i < first + count; ++i) {
      if (!_model->peek(i, ROLE_POSTER).isValid()) continue;
      const QModelIndex at = _model->index(i);
      if (list_view->visualRect(at).intersects(kept)) {
        ++_posters_held;
        continue;
      }
      _model->setData(at, QVariant(), ROLE_POSTER);
      // The requested mark has to go with the poster; left set, it would keep paint() from ever
      // asking for this poster again.
      _model->setData(at, QVariant(), ROLE_REQUESTED);
    }
  }
}

// Clicks and the Enter key both come through here.
void CategoryPage::handle_item_click(const QVariantMap& item) { show_details(item); }

void CategoryPage::hideEvent(QHideEvent* event) {
  // A spontaneous hide comes from the window system, as when the window is minimised, and the
  // fetch goes on. Only a hide by the application itself, such as a change of page, drops it.
  if (!event->spontaneous()) abandon_fetches();
  QWidget::hideEvent(event);
}

void CategoryPage::abandon_fetches() {
  if (!details_loader) return;
  abandon(details_loader, this);
  // Abandoning cut the handler that hides the toast when the thread finishes, so it is hidden
  // here.
  hide_loading_toast();
}

// Lets go of a fetch without stopping it: the thread runs to its end, but nothing reaches
// `receiver` any more. Its own deleteLater connection has another receiver and stays, so it still
// cleans up after itself. The caller's pointer is nulled too.
void CategoryPage::abandon(QPointer<APILoaderThread>& loader, QObject* receiver) {
  if (!loader) return;
  QObject::disconnect(loader.data(), nullptr, receiver, nullptr);
  loader = nullptr;
}

void CategoryPage::show_details(const QVariantMap& item) {
  const std::optional<QVariantMap> profile = active_profile();
  if (!profile) return;
  show_loading_toast(ui_text::text("fetching_movie"));
  // Only the newest click counts. Cut off, the former fetch cannot open its details or hide the
  // toast just shown.
  abandon(details_loader, this);
  auto* thread = new APILoaderThread(
      [profile = *profile, item] { return to_variant(playlist::movie_info(profile, item)); }, item);
  details_loader = thread;
  connect(thread, &APILoaderThread::result_ready, this,
          [this, thread](const QVariant& result, const QVariant& context) {
            // A result already queued when its thread was abandoned can still arrive, and this
            // test drops it. The captured pointer is only compared, never followed.
            if (details_loader == thread) on_details_loaded(result, context);
          });
  connect(thread, &APILoaderThread::error_occurred, this, [this, thread](const QString& message) {
    if (details_loader == thread) show_error_toast(message);
  });
  connect(thread, &QThread::finished, this, [this, thread] {
    if (details_loader == thread) hide_loading_toast();
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

// Opens the details page for the item that travelled along as the thread's context. No answer, a
// null, an empty object and an empty list all count as failure and leave the page on screen as it
// was.
void CategoryPage::on_details_loaded(const QVariant& result, const QVariant& context) {
  const std::optional<nlohmann::ordered_json> answer = json_from_variant(result);
  const bool empty = !answer || answer->is_null() ||
                     ((answer->is_object() || answer->is_array()) && answer->empty());
  if (empty) {
    show_error_toast();
    return;
  }
  const QVariantMap item = context.toMap();
  _details_page->set_data(item, *answer);
  // Set before the page is shown, so it opens with the right offer to resume.
  _details_page->set_resume_position(
      resume_position(db::WatchKind::Movie, item.value(QStringLiteral("stream_id"))));
  _stack->setCurrentIndex(2);
}

void CategoryPage::play_item(const QVariantMap& item, qint64 start_ms) {
  // Kept for on_player_favorite_toggled(), which has no other way to know which record is playing.
  current_player_item = item;
  const std::optional<QVariantMap> profile = active_profile();
  if (!profile) return;
  QString extension = item.value(QStringLiteral("container_extension")).toString();
  // Used when the record names no container.
  if (extension.isEmpty()) extension = QStringLiteral("m3u8");
  const auto target = playlist::stream_target(*profile, item, item.value(QStringLiteral("stream_id")), extension, type);
  _player->set_favorite_state(item.value(QStringLiteral("is_favorite")).toInt() != 0);
  _stack->setCurrentIndex(1);
  db::WatchItem watched;
  watched.item_id = item.value(QStringLiteral("stream_id")).toLongLong();
  play_tracked(target, watched, start_ms);
}

void CategoryPage::add_below_player(QWidget* panel) {
  // Moved into the player's page and added last, so it sits under the video; panels added later go
  // below it.
  panel->setParent(player_container);
  player_container->layout()->addWidget(panel);
}

void CategoryPage::play_tracked(const playlist::StreamTarget& target, const db::WatchItem& item,
                                qint64 start_ms) {
  // The item before keeps its place; the new one starts its own throttle.
  save_progress(watch::PlayState::Stopped);
  // Must come after the save above, which still writes the former item's position under the former
  // item's id.
  _watch_item = item;
  _throttle = {};
  // Started again together with the fresh throttle, whose samples take their time from this clock.
  _watch_clock.start();
  _player->play(target, VLCPlayerWidget::StreamKind::OnDemand, start_ms);
  _player->setFocus(Qt::OtherFocusReason);  // Space, the arrows and F act on it at once
}

// Gives the place to resume from, or none without a profile, for an id that is not a number, when
// the saved state offers no resume, or when the read fails. A failure is only logged, so the
// details still open.
std::optional<qint64> CategoryPage::resume_position(db::WatchKind kind,
                                                    const QVariant& item_id) const {
  bool ok = false;
  const qint64 id = item_id.toLongLong(&ok);
  if (!_profile_id || !ok) return std::nullopt;
  try {
    const std::optional<db::WatchState> state = db::read_watch_state(*_profile_id, kind, id);
    if (watch::offers_resume(state)) return state->position_ms;
  } catch (const std::exception& e) {
    diag::say(
        QStringLiteral("DEBUG: Reading watch history failed: %1").arg(QString::fromUtf8(e.what())));
  }
  return std::nullopt;
}

bool CategoryPage::tracks_movies() const { return table_name == QLatin1String("movies"); }

// Writes watch marks onto held tiles, for the series and movies tables only. A count of 0 or more
// limits the work to that many rows from `first`; a negative one goes over each range the model
// holds.
void CategoryPage::refresh_watch_marks(int first, int count) {
  if (!_profile_id) return;
  const bool series = table_name == QLatin1String("series");
  if (!series && !tracks_movies()) return;
  // Series and movies keep their id under different keys, and a mark is found by that id.
  const QString id_key = series ? QStringLiteral("series_id") : QStringLiteral("stream_id");
  const auto id_of = [id_key](const QVariantMap& record) { return record.value(id_key).toLongLong(); };
  const auto mark = [&](int from, int end) {
    if (series) {
      watch_marks::apply_series(_model, from, end, *_profile_id, id_of);
    } else {
      watch_marks::apply(_model, from, end, *_profile_id, db::WatchKind::Movie, id_of);
    }
  };
  if (count >= 0) {
    mark(first, first + count);
    return;
  }
  for (const auto& [from, held] : _model->loaded_ranges()) mark(from, from + held);
}

void CategoryPage::on_grid_menu(const QPoint& at) {
  const QModelIndex index = list_view->indexAt(at);
  // Empty space between the tiles gives an invalid index, and no menu opens there.
  if (!_profile_id || !tracks_movies() || !index.isValid()) return;
  db::WatchItem item;
  item.item_id = _model->peek(index.row(), ROLE_RECORD)
                     .toMap()
                     .value(QStringLiteral("stream_id"))
                     .toLongLong();
  watch_marks::offer_menu(list_view, index, *_profile_id, item, [this] { refresh_watch_marks(); });
}

// Called at every tick of the player and at pause, stop and end. The throttle decides which
// samples are written, and most steps after it run only once the queued write has come back.
void CategoryPage::save_progress(watch::PlayState state) {
  if (!_watch_item || !_profile_id || !_player) return;
  const std::optional<watch::Save> save =
      _throttle.sample(_watch_clock.elapsed(), _player->time_ms(), _player->length_ms(), state);
  if (!save) return;
  db::queue_watch_progress(
      *_profile_id, *_watch_item, save->position_ms, save->duration_ms, save->watched, this,
      [this, id = _watch_item->item_id] {
        refresh_watch_marks();
        // Back from the player, its details offer the place just saved.
        if (_details_page && _details_page->shown_movie_id() == id) {
          _details_page->set_resume_position(resume_position(db::WatchKind::Movie, id));
        }
        tracked_progress_landed();
      });
}

void CategoryPage::go_back_from_player() {
  stop_playing();
  _stack->setCurrentIndex(0);
}

void CategoryPage::stop_playing() { _player->stop(); }

// The player has to be stopped on the way out, while the details page is just left.
void CategoryPage::go_back_locally() {
  if (_stack->currentIndex() == 1) {
    go_back_from_player();
  } else {
    _stack->setCurrentIndex(0);
  }
}

void CategoryPage::on_player_favorite_toggled() {
  if (!current_player_item) return;
  const int new_state = current_player_item->value(QStringLiteral("is_favorite")).toInt() != 0 ? 0 : 1;
  // Queued with the new state as its own argument; the copy held here is changed only afterwards.
  db::queue_favorite(table_name, *current_player_item, new_state != 0);
  current_player_item->insert(QStringLiteral("is_favorite"), new_state);
  _player->set_favorite_state(new_state != 0);
  apply_favorite(*current_player_item);
}

// Carries a new favourite state to the three places that hold a copy of the record: the item
// playing, the details page and the tiles. Both the player's button and the details page end up
// here, and records are matched by id.
void CategoryPage::apply_favorite(const QVariantMap& record) {
  const QVariant id = record.value(QStringLiteral("id"));
  const QVariant state = record.value(QStringLiteral("is_favorite"));
  if (current_player_item && current_player_item->value(QStringLiteral("id")) == id) {
    current_player_item->insert(QStringLiteral("is_favorite"), state);
  }
  _details_page->apply_favorite(id, state);
  // Tiles hold copies; the same tile clicked again must show the new mark.
  _model->update_records([&](QVariantMap& tile) {
    // False tells the model that this record did not change, so only the matching tile repaints.
    if (tile.value(QStringLiteral("id")) != id) return false;
    tile.insert(QStringLiteral("is_favorite"), state);
    return true;
  });
}

void CategoryPage::show_loading_toast(const QString& message) {
  // Made at first use and kept; later messages reuse the same label.
  if (!loading_toast) {
    loading_toast = new QLabel(this);
    loading_toast->setTextFormat(Qt::PlainText);
    loading_toast->setStyleSheet(QStringLiteral(
        "background-color: #333; color: white; padding: 10px 20px; border-radius: 5px; font-weight: bold;"));
  }
  loading_toast->setText(message);
  // Sized before it is placed, since centring needs the width of the new text.
  loading_toast->adjustSize();
  _place_loading_toast();
  loading_toast->raise();
  loading_toast->show();
}

void CategoryPage::_place_loading_toast() {
  // Centred across the page: 1000 wide with a toast of 200 puts it at 400.
  loading_toast->move((width() - loading_toast->width()) / 2, height() - 100);
}

void CategoryPage::hide_loading_toast() {
  if (loading_toast) loading_toast->hide();
}

// The message passed in is not shown; each failure gives the same weak connection text.
void CategoryPage::show_error_toast(const QString&) {
  const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  // At most one toast in five seconds, so a screenful of failing posters does not stack them up:
  // after one at 10.0, a failure at 14.9 is dropped and one at 15.0 shows.
  if (now - last_error_time < 5.0) return;
  last_error_time = now;
  auto* toast = new QLabel(QStringLiteral("\u26A0 ") + ui_text::text("weak_connection"), this);
  toast->setStyleSheet(QStringLiteral(
      "background-color: #ff3333; color: white; padding: 10px 20px; border-radius: 5px; font-weight: bold;"));
  toast->adjustSize();
  toast->move((width() - toast->width()) / 2, 50);
  toast->raise();
  toast->show();
  error_toast = toast;
  // The toast is also the timer's context, so if the page goes first and takes its child along,
  // the timer does nothing.
  QTimer::singleShot(3000, toast, &QObject::deleteLater);
}
