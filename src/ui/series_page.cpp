/*
 * Shows a series' seasons and episodes and plays the chosen episode, offering the next one when it
 * ends. A series record is fetched on a loader thread, and the answer fills either the details
 * page or the episode page. The episode page groups the episodes by season and fills one list row
 * per episode; the delegate paints the rows and asks for pictures as they come into view. A click
 * travels back by signal to the series page, where the different ways of starting an episode meet
 * in start_episode(). The series item last opened is kept as shared state, because the favourite
 * mark belongs to it.
 */
#include "ui/series_page.h"
#include "ui/list_keys.h"
#include "ui/text_fit.h"

#include "playlist/stream_source.h"
#include "ui/category_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "ui/details_page.h"
#include "ui/player_widget.h"
#include "ui/ui_text.h"
#include "ui/watch_marks.h"
#include "utils/api_handler.h"
#include "utils/async_loader.h"
#include "utils/diagnostics.h"
#include "utils/image_cache.h"

namespace {

using provider_fields::json;

// Per-row data shared by the page and the delegate: the episode record, the picture once it has
// arrived, and whether that picture has been asked for.
constexpr int ROLE_RECORD = Qt::UserRole;
constexpr int ROLE_STILL = Qt::UserRole + 1;
constexpr int ROLE_REQUESTED = Qt::UserRole + 2;

// The integer a record value reads as: whole numbers, or decimal texts.
std::optional<qint64> integer_of(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong();
    case QMetaType::Double: {
      const double d = value.toDouble();
      // Only whole numbers pass: 3.0 reads as 3, while 3.5 gives no integer.
      if (d != static_cast<double>(static_cast<qint64>(d))) return std::nullopt;
      return static_cast<qint64>(d);
    }
    case QMetaType::QString:
      return provider_fields::read_integer(value.toString());
    default:
      return std::nullopt;
  }
}

// An empty text counts as missing, but the number 0 counts as a value.
bool has_value(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return false;
  if (v.typeId() == QMetaType::QString) return !v.toString().isEmpty();
  return true;
}

