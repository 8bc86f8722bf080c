// The player's notices read back from the screen of a real X server with a
// window manager: "Loading...", "Reconnecting..." and "Stream unavailable"
// must be drawn above libVLC's picture, in the page and in full screen, not
// merely be visible to Qt.
#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "local_provider.h"
#include "support/player_probe.h"
#include "ui/player_widget.h"

namespace {

// Filled in by SetUpTestSuite, so media() gives useful paths only after that has run.
QString g_media_dir;

QString media(const QString& name) { return QDir(g_media_dir).filePath(name); }

// A file that cannot be opened reads as empty, which SetUp turns into a failure through its check
// on clip.body.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the X server shows in a widget's rectangle.
QImage grab(QWidget* w, QRect r = QRect()) {
  // The default argument is a null rectangle and stands for the whole widget.
  if (r.isNull()) r = w->rect();
  const QPoint at = w->mapToGlobal(r.topLeft());
  // Window 0 is the whole screen, so the pixels include what libVLC drew and whatever covers the
  // widget. Rendering the widget through Qt would miss both.
  return w->screen()->grabWindow(0, at.x(), at.y(), r.width(), r.height()).toImage();
}

// color.mp4 is one flat colour, 0x20C040.
bool is_clip(QRgb p) {
  // Each channel may be off by up to 39: red 0 to 71, green 153 to 231, blue 25 to 103. Black and
  // white both fall outside.
  return std::abs(qRed(p) - 0x20) < 40 && std::abs(qGreen(p) - 0xC0) < 40 && std::abs(qBlue(p) - 0x40) < 40;
}
bool is_white(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

// Fraction of pixels, 0 to 1, that pass the test. A null image gives 0, so a failed grab can't
// pass for white text.
double share(const QImage& img, const std::function<bool(QRgb)>& test) {
  qint64 hit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (test(img.pixel(x, y))) ++hit;
  return img.isNull() ? 0 : double(hit) / double(img.width() * img.height());
}

void save_shot(const QImage& img, const QString& name) {
  const QString dir =
      qEnvironmentVariable("TAVIK_ARTIFACT_DIR", QCoreApplication::applicationDirPath() + "/artifacts");
  QDir().mkpath(dir);
  img.save(dir + "/" + name + ".png");
}

// The name also becomes the test's suffix and the screenshot's prefix, so it must keep to letters,
// digits and underscores, as GoogleTest requires.
struct Mode {
  const char* name;
  bool full_screen;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class PlayerNoticeScreenTest : public ::testing::TestWithParam<Mode> {
 protected:
  static void SetUpTestSuite() {
    QProcess xprop;
    // A window manager that follows the EWMH standard sets this property on the root window; xprop
    // prints "window id" only when it is there.
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    ASSERT_TRUE(xprop.waitForFinished(5000));
    ASSERT_TRUE(xprop.readAllStandardOutput().contains("window id")) << "no window manager runs on this display";
    // Static, because QTemporaryDir deletes its directory when destroyed and libVLC reads the ALSA
    // file later, once a stream plays.
    static QTemporaryDir alsa_dir;
    QFile f(alsa_dir.filePath(QStringLiteral("asound.conf")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("pcm.!default { type null }\n");
    f.close();
    qputenv("ALSA_CONFIG_PATH", f.fileName().toLocal8Bit());
    g_media_dir = qEnvironmentVariable("TAVIK_MEDIA_DIR");
    if (g_media_dir.isEmpty()) g_media_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/media");
    if (!QFileInfo::exists(media("color.mp4"))) {
      const QString script =
          QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../scripts/make-media.sh"));
      ASSERT_EQ(QProcess::execute(QStringLiteral("bash"), {script, g_media_dir}), 0);
    }
  }

  void SetUp() override {
    // The pixel checks need a real X screen to read back.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    LocalProviderOptions options;
    options.media_dir = g_media_dir.toStdString();
    options.size.live = 5;
    provider = std::make_unique<LocalProvider>(options);
    provider->start();
    clip.body = read_all(media("color.mp4")).toStdString();
    ASSERT_FALSE(clip.body.empty());
    clip.content_type = "video/mp4";
    // The live address answers with a finite clip, which lets the test bring about the end of a
    // "live" stream.
    provider->set_reply(path, clip);

    window = std::make_unique<QMainWindow>();
    player = new VLCPlayerWidget;
    window->setCentralWidget(player);
    window->resize(900, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The checks read the screen, so a window lying over this one would spoil them.
    window->raise();
    window->activateWindow();
  }

  // Runs even when SetUp failed early, hence the null check. Stops finish in the background, so
  // they are waited for before the window, and the player with it, is destroyed; the provider goes
  // last.
  void TearDown() override {
    if (player) {
      if (VLCPlayerWidgetProbe(player)._fullscreen_window()) player->toggle_fullscreen();
      player->stop();
      EXPECT_TRUE(QTest::qWaitFor([&] { return player->pending_stops() == 0; }, 10000));
    }
    window.reset();
    provider.reset();
  }

  QString url() const { return QString::fromStdString(provider->url() + path); }
  QLabel* notice() const { return VLCPlayerWidgetProbe(player).loading_label(); }

  // The notice as the screen shows it: its text in white on its own dark
  // box, and (when asked) the picture around it.
  ::testing::AssertionResult notice_on_screen(const QString& text, bool over_picture, const QString& shot) {
    // These start at failing values, so a notice that never appears is reported as such.
    double white = 0, clip_inside = 1, clip_around = 0;
    const bool seen = QTest::qWaitFor(
        [&] {
          QLabel* l = notice();
          if (!l->isVisible() || l->text() != text) return false;
          const QImage inside = grab(l);
          white = share(inside, is_white);
          clip_inside = share(inside, is_clip);
          // A strip of the surface above the notice, as wide as the notice.
          QWidget* surface = VLCPlayerWidgetProbe(player).video_frame();
          // Forty rows starting 60 above the label: with the label at y 250, rows 190 to 229,
          // clear of its box by 20. Near the top edge the start is held at 0.
          const QRect above(l->x(), std::max(0, l->y() - 60), l->width(), 40);
          clip_around = share(grab(surface, above), is_clip);
          // A label hidden behind the video still counts as visible to Qt, but its rectangle would
          // show the clip's colour and hardly any white. The picture around it counts only when
          // the caller expects one.
          return white > 0.02 && clip_inside < 0.3 && (!over_picture || clip_around > 0.9);
        },
        8000);
    if (seen) return ::testing::AssertionSuccess();
    save_shot(grab(player->window()), shot);
    return ::testing::AssertionFailure() << text.toStdString() << ": white " << white << ", picture inside "
                                         << clip_inside << ", picture around " << clip_around << " (screenshot "
                                         << shot.toStdString() << ")";
  }

  const std::string path = "/demo/demo/1";
  ProviderReply clip;
  std::unique_ptr<LocalProvider> provider;
  std::unique_ptr<QMainWindow> window;
  VLCPlayerWidget* player = nullptr;  // owned by the window
};

// The phases build on each other: only a live stream that has already played is reconnected, and
// only failed reconnects lead to the last notice.
TEST_P(PlayerNoticeScreenTest, NoticesAreDrawnAboveThePicture) {
  const Mode mode = GetParam();
  const QString tag = QString::fromLatin1(mode.name);
  if (mode.full_screen) {
    player->toggle_fullscreen();
    QMainWindow* fs = VLCPlayerWidgetProbe(player)._fullscreen_window();
    ASSERT_NE(fs, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fs));
  }

  // Loading: the provider holds the stream back.
  provider->hold(path);
  player->play(url(), VLCPlayerWidget::StreamKind::Live);
  EXPECT_TRUE(notice_on_screen(QStringLiteral("Loading..."), false, tag + "_loading"));
  provider->release(path);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_state(player) == libvlc_Playing; }, 15000));
  // The loading notice must be gone first, so that the next one is known to come from the stream's
  // end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice()->isHidden(); }, 5000));

  // The live stream ends: the last picture stays and the notice is over it.
  player->set_position(985);
  // Position 985 of 1000 is about 19.7 seconds into the 20-second clip, so the end follows almost
  // at once.
  EXPECT_TRUE(notice_on_screen(QStringLiteral("Reconnecting..."), true, tag + "_reconnecting"));

  // The stream is gone for good.
  ProviderReply gone;
  gone.status = 404;
  gone.content_type = "text/plain";
  provider->set_reply(path, gone);
  // Giving up takes three attempts after waits of 1, 2 and 4 seconds, 7 in all plus polling
  // delays. That can outlast the 8 seconds notice_on_screen allows, so the text is awaited here
  // first.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return notice()->isVisible() && notice()->text() == QStringLiteral("Stream unavailable"); }, 20000));
  EXPECT_TRUE(notice_on_screen(QStringLiteral("Stream unavailable"), false, tag + "_unavailable"));
}

INSTANTIATE_TEST_SUITE_P(Views, PlayerNoticeScreenTest,
                         ::testing::Values(Mode{"in_page", false}, Mode{"full_screen", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
