// The window frame: start-up page, sidebar marks, full screen, the failure hook.
#include "app_controller.h"
#include "credential_store.h"
#include "database.h"
#include "support/temp_workdir.h"
#include "support/time_limits.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"
#include "ui/styles.h"
#include "utils/sync_worker.h"
#include "local_provider.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The fixture object is built anew for each test, and googletest runs SetUp after the constructor.
// The folder in dir therefore exists, and the credential store is replaced, before a test body
// makes its first window. Windows are locals of the bodies, so they are destroyed before dir is.
class FrameTest : public testing::Test {
 protected:
  void SetUp() override { set_credential_store(std::make_shared<MemoryCredentialStore>()); }
  TempWorkdir dir;
};

TEST_F(FrameTest, WithoutActiveProfileTheLoginPageShowsAlone) {
  AppController controller;
  // Capturing has to start before start(), because the expected line is printed during that call.
  // googletest allows one stdout capture at a time, so each one is closed by GetCapturedStdout.
  CaptureStdout();
  controller.start();
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("STARTING APP WITH PROFILE: None\n"), std::string::npos) << out;
  ASSERT_TRUE(controller.main_window);
  MainWindow* w = controller.main_window;
  EXPECT_EQ(w->windowTitle(), "IPTV Tavik PC");
  EXPECT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());
  // Checking the index as well as the widget ties the LOGIN constant to the position at which the
  // login page was added to the stack.
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::LOGIN);
  // isHidden() reports a widget's own hidden state, while isVisible() is also false for a child of
  // a window that isn't shown.
  EXPECT_TRUE(MainWindowProbe(w).sidebar()->isHidden());
  EXPECT_TRUE(MainWindowProbe(w).status_header()->isHidden());
  EXPECT_EQ(MainWindowProbe(w).stack()->count(), 6);
  // The new file is made once the window was first painted.
  const auto usable = [] {
    // While the store isn't ready the query may throw. Catching that turns it into "not yet", so
    // the wait below asks again instead of the test ending on the first try. An empty list is the
    // expected answer, since no profile was added.
    try {
      return db::get_profiles().isEmpty();
    } catch (const std::exception&) {
      return false;
    }
  };
  // qWaitFor keeps handling events between polls, which the first paint needs. The 30 seconds are
  // only a ceiling; it returns as soon as the query succeeds.
  EXPECT_TRUE(QTest::qWaitFor(usable, 30000));
  EXPECT_TRUE(QFileInfo::exists(dir.file(db::DB_NAME)));
}

// A new folder's file waits to be released; asking for the outcome releases
// it, and so does the end of the opening, so neither waits for ever.
TEST_F(FrameTest, NewFolderStoreIsMadeOnceReleasedOrAskedFor) {
  for (const bool ask : {true, false}) {
    SCOPED_TRACE(ask ? "asked for" : "released");
    // Each round gets its own folder, so the file made in the first round can't keep the second
    // from being fresh.
    TempWorkdir here;
    {
      StoreOpening opening;
      ASSERT_TRUE(opening.locked());
      ASSERT_TRUE(opening.fresh());
      if (ask) {
        // Nothing has called release() in this branch, so asking is what gets the file made. It
        // must exist as soon as the call returns, hence no wait before the next check.
        EXPECT_FALSE(opening.first_attempt());
        EXPECT_TRUE(QFileInfo::exists(here.file(db::DB_NAME)));
      } else {
        // The flag is atomic so that the callback may set it from a thread other than the one
        // polling it.
        std::atomic<bool> done{false};
        opening.release([&] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
        EXPECT_TRUE(QFileInfo::exists(here.file(db::DB_NAME)));
      }
    }
  }
}

TEST_F(FrameTest, WithProfileHomeButtonIsTheActiveOne) {
  // Nothing listens on port 1, so the start-up check fails fast and harmlessly.
  QVariantMap profile{{"id", 1}, {"name", "P"}, {"username", "u"}, {"password", "p"}, {"url", "http://127.0.0.1:1"}};
  MainWindow w(profile);
  ASSERT_EQ(MainWindowProbe(w).nav_buttons().size(), 7);
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::HOME);
  for (int i = 0; i < 7; ++i) {
    // Exactly one button is marked: index 0 gives "true" and indexes 1 to 6 give "false".
    EXPECT_EQ(MainWindowProbe(w).nav_buttons()[i]->property("active").toString(), i == 0 ? "true" : "false") << i;
    EXPECT_EQ(MainWindowProbe(w).nav_buttons()[i]->property("class").toString(), "SidebarButton");
  }
  EXPECT_EQ(MainWindowProbe(w).btn_settings()->toolTip(), "Go to Settings");
  EXPECT_EQ(MainWindowProbe(w).btn_refresh()->toolTip(), "Go to Refresh Content");
  // Index 9 lies beyond the seven buttons (0 to 6) and must still yield a button, with the
  // fallback wording in its tooltip.
  EXPECT_EQ(w.create_nav_btn("x", 9)->toolTip(), "Go to Unknown");
  EXPECT_FALSE(MainWindowProbe(w).status_header()->isHidden());
  // The test body has handled no events since the constructor returned, so this is the text the
  // window starts with.
  EXPECT_EQ(MainWindowProbe(w).status_label()->text(), "VERIFYING ACCOUNT...");

  // Page and marks are read straight after click() with no wait, so the switch has to be complete
  // when the click handler returns.
  MainWindowProbe(w).btn_live()->click();
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::LIVE);
  EXPECT_EQ(MainWindowProbe(w).btn_live()->property("active").toString(), "true");
  EXPECT_EQ(MainWindowProbe(w).btn_home()->property("active").toString(), "false");
}