// Scales to the largest size that fits the box and keeps the shape, enlarging small pictures too.
// In a 120 x 80 box, 1000 x 500 becomes 120 x 60. A picture that already fits and touches one side
// is returned unchanged, so fitting a stored still again while painting costs no second scaling.
QPixmap fit_inside(const QPixmap& pixmap, int w, int h) {
  if (pixmap.isNull()) return pixmap;
  if (pixmap.width() <= w && pixmap.height() <= h && (pixmap.width() == w || pixmap.height() == h)) {
    return pixmap;
  }
  return pixmap.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// ---------------------------------------------------------------------------
// EpisodeItemDelegate

EpisodeItemDelegate::EpisodeItemDelegate(QListWidget* parent)
    : QStyledItemDelegate(parent),
      title_font(QStringLiteral("Arial"), 12, QFont::Bold),
      detail_font(QStringLiteral("Arial"), 10) {
  // A missing logo file leaves the pixmap null, and paint() then draws a dark rectangle instead.
  // The scaled copy is made once here so that painting does not repeat the work.
  placeholder.load(
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app_logo.png")));
  _placeholder_scaled = fit_inside(placeholder, STILL_WIDTH, STILL_HEIGHT);
}

QSize EpisodeItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // The height of 90 must leave room for the fixed offsets in paint(), where the second text line
  // ends 65 pixels below the top of the row.
  return QSize(100, 90);
}

// Gives the season and episode numbers for display. A missing season counts as 1 and a missing
// episode as 0, but a value that is present and unreadable turns the whole pair into {0, 0}:
// season "Specials" with episode 4 gives {0, 0}, not {0, 4}.
std::pair<qint64, qint64> EpisodeItemDelegate::numbers_of(const QVariantMap& episode) {
  QVariant season = episode.value(QStringLiteral("season_number"));
  if (!has_value(season)) season = episode.value(QStringLiteral("season"));
  const std::optional<qint64> s = has_value(season) ? integer_of(season) : std::optional<qint64>(1);
  const QVariant number = episode.value(QStringLiteral("episode_num"));
  const std::optional<qint64> e = has_value(number) ? integer_of(number) : std::optional<qint64>(0);
  if (!s || !e) return {0, 0};
  return {*s, *e};
}

// An untitled episode is named by its number, so a row is not left without a name.
QString EpisodeItemDelegate::title_of(const QVariantMap& episode) {
  const QString title = episode.value(QStringLiteral("title")).toString();
  return title.isEmpty() ? ui_text::text("episode_n", {QString::number(numbers_of(episode).second)})
                         : title;
}

// The episode's own picture wins over the "image" entry, which may hold just the series cover put
// there when the season was loaded. The page also compares this address to tell whether a late
// picture still belongs to a row.
QString EpisodeItemDelegate::still_address(const QVariantMap& episode) {
  const QVariant info = episode.value(QStringLiteral("info"));
  if (info.typeId() == QMetaType::QVariantMap) {
    const QString image = info.toMap().value(QStringLiteral("movie_image")).toString();
    if (!image.isEmpty()) return image;
  }
  return episode.value(QStringLiteral("image")).toString();
}

void EpisodeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  if (!index.isValid()) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRect r = option.rect;
  paint_row_background(painter, option);

  // Laid out left to right, mirrored within the row for a right-to-left language.
  const auto vis = [&](const QRect& x) { return QStyle::visualRect(option.direction, r, x); };
  // Positions are worked out as if for left-to-right text, and vis() mirrors them when needed.
  const QRect still = vis(QRect(r.left() + 10, r.top() + 5, STILL_WIDTH, STILL_HEIGHT));
  // The mark sits on the picture as drawn: a portrait still is narrower than its box.
  QRect picture = still;
  // Centres a fitted picture in its box and records where it landed, so that the watch mark can
  // follow it: one drawn 40 pixels narrower than the box starts 20 pixels in. Sizes are device
  // independent, as a pixmap for a high-density screen has more pixels than it covers here.
  auto draw_centred = [&](const QPixmap& fitted) {
    const QSize drawn = fitted.deviceIndependentSize().toSize();
    picture = QRect(QPoint(still.left() + (STILL_WIDTH - drawn.width()) / 2,
                           still.top() + (STILL_HEIGHT - drawn.height()) / 2),
                    drawn);
    painter->drawPixmap(picture.topLeft(), fitted);
  };
  const QVariantMap episode = index.data(ROLE_RECORD).toMap();
  const QVariant delivered = index.data(ROLE_STILL);
  // A row with no delivered picture, or with a null one, gets the placeholder.
  const QPixmap image = delivered.isValid() ? delivered.value<QPixmap>() : QPixmap();
  if (!image.isNull()) {
    draw_centred(fit_inside(image, STILL_WIDTH, STILL_HEIGHT));
  } else {
    if (!_placeholder_scaled.isNull()) {
      draw_centred(_placeholder_scaled);
    } else {
      painter->setPen(Qt::NoPen);
      painter->setBrush(QColor(QStringLiteral("#222")));
      painter->drawRoundedRect(still, 4, 4);
    }
    const QString address = still_address(episode);
    // Pictures are requested from painting, so rows that are never scrolled into view cost no
    // download. The flag keeps later repaints from asking again.
    if (!address.isEmpty() && !index.data(ROLE_REQUESTED).toBool()) {
      // The delegate's parent is the list, so the page is found by walking up the parents; a
      // delegate created without that parent would never load pictures.
      for (QObject* p = parent(); p; p = p->parent()) {
        if (auto* page = qobject_cast<EpisodesPage*>(p)) {
          page->trigger_image_load(index, address);
          break;
        }
      }
    }
  }

  // Drawn after the picture so that the mark lies on top of it.
  watch_marks::paint(painter, picture, index.data(watch_marks::ROLE_WATCH));

  const auto [season, number] = numbers_of(episode);
  const int text_x = r.left() + 140;
  // The text starts 140 pixels in and is 150 narrower than the row, which leaves a margin of 10 at
  // the far side.
  const int text_w = r.width() - 150;
  painter->setFont(title_font);
  painter->setPen(Qt::white);
  painter->drawText(vis(QRect(text_x, r.top() + 15, text_w, 25)), Qt::AlignLeft | Qt::AlignVCenter,
                    text_fit::fit_lines(title_of(episode), title_font, text_w, 1));
  painter->setFont(detail_font);
  painter->setPen(QColor(QStringLiteral("#aaa")));
  painter->drawText(
      vis(QRect(text_x, r.top() + 45, text_w, 20)), Qt::AlignLeft | Qt::AlignVCenter,
      ui_text::text("season_episode", {QString::number(season), QString::number(number)}));
  painter->restore();
}

// ---------------------------------------------------------------------------
// EpisodesPage

