#pragma once
// Poster grid of one catalogue table: categories, search, a grid as long as
// what matches (read thirty records at a time as they come into view), a
// letter bar, the details page and a player. Built for movies; the
// series page derives from it.

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <QElapsedTimer>
#include <functional>
#include <optional>
#include <vector>

#include "database.h"
#include "playlist/stream_source.h"
#include "utils/watch_rules.h"

class APILoaderThread;
class CatalogueModel;
class LetterBar;
class QAbstractItemView;
class TileGridView;
class QComboBox;
class MediaDetailsPage;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class VLCPlayerWidget;
namespace db {
}


// Paints one poster tile: selection, poster (requested on first paint) and name.
class MovieDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int TILE_WIDTH = 170;
  static constexpr int TILE_HEIGHT = 260;
  static constexpr int POSTER_X = 10;
  static constexpr int POSTER_Y = 10;
  static constexpr int POSTER_WIDTH = 150;
  static constexpr int POSTER_HEIGHT = 220;
  // The favourite's heart, in the poster's top right corner.
  static constexpr int HEART_SIZE = 22;
  static QRect heart_rect(const QRect& poster);

  explicit MovieDelegate(QAbstractItemView* parent);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // A poster scaled to cover the poster rectangle and cut to it, as painted.
  static QPixmap fit_poster(const QPixmap& pixmap);

 private:
  QFont title_font;
  QFont loading_font;
  QPixmap placeholder;
  QPixmap _placeholder_scaled;
};

class CategoryPage : public QWidget {
  Q_OBJECT
 public:
  CategoryPage(const QString& table_name, const QString& type, QWidget* parent = nullptr);
  ~CategoryPage() override;

  // The profile whose catalogue is shown; set_profile_id takes one without
  // loading anything.
  std::optional<qint64> profile_id() const { return _profile_id; }
  void set_profile_id(qint64 id) { _profile_id = id; }
  // The page's player; the window stops it whenever the page changes.
  VLCPlayerWidget* player() const { return _player; }
  // Grid (0), player (1), details (2) and, on the series page, episodes (3).
  QStackedWidget* stack() const { return _stack; }

  void set_profile(qint64 profile_id);
  // Queues the place of what plays now, as on quitting (the store's writer
  // finishes queued writes before the program ends).
  void save_place() { save_progress(watch::PlayState::Stopped); }
  virtual void load_categories();
  // reset: the list anew from its first row; else the page at current_offset
  // is read again in place.
  virtual void load_data(bool reset = true);
  // Reads the page at current_offset now, without waiting for it to be painted.
  void load_more_data();

  virtual void show_details(const QVariantMap& item);
  // start_ms > 0 resumes there.
  virtual void play_item(const QVariantMap& item, qint64 start_ms = 0);

  // Asked by the tile painter for a tile's poster.
  void trigger_image_load(const QModelIndex& index, const QString& url);

  void show_error_toast(const QString& message = {});

  // Who decides where the back buttons lead (the window's history); it
  // answers false when it has nowhere to go, and the view goes back to the
  // one it stands on (player to details or grid, details to grid).
  void set_back_handler(std::function<bool()> handler) { _back_handler = std::move(handler); }
  // Back from the view shown, without asking the handler.
  virtual void go_back_locally();
  // Ends playback and whatever waits on it.
  virtual void stop_playing();
  // The grid's search field.
  QLineEdit* search_field() const { return search_input; }

 protected:
  virtual void handle_item_click(const QVariantMap& item);
  virtual void go_back_from_player();
  // True when the back handler took the step.
  bool routed_back() { return _back_handler && _back_handler(); }
  void show_loading_toast(const QString& message);
  void hide_loading_toast();
  // The active profile (first of get_profiles with is_active set), if any.
  static std::optional<QVariantMap> active_profile();
  // Leaving the page drops a pending fetch, so a hidden page never changes view.
  void hideEvent(QHideEvent* event) override;
  virtual void abandon_fetches();
  void on_category_selected(QListWidgetItem* item);
  // A letter typed on the grid under a name order jumps to that letter.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void on_details_loaded(const QVariant& result, const QVariant& context);
  // A favourite mark changed elsewhere: tiles and held records of that row follow.
  virtual void apply_favorite(const QVariantMap& record);
  // Drops a superseded fetch's outcome; it runs out on its own.
  static void abandon(QPointer<APILoaderThread>& loader, QObject* receiver);

