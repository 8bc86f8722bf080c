#pragma once
// Steps of the end-to-end tests in a real window: waiting with the event
// loop running, clicking list rows and logging in as a new user would.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>

#include "local_provider.h"
#include "support/login_window_probe.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"

// Runs the event loop until done() holds; false after timeout_ms.
inline bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

inline void click_row(QAbstractItemView* list, int row) {
  const QModelIndex item = list->model()->index(row, 0);
  ASSERT_TRUE(item.isValid());
  list->scrollTo(item);
  const QRect r = list->visualRect(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// Rows whose picture (poster or logo) has arrived.
inline int rows_with_image(QAbstractItemView* list) {
  int n = 0;
  for (int i = 0; i < list->model()->rowCount(); ++i) {
    const QVariant v = list->model()->index(i, 0).data(Qt::UserRole + 1);
    if (v.isValid() && !v.value<QPixmap>().isNull()) ++n;
  }
  return n;
}

// Types profile "Demo" for the provider's account into the login page key by
// key and clicks the button labelled "Login"; false when there is none.
inline bool log_in(LoginWidget* login, const LocalProvider& provider) {
  const LoginWidgetProbe form(login);
  QTest::keyClicks(form.name_input(), "Demo");
  QTest::keyClicks(form.host_input(), QString::fromStdString(provider.url()));
  QTest::keyClicks(form.user_input(), QString::fromStdString(provider.username()));
  QTest::keyClicks(form.pass_input(), QString::fromStdString(provider.password()));
  for (QPushButton* b : login->findChildren<QPushButton*>()) {
    if (b->text() == "Login") {
      QTest::mouseClick(b, Qt::LeftButton);
      return true;
    }
  }
  return false;
}

// Waits for the download that follows a login to finish.
inline bool wait_for_sync(MainWindow& w, int timeout_ms = 60000) {
  // The programme guide is read as soon as the sync is done and shows its
  // progress, or its failure, in the same place; any of them means the sync
  // is complete, and "Sync Complete!" may be on screen for a moment only.
  return wait_for(
      [&] {
        const QString text = MainWindowProbe(w).status_label()->text();
        return text == "Sync Complete!" || text.startsWith("Guide: ") || text.startsWith("Guide update failed: ");
      },
      timeout_ms);
}
