// The player against real libVLC, real media and a real X server (Xvfb):
// playback, polling, seeking, background stop, tracks, aspect ratio, full
// screen and the picture itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <thread>

#include "local_provider.h"
#include "support/file_http_server.h"
#include "support/player_probe.h"
#include "support/time_limits.h"
#include "ui/player_widget.h"

namespace {

QString g_media_dir;
QTemporaryDir* g_alsa_dir = nullptr;

// Serves the media directory over HTTP on 127.0.0.1, like a provider would.
class MediaServer {
 public:
  explicit MediaServer(const QString& dir) : server_(dir.toStdString()) {}
  bool ok() const { return server_.ok(); }
  QString url(const QString& file) const { return QString::fromStdString(server_.url(file.toStdString())); }

 private:
  FileHttpServer server_;
};
MediaServer* g_server = nullptr;
LocalProvider* g_provider = nullptr;

QString media(const QString& name) { return QDir(g_media_dir).filePath(name); }

libvlc_state_t state_of(VLCPlayerWidget& w) { return player_state(&w); }

bool wait_for_state(VLCPlayerWidget& w, libvlc_state_t s, int timeout_ms = 10000) {
  return QTest::qWaitFor([&] { return state_of(w) == s; }, timeout_ms);
}

QString current_mrl(VLCPlayerWidget& w) { return current_mrl(&w); }

int seconds_of(const QString& text) {
  int total = 0;
  for (const QString& part : text.split(QLatin1Char(':'))) total = total * 60 + part.toInt();
  return total;
}

class PlayerXcbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No sound card here: libVLC's ALSA output goes to a null device.
    g_alsa_dir = new QTemporaryDir();
    const QString alsa = g_alsa_dir->filePath(QStringLiteral("asound.conf"));
    QFile f(alsa);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("pcm.!default { type null }\n");
    f.close();
    qputenv("ALSA_CONFIG_PATH", alsa.toLocal8Bit());

    g_media_dir = qEnvironmentVariable("TAVIK_MEDIA_DIR");
    // Without the variable: <build>/bin/media, where the build puts the clips.
    if (g_media_dir.isEmpty()) g_media_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/media");
    if (!QFileInfo::exists(media(QStringLiteral("sample.mp4"))) || !QFileInfo::exists(media(QStringLiteral("live.ts"))) ||
        !QFileInfo::exists(media(QStringLiteral("color.mp4")))) {
      // The generator is quick and skips what exists; run it when the clips are missing.
      const QString script = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(
          QStringLiteral("../scripts/make-media.sh"));
      ASSERT_EQ(QProcess::execute(QStringLiteral("bash"), {script, g_media_dir}), 0);
    }
    g_server = new MediaServer(g_media_dir);
    ASSERT_TRUE(g_server->ok());
    LocalProviderOptions options;
    options.media_dir = g_media_dir.toStdString();
    options.size.live = 20;
    options.size.movies = 5;
    options.size.series = 1;
    g_provider = new LocalProvider(options);
    g_provider->start();
  }
  static void TearDownTestSuite() {
    delete g_provider;
    g_provider = nullptr;
    delete g_server;
    g_server = nullptr;
    delete g_alsa_dir;
    g_alsa_dir = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    w = std::make_unique<VLCPlayerWidget>();
    pw = VLCPlayerWidgetProbe(w.get());
    w->resize(640, 480);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ASSERT_TRUE(pw._hwnd_set());
  }
  void TearDown() override {
    if (w) w->stop();
    w.reset();
  }

  // Plays and waits for Playing and for the widget's poll to take the indicator away.
  void play_until_shown(const QString& url) {
    w->play(url);
    ASSERT_TRUE(wait_for_state(*w, libvlc_Playing)) << url.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pw.loading_label()->isHidden(); }, 3000));
  }

  std::unique_ptr<VLCPlayerWidget> w;
  VLCPlayerWidgetProbe pw;
};

