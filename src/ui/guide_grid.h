#pragma once
// The programme guide as a grid: channels in rows, time in columns with
// half-hour marks and a line at "now". One view paints only what is visible,
// reading the visible window's programmes from a source (the store behind it
// plugs in there), never a widget per programme.
//
// Keys: Left/Right the previous/next programme of the row, Up/Down the row
// above/below at the same time, Page Up/Down a screen of channels, Home back
// to now, Enter (or a click) activates the selected programme.
#include <QAbstractScrollArea>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <vector>

struct GuideGridProgramme {
  std::int64_t start = 0;  // UTC seconds
  std::int64_t stop = 0;
  QString title;
};

class GuideGridSource {
 public:
  virtual ~GuideGridSource() = default;
  virtual int channel_count() const = 0;
  virtual QString channel_name(int row) const = 0;
  // The guide's time span, UTC seconds.
  virtual std::int64_t first_time() const = 0;
  virtual std::int64_t last_time() const = 0;
  // For rows first..last (inclusive), the programmes overlapping [from, to),
  // each row's sorted by start; out gets one list per row.
  virtual void programmes(int first, int last, std::int64_t from, std::int64_t to,
                          std::vector<std::vector<GuideGridProgramme>>& out) = 0;
  // Days of the row's channel archive; 0 when it keeps none.
  virtual std::int64_t archive_days(int row) const {
    (void)row;
    return 0;
  }
};

class GuideGrid : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int ROW_HEIGHT = 44;
  static constexpr int HEADER_HEIGHT = 28;
  static constexpr int NAME_WIDTH = 180;
  static constexpr int PIXELS_PER_HALF_HOUR = 150;

  explicit GuideGrid(QWidget* parent = nullptr);

  // The source is not owned; nullptr empties the grid. Drops what was read.
  void set_source(GuideGridSource* source);
  // Drops what was read, e.g. after a new guide was stored.
  void reload();
  // "Now" in UTC seconds; a clock keeps it current unless set here.
  void set_now(std::int64_t utc);
  std::int64_t now() const { return now_; }
  // Scrolls to now and selects the programme on air in the selected row.
  void go_to_now();

  int selected_row() const { return row_; }
  // Start of the selected programme, or -1 when none is selected.
  std::int64_t selected_start() const { return has_selection_ ? selected_.start : -1; }
  // The programme is over and in its channel's archive: it carries the
  // archive mark, and activating it plays it from there.
  bool is_archived(int row, std::int64_t start, std::int64_t stop) const;
  // x of a time inside the viewport, for painting and tests.
  int x_of(std::int64_t utc) const;

 signals:
  // Enter or a click on a programme: its row and the programme.
  void programme_activated(int row, std::int64_t start, std::int64_t stop);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // A programme's title as laid out for a cell of `width`.
  struct Label {
    int width = -1;
    QStaticText text;
  };
  struct Window {
    int first = 0, last = -1;
    std::int64_t from = 0, to = 0;
    std::vector<std::vector<GuideGridProgramme>> rows;
    std::vector<std::vector<Label>> labels;  // beside rows
  };

  void update_ranges();
  std::int64_t time_of(int x) const;
  const std::vector<GuideGridProgramme>* row_programmes(int row);
  void read_window(int first, int last, std::int64_t from, std::int64_t to);
  void select(int row, std::int64_t at);
  void select_programme(int row, const GuideGridProgramme& p);
  void make_visible();
  int visible_rows() const;

  GuideGridSource* source_ = nullptr;
  Window window_;
  std::int64_t origin_ = 0;  // time at scroll position 0
  std::int64_t now_ = 0;
  bool now_fixed_ = false;
  int row_ = 0;
  bool has_selection_ = false;
  GuideGridProgramme selected_;
};