EpisodesPage::EpisodesPage(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  header = new QFrame(this);
  header->setFixedHeight(60);
  header->setStyleSheet(QStringLiteral("background-color: #16162a; border-bottom: 1px solid #333;"));
  auto* header_row = new QHBoxLayout(header);
  back_btn = new QPushButton(header);
  ui_text::set(back_btn, ui_text::Slot::Text, "back", {}, QStringLiteral("\u2190 "));
  back_btn->setCursor(Qt::PointingHandCursor);
  back_btn->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; font-weight: bold; font-size: 16px; background: transparent; border: none; }"
      "QPushButton:hover { color: #7b2cbf; }"));
  connect(back_btn, &QPushButton::clicked, this, &EpisodesPage::back_clicked);
  header_row->addWidget(back_btn);
  header_row->addStretch();
  title_label = new QLabel(header);
  ui_text::label(title_label, "series_title");
  title_label->setTextFormat(Qt::PlainText);
  title_label->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: bold;"));
  header_row->addWidget(title_label);
  header_row->addStretch();
  layout->addWidget(header);

  auto* content = new QHBoxLayout;
  content->setContentsMargins(0, 0, 0, 0);
  seasons_list = new QListWidget(this);
  seasons_list->setFixedWidth(220);
  seasons_list->setStyleSheet(QStringLiteral(
      "QListWidget { background-color: #13131f; border-right: 1px solid #333; outline: none; }"
      "QListWidget::item { padding: 15px 20px; color: #aaa; font-weight: bold; font-size: 14px; "
      "border-bottom: 1px solid rgba(255,255,255,0.05); }"
      "QListWidget::item:selected { background-color: #7b2cbf; color: white; border-left: 4px solid white; }"
      "QListWidget::item:hover:!selected { background-color: #1f1f33; color: white; }"));
  connect(seasons_list, &QListWidget::itemClicked, this, &EpisodesPage::on_season_selected);
  content->addWidget(seasons_list);

  episodes_list = new QListWidget(this);
  episodes_list->setViewMode(QListView::ListMode);
  // Makes the viewport repaint as the pointer enters, moves and leaves, so rows can show a hover
  // state.
  episodes_list->viewport()->setAttribute(Qt::WA_Hover, true);
  episodes_list->setStyleSheet(
      QStringLiteral("QListWidget { background-color: #0f0f1a; border: none; outline: none; }"));
  delegate = new EpisodeItemDelegate(episodes_list);
  episodes_list->setItemDelegate(delegate);
  connect(episodes_list, &QListWidget::itemClicked, this, &EpisodesPage::on_episode_clicked);
  // The keyboard takes the same path as a click, including the question where to resume.
  list_keys::open_on_enter(episodes_list, [this](QListWidgetItem* item) { on_episode_clicked(item); });
  episodes_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(episodes_list, &QListWidget::customContextMenuRequested, this,
          &EpisodesPage::on_episode_menu);
  content->addWidget(episodes_list);
  layout->addLayout(content);
}

