#pragma once
// Home page: a rotating banner of highly rated series and movies over the
// shown item's artwork, then rows of posters (top rated or favourites, and the
// top-rated live channels). Everything is read from the store again by
// load_favorites, which keeps the widgets that still fit what it shows.

#include <QBasicTimer>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "database.h"

class QLabel;
class QPushButton;
class QToolButton;
class QTimer;
class QVBoxLayout;
namespace watch_marks {
class Overlay;
}

// One poster: asks for its image the first time it is shown, never again.
class PosterWidget : public QFrame {
  Q_OBJECT
 public:
  static constexpr int WIDTH = 180;
  static constexpr int HEIGHT = 280;
  static constexpr int IMAGE_WIDTH = 170;
  static constexpr int IMAGE_HEIGHT = 220;

  explicit PosterWidget(const QVariantMap& item, QWidget* parent = nullptr);

  // True once a non-null image has been put into the image area.
  bool has_image() const { return has_image_; }
  const QVariantMap& record() const { return item; }
  // How far the item was watched, drawn over the picture (see watch_marks).
  void set_watch_mark(const QVariant& mark);
  // Shows another record in this poster; the picture is kept when its
  // address is the same.
  void show_record(const QVariantMap& record);
  // The address of the picture this poster shows or will show.
  const QString& image_address() const { return image_url; }
  // Its picture was asked for and has not come (yet).
  bool image_pending() const { return image_requested && !has_image_; }

 Q_SIGNALS:
  void clicked(const QVariantMap& item);

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // Enter opens it; Left and Right move to the poster beside it.
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  friend class PosterWidgetProbe;

  void request_image();
  void set_image(const QPixmap& pixmap);
  void fit_title();
  void name_by_record();

  QVariantMap item;
  QString image_url;  // first non-empty of stream_icon and cover
  bool image_requested = false;

  QLabel* image_label = nullptr;
  QLabel* title_label = nullptr;
  watch_marks::Overlay* mark_overlay = nullptr;  // made for the first mark

  bool has_image_ = false;
  bool title_fitted_ = false;
};

// One row of posters, scrolled sideways: by any wheel (a vertical one until
// the row's end, then the page takes it), by the arrows shown at its ends
// while the pointer is over it, and by moving focus along its posters.
class PosterRow : public QScrollArea {
  Q_OBJECT
 public:
  explicit PosterRow(QWidget* parent = nullptr);

  QToolButton* back_arrow() const { return back_arrow_; }
  QToolButton* forward_arrow() const { return forward_arrow_; }
  // One step of the arrows: the width shown less one poster.
  void step(int direction);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place_arrows();
  void show_arrows();

  QToolButton* back_arrow_ = nullptr;
  QToolButton* forward_arrow_ = nullptr;
  bool pointer_inside_ = false;
};

// The featured banner: up to five records, one shown at a time, rotating.
class FeaturedCarousel : public QFrame {
  Q_OBJECT
 public:
  static constexpr int ROTATION_MS = 10000;

  explicit FeaturedCarousel(const QList<QVariantMap>& items, QWidget* parent = nullptr);

  // Starts over with these records, in the current language.
  void set_items(const QList<QVariantMap>& items);

  // The image address of the slide shown: the first non-empty of
  // backdrop_path (its first address when several are joined by ", "),
  // image and stream_icon. Empty without items.
  QString current_image_url() const;
  static QString image_url_of(const QVariantMap& item);

 public Q_SLOTS:
  void next_slide();

 Q_SIGNALS:
  void item_clicked(const QVariantMap& item, const QString& item_type);
  void image_changed(const QString& url);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  friend class FeaturedCarouselProbe;

  void update_slide();
  void emit_current();
  void name_buttons();

  QList<QVariantMap> items;
  int current_index = 0;
  QTimer* timer = nullptr;

  QLabel* badge_label = nullptr;
  QLabel* title_label = nullptr;
  QLabel* description_label = nullptr;
  QPushButton* play_btn = nullptr;
  QPushButton* info_btn = nullptr;
};

class HomePage : public QWidget {
  Q_OBJECT
 public:
  explicit HomePage(QWidget* parent = nullptr);
  ~HomePage() override;

  // The profile shown; set_profile_id takes one without rebuilding.
  std::optional<qint64> profile_id() const { return _profile_id; }
  void set_profile_id(qint64 id) { _profile_id = id; }

  void load_favorites(qint64 profile_id);

  // Picks the banner's records: series first (five at random when there are
  // five or more, else all in rating order), then movies to make up five.
  static QList<QVariantMap> choose_featured(const QList<QVariantMap>& top_series,
                                            const QList<QVariantMap>& top_movies);

  // The posters of the current build, in page order.
  QList<PosterWidget*> posters() const;

  // Continue Watching and the posters' marks read again, in place.
  void refresh_history();

 public Q_SLOTS:
  void set_background_image(const QString& url);

 Q_SIGNALS:
  void item_clicked(const QVariantMap& item, const QString& item_type);
  // A "Continue Watching" poster: resume that movie or episode at once.
  void continue_clicked(const db::ContinueItem& entry);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  friend class HomePageProbe;

  struct Section;
  // on_click, when given, takes a poster's place in `items` instead of the
  // item_clicked signal. Nothing without items.
  Section* add_section(const QString& title, const QList<QVariantMap>& items,
                       const QString& item_type = QStringLiteral("movie"),
                       const std::function<void(int)>& on_click = {});
  Section* add_continue_watching(qint64 profile_id);
  // A rebuild reuses the previous build's widgets: rows in their order, and
  // in each row the posters showing the same pictures. What it does not use
  // goes once it is done.
  void begin_build();
  void finish_build();
  void drop_unused_rows();
  void build(qint64 profile_id);

  struct Section {
    QWidget* container = nullptr;
    QLabel* header = nullptr;
    QWidget* strip = nullptr;
    QList<PosterWidget*> posters;
    QString item_type;
    bool used = false;
  };
  // The previous build's row of that title, else a new one.
  Section& section_titled(const QString& title);
  void fill_row(Section& section, const QList<QVariantMap>& items, const QString& item_type,
                const std::function<void(int)>& on_click);

  // New posters are put into their rows a few per event-loop turn, those in
  // view first: styling a whole page of them at once held the window.
  void show_posters_in_turns();
  void order_tabs();
  void show_next_posters();
  // The backdrop scaled to the page once per picture and size, off this thread.
  void fit_background();

  std::optional<qint64> _profile_id;

  QList<QPointer<PosterWidget>> to_show_;
  QBasicTimer place_timer_;
  QImage background_source_;
  QSize background_fitted_size_;
  int background_generation_ = 0;

  QLabel* background_label = nullptr;
  QWidget* overlay = nullptr;
  QScrollArea* scroll_area = nullptr;
  QVBoxLayout* content_layout = nullptr;
  FeaturedCarousel* featured = nullptr;

  // Only the most recently asked background may land; an older download that
  // finishes late must not replace it.
  QString wanted_background_;
  std::vector<Section> sections_;
  QList<QPointer<PosterWidget>> tab_order_;  // the posters in the order Tab visits them
  QLabel* empty_label_ = nullptr;   // no favourite movies
  bool empty_label_used_ = false;
  // The page's own contents widget; rebuilt entries live inside it.
  QPointer<QWidget> content_widget_;
};
