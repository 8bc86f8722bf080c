// The main window on a real X server with a window manager, read back from
// the screen: the video surface follows its place when the layout moves, is
// black where libVLC draws nothing, survives a message box and full screen,
// and every page fits a 1024 x 600 screen.
#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSize>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/live_page_probe.h"
#include "support/player_probe.h"
#include "support/temp_workdir.h"
#include "support/ui_probe.h"
#include "ui/category_page.h"
#include "ui/live_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"
#include "support/window_steps.h"
#include "ui/player_widget.h"

inline void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << "x" << size.height(); }

namespace {

QString g_media_dir;

QString media(const QString& name) { return QDir(g_media_dir).filePath(name); }

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the X server shows in a widget's rectangle (the screen, not Qt's idea of it).
QImage grab(QWidget* w, QRect r = QRect()) {
  if (r.isNull()) r = w->rect();
  const QPoint at = w->mapToGlobal(r.topLeft());
  return w->screen()->grabWindow(0, at.x(), at.y(), r.width(), r.height()).toImage();
}

// color.mp4 is one flat colour, 0x20C040.
bool is_clip(QRgb p) {
  return std::abs(qRed(p) - 0x20) < 40 && std::abs(qGreen(p) - 0xC0) < 40 && std::abs(qBlue(p) - 0x40) < 40;
}
bool is_black(QRgb p) { return qRed(p) < 12 && qGreen(p) < 12 && qBlue(p) < 12; }

// Share of the pixels of img inside r that pass test.
double share(const QImage& img, const QRect& r, const std::function<bool(QRgb)>& test) {
  const QRect in = r.intersected(img.rect());
  if (in.isEmpty()) return 0;
  qint64 n = 0, hit = 0;
  for (int y = in.top(); y <= in.bottom(); ++y) {
    for (int x = in.left(); x <= in.right(); ++x) {
      ++n;
      if (test(img.pixel(x, y))) ++hit;
    }
  }
  return double(hit) / double(n);
}

void save_shot(const QImage& img, const QString& name) {
  const QString dir =
      qEnvironmentVariable("TAVIK_ARTIFACT_DIR", QCoreApplication::applicationDirPath() + "/artifacts");
  QDir().mkpath(dir);
  img.save(dir + "/" + name + ".png");
}

class WindowScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Placement, stacking and full screen are the window manager's work; the
    // suite's runner (scripts/run-tests.sh) starts openbox.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    ASSERT_TRUE(xprop.waitForFinished(5000));
    ASSERT_TRUE(xprop.readAllStandardOutput().contains("window id"))
        << "no window manager runs on this display";
    g_media_dir = qEnvironmentVariable("TAVIK_MEDIA_DIR");
    if (g_media_dir.isEmpty())
      g_media_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/media");
    if (!QFileInfo::exists(media("color.mp4")) || !QFileInfo::exists(media("live.ts"))) {
      const QString script =
          QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../scripts/make-media.sh"));
      ASSERT_EQ(QProcess::execute(QStringLiteral("bash"), {script, g_media_dir}), 0);
    }
  }

  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions options;
    options.media_dir = g_media_dir.toStdString();
    options.size.live = 30;
    options.size.movies = 12;
    options.size.series = 4;
    provider = std::make_unique<LocalProvider>(options);
    provider->start();
    // Channel 1 shows one flat colour, so the picture can be told from its surroundings.
    ProviderReply clip;
    clip.body = read_all(media("color.mp4")).toStdString();
    clip.content_type = "video/mp4";
    provider->set_reply(channel_path(1), clip);

    db::init_db();
    const qint64 id = db::add_profile("Screen", QString::fromStdString(provider->username()),
                                      QString::fromStdString(provider->password()),
                                      QString::fromStdString(provider->url()));
    db::set_active_profile(id);
    window = std::make_unique<MainWindow>(db::get_active_profile());
  }

  void TearDown() override {
    if (window) {
      window->stop_all_players();
      window->close();
    }
    window.reset();
    provider.reset();
  }

  std::string channel_path(int n) const {
    return "/" + provider->username() + "/" + provider->password() + "/" + std::to_string(n);
  }

  void show_at(int width, int height) {
    window->resize(width, height);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(wait_for_sync(*window, 30000))
        << MainWindowProbe(*window).status_label()->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return MainWindowProbe(*window).status_header()->isHidden(); }, 6000));
    window->raise();
    window->activateWindow();
  }

  // Plays live channel 1 (the flat colour) on the live page until the picture is on screen.
  void watch_colour_channel() {
    window->switch_page(MainWindow::LIVE);
    LivePage* live = MainWindowProbe(*window).live_page();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return LivePageProbe::list_view(*live)->count() > 0; }, 5000));
    live->play_item(LivePageProbe::list_view(*live)->item(0)->data(Qt::UserRole).toMap());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return player_state(live->player()) == libvlc_Playing; },
        15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture_centre_is_clip(); }, 5000));
  }

  VLCPlayerWidget* player() const { return MainWindowProbe(*window).live_page()->player(); }
  VLCPlayerWidgetProbe probe() const { return VLCPlayerWidgetProbe(player()); }

  bool picture_centre_is_clip() {
    QWidget* s = probe().video_frame();
    const QRect centre(s->width() / 2 - 10, s->height() / 2 - 10, 20, 20);
    const QImage img = grab(s);
    return share(img, centre, is_clip) > 0.95;
  }

  TempWorkdir workdir;
  std::unique_ptr<LocalProvider> provider;
  std::unique_ptr<MainWindow> window;
};