// Replaces everything the page shows with another series. set_history() has to be called first,
// because loading the first season below already draws watch marks for the stored profile.
void EpisodesPage::set_data(const QString& series_name, const json& series_info,
                            const std::optional<QString>& cover) {
  // An answer that is not an object is treated as one without episodes: the title changes and both
  // lists stay empty.
  const json root = series_info.is_object() ? series_info : json::object();
  title_label->setText(series_name.toUpper());
  seasons_list->clear();
  episodes_list->clear();
  season_data.clear();
  _season_order.clear();
  series_cover = cover;

  // Adds an episode to its season and notes the season's name the first time it appears, so
  // _season_order holds each key once.
  auto store = [this](const QString& key, const json& episode) {
    if (!episode.is_object()) return;  // nothing playable in it
    if (!season_data.contains(key)) _season_order << key;
    season_data[key] << provider_fields::to_variant_tree(episode).toMap();
  };

  const json* episodes = provider_fields::member(root, "episodes");
  // Episodes come in two shapes: an object with one array per season, or a flat array in which
  // each episode names its season.
  if (episodes && episodes->is_object()) {
    for (auto it = episodes->begin(); it != episodes->end(); ++it) {
      if (!it.value().is_array()) continue;
      const QString raw = QString::fromStdString(it.key());
      const std::optional<qint64> n = provider_fields::read_integer(raw);
      // Keys that read as an integer are rewritten in plain form, so different spellings of one
      // number meet in the same season.
      const QString key = n ? QString::number(*n) : raw;
      // A later key naming the same season replaces the earlier one.
      if (season_data.contains(key)) {
        season_data[key].clear();
      } else {
        _season_order << key;
        // The bare access creates an empty list, so a season without episodes still gets its
        // entry.
        season_data[key];
      }
      for (const json& episode : it.value()) store(key, episode);
    }
  } else if (episodes && episodes->is_array()) {
    for (const json& episode : *episodes) {
      const json* season = provider_fields::member(episode, "season");
      // An episode with no season, or a null one, goes to season "1". A season value that has no
      // text form is named by its JSON text, which keeps such episodes reachable.
      const QString key =
          (season && !season->is_null()) ? provider_fields::text_of(season).value_or(
                                               QString::fromStdString(season->dump()))
                                         : QStringLiteral("1");
      store(key, episode);
    }
  }

  // Seasons sort by number only if every key is one, since the comparison below dereferences the
  // parsed value unchecked. Sorting numbers as text would put "10" before "2"; a single key such
  // as "Specials" switches the whole list to text order.
  const bool all_integers = std::all_of(_season_order.begin(), _season_order.end(), [](const QString& k) {
    return provider_fields::read_integer(k).has_value();
  });
  if (all_integers) {
    std::stable_sort(_season_order.begin(), _season_order.end(), [](const QString& a, const QString& b) {
      return *provider_fields::read_integer(a) < *provider_fields::read_integer(b);
    });
  } else {
    std::stable_sort(_season_order.begin(), _season_order.end());
  }
  for (const QString& key : _season_order) {
    auto* item = new QListWidgetItem;
    ui_text::set(item, ui_text::Slot::Text, "season_n", {key});
    // The key is kept beside the label, because the label is translated and cannot be used to look
    // the season up.
    item->setData(Qt::UserRole, key);
    seasons_list->addItem(item);
  }
  if (!_season_order.isEmpty()) {
    seasons_list->setCurrentRow(0);
    // Selecting a row from code does not emit itemClicked, so the first season has to be loaded
    // explicitly.
    load_episodes_for_season(_season_order.first());
  }
}

void EpisodesPage::on_season_selected(QListWidgetItem* item) {
  if (item) load_episodes_for_season(item->data(Qt::UserRole).toString());
}

// Refills the episode list with new rows, which drops the old rows' pictures and request flags. An
// unknown season leaves the list empty.
void EpisodesPage::load_episodes_for_season(const QString& season) {
  episodes_list->clear();
  auto it = season_data.find(season);
  if (it == season_data.end()) return;
  // Taken by reference: the season key and the cover are written into season_data itself as well
  // as into the row. Loading the season again just writes the same values.
  for (QVariantMap& episode : *it) {
    episode.insert(QStringLiteral("season_number"), season);
    if (episode.value(QStringLiteral("image")).toString().isEmpty() && series_cover) {
      episode.insert(QStringLiteral("image"), *series_cover);
    }
    auto* row = new QListWidgetItem;
    row->setData(ROLE_RECORD, episode);
    // The delegate paints the text itself, so assistive tools need it supplied as data.
    row->setData(Qt::AccessibleTextRole, EpisodeItemDelegate::title_of(episode));
    const auto [season_no, episode_no] = EpisodeItemDelegate::numbers_of(episode);
    ui_text::set(row, ui_text::Slot::Description, "season_episode",
                 {QString::number(season_no), QString::number(episode_no)});
    episodes_list->addItem(row);
  }
  refresh_watch_marks();
}

void EpisodesPage::set_history(std::optional<qint64> profile_id, qint64 series_id) {
  _profile_id = profile_id;
  _series_id = series_id;
}

// Builds the history entry for an episode. It takes the season from "season_number", which the
// page adds, so the record should come from a list row or from episode_with_id(). A missing or
// unreadable id becomes 0.
db::WatchItem EpisodesPage::watch_item_of(const QVariantMap& episode) const {
  db::WatchItem item;
  item.kind = db::WatchKind::Episode;
  item.item_id = episode.value(QStringLiteral("id")).toLongLong();
  item.series_id = _series_id;
  item.season = episode.value(QStringLiteral("season_number")).toString();
  item.episode_num = episode.value(QStringLiteral("episode_num")).toLongLong();
  item.title = episode.value(QStringLiteral("title")).toString();
  item.container_extension = episode.value(QStringLiteral("container_extension")).toString();
  return item;
}

