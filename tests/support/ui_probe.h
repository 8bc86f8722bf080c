#pragma once
// Test probes for widgets: answer modal message boxes as they open, and log
// every text a QLabel is given (also texts replaced within the same slot).
#include <QAbstractButton>
#include <QPushButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <utility>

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

// Records the texts given to the watched labels, in order, through Qt's
// accessibility update hook (QLabel::setText reports a name change).
class LabelLog {
 public:
  LabelLog() {
    instance() = this;
    previous_ = QAccessible::installUpdateHandler(&LabelLog::handler);
  }
  ~LabelLog() {
    QAccessible::installUpdateHandler(previous_);
    instance() = nullptr;
  }
  LabelLog(const LabelLog&) = delete;
  LabelLog& operator=(const LabelLog&) = delete;

  void watch(QLabel* label) { watched_.append(label); }
  QStringList texts(const QLabel* label) const {
    QStringList out;
    for (const auto& [l, t] : log_) {
      if (l == label) out << t;
    }
    return out;
  }

 private:
  static LabelLog*& instance() {
    static LabelLog* self = nullptr;
    return self;
  }
  static void handler(QAccessibleEvent* event) {
    LabelLog* self = instance();
    if (!self || event->type() != QAccessible::NameChanged) return;
    auto* label = qobject_cast<QLabel*>(event->object());
    if (!label || !self->watched_.contains(label)) return;
    if (!self->log_.isEmpty() && self->log_.last().first == label && self->log_.last().second == label->text())
      return;
    self->log_.append({label, label->text()});
  }

  QAccessible::UpdateHandler previous_ = nullptr;
  QList<QPointer<QLabel>> watched_;
  QList<std::pair<const QLabel*, QString>> log_;
};