// The surface's own checks, read from the screen: the picture's colour in the
// middle, black in the bars beside it (no garbage, no stale copies), and the
// control bar's own colours below it (the picture does not cover it).
struct SurfaceLook {
  double centre_clip = 0;
  double bars_black = 0;     // strips along the surface's left and right edges
  double surface_clean = 0;  // every pixel is picture or black
  double controls_clip = 1;
  double controls_accent = 0;  // the slider's violet
};

bool is_accent(QRgb p) {
  return std::abs(qRed(p) - 0x7b) < 30 && std::abs(qGreen(p) - 0x2c) < 30 && std::abs(qBlue(p) - 0xbf) < 30;
}

SurfaceLook look_of(VLCPlayerWidget* p) {
  SurfaceLook out;
  QWidget* s = VLCPlayerWidgetProbe(p).video_frame();
  const QImage img = grab(s);
  const int w = img.width(), h = img.height();
  out.centre_clip = share(img, QRect(w / 2 - 10, h / 2 - 10, 20, 20), is_clip);
  const double left = share(img, QRect(0, 0, 12, h), is_black);
  const double right = share(img, QRect(w - 12, 0, 12, h), is_black);
  out.bars_black = std::min(left, right);
  out.surface_clean = share(img, img.rect(), [](QRgb c) { return is_black(c) || is_clip(c); });
  const QImage bar = grab(VLCPlayerWidgetProbe(p).controls());
  out.controls_clip = share(bar, bar.rect(), is_clip);
  out.controls_accent = share(bar, bar.rect(), is_accent);
  return out;
}

bool looks_right(const SurfaceLook& l) {
  return l.centre_clip > 0.95 && l.bars_black > 0.98 && l.surface_clean > 0.98 && l.controls_clip < 0.005 &&
         l.controls_accent > 0.002;
}

std::string describe(const SurfaceLook& l) {
  return "centre " + std::to_string(l.centre_clip) + ", bars black " + std::to_string(l.bars_black) +
         ", clean " + std::to_string(l.surface_clean) + ", clip in bar " + std::to_string(l.controls_clip) +
         ", violet in bar " + std::to_string(l.controls_accent);
}

// Waits (the window system and libVLC settle asynchronously) for the surface to look right.
::testing::AssertionResult surface_settles(VLCPlayerWidget* p, const QString& shot) {
  SurfaceLook l;
  if (QTest::qWaitFor([&] { return looks_right(l = look_of(p)); }, 4000))
    return ::testing::AssertionSuccess();
  save_shot(grab(p->window()), shot);
  return ::testing::AssertionFailure() << describe(l) << " (screenshot " << shot.toStdString() << ")";
}