struct PlayCase {
  const char* name;
  bool http;
  const char* file;
  const char* total;  // what the total time shows
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class PlayerPlaybackTest : public PlayerXcbTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayerPlaybackTest, ReachesPlayingAndTheBarFollows) {
  const PlayCase c = GetParam();
  const QString url = c.http ? g_server->url(QString::fromLatin1(c.file)) : media(QString::fromLatin1(c.file));

  w->play(url);
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u23F8"));
  EXPECT_TRUE(pw.loading_label()->isVisible());
  EXPECT_EQ(pw.loading_label()->text(), QStringLiteral("Loading..."));
  EXPECT_EQ(pw.loading_label()->x(), (pw.video_frame()->width() - pw.loading_label()->width()) / 2);
  EXPECT_EQ(pw.loading_label()->y(), (pw.video_frame()->height() - pw.loading_label()->height()) / 2);

  ASSERT_TRUE(wait_for_state(*w, libvlc_Playing));
  EXPECT_EQ(current_mrl(*w).contains(QString::fromLatin1(c.file)), true);
  // The one-second poll takes the indicator away.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pw.loading_label()->isHidden(); }, 2500));

  ASSERT_TRUE(QTest::qWaitFor([&] { return seconds_of(pw.curr_label()->text()) >= 1; }, 4000));
  const int first = seconds_of(pw.curr_label()->text());
  QTest::qWait(2100);
  const int later = seconds_of(pw.curr_label()->text());
  EXPECT_GE(later, first + 1);
  EXPECT_LE(later, first + 3);
  EXPECT_EQ(pw.total_label()->text(), QString::fromLatin1(c.total));

  // The slider stands where libVLC's position was at the last poll: near
  // the position now, once a poll has come since it was read (a loaded
  // machine may hold a poll back a little).
  if (QString::fromLatin1(c.total) != QStringLiteral("00:00")) {
    EXPECT_GT(pw.slider()->value(), 0);
    int expected = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          expected = static_cast<int>(libvlc_media_player_get_position(pw.player()) * 1000);
          return std::abs(pw.slider()->value() - expected) <= 120;
        },
        3000))
        << "slider " << pw.slider()->value() << ", position " << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PlayerPlaybackTest,
    ::testing::Values(PlayCase{"local_file", false, "sample.mp4", "00:12"},
                      PlayCase{"http_file", true, "sample.mp4", "00:12"},
                      PlayCase{"http_mpegts", true, "live.ts", "00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerXcbTest, SliderHeldIsNotMovedByThePollAndTheStreamFollowsTheDrag) {
  play_until_shown(media(QStringLiteral("sample.mp4")));
  pw.slider()->setSliderDown(true);
  pw.slider()->setSliderPosition(500);  // what a drag to the middle does
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return libvlc_media_player_get_time(pw.player()) >= 5500; }, 3000));
  QTest::qWait(2200);  // two polls
  EXPECT_EQ(pw.slider()->value(), 500);
  pw.slider()->setSliderDown(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pw.slider()->value() > 500; }, 2500));
  EXPECT_GE(seconds_of(pw.curr_label()->text()), 6);
}

TEST_F(PlayerXcbTest, SeekingBackAndForward) {
  play_until_shown(media(QStringLiteral("sample.mp4")));
  libvlc_media_player_set_time(pw.player(), 4000);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return libvlc_media_player_get_time(pw.player()) >= 4000; }, 3000));
  w->seek_backward();
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_media_player_get_time(pw.player()) < 1500; }, 3000));

  const libvlc_time_t before = libvlc_media_player_get_time(pw.player());
  w->seek_forward();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return libvlc_media_player_get_time(pw.player()) >= before + 9000; }, 3000));
}

TEST_F(PlayerXcbTest, StopReturnsAtOnceAndAFollowingPlayWins) {
  for (int round = 0; round < 4; ++round) {
    const QString first = round % 2 ? media(QStringLiteral("sample.mp4")) : g_server->url(QStringLiteral("live.ts"));
    const QString next = round % 2 ? g_server->url(QStringLiteral("live.ts")) : media(QStringLiteral("color.mp4"));
    play_until_shown(first);

    QElapsedTimer t;
    t.start();
    w->stop();
    const qint64 stop_ms = t.elapsed();
    EXPECT_LT(stop_ms, time_limit_ms(20)) << "round " << round;
    EXPECT_FALSE(pw.timer()->isActive());
    EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u25B6"));
    EXPECT_EQ(pw.slider()->value(), 0);

    t.restart();
    w->play(next);
    EXPECT_LT(t.elapsed(), time_limit_ms(20)) << "round " << round;
    EXPECT_TRUE(pw.timer()->isActive());
    ASSERT_TRUE(wait_for_state(*w, libvlc_Playing)) << "round " << round;
    // Long after the stop has finished, the new media is still the one playing.
    QTest::qWait(1500);
    EXPECT_EQ(w->pending_stops(), 0);
    EXPECT_EQ(state_of(*w), libvlc_Playing) << "round " << round;
    EXPECT_TRUE(current_mrl(*w).endsWith(QFileInfo(next).fileName())) << current_mrl(*w).toStdString();
  }
}

