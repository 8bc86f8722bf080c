#pragma once
// Live TV page: categories, a lazily paged channel list with instant search,
// and a player with the chosen channel's programme information.

#include <QFont>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVariantMap>
#include <QWidget>
#include <deque>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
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

 private:
  friend class ChannelDelegateProbe;

  QFont font_num;
  QFont font_name;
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

 private:
  friend class LivePageProbe;

  void _build_ui();
  void _abandon_loader();
  void _clear_current_channel();
  void _update_count();
  void _on_icon_for_channel(int row, const QVariant& channel_id, const QPixmap& pixmap);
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
};
