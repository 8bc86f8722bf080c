/*
 * Reads loosely typed provider JSON into display texts and shows them over a stretched backdrop.
 * set_data and set_series_data store the record in current_item, pick the texts through chains of
 * fallbacks, hand them to _show_common and then ask for a picture. The play buttons, the heart and
 * shown_movie_id work from that stored record, and item_type says which kind it is. fit_title
 * sizes the title to the height left by the rest of the column, so it runs again on new data, show
 * and resize. A saved place must be given after set_data, which clears the earlier one.
 */
#include "ui/details_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

#include "database.h"
#include "ui/text_fit.h"
#include "ui/ui_text.h"
#include "utils/image_cache.h"
#include "utils/watch_rules.h"

namespace provider_fields {

// Booleans, arrays and objects, even [] and {}, count as not empty here; text_of is what turns
// them away later.
bool is_empty(const json* value) {
  if (!value || value->is_null()) return true;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  if (value->is_number()) return value->get<double>() == 0.0;
  return false;
}

// The result points into `object`, so it must not outlive it or a change to it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Returns a copy, so callers can chain lookups on the result without checking for null, [] or a
// missing key.
json object_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_object() ? *value : json::object();
}

std::optional<QString> text_of(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return QString::fromStdString(value->get<std::string>());
  // dump() keeps the number's JSON form: 7 gives "7" and 7.5 gives "7.5".
  if (value->is_number()) return QString::fromStdString(value->dump());
  return std::nullopt;
}

std::optional<QString> non_empty_text(const json& object, const char* key) {
  const json* value = member(object, key);
  if (is_empty(value)) return std::nullopt;
  return text_of(value);
}

// Brings record values under the same emptiness and text rules as the provider's JSON. Types
// without a case of their own go through toString(), so a list, which has no text form, ends as ""
// and counts as empty.
json from_variant(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return nullptr;
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    default:
      if (value.isNull()) return nullptr;
      return value.toString().toStdString();
  }
}

// Recurses through objects and arrays. QVariantMap sorts by key, so the member order of the JSON
// is not kept; null becomes an invalid QVariant.
QVariant to_variant_tree(const json& value) {
  if (value.is_object()) {
    QVariantMap map;
    for (auto it = value.begin(); it != value.end(); ++it) {
      map.insert(QString::fromStdString(it.key()), to_variant_tree(it.value()));
    }
    return map;
  }
  if (value.is_array()) {
    QVariantList list;
    for (const json& v : value) list << to_variant_tree(v);
    return list;
  }
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>();
  // Must come before the general number test, which integers pass too and which would turn them
  // into doubles.
  if (value.is_number_integer()) return qlonglong(value.get<std::int64_t>());
  if (value.is_number()) return value.get<double>();
  return QVariant();
}