TEST_F(PlayerXcbTest, PlayWhilePlayingSwitchesWithoutBlocking) {
  const QString urls[] = {g_server->url(QStringLiteral("live.ts")), media(QStringLiteral("sample.mp4")),
                          g_server->url(QStringLiteral("sample.mp4")), media(QStringLiteral("color.mp4"))};
  play_until_shown(urls[0]);
  for (int i = 1; i < 4; ++i) {
    QElapsedTimer t;
    t.start();
    w->play(urls[i]);
    EXPECT_LT(t.elapsed(), time_limit_ms(20)) << i;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return state_of(*w) == libvlc_Playing && current_mrl(*w).endsWith(QFileInfo(urls[i]).fileName());
    }, 10000)) << i;
    QTest::qWait(1200);
    EXPECT_EQ(state_of(*w), libvlc_Playing) << i;
    EXPECT_TRUE(current_mrl(*w).endsWith(QFileInfo(urls[i]).fileName())) << current_mrl(*w).toStdString();
  }
  // Two in a row, before libVLC has even reported Opening for the first.
  QElapsedTimer t;
  t.start();
  w->play(urls[1]);
  w->play(urls[0]);
  EXPECT_LT(t.elapsed(), time_limit_ms(20));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return state_of(*w) == libvlc_Playing && current_mrl(*w).endsWith(QStringLiteral("live.ts"));
  }, 10000));
  QTest::qWait(1200);
  EXPECT_EQ(state_of(*w), libvlc_Playing);
  EXPECT_TRUE(current_mrl(*w).endsWith(QStringLiteral("live.ts")));
}

TEST_F(PlayerXcbTest, PlayButtonAfterTheEndStartsAgain) {
  play_until_shown(media(QStringLiteral("sample.mp4")));
  libvlc_media_player_set_time(pw.player(), 11000);
  ASSERT_TRUE(wait_for_state(*w, libvlc_Ended, 5000));
  // The finished clip offers play.
  EXPECT_TRUE(QTest::qWaitFor([&] { return pw.play_btn()->text() == QStringLiteral("\u25B6"); }, 3000));
  QElapsedTimer t;
  t.start();
  pw.play_btn()->click();
  EXPECT_LT(t.elapsed(), time_limit_ms(20));
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u23F8"));
  ASSERT_TRUE(wait_for_state(*w, libvlc_Playing, 5000));
  EXPECT_LT(libvlc_media_player_get_time(pw.player()), 3000);
}

TEST_F(PlayerXcbTest, StopEndsPlayback) {
  play_until_shown(media(QStringLiteral("sample.mp4")));
  const QString elapsed = pw.curr_label()->text();
  w->stop();
  ASSERT_TRUE(wait_for_state(*w, libvlc_Stopped));
  QTest::qWait(1200);
  EXPECT_EQ(pw.curr_label()->text(), elapsed);  // times keep their last texts
  EXPECT_EQ(pw.slider()->value(), 0);
}

TEST_F(PlayerXcbTest, DestroyingRightAfterStopIsSafe) {
  // The stop thread outlives its widget: it must neither touch what the widget
  // owned nor hang, and libVLC must still play for the widgets that follow.
  struct Case {
    const char* name;
    QString url;
    bool wait_until_playing;
  };
  const Case cases[] = {
      {"playing network stream", g_server->url(QStringLiteral("live.ts")), true},
      {"stopped while loading", media(QStringLiteral("sample.mp4")), false},
  };
  w.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stop takes tens of milliseconds; should one ever beat the destruction
    // on a loaded machine, the case is tried again.
    bool overlapped = false;
    for (int attempt = 0; attempt < 5 && !overlapped; ++attempt) {
      auto doomed = std::make_unique<VLCPlayerWidget>();
      doomed->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(doomed.get()));
      doomed->play(c.url);
      if (c.wait_until_playing) {
        ASSERT_TRUE(wait_for_state(*doomed, libvlc_Playing));
      }
      const auto stops = VLCPlayerWidgetProbe(doomed.get()).stop_counter();
      doomed->stop();
      overlapped = stops->load() > 0;
      doomed.reset();
      ASSERT_TRUE(QTest::qWaitFor([&] { return stops->load() == 0; }, 15000))
          << "a stop begun before its widget went never returned";
    }
    EXPECT_TRUE(overlapped) << "the widget never went while its stop was running";
  }

  // The process plays on: a new widget's stream starts and its clock runs.
  auto again = std::make_unique<VLCPlayerWidget>();
  VLCPlayerWidgetProbe probe(again.get());
  again->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
  again->play(media(QStringLiteral("sample.mp4")));
  ASSERT_TRUE(wait_for_state(*again, libvlc_Playing));
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_media_player_get_time(probe.player()) >= 1000; }, 5000));
  const auto stops = probe.stop_counter();
  again->stop();
  ASSERT_TRUE(wait_for_state(*again, libvlc_Stopped));
  again.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return stops->load() == 0; }, 15000));
}

