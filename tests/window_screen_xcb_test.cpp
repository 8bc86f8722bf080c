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
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/temp_workdir.h"
#include "support/ui_probe.h"
#include "ui/category_page.h"
#include "ui/live_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/player_widget.h"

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
  const QString dir = qEnvironmentVariable("TAVIK_ARTIFACT_DIR", QCoreApplication::applicationDirPath() + "/artifacts");
  QDir().mkpath(dir);
  img.save(dir + "/" + name + ".png");
}

class WindowScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_media_dir = qEnvironmentVariable("TAVIK_MEDIA_DIR");
    if (g_media_dir.isEmpty()) g_media_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/media");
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->status_label->text() == "Sync Complete!"; }, 30000))
        << window->status_label->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->status_header->isHidden(); }, 6000));
    window->raise();
    window->activateWindow();
  }

  // Plays live channel 1 (the flat colour) on the live page until the picture is on screen.
  void watch_colour_channel() {
    window->switch_page(MainWindow::LIVE);
    LivePage* live = window->live_page;
    ASSERT_TRUE(QTest::qWaitFor([&] { return live->list_view->count() > 0; }, 5000));
    live->play_item(live->list_view->item(0)->data(Qt::UserRole).toMap());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return libvlc_media_player_get_state(live->player->player) == libvlc_Playing; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture_centre_is_clip(); }, 5000));
  }

  VLCPlayerWidget* player() const { return window->live_page->player; }

  bool picture_centre_is_clip() {
    QWidget* s = player()->video_frame;
    const QRect centre(s->width() / 2 - 10, s->height() / 2 - 10, 20, 20);
    const QImage img = grab(s);
    return share(img, centre, is_clip) > 0.95;
  }

  TempWorkdir workdir;
  std::unique_ptr<LocalProvider> provider;
  std::unique_ptr<MainWindow> window;
};

TEST_F(WindowScreenTest, Explore) {
  show_at(1200, 800);
  watch_colour_channel();
  save_shot(grab(window.get()), "explore_1200");
  auto dump = [&](const char* tag) {
    QWidget* vf = player()->video_frame;
    const QPoint at = vf->mapTo(window.get(), QPoint(0, 0));
    std::printf("%s: qt surface %d,%d %dx%d winid %llx top %llx\n", tag, at.x(), at.y(), vf->width(), vf->height(),
                (unsigned long long)vf->winId(), (unsigned long long)window->winId());
    std::fflush(stdout);
    QProcess::execute("sh", {"-c", QString("xwininfo -tree -id %1 | grep -B2 -A40 'children' | head -60").arg(window->winId())});
  };
  dump("before");
  window->status_header->show();
  QTest::qWait(1500);
  dump("after");
  save_shot(grab(window.get()), "explore_header");
  window->status_header->hide();
  QTest::qWait(1500);
  save_shot(grab(window.get()), "explore_header_hidden");
  window->resize(1024, 600);
  QTest::qWait(1500);
  save_shot(grab(window.get()), "explore_1024");
  player()->toggle_playback();
  QTest::qWait(800);
  QMessageBox box(QMessageBox::Warning, "Box", "A message over the picture", QMessageBox::Ok, window.get());
  box.show();
  box.move(player()->video_frame->mapToGlobal(QPoint(20, 20)));
  QTest::qWait(1000);
  save_shot(grab(window.get()), "explore_box_open");
  box.hide();
  QTest::qWait(1500);
  save_shot(grab(window.get()), "explore_box_closed");
  QProcess::execute("sh", {"-c", QString("xwininfo -tree -id %1 > /tmp/player_tree.txt").arg(player()->video_frame->winId())});
}

}  // namespace
namespace {
void dump_min(QWidget* w, int depth) {
  if (depth > 7) return;
  const QSize m = w->minimumSizeHint().expandedTo(w->minimumSize());
  if (m.height() > 350 || m.width() > 500)
    std::printf("%*s%s %s min %dx%d\n", depth * 2, "", w->metaObject()->className(), qPrintable(w->objectName()), m.width(), m.height());
  for (QObject* c : w->children())
    if (auto* cw = qobject_cast<QWidget*>(c); cw && !cw->isWindow()) dump_min(cw, depth + 1);
}
TEST_F(WindowScreenTest, ExploreMin) {
  show_at(1200, 800);
  std::printf("window min %dx%d\n", window->minimumSizeHint().width(), window->minimumSizeHint().height());
  for (int i = 0; i < window->stack->count(); ++i) dump_min(window->stack->widget(i), 0);
  dump_min(window->sidebar, 0);
}
}  // namespace
