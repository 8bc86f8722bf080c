// The program in a real window against the local provider: log in, watch the
// home page fill in, open a movie from it, read the settings page, switch to
// French, log out, come back from the saved profiles and delete the profile.
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/home_page_probe.h"
#include "support/login_window_probe.h"
#include "support/settings_page_probe.h"
#include "support/temp_workdir.h"
#include "support/ui_probe.h"
#include "support/window_steps.h"
#include "support/store_test_calls.h"
#include "ui/category_page.h"
#include "ui/home_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"
#include "ui/settings_page.h"
#include "utils/image_cache.h"
#include "utils/localization.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QtTest/QTest>

#include <iostream>

namespace {

// Stands in the movie slot of the window and notes what it is asked to show,
// then does what the movie page does.
class RecordingMoviesPage : public CategoryPage {
 public:
  RecordingMoviesPage() : CategoryPage("movies", "movie") {}
  // Notes the item first and then hands it to the base class, so the list holds the map as the
  // window passed it, whatever the base class does next.
  void show_details(const QVariantMap& item) override {
    shown.append(item);
    CategoryPage::show_details(item);
  }
  // One entry per call, in call order, so a single click on a poster must leave exactly one.
  QList<QVariantMap> shown;
};

// isVisibleTo(page) asks whether a header would show if the page itself were shown. Headers in a
// hidden row are left out, and the answer does not depend on which page the window has in front.
QStringList row_titles(HomePage* page) {
  QStringList titles;
  for (QLabel* l : page->findChildren<QLabel*>("SectionHeader")) {
    if (l->isVisibleTo(page)) titles << l->text();
  }
  return titles;
}

// A table name cannot be bound as a query parameter, so it is put into the text and must be a
// literal from this test. The profile id is bound.
qint64 count_of(const char* table, qint64 profile) {
  return store_test::query(QString("SELECT COUNT(*) AS n FROM %1 WHERE profile_id = ?").arg(table), {profile}, 5000)
      .value(0)
      .value("n")
      .toLongLong();
}

QString artifact_dir() {
  const QString dir =
      qEnvironmentVariable("TAVIK_ARTIFACT_DIR", QCoreApplication::applicationDirPath() + "/artifacts");
  QDir().mkpath(dir);
  return dir;
}

// Reads the pixels of the window from the screen rather than rendering the widget again, so it
// shows what was really painted. Another window lying on top would be in the picture too, which is
// why the test raises its window first.
QImage grab(MainWindow& w) { return w.screen()->grabWindow(w.winId()).toImage(); }

TEST(HomeSettingsEndToEnd, FromLoginToDeletionInsideTheProgram) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a D-Bus session with a keyring: run through scripts/run-tests.sh";
  // Declared before the provider and the window, so it is destroyed after both of them.
  TempWorkdir dir;
  // The test keeps its own pointer to the store so that it can later look up the secret which the
  // login wrote.
  auto keyring = std::make_shared<KeychainCredentialStore>("tavik-e2e");
  set_credential_store(keyring);
  loc::set_language("en");

  LocalProviderOptions options;
  options.size.live = 40;
  options.size.movies = 60;
  options.size.series = 30;
  LocalProvider provider(options);
  provider.start();