TEST_F(PlayerXcbTest, TrackMenuListsMarksAndSwitchesTracks) {
  play_until_shown(media(QStringLiteral("sample.mp4")));
  // Tracks appear once the streams are set up; two audio tracks plus libVLC's "Disable".
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_audio_get_track_count(pw.player()) >= 3; }, 3000));
  libvlc_video_set_spu(pw.player(), -1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_video_get_spu(pw.player()) == -1; }, 2000));

  auto texts = [](QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
  };

  std::unique_ptr<QMenu> menu(w->build_track_menu());
  ASSERT_TRUE(menu);
  QStringList t = texts(menu.get());
  ASSERT_EQ(t.size(), 7) << t.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(t[0], QStringLiteral("\U0001F50A  AUDIO"));
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  EXPECT_EQ(t[3], QStringLiteral("---"));
  EXPECT_EQ(t[4], QStringLiteral("\U0001F4DD  SUBTITLES"));
  EXPECT_FALSE(menu->actions()[4]->isEnabled());
  EXPECT_EQ(t[5], QStringLiteral("\u2713 Disable"));
  EXPECT_TRUE(t[6].startsWith(QStringLiteral("   "))) << t[6].toStdString();

  // Exactly one audio item carries the mark: the one libVLC plays.
  const int current = libvlc_audio_get_track(pw.player());
  int marked = -1;
  for (int i : {1, 2}) {
    if (t[i].startsWith(QStringLiteral("\u2713 "))) {
      EXPECT_EQ(marked, -1);
      marked = i;
    } else {
      EXPECT_TRUE(t[i].startsWith(QStringLiteral("   "))) << t[i].toStdString();
    }
  }
  ASSERT_NE(marked, -1);
  EXPECT_NE(current, -1);

  // Choose the other audio track and the subtitle.
  const int other = marked == 1 ? 2 : 1;
  const QString other_name = t[other].mid(3);
  menu->actions()[other]->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_audio_get_track(pw.player()) != current; }, 2000));
  menu->actions()[6]->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_video_get_spu(pw.player()) != -1; }, 2000));

  menu.reset(w->build_track_menu());
  ASSERT_TRUE(menu);
  t = texts(menu.get());
  ASSERT_EQ(t.size(), 7);
  EXPECT_EQ(t[other], QStringLiteral("\u2713 ") + other_name);
  EXPECT_TRUE(t[marked].startsWith(QStringLiteral("   ")));
  EXPECT_EQ(t[5], QStringLiteral("   Disable"));
  EXPECT_TRUE(t[6].startsWith(QStringLiteral("\u2713 ")));

  // "Disable" turns the subtitle off again.
  menu->actions()[5]->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return libvlc_video_get_spu(pw.player()) == -1; }, 2000));
}

TEST_F(PlayerXcbTest, TrackButtonOpensTheMenuModally) {
  play_until_shown(media(QStringLiteral("sample.mp4")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_audio_get_track_count(pw.player()) >= 3; }, 3000));
  QStringList seen;
  // Read the menu as soon as it is up: with a window manager another test's
  // window taking the focus closes popups of this one.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      poll.stop();
      for (QAction* a : m->actions()) seen << a->text();
      m->close();
    }
  });
  poll.start(5);
  QPushButton* tracks = nullptr;
  for (auto* b : pw.controls()->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("\U0001F4AC")) tracks = b;
  }
  ASSERT_TRUE(tracks);
  EXPECT_EQ(tracks->toolTip(), QStringLiteral("Audio & Subtitles"));
  tracks->click();  // returns when the timer has closed the menu
  ASSERT_EQ(seen.size(), 7);
  EXPECT_EQ(seen[0], QStringLiteral("\U0001F50A  AUDIO"));
  EXPECT_EQ(seen[4], QStringLiteral("\U0001F4DD  SUBTITLES"));
}

TEST_F(PlayerXcbTest, AspectCycleWhilePlaying) {
  play_until_shown(media(QStringLiteral("sample.mp4")));
  auto ratio = [&] {
    char* r = libvlc_video_get_aspect_ratio(pw.player());
    QString out = r ? QString::fromUtf8(r) : QString();
    libvlc_free(r);
    return out;
  };
  const QString fill = QStringLiteral("%1:%2").arg(pw.video_frame()->width()).arg(pw.video_frame()->height());
  const struct {
    const char* label;
    QString ratio;
  } steps[] = {{"16:9", QStringLiteral("16:9")}, {"4:3", QStringLiteral("4:3")}, {"Fill", fill},
               {"Default", QString()},           {"16:9", QStringLiteral("16:9")}};
  for (const auto& s : steps) {
    w->toggle_aspect_ratio();
    EXPECT_EQ(pw.zoom_btn()->text(), QString::fromLatin1(s.label));
    EXPECT_EQ(ratio(), s.ratio) << s.label;
  }
  EXPECT_EQ(state_of(*w), libvlc_Playing);
}