// One flat list across the seasons, in the sorted season order and, within a season, in the order
// delivered. The season key is passed along because a season that was never opened has no
// "season_number" in its records.
std::vector<watch::EpisodeRef> EpisodesPage::episode_refs() const {
  std::vector<watch::EpisodeRef> refs;
  for (const QString& season : _season_order) {
    for (const QVariantMap& episode : season_data.value(season)) {
      refs.push_back({season, episode.value(QStringLiteral("episode_num")).toString(),
                      episode.value(QStringLiteral("id")).toLongLong(),
                      episode.value(QStringLiteral("title")).toString()});
    }
  }
  return refs;
}

std::optional<QVariantMap> EpisodesPage::episode_with_id(qint64 id) const {
  for (const QString& season : _season_order) {
    // Works on a copy and adds the same season key and cover as load_episodes_for_season(),
    // because the episode may belong to a season the user has not opened.
    for (QVariantMap episode : season_data.value(season)) {
      if (episode.value(QStringLiteral("id")).toLongLong() != id) continue;
      episode.insert(QStringLiteral("season_number"), season);
      if (episode.value(QStringLiteral("image")).toString().isEmpty() && series_cover) {
        episode.insert(QStringLiteral("image"), *series_cover);
      }
      return episode;
    }
  }
  return std::nullopt;
}

void EpisodesPage::refresh_watch_marks() {
  // Without a profile there is no history to mark.
  if (!_profile_id) return;
  watch_marks::apply(
      episodes_list, *_profile_id, db::WatchKind::Episode,
      [](const QVariantMap& episode) { return episode.value(QStringLiteral("id")).toLongLong(); });
}

void EpisodesPage::on_episode_clicked(QListWidgetItem* item) {
  if (!item) return;
  const QVariantMap episode = item->data(ROLE_RECORD).toMap();
  std::optional<db::WatchState> state;
  const qint64 id = episode.value(QStringLiteral("id")).toLongLong();
  // History is looked up only for a known profile and a real id, since 0 stands for an id that is
  // missing or unreadable.
  if (_profile_id && id != 0) {
    try {
      state = db::read_watch_state(*_profile_id, db::WatchKind::Episode, id);
    } catch (const std::exception& e) {
      // A failed read is only logged; the state stays empty, as for an episode without history.
      diag::say(QStringLiteral("DEBUG: Reading watch history failed: %1")
                    .arg(QString::fromUtf8(e.what())));
    }
  }
  // The code after this check dereferences the state, so offers_resume() must stay false for an
  // empty one.
  if (!watch::offers_resume(state)) {
    Q_EMIT play_episode_clicked(episode);
    return;
  }
  // Left halfway: the row asks where to start.
  auto* menu = new QMenu(episodes_list);
  // popup() returns at once instead of waiting for a choice, so the menu has to delete itself when
  // it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const qint64 position = state->position_ms;
  // The episode and position are captured by value, because the row may be gone by the time an
  // entry is chosen.
  connect(menu->addAction(ui_text::text("resume_from", {watch::format_position(position)})),
          &QAction::triggered, this,
          [this, episode, position] { Q_EMIT play_episode_clicked(episode, position); });
  connect(menu->addAction(ui_text::text("start_over")), &QAction::triggered, this,
          [this, episode] { Q_EMIT play_episode_clicked(episode); });
  const QRect rect = episodes_list->visualItemRect(item);
  // If the row has no visible rectangle, the menu opens at the list's top-left corner.
  menu->popup(episodes_list->viewport()->mapToGlobal(rect.isValid() ? rect.center() : QPoint()));
}

void EpisodesPage::on_episode_menu(const QPoint& at) {
  const QModelIndex index = episodes_list->indexAt(at);
  // The menu changes stored history, so it needs a profile as well as a row under the pointer.
  if (!_profile_id || !index.isValid()) return;
  watch_marks::offer_menu(episodes_list, index.row(), *_profile_id,
                          watch_item_of(index.data(ROLE_RECORD).toMap()),
                          [this] { refresh_watch_marks(); });
}