  db::init_db();
  MainWindow w;
  auto* movies = new RecordingMoviesPage;
  // The order matters: the first two steps need the probe's reference to still point at the old
  // page, so it is reassigned last. The new page goes in at index MOVIES, because the window is
  // later checked by that index. The stack takes ownership of it.
  MainWindowProbe(w).stack()->removeWidget(MainWindowProbe(w).movies_page());
  MainWindowProbe(w).movies_page()->deleteLater();
  MainWindowProbe(w).stack()->insertWidget(MainWindow::MOVIES, movies);
  MainWindowProbe(w).movies_page() = movies;
  w.resize(1280, 720);
  w.show();
  w.raise();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());

  // Log in as a new user would.
  LoginWidget* login = MainWindowProbe(w).login_page();
  ASSERT_TRUE(log_in(login, provider)) << "no Login button";
  ASSERT_TRUE(wait_for_sync(w))
      << "status: " << MainWindowProbe(w).status_label()->text().toStdString();
  // The id is read once the sync is over and selects the rows in every count and query below.
  const qint64 id = w.current_profile().value("id").toLongLong();
  ASSERT_GT(id, 0);

  // Home: a banner with a title, three rows, posters painted.
  HomePage* home = MainWindowProbe(w).home_page();
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), home);
  ASSERT_NE(HomePageProbe::featured(*home), nullptr);
  EXPECT_EQ(FeaturedCarouselProbe::items(*HomePageProbe::featured(*home)).size(), 5);
  EXPECT_FALSE(
      FeaturedCarouselProbe::title_label(*HomePageProbe::featured(*home))->text().isEmpty());
  // The rows are rebuilt when the sync ends; their headers show on a later turn.
  const QStringList rows{"Trends", "Popular Series", "Live Channels"};
  // The result of the wait is ignored on purpose: the comparison that follows fails on its own
  // after a timeout and prints the titles found.
  wait_for([&] { return row_titles(home) == rows; }, 5000);
  EXPECT_EQ(row_titles(home), rows);
  // The provider offers 60 movies, 30 series and 40 channels, 130 items in all, but the rows are
  // capped, so 75 posters are expected.
  ASSERT_EQ(home->posters().size(), 30 + 30 + 15);
  ASSERT_TRUE(wait_for([&] {
    for (PosterWidget* p : home->posters()) {
      if (!p->has_image()) return false;
    }
    return true;
  }, 30000)) << "every poster's image arrived";
  ASSERT_TRUE(
      wait_for([&] { return !HomePageProbe::background_label(*home)->pixmap().isNull(); }, 10000));

  // Gives the last paint time to reach the screen before the picture is taken.
  QTest::qWait(200);
  grab(w).save(artifact_dir() + "/home_settings_banner.png");

  PosterWidget* first_movie = home->posters().first();
  // A screen grab holds only what is in view, so the poster is scrolled in before its pixels are
  // compared.
  HomePageProbe::scroll_area(*home)->ensureWidgetVisible(first_movie, 0, 0);
  QTest::qWait(300);
  {
    // A point in the middle of the poster and 40 pixels below its top. It is used unchanged on the
    // pixmap and mapped to window coordinates for the screenshot, so both colours come from the
    // same spot.
    const QPoint inside(PosterWidgetProbe::image_label(*first_movie)->width() / 2, 40);
    const QImage shot = grab(w);
    shot.save(artifact_dir() + "/home_settings_home.png");
    std::cout << "screenshot: " << (artifact_dir() + "/home_settings_home.png").toStdString() << std::endl;
    const QColor on_screen =
        shot.pixelColor(PosterWidgetProbe::image_label(*first_movie)->mapTo(&w, inside));
    const QColor drawn =
        PosterWidgetProbe::image_label(*first_movie)->pixmap().toImage().pixelColor(inside);
    EXPECT_NE(on_screen, QColor("#222222")) << "the poster shows its image, not the empty area";
    // Adds up the differences of the three channels. Eight steps off in each of red, green and
    // blue gives 24 and still passes; one step more fails.
    EXPECT_LE(std::abs(on_screen.red() - drawn.red()) + std::abs(on_screen.green() - drawn.green()) +
                  std::abs(on_screen.blue() - drawn.blue()),
              24)
        << "screen " << on_screen.name().toStdString() << " image " << drawn.name().toStdString();
  }

  // A movie poster opens that movie on the movie page.
  const QVariantMap movie = PosterWidgetProbe::item(*first_movie);
  // The click is delivered before mouseClick returns, so the page and the recorded item can be
  // checked without waiting.
  QTest::mouseClick(first_movie, Qt::LeftButton);
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), int(MainWindow::MOVIES));
  ASSERT_EQ(movies->shown.size(), 1);
  EXPECT_EQ(movies->shown[0].value("stream_id"), movie.value("stream_id"));
  EXPECT_EQ(movies->shown[0].value("name"), movie.value("name"));
  EXPECT_EQ(movies->shown[0].value("type").toString(), "movie");

  // Settings: the profile's counts as the database has them.
  QTest::mouseClick(MainWindowProbe(w).btn_settings(), Qt::LeftButton);
  SettingsPage* settings_page = MainWindowProbe(w).settings_page();
  const SettingsPageProbe settings(settings_page);
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), settings_page);
  EXPECT_EQ(settings.name_label()->text(), "Demo");
  EXPECT_EQ(settings.channels_count()->text().toLongLong(), count_of("live_channels", id));
  EXPECT_EQ(settings.movies_count()->text().toLongLong(), count_of("movies", id));
  EXPECT_EQ(settings.series_count()->text().toLongLong(), count_of("series", id));
  // Ties the database to the 60 movies the provider was given. It also gives weight to the zero
  // expected after the deletion: there were rows to remove.
  EXPECT_EQ(count_of("movies", id), 60);
  // The placeholder "-- ms" ends in " ms" as well, so the suffix alone would end the wait before a
  // measurement is in.
  ASSERT_TRUE(wait_for([&] { return settings.ping_label()->text().endsWith(" ms") && settings.ping_label()->text() != "-- ms"; }, 10000));

  // Français, picked with the keyboard on the combo box.
  settings.lang_combo()->setFocus();
  // The Down key on a closed combo box moves to the next entry, so this relies on French coming
  // right after English.
  QTest::keyClick(settings.lang_combo(), Qt::Key_Down);
  ASSERT_TRUE(wait_for([&] { return settings_page->findChild<QLabel*>("SectionHeader")->text() == QString::fromUtf8("Paramètres"); }, 5000));
  // A missing setting becomes an empty text, which fails the comparison instead of reading an
  // empty optional.
  EXPECT_EQ(db::get_setting(id, "language").value_or(""), "fr");
  EXPECT_EQ(settings.logout_btn()->text(), QString::fromUtf8("Déconnexion"));
  QTest::qWait(200);
  grab(w).save(artifact_dir() + "/home_settings_settings_fr.png");
  QTest::mouseClick(MainWindowProbe(w).btn_home(), Qt::LeftButton);
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), home);
  // value(0) gives an empty text when there are no headers, so the wait carries on while the rows
  // are being rebuilt.
  ASSERT_TRUE(wait_for([&] { return row_titles(home).value(0) == "Tendances"; }, 5000));
  EXPECT_EQ(row_titles(home), (QStringList{"Tendances", QString::fromUtf8("Séries populaires"),
                                           QString::fromUtf8("Chaînes en direct")}));
  EXPECT_EQ(FeaturedCarouselProbe::play_btn(*HomePageProbe::featured(*home))->text(),
            QString::fromUtf8(" ▶  Lecture "));
  EXPECT_TRUE(FeaturedCarouselProbe::badge_label(*HomePageProbe::featured(*home))
                  ->text()
                  .contains(QString::fromUtf8("SÉRIE")))
      << FeaturedCarouselProbe::badge_label(*HomePageProbe::featured(*home))->text().toStdString();

  // Logout shows the login page.
  QTest::mouseClick(MainWindowProbe(w).btn_settings(), Qt::LeftButton);
  QTest::mouseClick(settings.logout_btn(), Qt::LeftButton);
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());
  EXPECT_FALSE(MainWindowProbe(w).sidebar()->isVisible());

  // Back in from the saved profiles, then delete the profile from Settings.
  QListWidget* saved = LoginWidgetProbe(login).profile_list();
  ASSERT_TRUE(wait_for([&] { return saved->count() == 1; }, 5000));
  auto* row = qobject_cast<ProfileItemWidget*>(saved->itemWidget(saved->item(0)));
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row->connect_btn(), Qt::LeftButton);
  // Both conditions are needed: the logout hid the sidebar, so its return together with the home
  // page shows that the login went through.
  ASSERT_TRUE(wait_for([&] { return MainWindowProbe(w).stack()->currentWidget() == home && MainWindowProbe(w).sidebar()->isVisible(); }, 20000));
  EXPECT_EQ(row_titles(home).value(0), "Tendances") << "the stored language holds after logging back in";

  // The password column holds a reference into the keyring. It has to be read now, because the row
  // goes away with the profile.
  const QString secret_ref =
      store_test::query("SELECT password FROM profiles WHERE id = ?", {id}, 1000).value(0).value("password").toString();
  ASSERT_TRUE(keyring->read(secret_ref).has_value()) << "the password lives in the keyring";
  QTest::mouseClick(MainWindowProbe(w).btn_settings(), Qt::LeftButton);
  // Must exist before the click: deleting asks for confirmation in a message box, and the watcher
  // is there to answer Yes.
  BoxWatcher watcher(QMessageBox::Yes);
  QTest::mouseClick(settings.delete_btn(), Qt::LeftButton);
  ASSERT_EQ(watcher.boxes.size(), 1);
  EXPECT_EQ(watcher.boxes[0].title, "Supprimer le profil");
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());
  EXPECT_TRUE(db::get_profiles().isEmpty());
  for (const char* table : {"live_channels", "movies", "series", "categories"}) EXPECT_EQ(count_of(table, id), 0) << table;
  // The keyring entry is removed in the background.
  ASSERT_TRUE(wait_secret_writes(10000));
  // A second store with the same service name, so the answer cannot come from anything the first
  // object remembers.
  KeychainCredentialStore fresh_reader("tavik-e2e");
  EXPECT_FALSE(fresh_reader.read(secret_ref).has_value()) << "the keyring entry is gone";

  w.close();
  // Drops the kept-alive connections to the local provider before it is destroyed at the end of
  // the test. The language and the credential store are then put back, since both outlive this
  // test in the process.
  ImageCache::get_network_manager()->clearConnectionCache();
  loc::set_language("en");
  set_credential_store(std::make_shared<MemoryCredentialStore>());
}

}  // namespace