// Average colour round the centre of a surface's X window as the server shows
// it. The picture is centred and letter-boxed, so only the centre is sure to
// be picture (without a window manager a full-screen window may stay small).
QColor middle_colour(QWidget* surface) {
  // Other tests share the X server and, without a window manager, open their
  // windows at the same place: bring ours to the top before reading the screen.
  surface->window()->raise();
  QScreen* screen = surface->screen();
  const QImage img = screen->grabWindow(surface->winId()).toImage();
  if (img.isNull()) return {};
  const int rw = std::max(3, std::min(img.width(), img.height()) / 8);
  const int rh = rw;
  const QRect r((img.width() - rw) / 2, (img.height() - rh) / 2, rw, rh);
  qint64 red = 0, green = 0, blue = 0, n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      red += qRed(p);
      green += qGreen(p);
      blue += qBlue(p);
      ++n;
    }
  }
  return n ? QColor(int(red / n), int(green / n), int(blue / n)) : QColor();
}

// color.mp4 is one flat colour, 0x20C040.
bool looks_like_clip(const QColor& c) {
  return std::abs(c.red() - 0x20) < 40 && std::abs(c.green() - 0xC0) < 40 && std::abs(c.blue() - 0x40) < 40;
}

TEST_F(PlayerXcbTest, PictureReachesTheScreen) {
  const QColor before = middle_colour(pw.video_frame());
  EXPECT_LT(before.red() + before.green() + before.blue(), 30) << "surface should start black";
  play_until_shown(media(QStringLiteral("color.mp4")));
  QColor c;
  EXPECT_TRUE(QTest::qWaitFor([&] { return looks_like_clip(c = middle_colour(pw.video_frame())); }, 4000))
      << c.name().toStdString();
}

TEST_F(PlayerXcbTest, FullScreenKeepsPlayingAndHasItsOwnBar) {
  play_until_shown(media(QStringLiteral("color.mp4")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return seconds_of(pw.curr_label()->text()) >= 1; }, 3000));
  w->set_favorite_state(true);
  w->toggle_aspect_ratio();  // "16:9"
  ASSERT_TRUE(QTest::qWaitFor([&] { return looks_like_clip(middle_colour(pw.video_frame())); }, 4000));

  // Sample libVLC's state often, to catch any return to Opening or Buffering.
  std::vector<libvlc_state_t> states;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { states.push_back(state_of(*w)); });
  sampler.start(20);

  QSignalSpy spy(w.get(), &VLCPlayerWidget::full_screen_toggled);
  const WId surface = pw.video_frame()->winId();
  const libvlc_time_t t0 = libvlc_media_player_get_time(pw.player());
  QElapsedTimer wall;
  wall.start();

  w->toggle_fullscreen();
  ASSERT_TRUE(pw._fullscreen_window());
  ASSERT_EQ(spy.count(), 1);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  EXPECT_EQ(pw._fullscreen_window()->windowTitle(), QStringLiteral("Fullscreen Player"));
  EXPECT_TRUE(pw._fullscreen_window()->isFullScreen());
  EXPECT_EQ(pw.video_frame()->window(), pw._fullscreen_window());
  EXPECT_EQ(pw.video_frame()->winId(), surface);
  EXPECT_TRUE(pw.controls()->isHidden());
  // The new bar starts with the embedded bar's state.
  ASSERT_TRUE(pw._fs_controls() && pw._fs_play_btn() && pw._fs_zoom_btn() && pw._fs_fav_btn());
  EXPECT_EQ(pw._fs_play_btn()->text(), pw.play_btn()->text());
  EXPECT_EQ(pw._fs_play_btn()->text(), QStringLiteral("\u23F8"));
  EXPECT_EQ(pw._fs_zoom_btn()->text(), QStringLiteral("16:9"));
  EXPECT_EQ(pw._fs_fav_btn()->styleSheet(), pw.fav_btn()->styleSheet());
  EXPECT_EQ(pw._fs_curr_label()->text(), pw.curr_label()->text());
  EXPECT_EQ(pw._fs_total_label()->text(), QStringLiteral("00:20"));
  EXPECT_EQ(pw._fs_slider()->value(), pw.slider()->value());
  EXPECT_TRUE(pw.hide_timer()->isActive());
  EXPECT_EQ(pw.hide_timer()->interval(), 10000);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pw._fullscreen_window()));

  // The picture goes on in the new window, and the time goes on.
  EXPECT_TRUE(QTest::qWaitFor([&] { return looks_like_clip(middle_colour(pw.video_frame())); }, 3000));
  const QString fs_time = pw._fs_curr_label()->text();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pw._fs_curr_label()->text() != fs_time; }, 2500));

  // Let the countdown run out (shortened here), then bring the bar back with a key.
  pw.hide_timer()->setInterval(300);
  w->show_controls();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pw._fs_controls()->isHidden(); }, 2000));
  QTest::keyClick(pw.video_frame(), Qt::Key_A);
  EXPECT_TRUE(pw._fs_controls()->isVisible());
  EXPECT_TRUE(pw.hide_timer()->isActive());
  pw.hide_timer()->setInterval(10000);
  w->show_controls();

  // Escape in the full-screen window leaves it.
  QTest::keyClick(pw._fullscreen_window(), Qt::Key_Escape);
  EXPECT_FALSE(pw._fullscreen_window());
  ASSERT_EQ(spy.count(), 2);
  EXPECT_FALSE(spy.at(1).at(0).toBool());
  EXPECT_EQ(pw.video_frame()->parentWidget(), w.get());
  EXPECT_EQ(pw.main_layout()->indexOf(pw.video_frame()), 0);
  EXPECT_EQ(pw.main_layout()->indexOf(pw.controls()), 1);
  EXPECT_EQ(pw.video_frame()->winId(), surface);
  EXPECT_TRUE(pw.controls()->isVisible());
  EXPECT_EQ(pw.zoom_btn()->text(), QStringLiteral("16:9"));

  const QString page_time = pw.curr_label()->text();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pw.curr_label()->text() != page_time; }, 2500));
  EXPECT_TRUE(QTest::qWaitFor([&] { return looks_like_clip(middle_colour(pw.video_frame())); }, 3000));
  // Media time kept pace with the clock: no pause, no restart.
  EXPECT_NEAR(double(libvlc_media_player_get_time(pw.player()) - t0), double(wall.elapsed()), 600.0);
  sampler.stop();

  ASSERT_FALSE(states.empty());
  for (libvlc_state_t s : states) {
    EXPECT_EQ(s, libvlc_Playing);
    if (s != libvlc_Playing) break;
  }
}