// Loads the picture for one row, at most once in that row's life: nothing clears the flag, and a
// refilled list starts with fresh rows.
void EpisodesPage::trigger_image_load(const QModelIndex& index, const QString& url) {
  const int row = index.row();
  QListWidgetItem* item = episodes_list->item(row);
  if (!item || item->data(ROLE_REQUESTED).toBool()) return;
  // Set before the load starts, so a repaint during the download finds it and does not ask again.
  item->setData(ROLE_REQUESTED, true);
  const QVariantMap episode = item->data(ROLE_RECORD).toMap();
  // The id, season and address identify the episode for the callback; the row number alone could
  // mean another episode by then.
  const QVariant episode_id = episode.value(QStringLiteral("id"));
  const QString season = episode.value(QStringLiteral("season_number")).toString();
  ImageCache::load_image(
      url,
      [this, row, episode_id, season, url](const QPixmap& pixmap) {
        // The list may have been refilled with another season meanwhile.
        QListWidgetItem* now = episodes_list->item(row);
        if (!now) return;
        const QVariantMap held = now->data(ROLE_RECORD).toMap();
        // For example, a picture requested for row 3 of season 1 is dropped if season 2 now fills
        // the list, even though row 3 exists there too.
        if (held.value(QStringLiteral("id")) != episode_id ||
            held.value(QStringLiteral("season_number")).toString() != season ||
            EpisodeItemDelegate::still_address(held) != url) {
          return;
        }
        on_image_loaded(row, pixmap);
      },
      this);
}

void EpisodesPage::on_image_loaded(int row, const QPixmap& pixmap) {
  if (row < 0 || row >= episodes_list->count()) return;
  QListWidgetItem* item = episodes_list->item(row);
  // Stored already scaled, so the full-size picture is not kept in the row and painting has little
  // left to do.
  item->setData(ROLE_STILL, fit_inside(pixmap, EpisodeItemDelegate::STILL_WIDTH,
                                       EpisodeItemDelegate::STILL_HEIGHT));
  const QRect rect = episodes_list->visualItemRect(item);
  // Only this row is repainted, and only if it has a place in the view.
  if (rect.isValid()) episodes_list->viewport()->update(rect);
}

// ---------------------------------------------------------------------------
// SeriesPage

SeriesPage::SeriesPage(QWidget* parent) : CategoryPage(QStringLiteral("series"), QStringLiteral("series"), parent) {
  episodes_page = new EpisodesPage;
  // The stack is addressed by plain numbers throughout this class: 1 is the player, 2 the details
  // and 3 this page. Adding a page before this one would break those calls.
  stack()->addWidget(episodes_page);  // 3
  connect(episodes_page, &EpisodesPage::back_clicked, this, [this] {
    if (!routed_back()) go_back_to_details();
  });
  connect(episodes_page, &EpisodesPage::play_episode_clicked, this,
          [this](const QVariantMap& episode, qint64 start_ms) { play_episode(episode, start_ms); });

  next_up_panel = new QFrame;
  next_up_panel->setObjectName(QStringLiteral("NextUpPanel"));
  next_up_panel->setStyleSheet(
      QStringLiteral("#NextUpPanel { background-color: #1a1a1a; border-radius: 8px; }"
                     "QLabel { color: white; font-size: 16px; }"));
  auto* row = new QHBoxLayout(next_up_panel);
  next_up_label = new QLabel(next_up_panel);
  next_up_count = new QLabel(next_up_panel);
  next_up_count->setStyleSheet(QStringLiteral("color: #aaa;"));
  next_up_play = new QPushButton(next_up_panel);
  ui_text::label(next_up_play, "play_now");
  next_up_cancel = new QPushButton(next_up_panel);
  ui_text::label(next_up_cancel, "cancel");
  for (QPushButton* b : {next_up_play, next_up_cancel}) b->setCursor(Qt::PointingHandCursor);
  row->addWidget(next_up_label);
  row->addWidget(next_up_count);
  row->addStretch();
  row->addWidget(next_up_play);
  row->addWidget(next_up_cancel);
  next_up_panel->hide();
  // The panel sits under the picture and stays hidden until an episode ends with another to
  // follow.
  add_below_player(next_up_panel);
  next_up_timer = new QTimer(this);
  next_up_timer->setInterval(1000);
  // Counts down once a second. Starting from 3, the label reads 3 at once, then 2 and 1, and the
  // third tick starts the episode.
  connect(next_up_timer, &QTimer::timeout, this, [this] {
    if (--_next_up_left <= 0) {
      play_next_up();
    } else {
      ui_text::label(next_up_count, "in_seconds", {QString::number(_next_up_left)});
    }
  });
  connect(next_up_play, &QPushButton::clicked, this, &SeriesPage::play_next_up);
  connect(next_up_cancel, &QPushButton::clicked, this, &SeriesPage::cancel_next_up);
}

