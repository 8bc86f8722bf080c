// The player's parts that need no picture: time format, the bar's make-up,
// favourite look, behaviour with nothing loaded, aspect cycle, full-screen
// bookkeeping and shortcuts. Runs on the offscreen platform (no surface binding).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "support/peak_memory.h"
#include "support/player_probe.h"
#include "ui/player_widget.h"

namespace {

QString aspect_of(VLCPlayerWidget& w) {
  char* r = libvlc_video_get_aspect_ratio(VLCPlayerWidgetProbe(&w).player());
  QString out = r ? QString::fromUtf8(r) : QString();
  libvlc_free(r);
  return out;
}

QPushButton* button_with_text(QWidget* parent, const QString& text) {
  for (auto* b : parent->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

TEST(PlayerFmt, FormatsSecondsAsClockText) {
  const struct {
    qint64 in;
    const char* out;
  } cases[] = {{0, "00:00"},      {5, "00:05"},       {65, "01:05"},       {3599, "59:59"},
               {3600, "01:00:00"}, {3725, "01:02:05"}, {360000, "100:00:00"}, {-1, "00:00"},
               {-3600, "00:00"}};
  for (const auto& c : cases) EXPECT_EQ(VLCPlayerWidget::fmt(c.in), QString::fromLatin1(c.out)) << c.in;
}

class PlayerOffscreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<VLCPlayerWidget>();
    pw = VLCPlayerWidgetProbe(w.get());
    ASSERT_TRUE(pw.player());
  }
  void TearDown() override { w.reset(); }
  std::unique_ptr<VLCPlayerWidget> w;
  VLCPlayerWidgetProbe pw;
};

#if defined(__GLIBC__)
TEST_F(PlayerOffscreenTest, LargeBlocksFreedByAStreamGoBackToTheSystem) {
  if (PeakMemory::SANITIZER_SLACK_MIB > 0) GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
  // As a stream's buffers go: a large block freed, then one of the same size
  // again. Left to itself glibc would take the second from an arena and keep
  // it there once freed.
  constexpr std::size_t size = std::size_t(4) << 20;
  auto touch = [](void* p) { static_cast<volatile char*>(p)[size - 1] = 1; };
  void* first = std::malloc(size);
  touch(first);
  std::free(first);
  const std::size_t mapped = mallinfo2().hblkhd;
  void* second = std::malloc(size);
  touch(second);
  EXPECT_GE(mallinfo2().hblkhd, mapped + size);
  std::free(second);
  EXPECT_LT(mallinfo2().hblkhd, mapped + size);
}
#endif

TEST_F(PlayerOffscreenTest, StartsIdleWithTheEmbeddedBar) {
  EXPECT_TRUE(pw.timer()->isActive());
  EXPECT_EQ(pw.timer()->interval(), 1000);
  EXPECT_FALSE(pw.hide_timer()->isActive());
  EXPECT_EQ(pw.hide_timer()->interval(), 10000);
  EXPECT_TRUE(pw.hide_timer()->isSingleShot());
  EXPECT_EQ(pw.current_ar_index(), 0);
  EXPECT_FALSE(pw._fullscreen_window());
  EXPECT_FALSE(pw._hwnd_set());
  EXPECT_EQ(libvlc_media_player_get_state(pw.player()), libvlc_NothingSpecial);

  EXPECT_EQ(pw.main_layout()->indexOf(pw.video_frame()), 0);
  EXPECT_EQ(pw.main_layout()->indexOf(pw.controls()), 1);
  EXPECT_TRUE(pw.video_frame()->testAttribute(Qt::WA_NativeWindow));
  EXPECT_EQ(pw.loading_label()->parentWidget(), pw.video_frame());
  EXPECT_TRUE(pw.loading_label()->isHidden());
  EXPECT_EQ(pw.controls()->height(), 95);
  EXPECT_EQ(pw.curr_label()->text(), QStringLiteral("00:00"));
  EXPECT_EQ(pw.total_label()->text(), QStringLiteral("00:00"));
  EXPECT_EQ(pw.slider()->minimum(), 0);
  EXPECT_EQ(pw.slider()->maximum(), 1000);
  EXPECT_EQ(pw.slider()->value(), 0);

  // The button row, left to right.
  const QStringList expected = {QStringLiteral("\u23EA 10s"), QStringLiteral("\u25B6"),
                                QStringLiteral("10s \u23E9"), QStringLiteral("Default"),
                                QStringLiteral("\U0001F4AC"), QStringLiteral("\u2665"),
                                QStringLiteral("\u26F6")};
  QList<QPushButton*> buttons = pw.controls()->findChildren<QPushButton*>();
  w->resize(900, 500);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  std::sort(buttons.begin(), buttons.end(), [&](QPushButton* a, QPushButton* b) {
    return a->mapTo(pw.controls(), QPoint()).x() < b->mapTo(pw.controls(), QPoint()).x();
  });
  QStringList texts;
  for (auto* b : buttons) {
    if (!b->isVisibleTo(pw.controls())) continue;  // LIVE shows in catch-up only
    texts << b->text();
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor) << b->text().toStdString();
  }
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(pw.play_btn()->size(), QSize(40, 40));
  EXPECT_EQ(pw.zoom_btn()->width(), 80);
  EXPECT_EQ(pw.fav_btn()->size(), QSize(40, 40));
  // The surface takes everything the bar leaves.
  EXPECT_EQ(pw.video_frame()->height(), 500 - 95);
  EXPECT_EQ(pw.video_frame()->width(), 900);
}

