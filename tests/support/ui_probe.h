#pragma once
// Test probe for widgets: answers modal message boxes as they open.
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <utility>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Polls for the active modal box and answers it with `answer` (the box's
// default or first button when it has no such button).
class BoxWatcher : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString style;
    QWidget* parent = nullptr;
  };

  explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
  }

  void set_answer(QMessageBox::StandardButton answer) { answer_ = answer; }
  // Runs while the box is open, before it is answered.
  void on_open(std::function<void(QMessageBox*)> f) { on_open_ = std::move(f); }

  bool wait_for(int count, int timeout_ms = 10000) {
    return QTest::qWaitFor([&] { return boxes.size() >= count; }, timeout_ms);
  }

  QList<Seen> boxes;

  // For tests in which no box may open: each one seen fails the running test.
  void fail_on_any_seen() const {
    for (const Seen& b : boxes) ADD_FAILURE() << "unexpected box: " << b.title.toStdString() << ": " << b.text.toStdString();
  }

 private:
  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box == answered_) return;
    answered_ = box;
    boxes.append({box->windowTitle(), box->text(), box->icon(), box->styleSheet(), box->parentWidget()});
    if (on_open_) on_open_(box);
    QAbstractButton* button = box->button(answer_);
    if (!button) button = box->defaultButton();
    if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
    if (button) button->click();
  }

  QMessageBox::StandardButton answer_;
  std::function<void(QMessageBox*)> on_open_;
  QPointer<QMessageBox> answered_;
  QTimer timer_;
};