// The number 7.46 and the text " 7.46 " both give "7.5". A text that does not parse, such as
// "7,5", comes back unchanged.
QString format_score(const json& value) {
  double number = 0;
  bool numeric = false;
  if (value.is_number()) {
    number = value.get<double>();
    numeric = true;
  } else if (value.is_string()) {
    number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&numeric);
  }
  if (numeric && std::isfinite(number)) return QString::number(number, 'f', 1);
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// " -42 " gives -42, while "", "+", "4.0" and "1 2" give nothing.
std::optional<qint64> read_integer(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  int start = (t[0] == u'+' || t[0] == u'-') ? 1 : 0;
  if (start == t.size()) return std::nullopt;
  for (int i = start; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
  }
  bool ok = false;
  const qint64 n = t.toLongLong(&ok);
  // The digits can be valid and still not fit 64 bits, as with twenty nines; that gives nothing
  // too.
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace provider_fields

namespace {

using provider_fields::json;
using provider_fields::member;
using provider_fields::non_empty_text;
using provider_fields::object_member;

const char* const HEART = "\u2764";

// A stored 0 or "" counts as absent, so the callers' value_or chains move on to their next source;
// a number such as 42 comes back as "42".
std::optional<QString> record_text(const QVariantMap& item, const char* key) {
  const json value = provider_fields::from_variant(item.value(QString::fromLatin1(key)));
  if (provider_fields::is_empty(&value)) return std::nullopt;
  return provider_fields::text_of(&value);
}

// First rating that is not empty, formatted; "N/A" when there is none.
QString pick_score(std::initializer_list<json> candidates) {
  // Order is priority: a rating of 0 or "" is passed over, so {0, "6.8", 5} gives "6.8".
  for (const json& value : candidates) {
    if (!provider_fields::is_empty(&value)) return provider_fields::format_score(value);
  }
  return ui_text::text("not_available");
}

// Keeps the leading four characters, so "2019-05-17" and the number 2019 both give "2019". With no
// date the result is the fixed text the badge also starts with.
QString pick_year(const json& object, const char* key) {
  if (auto text = non_empty_text(object, key)) return text->left(4);
  return QStringLiteral("2025");
}

// backdrop_path as a list (its first element) or as one address.
std::optional<QString> backdrop_of(const json& info) {
  // An empty list matches neither branch and ends as nothing, which lets the caller try its other
  // picture fields.
  const json* path = member(info, "backdrop_path");
  if (path && path->is_array() && !path->empty()) {
    const json& first = path->front();
    if (!provider_fields::is_empty(&first)) return provider_fields::text_of(&first);
    // Later list elements are not tried when the first one is empty.
    return std::nullopt;
  }
  if (path && path->is_string() && !path->get_ref<const std::string&>().empty()) {
    return QString::fromStdString(path->get<std::string>());
  }
  return std::nullopt;
}

QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // provider texts are never markup
  return label;
}

}  // namespace