  MediaDetailsPage* details_page() const { return _details_page; }
  // What the player's heart marks.
  void set_current_player_item(const std::optional<QVariantMap>& item) {
    current_player_item = item;
  }
  // Puts `panel` under the player, on the player's page.
  void add_below_player(QWidget* panel);
  // Plays url, keeping the place of `item` in the watch history while it plays.
  void play_tracked(const playlist::StreamTarget& target, const db::WatchItem& item, qint64 start_ms);
  // The tracked item played to its end (its place is saved by then).
  virtual void tracked_item_ended() {}
  // Where a saved place offers resuming the item, if it does.
  std::optional<qint64> resume_position(db::WatchKind kind, const QVariant& item_id) const;
  // The tracked item's place was written to the store.
  virtual void tracked_progress_landed() {}

 private:
  friend class CategoryPageProbe;

  QString table_name;
  QString type;
  std::optional<qint64> _profile_id;
  QList<QVariantMap> categories;
  std::optional<QString> current_category_id;
  int current_offset = 0;
  int items_per_page = 30;
  qint64 total_items_available = 0;
  std::optional<QVariantMap> current_player_item;
  double last_error_time = 0;

  QStackedWidget* _stack = nullptr;
  QWidget* grid_container = nullptr;
  QWidget* player_container = nullptr;
  MediaDetailsPage* _details_page = nullptr;
  QListWidget* cat_list = nullptr;
  QLineEdit* search_input = nullptr;
  QLabel* count_label = nullptr;
  QComboBox* sort_combo = nullptr;
  std::optional<qint64> _sort_restored_for;  // the profile whose kept order the combo shows
  TileGridView* list_view = nullptr;
  CatalogueModel* _model = nullptr;
  LetterBar* letter_bar = nullptr;
  MovieDelegate* delegate = nullptr;
  QPushButton* back_btn = nullptr;
  VLCPlayerWidget* _player = nullptr;
  QLabel* loading_toast = nullptr;
  QPointer<QLabel> error_toast;  // the one shown last, while it lives
  QPointer<APILoaderThread> details_loader;
  std::function<bool()> _back_handler;

  void on_player_favorite_toggled();
  // Movies keep a history by stream id; the series grid has none of its own.
  bool tracks_movies() const;
  // Marks of the held rows, or of rows first .. first+count-1.
  void refresh_watch_marks(int first = 0, int count = -1);
  void _on_page_loaded(qint64 offset, int count);
  // Shows row `row` at the top of the grid, its page read first.
  void _show_row(qint64 row);
  void on_grid_menu(const QPoint& at);
  // Queues the tracked item's place when the throttle says it is due.
  void save_progress(watch::PlayState state);

  std::optional<db::WatchItem> _watch_item;
  watch::SaveThrottle _throttle;
  QElapsedTimer _watch_clock;
  void on_image_loaded(int row, const QPixmap& pixmap);

  // Posters held by tiles (about 130 KB each), and how many before the tiles
  // far from view let theirs go.
  int _posters_held = 0;
  static constexpr int MAX_POSTERS_HELD = 200;
  void _drop_far_posters();

  void _build_ui();
  QString _sort_key() const { return QStringLiteral("sort_") + table_name; }
  void _on_sort_changed();
  bool _jump_to_letter(const QString& letter);
  // What the grid lists: profile, category or favourites, typed text, order.
  db::CatalogueFilter _filter() const;
  void _place_loading_toast();
  // The gaps between tiles widen so the columns fill the grid's width.
  // Delivers a poster scaled off the user-interface thread.
  void _deliver_scaled(int row, const QVariant& record_id, const QString& url, const QImage& image);
};