// The sidebar's name is placed when the sidebar first shows: with the window
// (a profile) or later (after the login page).
TEST_F(FrameTest, SidebarNameSpansTheSidebarAboveTheFirstButtonWhenShown) {
  const QVariantMap profile{{"id", 1}, {"name", "P"}, {"username", "u"}, {"password", "p"}, {"url", "http://127.0.0.1:1"}};
  for (const bool with_profile : {true, false}) {
    SCOPED_TRACE(with_profile ? "with a profile" : "login page first");
    // Both arms of the conditional need a common type, hence the explicit optional. An empty one
    // makes the window start on the login page.
    MainWindow w(with_profile ? std::optional<QVariantMap>(profile) : std::nullopt);
    w.show();
    QFrame* sidebar = MainWindowProbe(w).sidebar();
    if (!with_profile) {
      ASSERT_TRUE(sidebar->isHidden());
      // Without a profile the sidebar stays hidden even after the window is shown, so it is shown
      // here by hand to get its first show event later than the window's.
      sidebar->show();
    }
    QLabel* name = nullptr;
    for (QLabel* label : sidebar->findChildren<QLabel*>()) {
      if (label->text() == "TAVIK") name = label;
    }
    ASSERT_TRUE(name);
    // Layout runs from the event loop after showing, so the sizes are read only once the label has
    // a height.
    QTRY_VERIFY(name->height() > 0);
    EXPECT_EQ(name->height(), name->sizeHint().height());
    EXPECT_EQ(name->width(), sidebar->width());
    // QRect::bottom() is top + height - 1: a name at 0 with height 40 ends at 39, and a button
    // right beneath it starts at 40.
    QTRY_VERIFY(MainWindowProbe(w).btn_home()->geometry().top() >= name->geometry().bottom());
  }
}

TEST_F(FrameTest, LongStatusTextNeverWidensTheWindow) {
  QVariantMap profile{{"id", 1}, {"name", "P"}, {"username", "u"}, {"password", "p"}, {"url", "http://127.0.0.1:1"}};
  MainWindow w(profile);
  const QString message = QStringLiteral(
      "ERROR: Sync failed: get_vod_streams: Failed to connect to 127.0.0.1 port 54123 after 0 ms: "
      "Couldn't connect to server");
  for (const QString& text : {message, message + message}) {
    MainWindowProbe(w).status_label()->setText(text);
    // A layout leaves hidden widgets out of its minimum size, so with the header hidden the width
    // check would pass for any text.
    MainWindowProbe(w).status_header()->show();
    EXPECT_LT(w.minimumSizeHint().width(), 1024) << text.toStdString();
    // text() must still return the whole message, so the width may not be kept down by storing a
    // shortened one.
    EXPECT_EQ(MainWindowProbe(w).status_label()->text(), text);
  }
}

TEST_F(FrameTest, StartingWindowLiesWithinTheScreen) {
  QVariantMap profile{{"id", 1}, {"name", "P"}, {"username", "u"}, {"password", "p"}, {"url", "http://127.0.0.1:1"}};
  MainWindow w(profile);
  ASSERT_TRUE(w.screen());
  // availableGeometry() leaves out space reserved by panels and task bars. The window is never
  // shown here, so its geometry is the one set during construction.
  const QRect avail = w.screen()->availableGeometry();
  EXPECT_TRUE(avail.contains(w.geometry())) << avail.width() << "x" << avail.height() << " vs "
                                            << w.width() << "x" << w.height() << "+" << w.x() << "+" << w.y();
}