struct WindowSize {
  const char* name;
  int width, height;
};
void PrintTo(const WindowSize& s, std::ostream* os) { *os << s.name; }

class WindowSizeScreenTest : public WindowScreenTest, public ::testing::WithParamInterface<WindowSize> {};

TEST_P(WindowSizeScreenTest, SurfaceFollowsTheHeaderAndIsBlackBesideThePicture) {
  const WindowSize size = GetParam();
  show_at(size.width, size.height);
  EXPECT_EQ(window->size(), QSize(size.width, size.height));
  watch_colour_channel();
  const QString tag = QString::fromLatin1(size.name);
  EXPECT_TRUE(surface_settles(player(), tag + "_playing"));
  save_shot(grab(window.get()), tag + "_live");

  // The header pushes the page down, then lets it back up.
  const QPoint before = probe().video_frame()->mapTo(window.get(), QPoint(0, 0));
  MainWindowProbe(*window).status_header()->show();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return probe().video_frame()->mapTo(window.get(), QPoint(0, 0)).y() > before.y(); }, 2000));
  EXPECT_TRUE(surface_settles(player(), tag + "_header_shown"));
  // The header's violet line runs under the frame, not under each of its texts.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage header = grab(MainWindowProbe(*window).status_header());
        return share(header, QRect(0, header.height() - 2, header.width(), 2), is_accent) > 0.9;
      },
      3000));
  for (QLabel* label : {MainWindowProbe(*window).status_label(), MainWindowProbe(*window).lbl_channels(), MainWindowProbe(*window).lbl_movies(), MainWindowProbe(*window).lbl_series()}) {
    const QImage img = grab(label);
    EXPECT_LT(share(img, QRect(0, img.height() - 2, img.width(), 2), is_accent), 0.3)
        << label->text().toStdString();
  }
  MainWindowProbe(*window).status_header()->hide();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return probe().video_frame()->mapTo(window.get(), QPoint(0, 0)) == before; }, 2000));
  EXPECT_TRUE(surface_settles(player(), tag + "_header_hidden"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowSizeScreenTest,
                         ::testing::Values(WindowSize{"w1200x800", 1200, 800},
                                           WindowSize{"w1024x600", 1024, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowScreenTest, MessageBoxOverThePausedPictureLeavesNoTrace) {
  show_at(1200, 800);
  watch_colour_channel();
  ASSERT_TRUE(surface_settles(player(), "box_before"));
  player()->toggle_playback();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return player_state(player()) == libvlc_Paused; }, 3000));

  QWidget* surface = probe().video_frame();
  QMessageBox box(QMessageBox::Warning, "Tavik", "A message over the picture", QMessageBox::Ok, window.get());
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  // Over the middle of the picture and one bar.
  box.move(surface->mapToGlobal(
      QPoint(surface->width() / 2 - box.width(), surface->height() / 2 - box.height() / 2)));
  const QRect covered(surface->mapFromGlobal(box.frameGeometry().topLeft()), box.frameGeometry().size());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return share(grab(surface), covered.intersected(surface->rect()), is_clip) < 0.5; }, 3000))
      << "the box is on screen over the picture";
  box.done(QMessageBox::Ok);
  EXPECT_TRUE(surface_settles(player(), "box_closed"));
  EXPECT_EQ(player_state(player()), libvlc_Paused);
}