TEST_F(PlayerXcbTest, SpaceTogglesPlaybackInBothViews) {
  play_until_shown(media(QStringLiteral("sample.mp4")));
  QTest::keyClick(pw.video_frame(), Qt::Key_Space);
  ASSERT_TRUE(wait_for_state(*w, libvlc_Paused, 3000));
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u25B6"));
  const QString paused_at = pw.curr_label()->text();
  QTest::qWait(1500);
  EXPECT_EQ(pw.curr_label()->text(), paused_at);

  w->toggle_fullscreen();
  ASSERT_TRUE(pw._fullscreen_window());
  EXPECT_EQ(pw._fs_play_btn()->text(), QStringLiteral("\u25B6"));
  w->hide_controls();
  QTest::keyClick(pw._fullscreen_window(), Qt::Key_Space);
  ASSERT_TRUE(wait_for_state(*w, libvlc_Playing, 3000));
  EXPECT_EQ(pw._fs_play_btn()->text(), QStringLiteral("\u23F8"));
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u23F8"));
  EXPECT_TRUE(pw._fs_controls()->isVisible());

  // A left double-click on the surface leaves full screen.
  QTest::mouseDClick(pw.video_frame(), Qt::LeftButton);
  EXPECT_FALSE(pw._fullscreen_window());
  EXPECT_EQ(pw.video_frame()->parentWidget(), w.get());
}

// ---------------------------------------------------------------------------
// Failed, ended and dropped streams, against the local provider.

const QString UNAVAILABLE = QStringLiteral("Stream unavailable");
const QString RECONNECTING = QStringLiteral("Reconnecting...");

QString provider_url(const std::string& path) { return QString::fromStdString(g_provider->url() + path); }

// A path of the provider's live feed ("/demo/demo/N"), one per test so counts
// and overrides stay apart.
std::string live_path(int channel) {
  return "/" + g_provider->username() + "/" + g_provider->password() + "/" + std::to_string(channel);
}

bool indicator_says(VLCPlayerWidget& w, const QString& text) {
  QLabel* label = VLCPlayerWidgetProbe(&w).loading_label();
  return label->isVisible() && label->text() == text;
}

// About three seconds of the live feed.
long three_seconds_of_live() { return long(QFileInfo(media(QStringLiteral("live.ts"))).size() / 5); }

class PlayerFailureTest : public PlayerXcbTest {
 protected:
  void TearDown() override {
    g_provider->clear_replies();
    PlayerXcbTest::TearDown();
  }
  // Plays a live feed that breaks off after about three seconds and waits
  // until the widget has noticed the drop.
  void play_until_dropped(const std::string& path) {
    g_provider->set_live_cut(path, three_seconds_of_live());
    w->play(provider_url(path), VLCPlayerWidget::StreamKind::Live);
    ASSERT_TRUE(wait_for_state(*w, libvlc_Playing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return indicator_says(*w, RECONNECTING); }, 15000))
        << pw.loading_label()->text().toStdString();
  }
};

