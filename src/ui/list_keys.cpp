/*
 * Turns Enter and Return on a list widget into a call of a given function, through an event filter
 * whose parent is the list, so it lives as long as the list does.
 */
#include "ui/list_keys.h"

#include <QKeyEvent>
#include <QListWidget>

namespace {

class EnterOpens : public QObject {
 public:
  EnterOpens(QListWidget* list, std::function<void(QListWidgetItem*)> open)
      : QObject(list), list_(list), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (QListWidgetItem* item = list_->currentItem()) open_(item);
        // Consumed even without a current item, so the list itself does not act on these keys.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QListWidget* list_;
  std::function<void(QListWidgetItem*)> open_;
};

}  // namespace

namespace list_keys {

void open_on_enter(QListWidget* list, std::function<void(QListWidgetItem*)> open) {
  list->installEventFilter(new EnterOpens(list, std::move(open)));
}

}  // namespace list_keys
