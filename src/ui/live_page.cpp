/*
 * Shows live channels in three panels: categories, a channel list or guide grid, and the player
 * with programme information. load_data restarts the list from the current category, search and
 * order, and load_more_channels appends batches as the user scrolls. Choosing a row leads to
 * play_channel, which drops what belonged to the former channel and starts a loader thread; its
 * result reaches on_stream_ready while that loader is still the current one. Logos are asked for
 * when rows are painted and held up to a byte budget. current_channel is the state shared by the
 * heart, zapping and catch-up.
 */
#include "ui/live_page.h"
#include "ui/text_fit.h"
#include "ui/category_list.h"

#include "utils/app_paths.h"
#include "utils/diagnostics.h"

#include <QCoreApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>
#include <string>

#include "database.h"
#include "database/guide_store.h"
#include "guide/catchup.h"
#include "playlist/stream_source.h"
#include "ui/archive_list.h"
#include "ui/catchup_playback.h"
#include "ui/guide_grid.h"
#include "ui/guide_grid_source.h"
#include "ui/channel_zap.h"
#include "ui/player_widget.h"
#include "ui/recent_channels.h"
#include "ui/sort_choice.h"
#include "ui/programme_popup.h"
#include "utils/api_handler.h"
#include "utils/image_cache.h"
#include "ui/ui_text.h"
#include "utils/guide_text.h"
#include "utils/screen_text.h"
#include "utils/stream_loader.h"

namespace {

constexpr int ROLE_RECORD = Qt::UserRole;
constexpr int ROLE_LOGO = Qt::UserRole + 1;
// Set when the logo is asked for, so that repaints do not ask again; cleared together with the
// logo when _hold_logo lets it go.
constexpr int ROLE_LOGO_REQUESTED = Qt::UserRole + 2;

// Stands in current_category_id for the favourites entry; _filter turns it into favorites_only
// instead of a category id.
const QString FAVORITES = QStringLiteral("favorites");

// Channel logos are drawn into a 30 x 30 box and decoded at that size.
const QSize LOGO_BOX(30, 30);
// True when the size already fills the box along one side. 30 x 15 scales to itself and fits; 60 x
// 30 would become 30 x 15 and 20 x 20 would become 30 x 30, so those two still need scaling.
bool fits_logo_box(const QSize& size) { return size == size.scaled(LOGO_BOX, Qt::KeepAspectRatio); }

const char* const SCROLLBAR_STYLE = R"(
QScrollBar:vertical { width: 6px; background: transparent; margin: 0px; }
QScrollBar::handle:vertical { background: #333; min-height: 20px; border-radius: 3px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)";

// No padding: the theme's 20 px sides would leave the 40 px heart a sliver.
QString heart_style(bool is_fav) {
  return QStringLiteral(
             "QPushButton { color: %1; border: none; font-size: 26px; background: transparent;"
             " padding: 0px; }")
      .arg(is_fav ? QStringLiteral("#ff4444") : QStringLiteral("#555"));
}

// A missing, null or empty name gives the "unknown" text, so such a channel still has something to
// show in its row, in the heading and in the zap caption.
QString name_of(const QVariantMap& record) {
  const QVariant name = record.value(QStringLiteral("name"));
  if (name.isNull() || name.toString().isEmpty()) return ui_text::text("unknown");
  return screen_text::line(name.toString());
}

// A JSON field as display text; null (or absent) is the empty text.
QString json_text(const nlohmann::ordered_json& value) {
  if (value.is_null()) return QString();
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // Numbers, booleans, arrays and objects appear as their JSON text, so the number 12 reads "12".
  return QString::fromStdString(value.dump());
}

}  // namespace

// ---------------------------------------------------------------------------
// ChannelDelegate

ChannelDelegate::ChannelDelegate(QListWidget* parent)
    : QStyledItemDelegate(parent),
      font_num(QStringLiteral("Arial"), 10),
      font_name(QStringLiteral("Arial"), 11),
      font_guide(QStringLiteral("Arial"), 8) {
  placeholder.load(QDir(app_paths::application_dir()).filePath(QStringLiteral("app_logo.png")));
  // Scaled once here, so painting a row without a logo does not repeat a smooth scale. When the
  // file does not load, both pixmaps stay null and paint draws a grey box instead.
  if (!placeholder.isNull()) {
    _placeholder_scaled = placeholder.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
}

// The offsets in paint rely on this height of 50: the 30 px logo box sits 10 px from the top and
// leaves 10 px below.
QSize ChannelDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(100, 50);
}

// Draws the row number, the logo and the name, with the programme lines when there are some.
// Painting is also what asks for a logo, so rows that stay out of view cause no request.
void ChannelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  if (!index.isValid()) return;
  // Paired with the restore at the end: the clip, pens, brush and hints set here must not carry
  // over into the next row.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRect r = option.rect;
  // Laid out left to right, mirrored within the row for a right-to-left language.
  const auto vis = [&](const QRect& x) { return QStyle::visualRect(option.direction, r, x); };

  paint_row_background(painter, option);

  painter->setFont(font_num);
  painter->setPen(QColor(QStringLiteral("#888")));
  painter->drawText(vis(QRect(r.left() + 5, r.top(), 35, r.height())), Qt::AlignCenter,
                    QString::number(index.row() + 1));

  // The box ends at 75 and the name starts at 85, which leaves 10 px between them.
  const QRect box = vis(QRect(r.left() + 45, r.top() + 10, 30, 30));
  auto draw_fitted = [&](const QPixmap& source, const QPixmap& prescaled) {
    // Logos arrive fitted to the box; anything else is fitted here.
    const QPixmap fitted = !prescaled.isNull() ? prescaled
                           : fits_logo_box(source.size())
                               ? source
                               : source.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Centres the picture in whole pixels: a 30 x 15 logo goes (30 - 15) / 2 = 7 px below the top
    // of the box.
    const QPoint at(box.left() + (box.width() - fitted.width()) / 2,
                    box.top() + (box.height() - fitted.height()) / 2);
    painter->drawPixmap(at, fitted);
  };