// A playlist's #EXTVLCOPT headers go with that stream only: the next one
// is sent with libVLC's own user agent and no referrer.
TEST_F(PlayerXcbTest, PlaylistHeadersReachTheServerForThatStreamOnly) {
  const std::string a = "/movie/" + g_provider->username() + "/" + g_provider->password() + "/100001.mp4";
  const std::string b = "/movie/" + g_provider->username() + "/" + g_provider->password() + "/100002.mp4";
  const QString base = QString::fromStdString(g_provider->url());
  w->play(playlist::StreamTarget{base + QString::fromStdString(a), "TavikDemo/1.0", base + "/"});
  ASSERT_TRUE(wait_for_state(*w, libvlc_Playing));
  EXPECT_EQ(g_provider->last_user_agent(a), "TavikDemo/1.0");
  EXPECT_EQ(g_provider->last_referer(a), (base + "/").toStdString());

  w->play(base + QString::fromStdString(b));
  ASSERT_TRUE(QTest::qWaitFor([&] { return g_provider->request_count(b) > 0; }, 10000));
  EXPECT_NE(g_provider->last_user_agent(b), "TavikDemo/1.0");
  EXPECT_EQ(g_provider->last_referer(b), "");
}

struct FailCase {
  const char* name;
  VLCPlayerWidget::StreamKind kind;
  const char* path;  // with {u}/{p} for the account
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class PlayerUnopenableTest : public PlayerFailureTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(PlayerUnopenableTest, IsReportedAndThePlayButtonPlaysAgain) {
  const FailCase c = GetParam();
  QString path = QString::fromLatin1(c.path);
  path.replace(QStringLiteral("{u}"), QString::fromStdString(g_provider->username()));
  path.replace(QStringLiteral("{p}"), QString::fromStdString(g_provider->password()));
  const std::string key = path.toStdString();
  ProviderReply missing;
  missing.status = 404;
  missing.body = "Not found";
  missing.content_type = "text/plain";
  g_provider->set_reply(key, missing);

  w->play(provider_url(key), c.kind);
  // libVLC 3 ends an input it cannot open in Ended or in Error.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state_of(*w) == libvlc_Ended || state_of(*w) == libvlc_Error; }, 10000));
  QElapsedTimer since_error;
  since_error.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return indicator_says(*w, UNAVAILABLE); }, int(time_limit_ms(3000))));
  EXPECT_LT(since_error.elapsed(), time_limit_ms(3000));
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u25B6"));
  // Same place as the loading text: centred on the surface.
  EXPECT_EQ(pw.loading_label()->x(), (pw.video_frame()->width() - pw.loading_label()->width()) / 2);
  EXPECT_EQ(pw.loading_label()->y(), (pw.video_frame()->height() - pw.loading_label()->height()) / 2);
  // A stream that never played is not retried.
  const int requests = g_provider->request_count(key);
  QTest::qWait(2500);
  EXPECT_EQ(g_provider->request_count(key), requests);
  EXPECT_TRUE(indicator_says(*w, UNAVAILABLE));

  // The address works again: one click plays it.
  g_provider->clear_reply(key);
  pw.play_btn()->click();
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u23F8"));
  EXPECT_TRUE(indicator_says(*w, QStringLiteral("Loading...")));
  ASSERT_TRUE(wait_for_state(*w, libvlc_Playing));
  EXPECT_TRUE(QTest::qWaitFor([&] { return pw.loading_label()->isHidden(); }, 2500));
  EXPECT_GT(g_provider->request_count(key), requests);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlayerUnopenableTest,
    ::testing::Values(FailCase{"movie", VLCPlayerWidget::StreamKind::OnDemand, "/movie/{u}/{p}/100003.mp4"},
                      FailCase{"live", VLCPlayerWidget::StreamKind::Live, "/{u}/{p}/3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerFailureTest, DroppedLiveStreamReconnectsWhenServedAgain) {
  const std::string path = live_path(11);
  play_until_dropped(path);
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u23F8"));
  const int before = g_provider->request_count(path);
  g_provider->clear_live_cut(path);
  ASSERT_TRUE(QTest::qWaitFor([&] { return g_provider->request_count(path) > before; }, 3000));
  ASSERT_TRUE(wait_for_state(*w, libvlc_Playing));
  EXPECT_TRUE(QTest::qWaitFor([&] { return pw.loading_label()->isHidden(); }, 2500));
  EXPECT_EQ(w->reconnect_attempts(), 0);
  // The next drop shows the usual text again when it starts loading.
  EXPECT_EQ(pw.loading_label()->text(), QStringLiteral("Loading..."));
}

TEST_F(PlayerFailureTest, LiveStreamGivesUpAfterThreeAttemptsOneTwoFourSecondsApart) {
  const std::string path = live_path(12);
  play_until_dropped(path);
  QElapsedTimer since_drop;
  since_drop.start();
  ProviderReply gone;
  gone.status = 404;
  gone.content_type = "text/plain";
  g_provider->set_reply(path, gone);
  const int before = g_provider->request_count(path);

  std::vector<qint64> attempt_times;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (w->reconnect_attempts() > int(attempt_times.size())) attempt_times.push_back(since_drop.elapsed());
  });
  watch.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return indicator_says(*w, UNAVAILABLE); }, 20000))
      << pw.loading_label()->text().toStdString();
  watch.stop();
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u25B6"));
  ASSERT_EQ(attempt_times.size(), 3u);
  // Each wait is counted from the failure before it, seen by the poll (up to a second late).
  const qint64 gaps[] = {attempt_times[0], attempt_times[1] - attempt_times[0], attempt_times[2] - attempt_times[1]};
  const qint64 delays[] = {1000, 2000, 4000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(gaps[i], delays[i] - 50) << "attempt " << i + 1;
    EXPECT_LE(gaps[i], delays[i] + time_limit_ms(1300)) << "attempt " << i + 1;
  }
  const int made = g_provider->request_count(path) - before;
  EXPECT_GE(made, 3);
  // After giving up nothing more reaches the provider.
  QTest::qWait(2500);
  EXPECT_EQ(g_provider->request_count(path) - before, made);
  EXPECT_TRUE(indicator_says(*w, UNAVAILABLE));
}