// Offers the episode after the one that just ended. The search covers the series the episode page
// holds at that moment; if no next episode is found there, nothing is shown.
void SeriesPage::tracked_item_ended() {
  if (!_playing_episode_id) return;
  const std::optional<watch::EpisodeRef> next =
      watch::next_episode(episodes_page->episode_refs(), *_playing_episode_id);
  if (!next) return;
  if (const std::optional<QVariantMap> episode = episodes_page->episode_with_id(next->id)) {
    next_up_label->setText(watch::next_up_text(*next));
    show_next_up(*episode);
  }
}

void SeriesPage::tracked_progress_landed() { episodes_page->refresh_watch_marks(); }

// Starts the countdown afresh, with the full time shown before the first tick. The episode is kept
// as a copy, so changes to the list do not affect it.
void SeriesPage::show_next_up(const QVariantMap& episode) {
  _next_episode = episode;
  _next_up_left = watch::kNextEpisodeCountdownSeconds;
  ui_text::label(next_up_count, "in_seconds", {QString::number(_next_up_left)});
  next_up_panel->show();
  next_up_timer->start();
}

// Stops the timer along with hiding the panel, as a hidden countdown would still start the
// episode. It can also be called when nothing is on offer.
void SeriesPage::cancel_next_up() {
  next_up_timer->stop();
  next_up_panel->hide();
  _next_episode.reset();
}

void SeriesPage::play_next_up() {
  // Copied first, because cancel_next_up() clears the stored episode. Cancelling before playing
  // also stops the timer from firing a second time.
  const std::optional<QVariantMap> episode = _next_episode;
  cancel_next_up();
  if (episode) play_episode(*episode);
}

SeriesPage::~SeriesPage() { abandon(series_loader, this); }

void SeriesPage::handle_item_click(const QVariantMap& item) { show_details(item); }

void SeriesPage::show_details(const QVariantMap& item) { fetch_and_show_details(item, false); }

// A series has no single stream to start, so playing one opens its episode list, and the start
// position is ignored.
void SeriesPage::play_item(const QVariantMap& item, qint64) { fetch_and_show_details(item, true); }

// Fetches a series in the background and then opens the episode list if view_only is set, or the
// details page otherwise. Without an active profile nothing happens.
void SeriesPage::fetch_and_show_details(const QVariantMap& item, bool view_only) {
  const std::optional<QVariantMap> profile = active_profile();
  if (!profile) return;
  active_series_item = item;
  show_loading_toast(ui_text::text("fetching_series"));
  // A newer request replaces the one before it, so the page the user asked for last is the one
  // that opens.
  abandon(series_loader, this);
  // The request's own item and target page travel with it, so the handler does not depend on what
  // has been clicked since.
  const QVariantMap context{{QStringLiteral("item"), item}, {QStringLiteral("view_only"), view_only}};
  // A playlist's series comes from the store, a panel's from the provider.
  auto* thread = new APILoaderThread(
      [profile = *profile, item] { return to_variant(playlist::series_info(profile, item)); }, context);
  // Remembered so that the handlers below can tell the current loader from a replaced one, whose
  // late answer, error or finish must not touch the page or its toast.
  series_loader = thread;
  connect(thread, &APILoaderThread::result_ready, this,
          [this, thread](const QVariant& result, const QVariant& ctx) {
            if (series_loader == thread) on_series_details_loaded(result, ctx);
          });
  connect(thread, &APILoaderThread::error_occurred, this, [this, thread](const QString& message) {
    if (series_loader == thread) show_error_toast(message);
  });
  connect(thread, &QThread::finished, this, [this, thread] {
    if (series_loader == thread) hide_loading_toast();
  });
  // The thread has no parent and frees itself after it has finished.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void SeriesPage::on_series_details_loaded(const QVariant& result, const QVariant& context) {
  const std::optional<json> answer = json_from_variant(result);
  // A null answer, an empty object and an empty array all mean that nothing was found; the current
  // page then stays and an error toast is shown.
  const bool empty = !answer || answer->is_null() ||
                     ((answer->is_object() || answer->is_array()) && answer->empty());
  if (empty) {
    diag::say("ERROR: No info found for series");
    show_error_toast();
    return;
  }
  const QVariantMap ctx = context.toMap();
  const QVariantMap item = ctx.value(QStringLiteral("item")).toMap();
  if (ctx.value(QStringLiteral("view_only")).toBool()) {
    std::optional<QString> cover;
    // The first address that is not empty wins, with "stream_icon" before "cover". If both are
    // empty, episodes without a picture keep the placeholder.
    for (const char* key : {"stream_icon", "cover"}) {
      const QString address = item.value(QString::fromLatin1(key)).toString();
      if (!address.isEmpty()) {
        cover = address;
        break;
      }
    }
    QString name = item.value(QStringLiteral("name")).toString();
    if (name.isEmpty()) name = ui_text::text("series_fallback");
    // Has to come before set_data(), which loads the first season and marks its rows from this
    // profile's history.
    episodes_page->set_history(profile_id(), item.value(QStringLiteral("series_id")).toLongLong());
    episodes_page->set_data(name, *answer, cover);
    stack()->setCurrentIndex(3);
  } else {
    details_page()->set_series_data(item, *answer);
    stack()->setCurrentIndex(2);
  }
}

