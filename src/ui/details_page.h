#pragma once
// Full-page details of one movie or series: backdrop under a shade, title,
// plot, genres, play button, favourite heart and badges. The owning page
// hands it the catalogue record and the provider's details answer.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <optional>

class QVBoxLayout;
class QLabel;
class QPushButton;

// Reading provider fields that come in several shapes (numbers as texts,
// texts as numbers, [] for an object, null). Shared with the series page.
namespace provider_fields {

using json = nlohmann::ordered_json;

// Missing, null, "" or the number 0.
bool is_empty(const json* value);
// The member `key` of an object, or nullptr (also when `object` is no object).
const json* member(const json& object, const char* key);
// `object[key]` when it is an object, else an empty object.
json object_member(const json& object, const char* key);
// A text or a number as display text; anything else gives nothing.
std::optional<QString> text_of(const json* value);
// A text field that is not empty, else nothing.
std::optional<QString> non_empty_text(const json& object, const char* key);
// A record value as JSON (null for an invalid QVariant).
json from_variant(const QVariant& value);
// JSON as Qt values: objects become QVariantMap, arrays QVariantList.
QVariant to_variant_tree(const json& value);
// A rating: numbers (or texts that read as one) rounded to one decimal,
// always with one (7 -> "7.0"); other texts as they are.
QString format_score(const json& value);
// Decimal integer text (surrounding spaces and a sign allowed).
std::optional<qint64> read_integer(const QString& text);

}  // namespace provider_fields

class MediaDetailsPage : public QWidget {
  Q_OBJECT
 public:
  explicit MediaDetailsPage(QWidget* parent = nullptr);

  void set_data(const QVariantMap& item, const nlohmann::ordered_json& info);
  void set_series_data(const QVariantMap& item, const nlohmann::ordered_json& info);
  // A mark changed elsewhere: the shown record, when it is row `id`, takes
  // `state` and the heart follows.
  void apply_favorite(const QVariant& id, const QVariant& state);

  // A movie's saved place: Watch becomes "Resume from {time}" and "Start
  // over" shows beside it. Nothing: Watch plays from the start.
  void set_resume_position(std::optional<qint64> position_ms);
  // The provider id of the movie shown; nothing for a series.
  std::optional<qint64> shown_movie_id() const;

  // Font size of the title for a name of that many characters.
  static int title_font_size(int length);

 Q_SIGNALS:
  void back_clicked();
  void play_clicked(const QVariantMap& item);
  void resume_clicked(const QVariantMap& item, qint64 position_ms);
  // The heart here changed the shown record's mark (already written).
  void favorite_changed(const QVariantMap& item);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class MediaDetailsPageProbe;

  void update_fav_btn();
  void toggle_favorite();
  // Steps the title's type down from title_step_ while the page cannot hold it.
  void fit_title();
  void _show_common(const QString& name, const QString& plot, const QString& genres,
                    const QString& score, const QString& year);
  void _load_backdrop(const QString& url);
  void _layout_layers();

  std::optional<QVariantMap> current_item;
  QString item_type;
  std::optional<QString> current_bg_url;

  QWidget* background = nullptr;
  QLabel* bg_label = nullptr;
  QLabel* mask_label = nullptr;
  QWidget* content_container = nullptr;
  QPushButton* back_btn = nullptr;
  QLabel* nav_title = nullptr;
  QLabel* title_large = nullptr;
  QLabel* plot_label = nullptr;
  QLabel* genres_list = nullptr;
  QPushButton* watch_btn = nullptr;
  QPushButton* start_over_btn = nullptr;
  std::optional<qint64> resume_ms_;
  QPushButton* fav_btn = nullptr;
  QLabel* score_badge = nullptr;
  QLabel* year_badge = nullptr;
  int title_step_ = 80;
  QVBoxLayout* title_column_ = nullptr;
};