// The picture, the shade and the content are siblings without a layout between them. Qt stacks
// later children on top, so they must be created in this order, and _layout_layers gives them
// their size.
MediaDetailsPage::MediaDetailsPage(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  background = new QWidget(this);
  background->setObjectName(QStringLiteral("DetailsBackground"));
  background->setAttribute(Qt::WA_StyledBackground, true);
  // The object-name selector keeps the black from spreading to the child widgets.
  background->setStyleSheet(QStringLiteral("#DetailsBackground { background-color: #000; }"));
  outer->addWidget(background);

  bg_label = new QLabel(background);
  // Stretches the pixmap to the label's size without keeping its proportions.
  bg_label->setScaledContents(true);
  mask_label = new QLabel(background);
  // Darkest on the left, under the texts: the alpha falls from 230 (about 90%) through 179 (70%)
  // to 102 (40%) at the right edge.
  mask_label->setStyleSheet(QStringLiteral(
      "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(0,0,0,230), "
      "stop:0.5 rgba(0,0,0,179), stop:1 rgba(0,0,0,102));"));
  content_container = new QWidget(background);
  auto* content = new QVBoxLayout(content_container);
  content->setContentsMargins(40, 40, 40, 40);

  auto* header = new QHBoxLayout;
  back_btn = new QPushButton(QStringLiteral("\u2190"), content_container);
  back_btn->setFixedSize(45, 45);
  back_btn->setCursor(Qt::PointingHandCursor);
  ui_text::action(back_btn, "back");
  back_btn->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: rgba(0,0,0,0.5); border: 1px solid rgba(255,255,255,0.3); "
      "border-radius: 22px; color: white; font-size: 20px; padding: 0px; }"
      "QPushButton:hover { background-color: #e50914; border: 1px solid #e50914; }"));
  connect(back_btn, &QPushButton::clicked, this, &MediaDetailsPage::back_clicked);
  header->addWidget(back_btn);
  nav_title = plain_label(QString(), content_container);
  ui_text::label(nav_title, "movie_details");
  nav_title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold; margin-left: 15px;"));
  header->addWidget(nav_title);
  header->addStretch();
  content->addLayout(header);
  // kHeaderHeight counts this gap together with the back button's 45 pixels; change them together,
  // or fit_title works with the wrong room.
  content->addSpacing(50);

  auto* body = new QHBoxLayout;
  auto* column = new QVBoxLayout;
  // Kept so that fit_title can measure the items that share the column with the title.
  title_column_ = column;
  column->setSpacing(20);
  title_large = plain_label(QStringLiteral("TITLE"), content_container);
  title_large->setWordWrap(true);
  // Also the upper limit of the wrapping width that fit_title measures with.
  title_large->setMaximumWidth(700);
  title_large->setStyleSheet(QStringLiteral("font-size: 80px; font-weight: 900; color: white;"));
  // The title has to stay item 0 of the column: fit_title starts at item 1 to add up everything
  // else.
  column->addWidget(title_large);
  plot_label = plain_label(QStringLiteral("Plot description here..."), content_container);
  plot_label->setWordWrap(true);
  plot_label->setFixedWidth(500);
  plot_label->setStyleSheet(QStringLiteral("font-size: 16px; color: #ccc; line-height: 1.4;"));
  column->addWidget(plot_label);
  auto* genre_header = plain_label(QString(), content_container);
  ui_text::label(genre_header, "genres");
  genre_header->setObjectName(QStringLiteral("GenreLabel"));
  column->addWidget(genre_header);
  genres_list = plain_label(QStringLiteral("Drama, Action"), content_container);
  genres_list->setStyleSheet(QStringLiteral("font-size: 18px; color: white;"));
  column->addWidget(genres_list);
  for (QLabel* label : {title_large, plot_label, genres_list}) text_fit::keep_leading_side(label);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(15);
  watch_btn = new QPushButton(content_container);
  ui_text::set(watch_btn, ui_text::Slot::Text, "watch", {}, {}, QStringLiteral(" \u25B6"));
  watch_btn->setMinimumSize(160, 50);
  watch_btn->setMaximumHeight(50);
  watch_btn->setCursor(Qt::PointingHandCursor);
  watch_btn->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: rgba(255,255,255,0.15); border: 1px solid rgba(255,255,255,0.3); "
      "border-radius: 25px; color: white; font-size: 18px; font-weight: bold; padding-left: 20px; "
      "padding-right: 20px; }"
      "QPushButton:hover { background-color: white; color: black; }"));
  // One button serves three cases: a movie with a saved place resumes, a movie without one plays,
  // and a series sends play_clicked under its "view_episodes" text, because set_series_data has
  // cleared resume_ms_.
  connect(watch_btn, &QPushButton::clicked, this, [this] {
    if (!current_item) return;
    if (resume_ms_) {
      Q_EMIT resume_clicked(*current_item, *resume_ms_);
    } else {
      Q_EMIT play_clicked(*current_item);
    }
  });
  buttons->addWidget(watch_btn);
  start_over_btn = new QPushButton(content_container);
  ui_text::label(start_over_btn, "start_over");
  start_over_btn->setMinimumSize(140, 50);
  start_over_btn->setMaximumHeight(50);
  start_over_btn->setCursor(Qt::PointingHandCursor);
  // Copies the sheet, so watch_btn must have been styled before this point.
  start_over_btn->setStyleSheet(watch_btn->styleSheet());
  start_over_btn->hide();
  // Ignores resume_ms_ and sends the plain play signal, even while a saved place is set.
  connect(start_over_btn, &QPushButton::clicked, this, [this] {
    if (current_item) Q_EMIT play_clicked(*current_item);
  });
  buttons->addWidget(start_over_btn);
  fav_btn = new QPushButton(QString::fromUtf8(HEART), content_container);
  fav_btn->setFixedSize(50, 50);
  fav_btn->setCursor(Qt::PointingHandCursor);
  ui_text::action(fav_btn, "toggle_favorite");
  connect(fav_btn, &QPushButton::clicked, this, &MediaDetailsPage::toggle_favorite);
  buttons->addWidget(fav_btn);
  buttons->addStretch();
  column->addLayout(buttons);
  column->addStretch();

  auto* badges = new QHBoxLayout;
  badges->setSpacing(10);
  score_badge = plain_label(QStringLiteral("SCORE 7.3"), content_container);
  score_badge->setObjectName(QStringLiteral("BadgeScore"));
  badges->addWidget(score_badge);
  for (const char* fixed : {"U/A", "4K"}) {
    auto* badge = plain_label(QString::fromLatin1(fixed), content_container);
    badge->setObjectName(QStringLiteral("BadgeInfo"));
    badges->addWidget(badge);
  }
  year_badge = plain_label(QStringLiteral("2025"), content_container);
  year_badge->setObjectName(QStringLiteral("BadgeInfo"));
  badges->addWidget(year_badge);
  badges->addStretch();
  column->addLayout(badges);

  body->addLayout(column);
  body->addStretch();
  // The stretch factor gives the body the height left under the header.
  content->addLayout(body, 1);
  // No record is set yet, so this gives the heart its unmarked look.
  update_fav_btn();
}