TEST_F(WindowScreenTest, FillChosenInFullScreenFitsTheEmbeddedSurfaceAfterwards) {
  show_at(1200, 800);
  watch_colour_channel();
  QWidget* s = probe().video_frame();
  const QSize embedded = s->size();
  player()->toggle_fullscreen();
  ASSERT_TRUE(probe()._fullscreen_window());
  QPointer<QMainWindow> full_screen = probe()._fullscreen_window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(full_screen));
  const QSize screen = full_screen->screen()->geometry().size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return s->size() == QSize(screen.width(), screen.height() - 60); }, 3000))
      << "a window manager makes the window cover the screen";
  while (probe().zoom_btn()->text() != "Fill") player()->toggle_aspect_ratio();
  EXPECT_TRUE(QTest::qWaitFor([&] { return picture_centre_is_clip(); }, 4000));

  player()->toggle_fullscreen();
  ASSERT_FALSE(probe()._fullscreen_window());
  // Back in its place at once: the surface never lies over the control bar.
  EXPECT_EQ(s->size(), embedded);
  ASSERT_TRUE(QTest::qWaitFor([&] { return full_screen.isNull(); }, 3000));
  // Fill: the picture reaches both sides of the embedded surface, and the
  // control bar under it is its own.
  double left = 0, right = 0, bar_clip = 1;
  const bool filled = QTest::qWaitFor(
      [&] {
        const QImage img = grab(s);
        left = share(img, QRect(0, 0, 12, img.height()), is_clip);
        right = share(img, QRect(img.width() - 12, 0, 12, img.height()), is_clip);
        const QImage bar = grab(probe().controls());
        bar_clip = share(bar, bar.rect(), is_clip);
        return left > 0.95 && right > 0.95 && bar_clip < 0.005;
      },
      4000);
  if (!filled) save_shot(grab(window.get()), "fill_after_full_screen");
  EXPECT_TRUE(filled) << "left " << left << ", right " << right << ", clip in bar " << bar_clip;
  char* ratio = libvlc_video_get_aspect_ratio(probe().player());
  EXPECT_EQ(QString::fromUtf8(ratio ? ratio : ""), QString("%1:%2").arg(s->width()).arg(s->height()));
  libvlc_free(ratio);
}

// The heart beside the channel's name: a whole glyph in its colour, never
// the theme's padded purple button.
TEST_F(WindowScreenTest, HeartBesideTheChannelNameIsDrawnWhole) {
  show_at(1200, 800);
  window->switch_page(MainWindow::LIVE);
  LivePage* live = MainWindowProbe(*window).live_page();
  auto near = [](QRgb p, int r, int g, int b) {
    return std::abs(qRed(p) - r) < 24 && std::abs(qGreen(p) - g) < 24 && std::abs(qBlue(p) - b) < 24;
  };
  auto heart_pixels = [&](int r, int g, int b) {
    const QImage img = grab(LivePageProbe::fav_btn(*live));
    return share(img, img.rect(), [&](QRgb p) { return near(p, r, g, b); }) * img.width() * img.height();
  };
  auto theme_purple = [&] {
    const QImage img = grab(LivePageProbe::fav_btn(*live));
    return share(img, img.rect(), [&](QRgb p) { return near(p, 0x3c, 0x09, 0x6c); });
  };
  // A 26 px heart covers a few hundred pixels; a cut-off one a few dozen.
  ASSERT_TRUE(QTest::qWaitFor([&] { return heart_pixels(0x55, 0x55, 0x55) > 80; }, 3000))
      << heart_pixels(0x55, 0x55, 0x55);
  EXPECT_LT(theme_purple(), 0.05);

  ASSERT_TRUE(QTest::qWaitFor([&] { return LivePageProbe::list_view(*live)->count() > 0; }, 5000));
  live->play_item(LivePageProbe::list_view(*live)->item(2)->data(Qt::UserRole).toMap());
  LivePageProbe::fav_btn(*live)->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return heart_pixels(0xff, 0x44, 0x44) > 80; }, 3000))
      << heart_pixels(0xff, 0x44, 0x44);
  EXPECT_LT(theme_purple(), 0.05);
}

// Widgets that Qt had to squeeze below their minimum, or that stick out of the
// page, are cut off for the user. Contents of scroll areas scroll and are skipped.
void expect_nothing_cut_off(QWidget* page, QWidget* w, const QString& where) {
  for (QObject* c : w->children()) {
    auto* child = qobject_cast<QWidget*>(c);
    if (!child || child->isWindow() || !child->isVisible()) continue;
    const QRect r(child->mapTo(page, QPoint(0, 0)), child->size());
    EXPECT_TRUE(page->rect().adjusted(-1, -1, 1, 1).contains(r))
        << where.toStdString() << ": " << child->metaObject()->className() << " "
        << child->objectName().toStdString() << " at " << r.x() << "," << r.y() << " " << r.width() << "x"
        << r.height();
    const QSize min = child->minimumSizeHint().expandedTo(child->minimumSize());
    if (min.isValid() && child->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored &&
        child->sizePolicy().verticalPolicy() != QSizePolicy::Ignored) {
      EXPECT_TRUE(child->width() >= min.width() && child->height() >= min.height())
          << where.toStdString() << ": " << child->metaObject()->className() << " "
          << child->objectName().toStdString() << " squeezed to " << child->width() << "x" << child->height()
          << " below " << min.width() << "x" << min.height();
    }
    // What is inside a scroll area scrolls.
    if (!qobject_cast<QAbstractScrollArea*>(child)) expect_nothing_cut_off(page, child, where);
  }
}

