// The window's first size follows the screen; later starts take the size,
// place and maximised state it was closed with.
#include "credential_store.h"
#include "database.h"
#include "support/temp_workdir.h"
#include "ui/main_window.h"
#include "utils/app_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QtTest/QTest>

#include <memory>

namespace {

// Each test opens real windows that read and write window.ini in the config directory, so the file
// is removed before and after every test to keep one test's geometry out of the next.
class WindowPlaceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    QFile::remove(QDir(app_paths::config_dir()).filePath("window.ini"));
  }
  void TearDown() override { QFile::remove(QDir(app_paths::config_dir()).filePath("window.ini")); }

  // Uses EXPECT because gtest's fatal assertions need a function returning void. The caller owns
  // the window, so leaving its scope destroys it.
  static std::unique_ptr<MainWindow> open_window() {
    auto w = std::make_unique<MainWindow>();
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
  }

  TempWorkdir dir;
};

TEST_F(WindowPlaceTest, FirstSizeIsMostOfTheScreenAndNeverUnder1024x600) {
  auto w = open_window();
  const QRect avail = w->screen()->availableGeometry();
  // The frame geometry includes the window manager's borders and title bar, so those must fit on
  // the screen too.
  EXPECT_TRUE(avail.contains(w->frameGeometry())) << w->frameGeometry().width() << "x" << w->frameGeometry().height();
  EXPECT_GE(w->width(), 1024);
  EXPECT_GE(w->height(), 600);
  // On smaller screens the minimum can win over the 80 % share: 80 % of 720 is 576, below 600. On
  // 1920 x 1080 the width may be 1536 give or take 96.
  if (avail.width() >= 1600 && avail.height() >= 900) {
    EXPECT_NEAR(w->width(), avail.width() * 0.8, avail.width() * 0.05);
    EXPECT_NEAR(w->height(), avail.height() * 0.8, avail.height() * 0.05);
  }
}

TEST_F(WindowPlaceTest, SizePlaceAndMaximisedStateSurviveARestart) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size(1100, 650);
  const QPoint place = avail.topLeft() + QPoint(120, 90);
  {
    auto w = open_window();
    w->resize(size);
    w->move(place);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == size; }, 5000));
    w->close();
  }
  QPoint restored_place;
  {
    auto w = open_window();
    EXPECT_EQ(w->size(), size);
    // The tolerance leaves room for a window manager that shifts the window a little, for instance
    // by its frame.
    EXPECT_LE((w->pos() - place).manhattanLength(), 60) << w->x() << "," << w->y();
    restored_place = w->pos();
    w->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMaximized(); }, 5000));
    w->close();
  }
  auto w = open_window();
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->isMaximized(); }, 5000)) << "maximised as it was closed";
  w->showNormal();
  // The normal size has to be kept apart from the maximised state; saving the maximised size as
  // the window's own would fail here.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isMaximized() && w->size() == size; }, 5000))
      << "and back to its own size: " << w->width() << "x" << w->height();
}

TEST_F(WindowPlaceTest, APlaceOffTheScreenIsBroughtBackOntoIt) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  {
    // The inner scope destroys the QSettings object, which writes the file out before the window
    // reads it.
    QSettings store(QDir(app_paths::config_dir()).filePath("window.ini"), QSettings::IniFormat);
    // Only a strip about 100 px wide would be on the screen, and the size exceeds common screens,
    // so both place and size have to be corrected.
    store.setValue("window/geometry", QRect(avail.right() - 100, avail.top() + 10, 5000, 4000));
  }
  auto w = open_window();
  EXPECT_TRUE(avail.contains(w->geometry())) << w->x() << "," << w->y() << " " << w->width() << "x" << w->height();
}

}  // namespace