TEST_F(FrameTest, ThemeFollowsTheActiveMarkAtOnce) {
  QVariantMap profile{{"id", 1}, {"name", "P"}, {"username", "u"}, {"password", "p"}, {"url", "http://127.0.0.1:1"}};
  MainWindow w(profile);
  w.show();
  EXPECT_EQ(w.styleSheet(), STYLESHEET);
  EXPECT_EQ(MainWindowProbe(w).sidebar()->objectName(), "SidebarFrame");
  // The style sheet's colour for a button ends up in its palette, so this tells which rule matched
  // without reading pixels.
  auto text_colour = [](QPushButton* b) { return b->palette().color(QPalette::ButtonText).name(); };
  EXPECT_EQ(text_colour(MainWindowProbe(w).btn_home()), "#7b2cbf");
  EXPECT_EQ(text_colour(MainWindowProbe(w).btn_live()), "#888888");
  MainWindowProbe(w).btn_live()->click();
  // Qt doesn't re-evaluate property selectors when a property changes; the widget has to be
  // polished again. No events run between click and check, so that must happen inside the click.
  EXPECT_EQ(text_colour(MainWindowProbe(w).btn_live()), "#7b2cbf") << "the selector applies without another repaint cause";
  EXPECT_EQ(text_colour(MainWindowProbe(w).btn_home()), "#888888");
}

TEST_F(FrameTest, FullScreenButtonTogglesWithoutTouchingPageOrMarks) {
  QVariantMap profile{{"id", 1}, {"name", "P"}, {"username", "u"}, {"password", "p"}, {"url", "http://127.0.0.1:1"}};
  MainWindow w(profile);
  w.show();
  // Moving off the start page first makes a toggle that resets the page or the marks show up.
  MainWindowProbe(w).btn_series()->click();
  ASSERT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::SERIES);
  MainWindowProbe(w).btn_fullscreen()->click();
  EXPECT_TRUE(w.isFullScreen());
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::SERIES);
  EXPECT_EQ(MainWindowProbe(w).btn_series()->property("active").toString(), "true");
  EXPECT_EQ(MainWindowProbe(w).btn_fullscreen()->property("active").toString(), "false");
  MainWindowProbe(w).btn_fullscreen()->click();
  EXPECT_FALSE(w.isFullScreen());
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::SERIES);
}

// Closing stops a running sync, whatever the provider is doing, within half a
// second; nothing is ended by force.
TEST_F(FrameTest, ClosingStopsARunningSyncWithinHalfASecond) {
  // No AppController runs in this test, so the tables are created here before add_profile writes
  // to them.
  db::init_db();
  struct Case {
    bool blocked;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    // A new provider per round starts with a request count of zero, so the loop below waits for
    // this round's request.
    LocalProvider provider;
    provider.start();
    if (c.blocked) {
      provider.hold("get_live_categories");
    } else {
      ProviderReply slow;
      slow.body = "[]";
      // The reply takes 300 ms while the loop below polls in slices of about 20 ms, so the request
      // is normally still unanswered when the window closes.
      slow.delay = std::chrono::milliseconds(300);
      provider.set_reply("get_live_categories", slow);
    }
    const qint64 id = db::add_profile("P", "demo", "demo", QString::fromStdString(provider.url()));
    QVariantMap profile{{"id", id}, {"name", "P"}, {"username", "demo"}, {"password", "demo"},
                        {"url", QString::fromStdString(provider.url())}};
    MainWindow w(profile);
    w.show();
    QElapsedTimer waited;
    waited.start();
    // Events are handled while waiting because the sync is started by the window. The 10 second
    // bound lets the assertions below report a sync that never began instead of hanging.
    while (provider.request_count("get_live_categories") == 0 && waited.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(MainWindowProbe(w).sync_worker()) << "the sync started";
    // Without this check, a sync that had already finished would make the closing time
    // meaningless.
    ASSERT_TRUE(MainWindowProbe(w).sync_worker()->isRunning());

    // Capturing starts only now, so the text searched below comes from the closing alone.
    CaptureStdout();
    QElapsedTimer closing;
    closing.start();
    w.close();
    const qint64 took = closing.elapsed();
    const std::string out = GetCapturedStdout();
    EXPECT_FALSE(MainWindowProbe(w).sync_worker()->isRunning());
    // 600 is the half second promised plus 100 ms of slack, passed through time_limit_ms.
    EXPECT_LT(took, time_limit_ms(600));
    EXPECT_EQ(out.find("terminating"), std::string::npos) << out;
    EXPECT_EQ(out.find("didn't stop in time"), std::string::npos) << out;
  }
}

TEST(FailureHook, ExceptionEscapingASlotEndsTheProcessWithStatusOne) {
  // The hook ends the whole process, so it is exercised in a child program that lies beside the
  // test binary; in this process it would end the test run.
  QProcess child;
  child.setProgram(QCoreApplication::applicationDirPath() + "/crash_child");
  child.start();
  // This is false on a timeout and also when the program could not be started.
  ASSERT_TRUE(child.waitForFinished(20000));
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  const QString err = QString::fromUtf8(child.readAllStandardError());
  // An exception that reached std::terminate would abort and be reported as CrashExit. NormalExit
  // with code 1 shows that the process ended through an ordinary exit.
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 1);
  EXPECT_TRUE(out.contains("boom in a slot")) << out.toStdString();
  EXPECT_TRUE(err.contains("BOX[Application Error][Une erreur inattendue est survenue:\nboom in a slot]"))
      << err.toStdString();
}

}  // namespace
