// The guide grid at a known geometry: what it reads, what it paints, how the
// keys and a click move through it.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "ui/guide_grid.h"

namespace {

// Drives the grid widget with a made-up source whose programmes follow from the row and the time,
// so every expected pixel and selection can be worked out by hand. The fixture sizes the widget to
// whole rows and half hours and sets a fixed clock of 00:45 before moving the view to now. One
// test grabs the viewport and checks both the colours and the ranges the source was asked for; the
// other sends keys and a click and follows the selection and the activation signal.
constexpr std::int64_t T0 = 1709251200;  // 2024-03-01 00:00 UTC

// Row 1 has hour-long programmes, every other row half-hour ones, over two days.
struct FakeSource : GuideGridSource {
  // One entry for each programmes() call; the painting test clears the log before a grab to see
  // what that grab alone reads.
  struct Call {
    int first, last;
    std::int64_t from, to;
  };
  std::vector<Call> calls;
  int channel_count() const override { return 50; }
  QString channel_name(int row) const override { return QStringLiteral("Channel %1").arg(row + 1); }
  std::int64_t first_time() const override { return T0; }
  std::int64_t last_time() const override { return T0 + 2 * 86400; }
  void programmes(int first, int last, std::int64_t from, std::int64_t to,
                  std::vector<std::vector<GuideGridProgramme>>& out) override {
    calls.push_back({first, last, from, to});
    // Both ends are included, and a row with nothing in the window still gets an empty list, so
    // out stays in step with the row numbers.
    for (int row = first; row <= last; ++row) {
      const std::int64_t len = row == 1 ? 3600 : 1800;
      std::vector<GuideGridProgramme> list;
      for (std::int64_t s = T0; s < last_time(); s += len) {
        // Keeps what overlaps the half-open window: a programme ending at from or starting at to
        // is left out. The title is the position in the row, so 01:00 is P2 in a half-hour row and
        // P1 in row 1.
        if (s + len > from && s < to) list.push_back({s, s + len, QStringLiteral("P%1").arg((s - T0) / len)});
      }
      out.push_back(std::move(list));
    }
  }
};

struct Grid {
  // Declared before the grid, so it is destroyed after the widget that was given its address.
  FakeSource source;
  GuideGrid grid;
  Grid() {
    // A frame or scroll bars would take space from the viewport and upset the exact size set
    // below.
    grid.setFrameShape(QFrame::NoFrame);
    grid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Five rows and four hours visible.
    grid.resize(GuideGrid::NAME_WIDTH + 8 * GuideGrid::PIXELS_PER_HALF_HOUR,
                GuideGrid::HEADER_HEIGHT + 5 * GuideGrid::ROW_HEIGHT);
    grid.set_source(&source);
    grid.set_now(T0 + 45 * 60);
    grid.show();
    grid.go_to_now();
  }
};

QColor pixel(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

}  // namespace

TEST(GuideGrid, PaintsTheVisibleWindowOnly) {
  Grid g;
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&g.grid));
  // The log is cleared after the reload, so the calls checked below come from painting the grab.
  g.grid.reload();
  g.source.calls.clear();
  const QImage img = g.grid.viewport()->grab().toImage();
  if (qEnvironmentVariableIsSet("GUIDE_GRID_SHOT")) img.save(qEnvironmentVariable("GUIDE_GRID_SHOT"));
  ASSERT_FALSE(g.source.calls.empty());
  for (const auto& c : g.source.calls) {
    EXPECT_LE(c.last - c.first + 1, 3 * 6) << "rows read";
    EXPECT_LE(c.to - c.from, 10 * 3600) << "seconds read";
  }

  // Scrolled to half an hour before now: the left edge of the grid is T0.
  const int half = GuideGrid::PIXELS_PER_HALF_HOUR;
  // 45 minutes is one and a half half-hour columns from the left edge.
  const int now_x = GuideGrid::NAME_WIDTH + 45 * half / 30;
  EXPECT_EQ(g.grid.x_of(T0 + 45 * 60), now_x);
  EXPECT_EQ(pixel(img, now_x, 150), QColor(0xff, 0x44, 0x44)) << "the now line";
  EXPECT_EQ(pixel(img, now_x, 5), QColor(0xff, 0x44, 0x44)) << "through the header";
  // A few pixels inside a cell, clear of its border. Row 2 is used for the unselected colours
  // because the selection is in row 0.
  const int row0 = GuideGrid::HEADER_HEIGHT + 4, row2 = GuideGrid::HEADER_HEIGHT + 2 * GuideGrid::ROW_HEIGHT + 4;
  EXPECT_EQ(pixel(img, GuideGrid::NAME_WIDTH + half + 3, row0), QColor(0x7b, 0x2c, 0xbf)) << "selected, on air";
  EXPECT_EQ(pixel(img, GuideGrid::NAME_WIDTH + half + 3, row2), QColor(0x2a, 0x1f, 0x3d)) << "on air";
  EXPECT_EQ(pixel(img, GuideGrid::NAME_WIDTH + 3, row2), QColor(0x1a, 0x1a, 0x2e)) << "over";
  EXPECT_EQ(pixel(img, GuideGrid::NAME_WIDTH + 2 * half + 3, row2), QColor(0x1a, 0x1a, 0x2e)) << "to come";
  EXPECT_EQ(pixel(img, 3, row2), QColor(0x16, 0x16, 0x2a)) << "names column";
  EXPECT_EQ(pixel(img, GuideGrid::NAME_WIDTH + half, row2), QColor(0x33, 0x33, 0x33)) << "cell border";

  // Scrolling down a screen reads the rows now shown, not all of them.
  g.source.calls.clear();
  // The scroll bar counts pixels, so this puts row 40 at the top and rows 40 to 44 in view.
  g.grid.verticalScrollBar()->setValue(40 * GuideGrid::ROW_HEIGHT);
  g.grid.viewport()->grab();
  ASSERT_FALSE(g.source.calls.empty());
  EXPECT_LE(g.source.calls.back().first, 40);
  EXPECT_GE(g.source.calls.back().last, 44);
  EXPECT_GT(g.source.calls.back().first, 20);
}

