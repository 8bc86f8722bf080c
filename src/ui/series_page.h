#pragma once
// Series: the poster grid of the series table, the series' details, its
// seasons and episodes (fetched from the provider each time) and the player.

#include <QFont>
#include <QMap>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>
#include <nlohmann/json.hpp>

#include "ui/category_page.h"

class QFrame;
class QTimer;

// Paints one episode row: still, title and "Season s | Episode e".
class EpisodeItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int STILL_WIDTH = 120;
  static constexpr int STILL_HEIGHT = 80;

  explicit EpisodeItemDelegate(QListWidget* parent);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // Season and episode numbers as shown; both 0 when either does not read
  // as an integer.
  static std::pair<qint64, qint64> numbers_of(const QVariantMap& episode);
  // The still's address: info's movie_image, else the episode's image.
  static QString still_address(const QVariantMap& episode);
  // The episode's title, or "Episode N" when it has none.
  static QString title_of(const QVariantMap& episode);

 private:
  QFont title_font;
  QFont detail_font;
  QPixmap placeholder;
  QPixmap _placeholder_scaled;
};

class EpisodesPage : public QWidget {
  Q_OBJECT
 public:
  explicit EpisodesPage(QWidget* parent = nullptr);

  void set_data(const QString& series_name, const nlohmann::ordered_json& series_info,
                const std::optional<QString>& series_cover);
  // Asked by the row painter for an episode's still.
  void trigger_image_load(const QModelIndex& index, const QString& url);

  // Season keys in the order listed.
  QStringList season_keys() const { return _season_order; }

  // Whose history the rows show and which series they belong to; set before
  // set_data. Without a profile rows show no marks and clicks just play.
  void set_history(std::optional<qint64> profile_id, qint64 series_id);
  // What the history keeps of one of the listed episodes.
  db::WatchItem watch_item_of(const QVariantMap& episode) const;
  // Every listed episode, for finding the one after another.
  std::vector<watch::EpisodeRef> episode_refs() const;
  // The listed episode with that id, with its season key.
  std::optional<QVariantMap> episode_with_id(qint64 id) const;
  // Rereads the shown season's marks.
  void refresh_watch_marks();

 Q_SIGNALS:
  void back_clicked();
  // start_ms > 0 resumes there.
  void play_episode_clicked(const QVariantMap& episode, qint64 start_ms = 0);

 private:
  friend class EpisodesPageProbe;

  void on_season_selected(QListWidgetItem* item);
  void load_episodes_for_season(const QString& season);
  void on_episode_clicked(QListWidgetItem* item);
  void on_episode_menu(const QPoint& at);
  void on_image_loaded(int row, const QPixmap& pixmap);

  std::optional<qint64> _profile_id;
  qint64 _series_id = 0;

  QMap<QString, QList<QVariantMap>> season_data;
  std::optional<QString> series_cover;

  QFrame* header = nullptr;
  QPushButton* back_btn = nullptr;
  QLabel* title_label = nullptr;
  QListWidget* seasons_list = nullptr;
  QListWidget* episodes_list = nullptr;
  EpisodeItemDelegate* delegate = nullptr;

  QStringList _season_order;
};

class SeriesPage : public CategoryPage {
  Q_OBJECT
 public:
  explicit SeriesPage(QWidget* parent = nullptr);
  ~SeriesPage() override;

  void show_details(const QVariantMap& item) override;
  void play_item(const QVariantMap& item, qint64 start_ms = 0) override;
  // start_ms > 0 resumes there.
  void play_episode(const QVariantMap& episode, qint64 start_ms = 0);
  // An episode of `series` (its catalogue row) as the history saved it,
  // played from start_ms without asking the provider first.
  void resume_episode(const QVariantMap& series, const db::WatchItem& episode, qint64 start_ms);
  void go_back_locally() override;
  void stop_playing() override;

 protected:
  void handle_item_click(const QVariantMap& item) override;
  void go_back_from_player() override;
  void apply_favorite(const QVariantMap& record) override;
  void abandon_fetches() override;

 private:
  friend class SeriesPageProbe;

  void fetch_and_show_details(const QVariantMap& item, bool view_only);
  void on_series_details_loaded(const QVariant& result, const QVariant& context);
  void go_back_to_details();
  void start_episode(const QVariantMap& episode, const db::WatchItem& item, qint64 start_ms);
  void tracked_item_ended() override;
  void tracked_progress_landed() override;
  // The countdown to the next episode under the picture.
  void show_next_up(const QVariantMap& episode);
  void cancel_next_up();
  void play_next_up();

  std::optional<QVariantMap> active_series_item;
  EpisodesPage* episodes_page = nullptr;
  QPointer<APILoaderThread> series_loader;

  std::optional<qint64> _playing_episode_id;
  std::optional<QVariantMap> _next_episode;
  int _next_up_left = 0;  // seconds
  QFrame* next_up_panel = nullptr;
  QLabel* next_up_label = nullptr;
  QLabel* next_up_count = nullptr;
  QPushButton* next_up_play = nullptr;
  QPushButton* next_up_cancel = nullptr;
  QTimer* next_up_timer = nullptr;
};