  const QVariant logo = index.data(ROLE_LOGO);
  const QPixmap logo_pixmap = logo.isValid() ? logo.value<QPixmap>() : QPixmap();
  const QVariantMap record = index.data(ROLE_RECORD).toMap();
  if (!logo_pixmap.isNull()) {
    draw_fitted(logo_pixmap, QPixmap());
  } else {
    if (!placeholder.isNull()) {
      draw_fitted(placeholder, _placeholder_scaled);
    } else {
      painter->setPen(QPen(QColor(QStringLiteral("#888")), 1));
      painter->setBrush(QColor(QStringLiteral("#333")));
      painter->drawRoundedRect(box, 4, 4);
    }
    const QString icon = record.value(QStringLiteral("stream_icon")).toString();
    // The flag stops further requests while one is under way, and also after one that brought a
    // null picture. A record without an icon address stays with the placeholder.
    if (!index.data(ROLE_LOGO_REQUESTED).toBool() && !icon.isEmpty()) {
      // The delegate's parent is the list, so walking up the parents reaches the page that does
      // the loading, without the delegate keeping a pointer to it.
      for (QObject* p = parent(); p; p = p->parent()) {
        if (auto* page = qobject_cast<LivePage*>(p)) {
          page->trigger_icon_load(index, icon);
          break;
        }
      }
    }
  }

  const std::optional<RowGuideText> guide = row_guide_ ? row_guide_(index) : std::nullopt;
  // 95 px narrower than the row: 85 on the left for number and logo, 10 left free on the right.
  QRect name_box(r.left() + 85, r.top(), r.width() - 95, r.height());
  if (guide) {
    // The name moves up; the programme on air and the next one go below it.
    paint_row_guide(painter,
                    vis(QRect(name_box.left(), r.top() + 22, name_box.width(), r.height() - 24)),
                    *guide, option.state & QStyle::State_Selected, font_guide);
    // The name takes 20 px starting 3 px down, while the programme text runs from 22 px down to 2
    // px above the row's bottom edge.
    name_box = QRect(name_box.left(), r.top() + 3, name_box.width(), 20);
  }
  // Mirrored last, because the programme rectangle above is derived from the unmirrored box;
  // mirroring earlier would flip that one twice.
  name_box = vis(name_box);
  painter->setFont(font_name);
  painter->setPen(Qt::white);
  // Intersected with the clip already set, so a partial repaint of the view stays inside its own
  // area.
  painter->setClipRect(name_box, Qt::IntersectClip);
  painter->drawText(name_box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    text_fit::fit_lines(name_of(record), painter->font(), name_box.width(), 1));
  painter->restore();
}

// ---------------------------------------------------------------------------
// LivePage

LivePage::LivePage(QWidget* parent) : QWidget(parent) {
  // Tells the cache which channels a block of rows holds. The block is cut to the rows loaded, and
  // rows without a stream_id are left out, so fewer ids than count may come back. list_view is
  // read at call time, which is why this can be made before _build_ui creates the list.
  now_next = std::make_unique<NowNextCache>([this](int first, int count) {
    QList<qint64> ids;
    for (int row = first; row < first + count && row < list_view->count(); ++row) {
      const QVariant id = list_view->item(row)->data(ROLE_RECORD).toMap().value(QStringLiteral("stream_id"));
      if (id.isValid() && !id.isNull()) ids.append(id.toLongLong());
    }
    return ids;
  });
  grid_source = std::make_unique<StoreGuideSource>();
  _build_ui();
  clock_timer = new QTimer(this);
  clock_timer->setInterval(1000);
  connect(clock_timer, &QTimer::timeout, this, &LivePage::update_clock);
  clock_timer->start();
  // Called once directly, so the clock has its text before the first tick a second later.
  update_clock();
}

// A loader still running is cut off, not waited for, so closing the page does not hang on a slow
// provider.
LivePage::~LivePage() { _abandon_loader(); }