TEST_F(PlayerOffscreenTest, FavouriteButtonOnlySignalsAndTheLookFollowsThePage) {
  QSignalSpy spy(w.get(), &VLCPlayerWidget::favorite_toggled);
  const QString base = pw.fav_btn()->styleSheet();
  pw.fav_btn()->click();
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(pw.fav_btn()->styleSheet(), base);

  w->set_favorite_state(true);
  EXPECT_TRUE(pw.fav_btn()->styleSheet().contains(QStringLiteral("color: #ff4444")));
  w->set_favorite_state(false);
  EXPECT_TRUE(pw.fav_btn()->styleSheet().contains(QStringLiteral("color: #555")));
  EXPECT_FALSE(pw.fav_btn()->styleSheet().contains(QStringLiteral("#ff4444")));
}

TEST_F(PlayerOffscreenTest, NothingLoadedMakesSeeksAndTracksInert) {
  w->seek_forward();
  w->seek_backward();
  w->set_position(500);
  EXPECT_EQ(libvlc_media_player_get_time(pw.player()), -1);
  EXPECT_EQ(libvlc_media_player_get_state(pw.player()), libvlc_NothingSpecial);
  w->update_ui();
  EXPECT_EQ(pw.curr_label()->text(), QStringLiteral("00:00"));
  EXPECT_EQ(pw.slider()->value(), 0);

  testing::internal::CaptureStdout();
  QMenu* menu = w->build_track_menu();
  w->show_track_options();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(menu, nullptr);
  EXPECT_EQ(out, "Player not ready.\nPlayer not ready.\n");
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(PlayerOffscreenTest, UnopenableStreamIsReportedWithThePlayGlyph) {
  w->resize(641, 497);  // odd sizes: the centre rounds down
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  w->play(QStringLiteral("/nonexistent/tavik-missing.mp4"));
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u23F8"));
  EXPECT_TRUE(pw.loading_label()->isVisible());
  auto expect_whole_text = [&] {
    const QLabel* l = pw.loading_label();
    EXPECT_GE(l->contentsRect().width(), l->fontMetrics().horizontalAdvance(l->text())) << l->text().toStdString();
    EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
  };
  EXPECT_EQ(pw.loading_label()->text(), QStringLiteral("Loading..."));
  expect_whole_text();
  const int dx = pw.video_frame()->width() - pw.loading_label()->width();
  const int dy = pw.video_frame()->height() - pw.loading_label()->height();
  EXPECT_EQ(pw.loading_label()->pos(), QPoint(dx >= 0 ? dx / 2 : (dx - 1) / 2, dy >= 0 ? dy / 2 : (dy - 1) / 2));
  // libVLC 3 ends an input that cannot be opened in Ended (some builds say Error).
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const libvlc_state_t s = libvlc_media_player_get_state(pw.player());
    return s == libvlc_Ended || s == libvlc_Error;
  }, 5000));
  w->update_ui();
  EXPECT_TRUE(pw.loading_label()->isVisible());
  EXPECT_EQ(pw.loading_label()->text(), QStringLiteral("Stream unavailable"));
  expect_whole_text();
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u25B6"));
  EXPECT_EQ(pw.loading_label()->pos(), QPoint((pw.video_frame()->width() - pw.loading_label()->width()) / 2,
                                            (pw.video_frame()->height() - pw.loading_label()->height()) / 2));

  // A stop leaves the indicator; the glyph and timer go back.
  w->stop();
  EXPECT_TRUE(pw.loading_label()->isVisible());
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u25B6"));
  EXPECT_FALSE(pw.timer()->isActive());
}