enum class UserAction { AnotherChannel, Stop, PlayButton };
struct CancelCase {
  const char* name;
  UserAction action;
  int channel;  // the dropped one; its own path keeps the counts apart
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
class PlayerCancelTest : public PlayerFailureTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(PlayerCancelTest, UserActionEndsTheAttempts) {
  const CancelCase c = GetParam();
  const std::string path = live_path(c.channel);
  const std::string other = live_path(15);
  play_until_dropped(path);
  int before = g_provider->request_count(path);
  switch (c.action) {
    case UserAction::AnotherChannel:
      w->stop();  // what the live page does when another channel is chosen
      w->play(provider_url(other), VLCPlayerWidget::StreamKind::Live);
      ASSERT_TRUE(wait_for_state(*w, libvlc_Playing));
      break;
    case UserAction::Stop:
      w->stop();
      break;
    case UserAction::PlayButton: {
      // The user tries again at once; the channel is gone by now.
      ProviderReply gone;
      gone.status = 404;
      gone.content_type = "text/plain";
      g_provider->set_reply(path, gone);
      pw.play_btn()->click();
      // That one try fails and is reported, without the attempts that were due.
      ASSERT_TRUE(QTest::qWaitFor([&] { return indicator_says(*w, UNAVAILABLE); }, 3000))
          << pw.loading_label()->text().toStdString();
      EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u25B6"));
      before = g_provider->request_count(path);
      break;
    }
  }
  const int other_before = g_provider->request_count(other);
  EXPECT_EQ(w->reconnect_attempts(), 0);
  // Longer than the first wait and the poll that would start it.
  QTest::qWait(3000);
  EXPECT_EQ(g_provider->request_count(path), before);
  // Nor is the new channel restarted by an attempt left over.
  EXPECT_EQ(g_provider->request_count(other), other_before);
  EXPECT_FALSE(indicator_says(*w, RECONNECTING));
}

INSTANTIATE_TEST_SUITE_P(Actions, PlayerCancelTest,
                         ::testing::Values(CancelCase{"another_channel", UserAction::AnotherChannel, 13},
                                           CancelCase{"stop", UserAction::Stop, 14},
                                           CancelCase{"play_button", UserAction::PlayButton, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerFailureTest, MovieThatEndsDoesNotReconnect) {
  const std::string path = "/movie/" + g_provider->username() + "/" + g_provider->password() + "/100001.mp4";
  w->play(provider_url(path));
  ASSERT_TRUE(wait_for_state(*w, libvlc_Playing));
  libvlc_media_player_set_time(pw.player(), 11000);
  ASSERT_TRUE(wait_for_state(*w, libvlc_Ended, 5000));
  const int requests = g_provider->request_count(path);
  QTest::qWait(3000);
  EXPECT_EQ(g_provider->request_count(path), requests);
  EXPECT_EQ(state_of(*w), libvlc_Ended);
  EXPECT_NE(pw.loading_label()->text(), RECONNECTING);
  EXPECT_NE(pw.loading_label()->text(), UNAVAILABLE);
  EXPECT_EQ(w->reconnect_attempts(), 0);
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u25B6"));
  // Play on the finished movie starts it again.
  pw.play_btn()->click();
  ASSERT_TRUE(wait_for_state(*w, libvlc_Playing));
  EXPECT_GT(g_provider->request_count(path), requests);
  EXPECT_EQ(pw.play_btn()->text(), QStringLiteral("\u23F8"));
}

}  // namespace