// Builds the panels and makes their connections. The order matters in places: _player must exist
// before catchup_, which is given it, and archive_list before the connections that name it.
void LivePage::_build_ui() {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Categories
  categories_panel = new QFrame(this);
  categories_panel->setObjectName(QStringLiteral("CategoriesPanel"));
  categories_panel->setStyleSheet(QStringLiteral(
      "#CategoriesPanel { background-color: #1a1a2e; border-right: 1px solid #333; }"));
  auto* cat_layout = new QVBoxLayout(categories_panel);
  cat_layout->setContentsMargins(0, 0, 0, 0);
  auto* cat_header = new QLabel(categories_panel);
  ui_text::set(cat_header, ui_text::Slot::Text, "categories", {}, QStringLiteral("\u2630 "));
  cat_header->setStyleSheet(
      QStringLiteral("color: white; font-size: 14px; font-weight: bold; background-color: #16162a; "
                     "padding: 15px;"));
  cat_layout->addWidget(cat_header);
  cat_list = new QListWidget(categories_panel);
  // Without focus here, categories are chosen by mouse and the keys stay with the search field and
  // the channel list.
  cat_list->setFocusPolicy(Qt::NoFocus);
  cat_list->setStyleSheet(QStringLiteral(R"(
QListWidget { background: transparent; border: none; outline: none; }
QListWidget::item { padding: 12px 15px; color: #ccc; border-bottom: 1px solid rgba(255, 255, 255, 13); }
QListWidget::item:selected { background-color: rgba(123, 44, 191, 77); color: white; border-left: 3px solid #7b2cbf; }
)") + QString::fromLatin1(SCROLLBAR_STYLE));
  connect(cat_list, &QListWidget::itemClicked, this, &LivePage::on_category_selected);
  cat_layout->addWidget(cat_list);

  // Channels
  channels_panel = new QFrame(this);
  channels_panel->setObjectName(QStringLiteral("ChannelsPanel"));
  channels_panel->setStyleSheet(QStringLiteral(
      "#ChannelsPanel { background-color: #0f0f1a; border-right: 1px solid #333; }"));
  auto* ch_layout = new QVBoxLayout(channels_panel);
  ch_layout->setContentsMargins(0, 0, 0, 0);

  auto* search_bar = new QWidget(channels_panel);
  search_bar->setStyleSheet(QStringLiteral("background-color: #1a1a2e;"));
  // The field on a row of its own, so its hint reads whole in every language.
  auto* search_rows = new QVBoxLayout(search_bar);
  search_rows->setContentsMargins(10, 10, 10, 10);
  auto* search_layout = new QHBoxLayout;
  search_input = new QLineEdit(search_bar);
  ui_text::set(search_input, ui_text::Slot::Placeholder, "search_channels", {},
               QStringLiteral("\U0001F50D "));
  ui_text::set(search_input, ui_text::Slot::Name, "search_channels");
  search_input->setStyleSheet(
      QStringLiteral("QLineEdit { background-color: #0f0f1a; color: white; border: 1px solid #333; "
                     "border-radius: 4px; padding: 8px; }"));
  connect(search_input, &QLineEdit::textChanged, this, &LivePage::on_search_text_changed);
  search_rows->addWidget(search_input);
  search_rows->addLayout(search_layout);
  grid_btn = new QToolButton(search_bar);
  grid_btn->setText(QStringLiteral("▦"));
  grid_btn->setCheckable(true);
  grid_btn->setCursor(Qt::PointingHandCursor);
  ui_text::action(grid_btn, "guide_grid");
  grid_btn->setStyleSheet(QStringLiteral(
      "QToolButton { color: #ccc; background: #0f0f1a; border: 1px solid #333; border-radius: 4px;"
      " font-size: 16px; padding: 4px 8px; }"
      " QToolButton:checked { color: white; background: #7b2cbf; border-color: #7b2cbf; }"));
  connect(grid_btn, &QToolButton::toggled, this, &LivePage::set_grid_view);
  search_layout->addWidget(grid_btn);
  sort_combo = sort_choice::make(search_bar, sort_choice::live_choices());
  // The choice is saved for the profile and the list is then loaded again. The reload takes the
  // order from the combo itself, through _filter, not from what was stored.
  connect(sort_combo, &QComboBox::currentIndexChanged, this, [this] {
    if (_profile_id) sort_choice::store(sort_combo, *_profile_id, QStringLiteral("sort_live"));
    load_data();
  });
  search_layout->addWidget(sort_combo);
  count_label = new QLabel(QStringLiteral("0"), search_bar);
  count_label->setStyleSheet(
      QStringLiteral("color: #7b2cbf; font-weight: bold; margin-left: 5px;"));
  search_layout->addWidget(count_label);
  ch_layout->addWidget(search_bar);

  channels_header = new QLabel(channels_panel);
  ui_text::label(channels_header, "channels_header");
  channels_header->setAlignment(Qt::AlignCenter);
  channels_header->setStyleSheet(
      QStringLiteral("color: white; font-size: 14px; font-weight: bold; background-color: #16162a; "
                     "padding: 10px;"));
  ch_layout->addWidget(channels_header);

  list_view = new QListWidget(channels_panel);
  list_view->setStyleSheet(
      QStringLiteral("QListWidget { background: transparent; border: none; }") +
      QString::fromLatin1(SCROLLBAR_STYLE));
  // The delegate gives each row the same size, so the view need not measure every loaded row.
  list_view->setUniformItemSizes(true);
  list_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_view->setMouseTracking(true);
  list_view->viewport()->setAttribute(Qt::WA_Hover, true);  // hover background
  delegate = new ChannelDelegate(list_view);
  // Called from paint for each row drawn. Without a stream_id or a cached entry it returns
  // nothing, and the name then has the full height of the row. One value of now serves both the
  // lookup and the text, so the two cannot fall on different sides of a programme's start.
  delegate->set_row_guide([this](const QModelIndex& index) -> std::optional<RowGuideText> {
    const QVariant id = index.data(ROLE_RECORD).toMap().value(QStringLiteral("stream_id"));
    if (!id.isValid() || id.isNull()) return std::nullopt;
    const qint64 now = _now_utc();
    const db::guide::NowNext* guide = now_next->find(index.row(), id.toLongLong(), now);
    if (!guide) return std::nullopt;
    return row_guide_text(*guide, now);
  });
  list_view->setItemDelegate(delegate);
  connect(list_view, &QListWidget::itemClicked, this, &LivePage::on_channel_clicked);
  // Lets eventFilter see Enter and the zapping keys before the list handles them itself.
  list_view->installEventFilter(this);
  connect(list_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &LivePage::check_scroll_position);
  ch_layout->addWidget(list_view);

  grid = new GuideGrid(channels_panel);
  grid->setFrameShape(QFrame::NoFrame);
  grid->setStyleSheet(QString::fromLatin1(SCROLLBAR_STYLE));
  // The grid shares this panel with the list and starts hidden, so the page opens on the list.
  grid->hide();
  connect(grid, &GuideGrid::programme_activated, this, &LivePage::on_programme_activated);
  ch_layout->addWidget(grid);
  programme_popup = new ProgrammePopup(this);
  programme_popup->hide();

  // Player and programme information
  player_panel = new QFrame(this);
  player_panel->setObjectName(QStringLiteral("LivePlayerPanel"));
  player_panel->setStyleSheet(QStringLiteral("#LivePlayerPanel { background-color: #0d0d16; }"));
  auto* player_layout = new QVBoxLayout(player_panel);
  player_layout->setContentsMargins(0, 0, 0, 0);
  player_layout->setSpacing(0);

  top_bar = new QFrame(player_panel);
  top_bar->setObjectName(QStringLiteral("LiveTopBar"));
  top_bar->setFixedHeight(45);
  top_bar->setStyleSheet(
      QStringLiteral("#LiveTopBar { background-color: #16162a; border-bottom: 1px solid #333; }"));
  auto* top_layout = new QHBoxLayout(top_bar);
  top_layout->setContentsMargins(20, 0, 20, 0);
  top_layout->addStretch();
  clock_label = new QLabel(top_bar);
  clock_label->setStyleSheet(QStringLiteral(
      "color: #7b2cbf; font-size: 16px; font-weight: bold; font-family: 'Segoe UI', sans-serif;"));
  top_layout->addWidget(clock_label);
  player_layout->addWidget(top_bar);

  content_splitter = new QSplitter(Qt::Vertical, player_panel);
  content_splitter->setHandleWidth(1);
  content_splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #333; }"));

  player_container = new QWidget(content_splitter);
  player_container->setObjectName(QStringLiteral("LivePlayerContainer"));
  player_container->setAttribute(Qt::WA_StyledBackground, true);
  player_container->setStyleSheet(
      QStringLiteral("#LivePlayerContainer { background-color: black; }"));
  auto* container_layout = new QVBoxLayout(player_container);
  container_layout->setContentsMargins(0, 0, 0, 0);
  _player = new VLCPlayerWidget(player_container);
  container_layout->addWidget(_player);
  content_splitter->addWidget(player_container);

  epg_panel = new QFrame(content_splitter);
  epg_panel->setObjectName(QStringLiteral("LiveEpgPanel"));
  epg_panel->setStyleSheet(QStringLiteral("#LiveEpgPanel { background-color: #0d0d16; }"));
  auto* epg_layout = new QVBoxLayout(epg_panel);
  epg_layout->setContentsMargins(30, 20, 30, 20);
  epg_layout->setSpacing(10);

  auto* name_row = new QHBoxLayout;
  channel_name_label = new QLabel(epg_panel);
  ui_text::label(channel_name_label, "select_channel");
  channel_name_label->setTextFormat(Qt::PlainText);
  channel_name_label->setStyleSheet(
      QStringLiteral("color: white; font-size: 24px; font-weight: 800;"));
  name_row->addWidget(channel_name_label);
  name_row->addStretch();
  fav_btn = new QPushButton(QStringLiteral("\u2665"), epg_panel);
  fav_btn->setFixedSize(40, 40);
  fav_btn->setCursor(Qt::PointingHandCursor);
  ui_text::action(fav_btn, "toggle_favorite");
  connect(fav_btn, &QPushButton::clicked, this, &LivePage::toggle_favorite);
  name_row->addWidget(fav_btn);
  // The grey heart from the start: the theme's padded purple button would
  // show a purple square with the glyph cut away.
  fav_btn->setStyleSheet(heart_style(false));
  epg_layout->addLayout(name_row);

  // Programme texts come from the provider: never interpreted as markup.
  epg_status_label = new QLabel(epg_panel);
  ui_text::label(epg_status_label, "no_program_info");
  epg_status_label->setTextFormat(Qt::PlainText);
  epg_status_label->setWordWrap(true);
  epg_status_label->setStyleSheet(
      QStringLiteral("color: #7b2cbf; font-size: 18px; font-weight: bold;"));
  epg_layout->addWidget(epg_status_label);

  // What comes next on a channel with a stored guide, one "HH:mm  Title" a line.
  epg_coming_label = new QLabel(epg_panel);
  epg_coming_label->setTextFormat(Qt::PlainText);
  epg_coming_label->setStyleSheet(QStringLiteral("color: #ccc; font-size: 14px;"));
  epg_coming_label->hide();

  epg_scroll = new QScrollArea(epg_panel);
  epg_scroll->setWidgetResizable(true);
  epg_scroll->setFrameShape(QFrame::NoFrame);
  epg_scroll->setStyleSheet(
      QStringLiteral("QScrollArea { background: transparent; border: none; }"));
  epg_scroll->viewport()->setAutoFillBackground(false);
  // Made without a parent; adding it to the layout of epg_content below hands it over.
  epg_desc_label = new QLabel;
  ui_text::label(epg_desc_label, "select_channel_hint");
  epg_desc_label->setTextFormat(Qt::PlainText);
  epg_desc_label->setWordWrap(true);
  epg_desc_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  epg_desc_label->setStyleSheet(
      QStringLiteral("color: #aaa; font-size: 14px; background: transparent;"));
  // The archive's programmes scroll with the description, so they take no
  // room from the player.
  auto* epg_content = new QWidget;
  auto* content_layout = new QVBoxLayout(epg_content);
  content_layout->setContentsMargins(0, 0, 0, 0);
  // The coming programmes scroll too: in a small window a fixed list of them
  // would leave the description and the archive a sliver.
  content_layout->addWidget(epg_coming_label);
  content_layout->addWidget(epg_desc_label);
  archive_list = new ArchiveList(epg_content);
  content_layout->addWidget(archive_list);
  content_layout->addStretch();
  connect(archive_list, &ArchiveList::programme_chosen, this, &LivePage::_play_archive);
  // Set after the layout is in place, as QScrollArea requires; from here on the scroll area owns
  // the content.
  epg_scroll->setWidget(epg_content);
  // The scroll area takes the panel's spare height, so the archive's rows have room.
  epg_layout->addWidget(epg_scroll, 1);
  content_splitter->addWidget(epg_panel);
  // Equal numbers ask for an even split. The splitter scales them to the height it has, so 400 is
  // not a fixed height.
  content_splitter->setSizes({400, 400});

  player_layout->addWidget(content_splitter);
  connect(_player, &VLCPlayerWidget::favorite_toggled, this, &LivePage::toggle_favorite);
  connect(_player, &VLCPlayerWidget::zap_requested, this, &LivePage::zap);
  catchup_ = new CatchupPlayback(_player, this);
  // Catch-up takes the time from the same place as the page, so a time set in fixed_now holds for
  // both.
  catchup_->set_clock([this] { return _now_utc(); });
  connect(catchup_, &CatchupPlayback::programme_started, archive_list, &ArchiveList::mark_playing);
  // The ids must match, so a request for a channel that was left meanwhile starts nothing. The
  // page's own record is played because it carries the heart's latest state.
  connect(catchup_, &CatchupPlayback::live_requested, this, [this](const QVariantMap& channel) {
    if (current_channel && current_channel->value(QStringLiteral("id")) == channel.value(QStringLiteral("id"))) {
      play_channel(*current_channel);
    }
  });

  // The stretch factors add up to 100, so a page 1000 px wide gives the panels about 180, 220 and
  // 600 px, as far as their minimum widths allow.
  layout->addWidget(categories_panel, 18);
  layout->addWidget(channels_panel, 22);
  layout->addWidget(player_panel, 60);
}

// Shows a profile and reads its categories and channels. Called with the id already shown, it
// keeps the chosen category, the search text and the channel playing, and just reads the lists
// again.
void LivePage::set_profile(qint64 id) {
  // Another profile starts afresh: nothing of the former one stays on screen,
  // plays, or can be marked through the heart.
  if (_profile_id != id) {
    _clear_current_channel();
    current_category_id.reset();
    // Without the blocker, clear() would run on_search_text_changed and load the list while
    // _profile_id still names the former profile.
    const QSignalBlocker quiet(search_input);
    search_input->clear();
  }
  _profile_id = id;
  // Must come before load_data, which takes the order from this combo.
  sort_choice::restore(sort_combo, id, QStringLiteral("sort_live"));
  try {
    guide_import = db::guide::last_import(id);
  } catch (const std::exception&) {
    // A failed read counts as no import, and the categories and channels below are still loaded.
    guide_import.reset();
  }
  load_categories();
  load_data();
}

// Brings the player side back to how it looks before a channel is chosen. The loader is dropped
// first so that its result cannot start the player again after the stop, and current_channel is
// reset before update_fav_btn_state, which then shows the heart as off.
void LivePage::_clear_current_channel() {
  _abandon_loader();
  current_channel.reset();
  _player->stop();
  ui_text::label(channel_name_label, "select_channel");
  ui_text::label(epg_status_label, "no_program_info");
  ui_text::label(epg_desc_label, "select_channel_hint");
  stored_now_shown = false;
  epg_coming_label->clear();
  epg_coming_label->hide();
  archive_list->clear();
  epg_scroll->verticalScrollBar()->setValue(0);
  update_fav_btn_state();
}

void LivePage::load_categories() {
  // Without a profile the list still gets its fixed entries, with no categories from the store.
  const db::RecordList categories =
      _profile_id ? db::get_categories_by_type(QStringLiteral("live"), *_profile_id)
                  : db::RecordList{};
  // Keeps the highlight on what is listed, or all channels when that category is gone.
  category_list::fill(cat_list, "all_channels", FAVORITES, categories, current_category_id, true,
                      {{recent_channels::TITLE_KEY, recent_channels::VALUE}});
}

void LivePage::on_category_selected(QListWidgetItem* item) {
  if (!item) return;
  current_category_id = category_list::filter_of(item);
  load_data();
}

// Starts the list over from its first batch. Resetting is_loading_more also lifts the block that a
// failed batch leaves behind. The rows go first, then what is tied to them (held logos, the
// now-and-next cache), and then the first batch fills everything again.
void LivePage::load_data() {
  if (!_profile_id) return;
  offset = 0;
  batch_size = 100;
  is_loading_more = false;
  has_more = true;
  list_view->clear();
  _drop_logos();
  list_view->scrollToTop();
  // The cache is asked by row number, and the rows are about to stand for other channels, so its
  // old entries must go before the new batch is read.
  now_next->reset(_profile_id);
  load_more_channels();
  _update_count();
  if (_grid_on) _refresh_grid();
}

// The recent list is no category of the store. load_more_channels and _update_count test for it
// before they call _filter, which would take its value for a category id.
bool LivePage::_recent_shown() const {
  return current_category_id && *current_category_id == recent_channels::VALUE;
}

// Built afresh from the category, search field and sort combo. Reading and counting both use it,
// so the number shown refers to the same selection that the list pages through. With no category
// chosen, neither condition is set.
db::CatalogueFilter LivePage::_filter() const {
  db::CatalogueFilter filter;
  filter.table = QStringLiteral("live_channels");
  filter.profile_id = _profile_id.value_or(0);
  if (current_category_id && *current_category_id == FAVORITES) {
    filter.favorites_only = true;
  } else if (current_category_id) {
    filter.category_id = *current_category_id;
  }
  filter.pattern = search_input->text().trimmed();
  filter.order = sort_choice::order_of(sort_combo);
  return filter;
}

void LivePage::load_more_channels() {
  // The flag keeps a scroll signal raised while rows are being added from starting a second batch
  // at the same offset.
  if (!_profile_id || is_loading_more) return;
  is_loading_more = true;

  // A failure leaves is_loading_more set: no further batch until a reset.
  // The recent channels come in one read.
  const db::RecordList rows =
      !_recent_shown() ? db::read_catalogue(_filter(), offset, batch_size, 30000)
      : offset == 0    ? recent_channels::read(*_profile_id, search_input->text())
                       : db::RecordList{};

  // An empty read is what marks the end, not a short one. With 250 matching channels the batches
  // bring 100, 100 and 50 rows, and the fourth read finds nothing and clears has_more. The recent
  // list ends the same way at its second read.
  if (rows.isEmpty()) {
    has_more = false;
    is_loading_more = false;
    return;
  }
  for (const QVariantMap& record : rows) {
    auto* item = new QListWidgetItem;
    item->setData(ROLE_RECORD, record);
    // The delegate paints the name from the record and the item has no display text of its own, so
    // assistive tools need the name here.
    item->setData(Qt::AccessibleTextRole, name_of(record));
    ui_text::set(item, ui_text::Slot::Description, "kind_channel");
    list_view->addItem(item);
  }
  // The batch's now and next in one read.
  now_next->read_block(offset, _now_utc());
  // Moves on by the rows received, not by batch_size: 50 rows read at 200 make it 250. It must
  // stay equal to the number of rows in the list, and it changes after read_block, which needs the
  // batch's first row.
  offset += int(rows.size());
  is_loading_more = false;
}

// How many channels match, not how many rows are loaded so far.
void LivePage::_update_count() {
  // The recent list comes whole in one read, so its rows are the total.
  if (_recent_shown()) {
    count_label->setText(QString::number(list_view->count()));
    return;
  }
  try {
    count_label->setText(QString::number(db::count_catalogue(_filter(), 30000)));
  } catch (const std::exception& e) {
    // On failure the former number stays on screen and the error goes to the log.
    diag::say(QStringLiteral("Error counting channels: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Loads ahead of the end: with a scroll range of 4000 px the next batch is read from 3600 on. Once
// has_more is false, scrolling reads nothing more.
void LivePage::check_scroll_position(int value) {
  const int maximum = list_view->verticalScrollBar()->maximum();
  if (value >= 0.9 * maximum && !is_loading_more && has_more) load_more_channels();
}

// Each edit restarts the list. The text is not passed on, because the reading code takes it from
// search_input.
void LivePage::on_search_text_changed(const QString&) { load_data(); }

// Asks for a row's logo on behalf of the delegate. The channel's id travels with the row number,
// since by the time the picture arrives the number alone does not tell which channel it was meant
// for.
void LivePage::trigger_icon_load(const QModelIndex& index, const QString& url) {
  const int row = index.row();
  QListWidgetItem* item = list_view->item(row);
  if (!item) return;
  // Set before the request goes out, so a repaint in the meantime finds it.
  item->setData(ROLE_LOGO_REQUESTED, true);
  const QVariant channel_id = item->data(ROLE_RECORD).toMap().value(QStringLiteral("id"));
  ImageCache::load_fitted(
      url, LOGO_BOX,
      [this, row, channel_id](const QPixmap& pixmap) {
        _on_icon_for_channel(row, channel_id, pixmap);
      },
      this);
}

void LivePage::_on_icon_for_channel(int row, const QVariant& channel_id, const QPixmap& pixmap) {
  // A reload may have given the row to another channel meanwhile.
  QListWidgetItem* item = list_view->item(row);
  // item() gives null when the list has become shorter than this row; otherwise the ids decide.
  if (!item || item->data(ROLE_RECORD).toMap().value(QStringLiteral("id")) != channel_id) return;
  on_icon_loaded(row, pixmap);
}

// Stores the picture in the row, books its size and repaints that row alone. A null picture is
// stored as well, which leaves the row with the placeholder.
void LivePage::on_icon_loaded(int row, const QPixmap& pixmap) {
  if (row < 0 || row >= list_view->count()) return;
  QListWidgetItem* item = list_view->item(row);
  item->setData(ROLE_LOGO, pixmap);
  _hold_logo(row, pixmap);
  const QRect rect = list_view->visualItemRect(item);
  if (rect.isValid()) list_view->viewport()->update(rect);
}

// Keeps the total size of the logos in the list within LOGO_BYTES_HELD. Entries are queued in
// order of arrival, and the oldest give way first. Null pictures take no room and are not queued.
void LivePage::_hold_logo(int row, const QPixmap& pixmap) {
  if (pixmap.isNull()) return;
  // An estimate from size and depth: 30 x 30 pixels at 32 bits count as 30 * 30 * 4 = 3600 bytes.
  // The lower bound of 1 keeps depths under 8 bits from counting as nothing.
  const qint64 bytes = qint64(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth() / 8);
  // A persistent index follows its row when others come or go and turns invalid when the row is
  // removed, so a later release cannot strip the logo from a different channel.
  _logos_held.push_back({QPersistentModelIndex(list_view->model()->index(row, 0)), bytes});
  _logo_bytes += bytes;
  // The rows that got theirs longest ago (long scrolled past) let them go and
  // ask again should they be painted again.
  while (_logo_bytes > LOGO_BYTES_HELD && !_logos_held.empty()) {
    const HeldLogo oldest = _logos_held.front();
    _logos_held.pop_front();
    // Subtracted before the row is checked, so an entry whose row is gone still gives its bytes
    // back.
    _logo_bytes -= oldest.bytes;
    if (!oldest.row.isValid()) continue;
    if (QListWidgetItem* held = list_view->item(oldest.row.row())) {
      // Both roles are cleared together: with the flag left set, the row would keep the
      // placeholder and not ask again.
      held->setData(ROLE_LOGO, QVariant());
      held->setData(ROLE_LOGO_REQUESTED, QVariant());
    }
  }
}

// Resets the accounting alone. load_data calls it right after clearing the list, when the rows and
// the pictures stored in them are already gone.
void LivePage::_drop_logos() {
  _logos_held.clear();
  _logo_bytes = 0;
}

void LivePage::on_channel_clicked(QListWidgetItem* item) {
  if (!item) return;
  play_channel(item->data(ROLE_RECORD).toMap());
}

// The record need not have a row in the list; _row_of then gives -1 and the code that uses it
// copes with that.
void LivePage::play_item(const QVariantMap& item) { play_channel(item); }

// Makes a channel the current one without starting its stream. What belonged to the former channel
// is dropped here: catch-up, the archive and its loader, the playing picture and the stream
// loader. The name, heart and stored guide change at once, before any answer from the provider.
void LivePage::_choose_channel(const QVariantMap& channel) {
  catchup_->clear();
  // An archive table still being loaded belongs to the former channel, so its signals to this page
  // are cut before it can fill the new channel's list.
  if (archive_loader) disconnect(archive_loader.data(), nullptr, this, nullptr);
  archive_loader = nullptr;
  archive_table.clear();
  current_channel = channel;
  channel_name_label->setText(name_of(channel));
  const QVariant stream_id = channel.value(QStringLiteral("stream_id"));
  const QVariant owner = channel.value(QStringLiteral("profile_id"));
  // Counted as watched when the channel belongs to the profile shown. A record that names no
  // profile is taken as belonging to it.
  if (_profile_id && stream_id.isValid() && !stream_id.isNull() &&
      (!owner.isValid() || owner.toLongLong() == *_profile_id)) {
    // A channel played from elsewhere joins the recent list on screen; one
    // played from that list leaves its order alone, so zapping through it
    // keeps its course.
    const bool from_recent_list = _recent_shown() && _row_of(channel) >= 0;
    // from_recent_list is worked out now, while _recent_shown() is asked again in the callback,
    // because the user may have changed the category by the time it runs.
    db::queue_channel_watched(*_profile_id, stream_id.toLongLong(), this, [this, from_recent_list] {
      if (_recent_shown() && !from_recent_list) load_data();
    });
  }
  update_fav_btn_state();
  // Another channel's programmes start at the top, not where the last one's were scrolled to.
  archive_list->clear();
  epg_scroll->verticalScrollBar()->setValue(0);
  _show_stored_guide();
  _player->stop();
  // Whatever the older loader brings belongs to a channel no longer chosen.
  _abandon_loader();
}

// Asks db::get_profiles on each call and keeps no copy, so a changed profile counts from the next
// channel on. Empty when no profile is set or its record is no longer there.
std::optional<QVariantMap> LivePage::_profile() const {
  if (!_profile_id) return std::nullopt;
  for (const QVariantMap& p : db::get_profiles()) {
    if (p.value(QStringLiteral("id")).toLongLong() == *_profile_id) return p;
  }
  return std::nullopt;
}

// Chooses the channel, then has a thread fetch what is needed to play it; playback starts later,
// in on_stream_ready. When the profile cannot be found the channel stays chosen but no loader
// starts.
void LivePage::play_channel(const QVariantMap& channel) {
  _choose_channel(channel);
  const std::optional<QVariantMap> profile = _profile();
  if (!profile) return;

  auto* thread = new StreamLoaderThread(*profile, channel);
  loader_thread = thread;
  connect(thread, &StreamLoaderThread::data_loaded, this, [this, thread](const QVariantMap& data) {
    // Only the newest loader is heard: after a quick change from channel A to B, A's result finds
    // loader_thread pointing at B's thread and is dropped. The pointer is compared here, not
    // followed.
    if (loader_thread.data() != thread) return;
    on_stream_ready(data);
  });
  // Connected before start(), so even a thread that ends at once is deleted.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  _load_archive_table(*profile, channel);
}

void LivePage::_abandon_loader() {
  if (!loader_thread) return;
  // It ends on its own (the provider call is bounded) and deletes itself.
  disconnect(loader_thread.data(), &StreamLoaderThread::data_loaded, this, nullptr);
  // Cleared as well as disconnected, so the comparison in play_channel's handler turns away a
  // result that is already on its way.
  loader_thread = nullptr;
}

bool LivePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_view && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Without a current row, Enter falls through to the checks below and on to the list.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list_view->currentItem()) {
      on_channel_clicked(list_view->currentItem());
      return true;
    }
    // A step of 0 means the key does not zap; such keys go on to the list.
    if (const int step = channel_zap::step_of(*static_cast<QKeyEvent*>(event))) {
      zap(step);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LivePage::hideEvent(QHideEvent* event) {
  // Leaving the page (not a minimised window) drops a pending result, so a
  // hidden page never starts playing.
  if (!event->spontaneous()) {
    _abandon_loader();
    catchup_->cancel_pending();
  }
  QWidget::hideEvent(event);
}

// Takes the loader's result: first the programme texts, then the stream. The two do not depend on
// each other, so a missing guide does not hold up playback, and a missing address still leaves the
// texts filled in.
void LivePage::on_stream_ready(const QVariantMap& data) {
  // The stored guide's programme on air wins over the short one.
  bool shown = stored_now_shown;
  const std::optional<nlohmann::ordered_json> epg =
      json_from_variant(data.value(QStringLiteral("epg")));
  // The provider's JSON may have any shape, so each level is checked before use. An epg_listings
  // array with at least one entry is needed, and its first entry is the one shown.
  if (!shown && epg && epg->is_object() && !epg->empty()) {
    const auto listings = epg->find("epg_listings");
    if (listings != epg->end() && listings->is_array() && !listings->empty()) {
      const nlohmann::ordered_json& first = listings->front();
      // Used when the entry is not an object or has no title field. A title that is present but
      // null becomes empty text instead.
      QString title = ui_text::text("no_info");
      QString description;
      if (first.is_object()) {
        if (const auto t = first.find("title"); t != first.end()) title = json_text(*t);
        if (const auto d = first.find("description"); d != first.end()) description = json_text(*d);
      }
      epg_status_label->setText(screen_text::line(guide_text::decode(title)));
      epg_desc_label->setText(screen_text::block(guide_text::decode(description)));
      shown = true;
    }
  }
  // Passed over when the stored guide has already filled the labels, so its texts stay.
  if (!shown) {
    ui_text::label(epg_status_label, "no_info_available");
    ui_text::label(epg_desc_label, "no_program_desc");
  }
  const playlist::StreamTarget target = StreamLoaderThread::target_of(data);
  // An empty address leaves the player stopped, as _choose_channel left it.
  if (!target.url.isEmpty()) _player->play(target, VLCPlayerWidget::StreamKind::Live);
}

// Flips the heart of the current channel, whether asked from the page's button or from the player.
// current_channel and the list rows each hold their own copy of the record, so the new state is
// written into all of them at once while the store is updated through its queue.
void LivePage::toggle_favorite() {
  if (!current_channel) return;
  // A channel record always names its profile; one of another profile is left alone.
  const QVariant owner = current_channel->value(QStringLiteral("profile_id"));
  if (owner.isValid() && (!_profile_id || owner.toLongLong() != *_profile_id)) return;
  // A record without the field counts as not a favourite, so the first click makes it 1.
  const int new_state = current_channel->value(QStringLiteral("is_favorite")).toInt() != 0 ? 0 : 1;
  const QVariant id = current_channel->value(QStringLiteral("id"));
  // The list of favourites is read again once the store has the change.
  db::queue_favorite(QStringLiteral("live_channels"), *current_channel, new_state != 0, this, [this, new_state] {
    if (current_category_id && *current_category_id == FAVORITES && new_state == 0) load_data();
  });
  current_channel->insert(QStringLiteral("is_favorite"), new_state);

  // Rows of the same channel follow, so choosing it again shows the new state.
  for (int i = 0; i < list_view->count(); ++i) {
    QListWidgetItem* item = list_view->item(i);
    QVariantMap record = item->data(ROLE_RECORD).toMap();
    if (record.value(QStringLiteral("id")) == id) {
      record.insert(QStringLiteral("is_favorite"), new_state);
      item->setData(ROLE_RECORD, record);
    }
  }
  update_fav_btn_state();
}

// Sets both hearts, the page's button and the player's, from current_channel, so they agree.
// Without a channel both are off. Call it after each change of the channel or its favourite state.
void LivePage::update_fav_btn_state() {
  const int is_fav =
      current_channel ? current_channel->value(QStringLiteral("is_favorite")).toInt() : 0;
  fav_btn->setStyleSheet(heart_style(is_fav != 0));
  _player->set_favorite_state(is_fav != 0);
}

// Runs each second. The label shows the computer's local time, while the minute check and the grid
// use _now_utc, which may be held at a fixed time.
void LivePage::update_clock() {
  clock_label->setText(
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss")));
  const qint64 now = _now_utc();
  // Compares whole minutes, so 119 s is minute 1 and 120 s is minute 2. A late or skipped tick
  // does no harm: the next one still sees that the minute has changed.
  if (now / 60 != clock_minute) {
    // A negative clock_minute means no minute has been recorded yet. The first call just records
    // it, without running the work due at a change of minute.
    const bool first = clock_minute < 0;
    clock_minute = now / 60;
    if (!first) _on_minute(now);
  }
  // The grid's now line moves when it would move by a pixel.
  if (_grid_on && grid->x_of(now) != grid->x_of(grid->now())) grid->set_now(now);
}

// Seconds since the epoch. fixed_now, when set, replaces the system clock for the code that asks
// here, such as the guide rows, catch-up and the minute check.
qint64 LivePage::_now_utc() const { return fixed_now ? *fixed_now : QDateTime::currentSecsSinceEpoch(); }

// Looks through the loaded rows for the same id and gives -1 when there is none, for instance when
// the channel is in a batch not read yet or is filtered out. Ids are compared, not whole records,
// since fields such as is_favorite change.
int LivePage::_row_of(const QVariantMap& channel) const {
  const QVariant id = channel.value(QStringLiteral("id"));
  for (int i = 0; i < list_view->count(); ++i) {
    if (list_view->item(i)->data(ROLE_RECORD).toMap().value(QStringLiteral("id")) == id) return i;
  }
  return -1;
}

// Moves by step rows and plays the channel found there. When there is no row to go to, what is
// playing goes on untouched.
void LivePage::zap(int step) {
  // From the channel playing where the list holds it, else from the highlight.
  const int playing = current_channel ? _row_of(*current_channel) : -1;
  const int row = playing >= 0 ? playing : list_view->currentRow();
  // has_more tells target that rows may follow the loaded ones, so the answer can lie just past
  // the end of the list.
  const std::optional<int> to = channel_zap::target(row, step, list_view->count(), has_more);
  if (!to) return;
  // With rows 0 to 99 loaded, a target of 100 needs the next batch first. Should that batch come
  // back empty, item() gives null and the zap ends there.
  if (*to >= list_view->count()) load_more_channels();
  QListWidgetItem* item = list_view->item(*to);
  if (!item) return;
  // Moving the highlight does not raise itemClicked, so the channel has to be played explicitly
  // below.
  list_view->setCurrentItem(item);
  list_view->scrollToItem(item);
  const QVariantMap channel = item->data(ROLE_RECORD).toMap();
  play_channel(channel);
  _player->show_caption(name_of(channel));
}
