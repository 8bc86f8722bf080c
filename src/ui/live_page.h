#pragma once
// Live TV page: categories, a lazily paged channel list with instant search
// (or the same channels as a guide grid), and a player with the chosen
// channel's programme information.

#include <QFont>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <deque>
#include <optional>

#include "database.h"
#include "ui/now_next_rows.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;
class APILoaderThread;
class ArchiveList;
class CatchupPlayback;
class GuideGrid;
class ProgrammePopup;
class StoreGuideSource;
class StreamLoaderThread;
class VLCPlayerWidget;

// Paints a channel row: number, logo (requested on first paint), name.
class ChannelDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ChannelDelegate(QListWidget* parent);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // What a row shows of its channel's stored guide; nothing for a channel
  // without one, whose row keeps only its name.
  using RowGuide = std::function<std::optional<RowGuideText>(const QModelIndex&)>;
  void set_row_guide(RowGuide row_guide) { row_guide_ = std::move(row_guide); }

 private:
  friend class ChannelDelegateProbe;

  QFont font_num;
  QFont font_name;
  QFont font_guide;
  RowGuide row_guide_;
  QPixmap placeholder;
  QPixmap _placeholder_scaled;  // placeholder fitted to the logo box once
};

class LivePage : public QWidget {
  Q_OBJECT
 public:
  explicit LivePage(QWidget* parent = nullptr);
  ~LivePage() override;

  // The profile whose channels are shown; set_profile_id takes one without
  // loading anything.
  std::optional<qint64> profile_id() const { return _profile_id; }
  void set_profile_id(qint64 id) { _profile_id = id; }
  // The page's player; the window stops it whenever the page changes.
  VLCPlayerWidget* player() const { return _player; }

  void set_profile(qint64 profile_id);
  void load_categories();
  void load_data();
  void play_item(const QVariantMap& item);

  // Asked by the row painter for a row's logo, once per row.
  void trigger_icon_load(const QModelIndex& index, const QString& url);

  // Forgets what was read of the stored guide, after a new one was stored.
  // The page also notices a new guide by itself within a minute.
  void reload_guide();
  // The channel search field.
  QLineEdit* search_field() const { return search_input; }
  // The guide grid in place of the channel list.
  void set_grid_view(bool on);
  bool grid_view() const { return _grid_on; }

 public Q_SLOTS:
  void on_stream_ready(const QVariantMap& data);
  void update_clock();

 protected:
  void hideEvent(QHideEvent* event) override;
  // Enter on the highlighted channel plays it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void on_category_selected(QListWidgetItem* item);
  void check_scroll_position(int value);
  void load_more_channels();
  void on_search_text_changed(const QString& text);
  void on_channel_clicked(QListWidgetItem* item);
  void play_channel(const QVariantMap& channel);
  void toggle_favorite();
  void update_fav_btn_state();
  void on_icon_loaded(int row, const QPixmap& pixmap);
  void on_programme_activated(int row, qint64 start, qint64 stop);
  // Channel up (+1) or down (-1) through the list shown.
  void zap(int step);

 private:
  friend class LivePageProbe;

  void _build_ui();
  void _abandon_loader();
  void _clear_current_channel();
  // The chosen channel shown in the info panel, the player stopped.
  void _choose_channel(const QVariantMap& channel);
  std::optional<QVariantMap> _profile() const;
  // Catch-up of a programme of the chosen channel's archive.
  void _play_archive(const db::guide::Programme& programme);
  // The channel's listing from the panel, for a channel without a stored guide.
  void _load_archive_table(const QVariantMap& profile, const QVariantMap& channel);
  void _update_count();
  void _on_icon_for_channel(int row, const QVariant& channel_id, const QPixmap& pixmap);
  db::CatalogueFilter _filter() const;
  bool _recent_shown() const;
  // The list's row of a channel record, -1 when it is not listed.
  int _row_of(const QVariantMap& channel) const;
  qint64 _now_utc() const;
  void _on_minute(qint64 now_utc);
  void _show_stored_guide();
  void _refresh_grid();
  // Rows keep their logos up to LOGO_BYTES_HELD altogether; the list's reload lets all go.
  void _hold_logo(int row, const QPixmap& pixmap);
  void _drop_logos();

  std::optional<qint64> _profile_id;
  std::optional<QString> current_category_id;
  std::optional<QVariantMap> current_channel;
  QPointer<StreamLoaderThread> loader_thread;
  int offset = 0;
  int batch_size = 100;
  bool is_loading_more = false;
  bool has_more = true;

  struct HeldLogo {
    QPersistentModelIndex row;
    qint64 bytes = 0;
  };
  static constexpr qint64 LOGO_BYTES_HELD = qint64(4) << 20;
  std::deque<HeldLogo> _logos_held;  // oldest first
  qint64 _logo_bytes = 0;

  VLCPlayerWidget* _player = nullptr;

  QFrame* categories_panel = nullptr;
  QListWidget* cat_list = nullptr;
  QFrame* channels_panel = nullptr;
  QLineEdit* search_input = nullptr;
  QLabel* count_label = nullptr;
  QComboBox* sort_combo = nullptr;  // by number or by name, kept per profile
  QLabel* channels_header = nullptr;
  QListWidget* list_view = nullptr;
  ChannelDelegate* delegate = nullptr;
  QFrame* player_panel = nullptr;
  QFrame* top_bar = nullptr;
  QLabel* clock_label = nullptr;
  QSplitter* content_splitter = nullptr;
  QWidget* player_container = nullptr;
  QFrame* epg_panel = nullptr;
  QLabel* channel_name_label = nullptr;
  QPushButton* fav_btn = nullptr;
  QLabel* epg_status_label = nullptr;
  QScrollArea* epg_scroll = nullptr;
  QLabel* epg_desc_label = nullptr;
  QTimer* clock_timer = nullptr;

  // The stored guide: now and next in the rows, the coming programmes in
  // the info panel, the grid.
  std::unique_ptr<NowNextCache> now_next;
  QLabel* epg_coming_label = nullptr;
  bool stored_now_shown = false;  // the info panel shows the stored programme on air
  std::optional<qint64> guide_import;  // when the guide read from was stored
  qint64 clock_minute = -1;
  std::optional<qint64> fixed_now;  // tests set the page's time
  QToolButton* grid_btn = nullptr;
  GuideGrid* grid = nullptr;
  std::unique_ptr<StoreGuideSource> grid_source;
  ProgrammePopup* programme_popup = nullptr;
  ArchiveList* archive_list = nullptr;
  CatchupPlayback* catchup_ = nullptr;
  QList<db::guide::Programme> archive_table;  // the panel's listing of the chosen channel
  QPointer<APILoaderThread> archive_loader;
  bool _grid_on = false;
};