namespace {
// The starting sizes 80, 65, 55 and 45 all reach this floor exactly in steps of 5, which is what
// ends the loop in fit_title.
constexpr int kMinTitleSize = 30;
// The back button's row and the gap under it.
constexpr int kHeaderHeight = 45 + 50;
}  // namespace

// The limits are inclusive: 15 characters give 80 and 16 give 65; from 36 on it is 45. fit_title
// may go lower.
int MediaDetailsPage::title_font_size(int length) {
  if (length <= 15) return 80;
  if (length <= 25) return 65;
  if (length <= 35) return 55;
  return 45;
}

// fit_title reads title_step_ and the title's text, so both are set before it is called.
void MediaDetailsPage::_show_common(const QString& name,
                                    const QString& plot, const QString& genres,
                                    const QString& score, const QString& year) {
  // Counting code points rather than UTF-16 units makes an emoji one character instead of two.
  title_step_ = title_font_size(int(name.toUcs4().size()));
  title_large->setText(name.toUpper());
  fit_title();
  nav_title->setText(name);
  plot_label->setText(plot);
  genres_list->setText(genres);
  ui_text::label(score_badge, "score", {score});
  year_badge->setText(year);
}

// An answer that is no object, such as [], is treated as {}, and the page then fills from the
// record and the default texts. The name prefers the record, while the plot comes from the answer,
// "info" before "movie_data".
void MediaDetailsPage::set_data(const QVariantMap& item, const json& answer) {
  const json root = answer.is_object() ? answer : json::object();
  const json movie_data = object_member(root, "movie_data");
  const json info = object_member(root, "info");

  current_item = item;
  item_type = QStringLiteral("movies");
  // Drops the previous movie's place, so a new one has to be set after this call.
  set_resume_position(std::nullopt);
  // Clearing picture and address together matters when the new title has no backdrop: the old
  // picture goes, and a late delivery for it finds no address to match.
  bg_label->clear();
  current_bg_url.reset();

  const QString name =
      record_text(item, "name")
          .value_or(non_empty_text(movie_data, "name").value_or(ui_text::text("unknown")));
  const QString plot =
      non_empty_text(info, "plot")
          .value_or(non_empty_text(movie_data, "plot").value_or(ui_text::text("no_description")));
  const QString genres =
      non_empty_text(movie_data, "genre").value_or(ui_text::text("genre_general"));
  // A default json is null, which pick_score skips, so it can stand for a missing member.
  const json none;
  const json* md_rating = member(movie_data, "rating");
  const json* info_rating = member(info, "rating");
  const QString score =
      pick_score({md_rating ? *md_rating : none, info_rating ? *info_rating : none,
                  provider_fields::from_variant(item.value(QStringLiteral("rating")))});
  _show_common(name, plot, genres, score, pick_year(movie_data, "releasedate"));

  // Falls back from the wide picture to the poster fields, the answer's before the record's; with
  // none of them the background stays black.
  std::optional<QString> backdrop = backdrop_of(info);
  if (!backdrop) backdrop = non_empty_text(info, "movie_image");
  if (!backdrop) backdrop = record_text(item, "stream_icon");
  if (!backdrop) backdrop = record_text(item, "cover");
  if (backdrop) _load_backdrop(*backdrop);
  update_fav_btn();
}