TEST_F(PlayerOffscreenTest, AspectCycleAndFillFollowsTheSurface) {
  w->resize(1280, 715);  // surface 1280 x 620 above the 95 px bar
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  ASSERT_EQ(pw.video_frame()->size(), QSize(1280, 620));
  const struct {
    const char* label;
    const char* ratio;  // nullptr: libVLC's default
  } steps[] = {{"16:9", "16:9"}, {"4:3", "4:3"}, {"Fill", "1280:620"}, {"Default", nullptr}, {"16:9", "16:9"}};
  for (const auto& s : steps) {
    w->toggle_aspect_ratio();
    EXPECT_EQ(pw.zoom_btn()->text(), QString::fromLatin1(s.label));
    EXPECT_EQ(aspect_of(*w), s.ratio ? QString::fromLatin1(s.ratio) : QString()) << s.label;
  }
  EXPECT_EQ(pw.current_ar_index(), 1);

  // Chosen in full screen, Fill takes the full-screen surface (screen less the
  // bar); back in the page it takes the page's surface again.
  w->toggle_aspect_ratio();  // 4:3
  w->toggle_fullscreen();
  ASSERT_TRUE(pw._fullscreen_window());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pw._fullscreen_window()));
  const QSize screen = pw._fullscreen_window()->screen()->geometry().size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pw.video_frame()->size() == QSize(screen.width(), screen.height() - 60); }, 2000))
      << pw.video_frame()->width() << "x" << pw.video_frame()->height();
  EXPECT_EQ(pw._fs_zoom_btn()->text(), QStringLiteral("4:3"));
  w->toggle_aspect_ratio();
  const QString fill = QStringLiteral("%1:%2").arg(screen.width()).arg(screen.height() - 60);
  EXPECT_EQ(aspect_of(*w), fill);
  EXPECT_EQ(pw._fs_zoom_btn()->text(), QStringLiteral("Fill"));
  EXPECT_EQ(pw.zoom_btn()->text(), QStringLiteral("Fill"));
  w->toggle_fullscreen();
  ASSERT_FALSE(pw._fullscreen_window());
  EXPECT_TRUE(QTest::qWaitFor([&] { return aspect_of(*w) == QStringLiteral("1280:620"); }, 2000)) << aspect_of(*w).toStdString();
  // And a resized window refits it.
  w->resize(1000, 595);
  EXPECT_TRUE(QTest::qWaitFor([&] { return aspect_of(*w) == QStringLiteral("1000:500"); }, 2000)) << aspect_of(*w).toStdString();
  // Other modes stay what they are.
  w->toggle_aspect_ratio();  // Default
  w->resize(900, 595);
  QTest::qWait(50);
  EXPECT_EQ(aspect_of(*w), QString());
}