// Starts an episode straight from a history entry, without fetching the series. The small record
// built here holds just what start_episode() reads from an episode: its id and container
// extension.
void SeriesPage::resume_episode(const QVariantMap& series, const db::WatchItem& episode,
                                qint64 start_ms) {
  active_series_item = series;
  start_episode({{QStringLiteral("id"), QString::number(episode.item_id)},
                 {QStringLiteral("container_extension"), episode.container_extension}},
                episode, start_ms);
}

void SeriesPage::play_episode(const QVariantMap& episode, qint64 start_ms) {
  start_episode(episode, episodes_page->watch_item_of(episode), start_ms);
}

// The common path for a clicked, a resumed and an automatically following episode. The episode
// record gives the stream, while the history item says what the progress is stored under; both
// must describe the same episode.
void SeriesPage::start_episode(const QVariantMap& episode, const db::WatchItem& item,
                               qint64 start_ms) {
  const std::optional<QVariantMap> profile = active_profile();
  if (!profile) return;
  // The player's heart marks the series, not the episode.
  set_current_player_item(active_series_item);
  if (active_series_item) {
    // A record without the entry reads as 0, so the heart is then shown as not set.
    const bool is_fav = active_series_item->value(QStringLiteral("is_favorite")).toInt() != 0;
    player()->set_favorite_state(is_fav);
  }
  QString extension = episode.value(QStringLiteral("container_extension")).toString();
  if (extension.isEmpty()) extension = QStringLiteral("mkvs");
  const auto target =
      playlist::stream_target(*profile, episode, episode.value(QStringLiteral("id")), extension, QStringLiteral("series"));
  // An episode chosen during a countdown must not be replaced when that countdown runs out.
  cancel_next_up();
  stack()->setCurrentIndex(1);
  // Kept so that tracked_item_ended() can find the episode that follows.
  _playing_episode_id = episode.value(QStringLiteral("id")).toLongLong();
  play_tracked(target, item, start_ms);
}

void SeriesPage::go_back_from_player() {
  stop_playing();
  // Returns to the episode list rather than to the details, so another episode is one click away.
  stack()->setCurrentIndex(3);
}

void SeriesPage::stop_playing() {
  // Leaving the player during a countdown would otherwise let the timer start the next episode on
  // a page the user has left.
  cancel_next_up();
  CategoryPage::stop_playing();
}

void SeriesPage::go_back_locally() {
  // From the episode list, back goes one step up to the details; the other pages follow the base
  // class.
  if (stack()->currentIndex() == 3) {
    go_back_to_details();
  } else {
    CategoryPage::go_back_locally();
  }
}

void SeriesPage::go_back_to_details() { stack()->setCurrentIndex(2); }

void SeriesPage::abandon_fetches() {
  CategoryPage::abandon_fetches();
  // The toast is hidden only when a series fetch was under way.
  if (!series_loader) return;
  abandon(series_loader, this);
  hide_loading_toast();
}

void SeriesPage::apply_favorite(const QVariantMap& record) {
  CategoryPage::apply_favorite(record);
  // The kept series item is a separate copy. Without this update, the next episode started would
  // set the heart from the old value.
  if (active_series_item &&
      active_series_item->value(QStringLiteral("id")) == record.value(QStringLiteral("id"))) {
    active_series_item->insert(QStringLiteral("is_favorite"), record.value(QStringLiteral("is_favorite")));
  }
}