// Tests whether a position is present, not its value, so a position of 0 still offers to resume.
// The watch button's click handler reads resume_ms_ to choose its signal.
void MediaDetailsPage::set_resume_position(std::optional<qint64> position_ms) {
  resume_ms_ = position_ms;
  if (position_ms) {
    ui_text::set(watch_btn, ui_text::Slot::Text, "resume_from",
                 {watch::format_position(*position_ms)}, {}, QStringLiteral(" \u25B6"));
  } else {
    ui_text::set(watch_btn, ui_text::Slot::Text, "watch", {}, {}, QStringLiteral(" \u25B6"));
  }
  start_over_btn->setVisible(position_ms.has_value());
}

// "stream_id" may be a number or a numeric text; a missing or unreadable one clears ok and gives
// nothing.
std::optional<qint64> MediaDetailsPage::shown_movie_id() const {
  if (!current_item || item_type != QLatin1String("movies")) return std::nullopt;
  bool ok = false;
  const qint64 id = current_item->value(QStringLiteral("stream_id")).toLongLong(&ok);
  return ok ? std::optional<qint64>(id) : std::nullopt;
}

// Follows set_data, but a series answer has its texts in "info" alone, and its date key is spelled
// "releaseDate" with a capital D.
void MediaDetailsPage::set_series_data(const QVariantMap& item, const json& answer) {
  const json root = answer.is_object() ? answer : json::object();
  const json info = object_member(root, "info");

  current_item = item;
  item_type = QStringLiteral("series");
  // Cleared directly instead of through set_resume_position, which would also write the movie text
  // on the button.
  resume_ms_.reset();
  start_over_btn->hide();
  bg_label->clear();
  current_bg_url.reset();

  const QString name =
      record_text(item, "name")
          .value_or(non_empty_text(info, "name").value_or(ui_text::text("unknown")));
  const QString plot = non_empty_text(info, "plot").value_or(ui_text::text("no_description"));
  const QString genres = non_empty_text(info, "genre").value_or(ui_text::text("genre_general"));
  const json none;
  const json* info_rating = member(info, "rating");
  const QString score = pick_score({info_rating ? *info_rating : none,
                                    provider_fields::from_variant(item.value(QStringLiteral("rating")))});
  _show_common(name, plot, genres, score, pick_year(info, "releaseDate"));
  ui_text::set(watch_btn, ui_text::Slot::Text, "view_episodes", {}, {}, QStringLiteral(" \u25B6"));

  // Same idea as for movies, with the answer's "cover" in the place of "movie_image".
  std::optional<QString> backdrop = backdrop_of(info);
  if (!backdrop) backdrop = non_empty_text(info, "cover");
  if (!backdrop) backdrop = record_text(item, "stream_icon");
  if (!backdrop) backdrop = record_text(item, "cover");
  if (backdrop) _load_backdrop(*backdrop);
  update_fav_btn();
}

// The address is stored before the request because the callback compares against it; this order
// also holds if the picture is delivered before load_image returns.
void MediaDetailsPage::_load_backdrop(const QString& url) {
  current_bg_url = url;
  ImageCache::load_image(
      url,
      [this, url](const QPixmap& pixmap) {
        // A later title makes this delivery stale.
        if (!current_bg_url || *current_bg_url != url || pixmap.isNull()) return;
        bg_label->setPixmap(pixmap);
      },
      this);
}

// The write is queued with the new state as its own argument while the record still holds the old
// mark. Then the record, the heart and finally the listeners follow, so they receive the updated
// record. A record without a mark counts as 0 and becomes 1.
void MediaDetailsPage::toggle_favorite() {
  if (!current_item) return;
  const int new_state = current_item->value(QStringLiteral("is_favorite")).toInt() != 0 ? 0 : 1;
  db::queue_favorite(item_type, *current_item, new_state != 0);
  current_item->insert(QStringLiteral("is_favorite"), new_state);
  update_fav_btn();
  Q_EMIT favorite_changed(*current_item);
}

