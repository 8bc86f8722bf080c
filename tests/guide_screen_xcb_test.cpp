// The guide grid of the live page on a real X server with a window manager,
// read back from the screen at a known geometry: the now line, the blocks of
// the programmes on air, over and to come, and the channel names column.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <memory>

#include "credential_store.h"
#include "database.h"
#include "support/live_page_probe.h"
#include "support/stored_guide.h"
#include "support/temp_workdir.h"
#include "ui/guide_grid.h"
#include "ui/live_page.h"

namespace {

constexpr qint64 NOON = 1709294400;  // 2024-03-01 12:00 UTC

// What the X server shows in a widget (the screen, not Qt's idea of it).
QImage grab(QWidget* w) {
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return w->screen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

class GuideScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    ASSERT_TRUE(xprop.waitForFinished(5000));
    ASSERT_TRUE(xprop.readAllStandardOutput().contains("window id")) << "no window manager runs on this display";

    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    profile = db::add_profile("Screen", "demo", "demo", "http://127.0.0.1:9");
    db::RecordList rows;
    for (int i = 0; i < 6; ++i) {
      rows << QVariantMap{{"profile_id", profile},       {"stream_id", 100 + i},
                          {"name", QString("Ch %1").arg(i)}, {"stream_type", "live"},
                          {"category_id", "1"},          {"epg_channel_id", QString("c%1").arg(i)},
                          {"is_favorite", 0}};
    }
    db::batch_insert("live_channels", rows);
    // Hour-long programmes on the hour for every channel, from 09:00 to 18:00 UTC.
    std::vector<std::pair<std::string, std::string>> channels;
    std::vector<GuideRow> programmes;
    for (int i = 0; i < 6; ++i) {
      const std::string id = "c" + std::to_string(i);
      channels.push_back({id, "Ch " + std::to_string(i)});
      for (qint64 t = NOON - 3 * 3600; t < NOON + 6 * 3600; t += 3600) programmes.push_back({id, t, t + 3600, "Show", ""});
    }
    store_guide(profile, channels, programmes, NOON);
  }

  TempWorkdir workdir;
  qint64 profile = 0;
};

TEST_F(GuideScreenTest, NowLineAndProgrammeBlocksAtAKnownGeometry) {
  LivePage page;
  page.resize(1600, 900);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.raise();
  page.activateWindow();
  const qint64 now = NOON + 15 * 60;  // 12:15, a quarter into the hour on air
  LivePageProbe::set_now(page, now);
  page.set_profile(profile);
  page.set_grid_view(true);
  GuideGrid* grid = LivePageProbe::grid(page);
  QWidget* view = grid->viewport();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible() && view->width() > 700; }, 5000))
      << view->width();

  // The grid starts half an hour before now's half hour: 11:30 at the names' edge.
  const int now_x = grid->x_of(now);
  const int half = GuideGrid::PIXELS_PER_HALF_HOUR;
  ASSERT_EQ(grid->x_of(NOON - 1800), GuideGrid::NAME_WIDTH);
  ASSERT_EQ(now_x, GuideGrid::NAME_WIDTH + half + half / 2);
  const int row0 = GuideGrid::HEADER_HEIGHT + GuideGrid::ROW_HEIGHT / 2;
  const int row1 = row0 + GuideGrid::ROW_HEIGHT;

  struct Spot {
    QPoint at;
    QColor colour;
    const char* what;
  } spots[] = {
      {{now_x, 6}, QColor(0xff, 0x44, 0x44), "the now line through the header"},
      {{now_x, row1}, QColor(0xff, 0x44, 0x44), "the now line through the rows"},
      {{now_x - 20, row0 - 15}, QColor(0x7b, 0x2c, 0xbf), "the selected programme on air"},
      {{now_x + 20, row1 - 15}, QColor(0x2a, 0x1f, 0x3d), "a programme on air"},
      {{GuideGrid::NAME_WIDTH + 20, row1 - 15}, QColor(0x1a, 0x1a, 0x2e), "one that is over"},
      {{grid->x_of(NOON + 3600) + 20, row1 - 15}, QColor(0x1a, 0x1a, 0x2e), "one to come"},
      {{grid->x_of(NOON + 3600), row1 - 15}, QColor(0x33, 0x33, 0x33), "the border between two"},
      {{8, row1 - 15}, QColor(0x16, 0x16, 0x2a), "the channel names column"},
  };
  QImage shot;
  auto all_match = [&] {
    shot = grab(view);
    for (const Spot& s : spots) {
      if (QColor(shot.pixel(s.at)) != s.colour) return false;
    }
    return true;
  };
  const bool matched = QTest::qWaitFor(all_match, 5000);
  if (!matched) {
    shot.save(QCoreApplication::applicationDirPath() + "/guide_screen.png");
    for (const Spot& s : spots) {
      EXPECT_EQ(QColor(shot.pixel(s.at)).name().toStdString(), s.colour.name().toStdString()) << s.what;
    }
  }
  EXPECT_TRUE(matched);

  // Two hours on, the now line has left the screen and the blocks moved with it.
  grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->value() + 4 * half);
  // The left edge is 13:30 then, inside the 13:00 programme still to come.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        shot = grab(view);
        return QColor(shot.pixel(now_x, 2)) == QColor(0x16, 0x16, 0x2a) &&
               QColor(shot.pixel(GuideGrid::NAME_WIDTH + 20, row1 - 15)) == QColor(0x1a, 0x1a, 0x2e);
      },
      5000));
}

}  // namespace