TEST_F(WindowScreenTest, EveryPageFitsA1024x600Window) {
  show_at(1024, 600);
  ASSERT_EQ(window->size(), QSize(1024, 600));
  const QSize min = window->minimumSizeHint().expandedTo(window->minimumSize());
  EXPECT_LE(min.width(), 1024);
  // Room left for a title bar and a panel on a 600 px screen, header shown.
  MainWindowProbe(*window).status_header()->show();
  EXPECT_LE(window->minimumSizeHint().height(), 540);
  MainWindowProbe(*window).status_header()->hide();

  const struct {
    int index;
    const char* name;
  } pages[] = {{MainWindow::HOME, "home"},         {MainWindow::LIVE, "live"},
               {MainWindow::MOVIES, "movies"},     {MainWindow::SERIES, "series"},
               {MainWindow::SETTINGS, "settings"}, {MainWindow::LOGIN, "login"}};
  for (const auto& p : pages) {
    if (p.index == MainWindow::LOGIN) {
      window->show_login();
    } else {
      window->switch_page(p.index);
    }
    QWidget* page = MainWindowProbe(*window).stack()->currentWidget();
    QTest::qWait(100);  // let the layouts run
    ASSERT_EQ(window->size(), QSize(1024, 600)) << p.name;
    expect_nothing_cut_off(page, page, QString::fromLatin1(p.name));
    save_shot(grab(window.get()), QStringLiteral("w1024x600_%1").arg(p.name));
  }

  // The live page's lists scroll to what does not fit.
  MainWindowProbe(*window).sidebar()->show();
  window->switch_page(MainWindow::LIVE);
  LivePage* live = MainWindowProbe(*window).live_page();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return LivePageProbe::list_view(*live)->count() == 30; }, 5000));
  QTest::qWait(100);
  EXPECT_GT(LivePageProbe::list_view(*live)->verticalScrollBar()->maximum(), 0);
  EXPECT_GT(LivePageProbe::cat_list(*live)->verticalScrollBar()->maximum(), 0);
  // The last channel can be brought into view.
  LivePageProbe::list_view(*live)->scrollToItem(LivePageProbe::list_view(*live)->item(29));
  const QRect last =
      LivePageProbe::list_view(*live)->visualItemRect(LivePageProbe::list_view(*live)->item(29));
  EXPECT_TRUE(LivePageProbe::list_view(*live)->viewport()->rect().contains(last));
}

TEST_F(WindowScreenTest, EnterOnTheHighlightedChannelPlaysIt) {
  show_at(1200, 800);
  window->switch_page(MainWindow::LIVE);
  LivePage* live = MainWindowProbe(*window).live_page();
  ASSERT_TRUE(QTest::qWaitFor([&] { return LivePageProbe::list_view(*live)->count() > 3; }, 5000));
  LivePageProbe::list_view(*live)->setFocus();
  LivePageProbe::list_view(*live)->setCurrentRow(3);
  const QString name =
      LivePageProbe::list_view(*live)->item(3)->data(Qt::UserRole).toMap().value("name").toString();
  const int before = provider->request_count(channel_path(4));
  QTest::keyClick(LivePageProbe::list_view(*live), Qt::Key_Return);
  EXPECT_EQ(LivePageProbe::channel_name_label(*live)->text(), name);
  EXPECT_TRUE(QTest::qWaitFor([&] { return provider->request_count(channel_path(4)) > before; }, 10000));
  EXPECT_TRUE(live->player()->is_live());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return player_state(live->player()) == libvlc_Playing; },
      15000));
}

}  // namespace