TEST(GuideGrid, KeysAndClicksMoveBetweenProgrammes) {
  Grid g;
  QSignalSpy activated(&g.grid, &GuideGrid::programme_activated);
  EXPECT_EQ(g.grid.selected_row(), 0);
  EXPECT_EQ(g.grid.selected_start(), T0 + 1800) << "on air at now";

  // The steps build on each other: each one starts from the row and time the previous key left.
  struct Step {
    Qt::Key key;
    int row;
    std::int64_t start;
  } steps[] = {
      {Qt::Key_Right, 0, T0 + 3600},
      {Qt::Key_Left, 0, T0 + 1800},
      {Qt::Key_Left, 0, T0},
      {Qt::Key_Left, 0, T0},              // nothing before the first
      {Qt::Key_Down, 1, T0},              // the hour-long programme at the same time
      {Qt::Key_Right, 1, T0 + 3600},
      {Qt::Key_Down, 2, T0 + 3600},
      {Qt::Key_PageDown, 7, T0 + 3600},   // a screen of five channels
      {Qt::Key_PageUp, 2, T0 + 3600},
      {Qt::Key_Home, 2, T0 + 1800},       // back to now
  };
  for (const Step& s : steps) {
    QTest::keyClick(&g.grid, s.key);
    EXPECT_EQ(g.grid.selected_row(), s.row) << "after key " << s.key;
    EXPECT_EQ(g.grid.selected_start(), s.start) << "after key " << s.key;
  }
  EXPECT_EQ(activated.count(), 0);

  QTest::keyClick(&g.grid, Qt::Key_PageDown);
  // Only five rows fit, so row 7 cannot show while row 0 is at the top.
  EXPECT_GT(g.grid.verticalScrollBar()->value(), 0) << "the selected row is scrolled into view";
  QTest::keyClick(&g.grid, Qt::Key_Return);
  ASSERT_EQ(activated.count(), 1);
  EXPECT_EQ(activated.at(0).at(0).toInt(), 7);
  EXPECT_EQ(activated.at(0).at(1).toLongLong(), T0 + 1800);
  EXPECT_EQ(activated.at(0).at(2).toLongLong(), T0 + 3600);

  // A click on the second row shown, an hour and ten minutes after the left edge.
  QTest::keyClick(&g.grid, Qt::Key_Home);
  const int top_row = g.grid.verticalScrollBar()->value() / GuideGrid::ROW_HEIGHT;
  const int x = g.grid.x_of(T0 + 70 * 60);
  // Takes off the part of the top row that is scrolled away. Scrolled by three rows and 7 pixels,
  // top_row is 3, row 4 begins 7 pixels higher, and y still lands 10 pixels inside it.
  const int y = GuideGrid::HEADER_HEIGHT + GuideGrid::ROW_HEIGHT + 10 -
                g.grid.verticalScrollBar()->value() % GuideGrid::ROW_HEIGHT;
  QTest::mouseClick(g.grid.viewport(), Qt::LeftButton, {}, QPoint(x, y));
  ASSERT_EQ(activated.count(), 2);
  EXPECT_EQ(activated.at(1).at(0).toInt(), top_row + 1);
  // 70 minutes after T0 lies in the programme that starts at 01:00, and a single click is enough
  // to activate it.
  EXPECT_EQ(activated.at(1).at(1).toLongLong(), T0 + 3600);
}