TEST_F(PlayerOffscreenTest, FullScreenBookkeepingAndShortcuts) {
  w->resize(800, 500);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QSignalSpy spy(w.get(), &VLCPlayerWidget::full_screen_toggled);

  // In the page: Escape and a right double-click do nothing; bars are never counted down.
  QTest::keyClick(w.get(), Qt::Key_Escape);
  QTest::mouseDClick(pw.video_frame(), Qt::RightButton);
  w->show_controls();
  w->hide_controls();
  EXPECT_FALSE(pw._fullscreen_window());
  EXPECT_FALSE(pw.hide_timer()->isActive());
  EXPECT_TRUE(pw.controls()->isVisible());
  EXPECT_EQ(spy.count(), 0);

  // A left double-click on the widget enters full screen.
  QTest::mouseDClick(w.get(), Qt::LeftButton);
  ASSERT_TRUE(pw._fullscreen_window());
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(pw._fs_controls()->height(), 60);
  EXPECT_TRUE(pw.controls()->isHidden());
  EXPECT_TRUE(button_with_text(pw._fs_controls(), QStringLiteral("\U0001F5D7")));
  EXPECT_FALSE(button_with_text(pw._fs_controls(), QStringLiteral("\u26F6")));
  // Updates reach both bars.
  w->set_favorite_state(true);
  EXPECT_EQ(pw._fs_fav_btn()->styleSheet(), pw.fav_btn()->styleSheet());
  w->update_play_btn_text(QStringLiteral("\u23F8"));
  EXPECT_EQ(pw._fs_play_btn()->text(), QStringLiteral("\u23F8"));
  // Both rows stand in one line in the full-screen bar, the time row first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pw._fullscreen_window()));
  const QRect slider_box(pw._fs_slider()->mapTo(pw._fs_controls(), QPoint()), pw._fs_slider()->size());
  const QRect play_box(pw._fs_play_btn()->mapTo(pw._fs_controls(), QPoint()), pw._fs_play_btn()->size());
  EXPECT_NEAR(slider_box.center().y(), play_box.center().y(), 3);
  EXPECT_LT(slider_box.right(), play_box.left());

  // The eject button leaves; the bar's widgets go with the window.
  QPointer<QMainWindow> window = pw._fullscreen_window();
  button_with_text(pw._fs_controls(), QStringLiteral("\U0001F5D7"))->click();
  EXPECT_FALSE(pw._fullscreen_window());
  EXPECT_FALSE(pw._fs_play_btn());
  ASSERT_EQ(spy.count(), 2);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  EXPECT_FALSE(spy.at(1).at(0).toBool());
  QTest::qWait(20);
  EXPECT_FALSE(window);  // deleted on the next turn of the event loop
  EXPECT_EQ(pw.main_layout()->indexOf(pw.video_frame()), 0);
  EXPECT_TRUE(pw.controls()->isVisible());
  w->update_play_btn_text(QStringLiteral("\u25B6"));  // no full-screen widget left to touch
  w->update_ui();

  // The full-screen button enters again, and a left double-click on the surface leaves.
  button_with_text(pw.controls(), QStringLiteral("\u26F6"))->click();
  ASSERT_TRUE(pw._fullscreen_window());
  QTest::mouseDClick(pw.video_frame(), Qt::LeftButton);
  EXPECT_FALSE(pw._fullscreen_window());
  EXPECT_EQ(spy.count(), 4);
}

TEST_F(PlayerOffscreenTest, DestroyedInFullScreen) {
  w->show();
  w->toggle_fullscreen();
  QPointer<QMainWindow> window = pw._fullscreen_window();
  QPointer<QFrame> surface = pw.video_frame();
  ASSERT_TRUE(window);
  w.reset();
  EXPECT_FALSE(window);
  EXPECT_FALSE(surface);
}

}  // namespace