// Matches on the record's "id", not on "stream_id". It neither writes nor emits, so a change
// reported by another view does not echo back.
void MediaDetailsPage::apply_favorite(const QVariant& id, const QVariant& state) {
  if (!current_item || current_item->value(QStringLiteral("id")) != id) return;
  current_item->insert(QStringLiteral("is_favorite"), state);
  update_fav_btn();
}

// Derives the colour from current_item alone, so it must run after each change to the record or
// its mark.
void MediaDetailsPage::update_fav_btn() {
  const bool is_fav =
      current_item && current_item->value(QStringLiteral("is_favorite")).toInt() != 0;
  fav_btn->setStyleSheet(
      QStringLiteral(
          "QPushButton { background-color: rgba(255,255,255,0.15); border: 1px solid "
          "rgba(255,255,255,0.3); border-radius: 10px; font-size: 20px; padding: 0px; color: %1; } "
          "QPushButton:hover { background-color: #ff4444; color: white; }")
          .arg(is_fav ? QStringLiteral("#ff4444") : QStringLiteral("white")));
}

// The layers are sized first because fit_title reads the content container's width and height.
void MediaDetailsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout_layers();
  fit_title();
}

// While the page was hidden fit_title applied the unmeasured starting size; here it can measure.
void MediaDetailsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fit_title();
}

// The page's own size serves for the layers because the outer layout has no margins, so the
// background fills the page.
void MediaDetailsPage::_layout_layers() {
  const QRect full(0, 0, width(), height());
  bg_label->setGeometry(full);
  mask_label->setGeometry(full);
  content_container->setGeometry(full);
}

// Measures the wrapped title at falling sizes and applies just the final one. Starting from 65 it
// tries 65, 60 and so on down to 35; if none fits, the loop ends at 30, which is used without
// measuring.
void MediaDetailsPage::fit_title() {
  auto apply = [this](int size) {
    const QString sheet = QStringLiteral("font-size: %1px; font-weight: 900; color: white;").arg(size);
    if (title_large->styleSheet() != sheet) title_large->setStyleSheet(sheet);  // a resize must not repolish
  };
  // Hidden, the page has no real size yet; it fits again once shown or resized.
  if (!isVisible() || content_container->height() <= 0) {
    apply(title_step_);
    return;
  }
  // Height the page leaves the title: everything but it at its own size.
  const QMargins m = content_container->layout()->contentsMargins();
  // With a container 720 high this starts at 720 - 40 - 40 - 95 = 545. The six items after the
  // title then take their heights and 20 of spacing each, 120 in total.
  int room = content_container->height() - m.top() - m.bottom() - kHeaderHeight;
  for (int i = 1; i < title_column_->count(); ++i) {
    QLayoutItem* item = title_column_->itemAt(i);
    // Before the first layout pass an item has no width, so its size hint stands in; the wrapped
    // plot needs a width to tell its height.
    const int w = item->geometry().width() > 0 ? item->geometry().width() : item->sizeHint().width();
    room -= (item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height()) +
            title_column_->spacing();
  }
  // The width the title can wrap in: 700 on a page 1280 wide, 680 on one 760 wide.
  const int width = qMin(title_large->maximumWidth(), content_container->width() - m.left() - m.right());
  const QString text = title_large->text();
  // A wrapped title taller than its room would be squeezed and cut, so the type steps down instead.
  int size = title_step_;
  for (; size > kMinTitleSize; size -= 5) {
    // Pixel size and weight must match the style sheet in apply, or the measured height is not the
    // one shown.
    QFont f = title_large->font();
    f.setPixelSize(size);
    f.setWeight(QFont::Black);
    // The very tall rectangle leaves the height open, so the result is the full height of the
    // wrapped text.
    const int need = QFontMetrics(f).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
    if (need <= room) break;
  }
  apply(size);
}
