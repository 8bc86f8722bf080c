// The player in a full-screen window of its own: the picture's frame moves
// there with its native window (so libVLC keeps drawing) under a copy of the
// control bar, and back again.
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <functional>

#include "ui/player_widget.h"
#include "ui/ui_text.h"

namespace {

// The full-screen window handles Escape itself.
class FullscreenWindow : public QMainWindow {
 public:
  explicit FullscreenWindow(std::function<void()> on_escape) : on_escape_(std::move(on_escape)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      // Escape stops here and is not passed to the base class; the callback leaves full screen.
      on_escape_();
      return;
    }
    QMainWindow::keyPressEvent(event);
  }

 private:
  std::function<void()> on_escape_;
};

}  // namespace

void VLCPlayerWidget::toggle_fullscreen() {
  if (_fullscreen_window) {
    _exit_fullscreen();
  } else {
    _enter_fullscreen();
  }
}

void VLCPlayerWidget::_enter_fullscreen() {
  if (_fullscreen_window) return;
  controls->hide();

  auto* window = new FullscreenWindow([this] { _exit_fullscreen(); });
  ui_text::set(window, ui_text::Slot::Title, "fullscreen_player");
  window->setStyleSheet(QStringLiteral("background-color: black;"));
  // Events of this window also reach the player's own event filter.
  window->installEventFilter(this);
  _fullscreen_window = window;

  auto* container = new QWidget(window);
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The surface keeps its native window across the move, so libVLC keeps drawing.
  main_layout->removeWidget(video_frame);
  video_frame->setParent(container);
  layout->addWidget(video_frame, 1);
  // Changing a widget's parent hides it, so it has to be shown again; the same holds on the way
  // back.
  video_frame->show();

  auto* bar = new QFrame(container);
  bar->setObjectName(QStringLiteral("FullscreenControls"));
  bar->setFixedHeight(60);
  bar->setStyleSheet(QStringLiteral("QFrame#FullscreenControls { background-color: rgba(0, 0, 0, 204); }"));
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(20, 10, 20, 10);
  _fs_controls = bar;
  // Has to come before the lines below, which use the full-screen buttons, labels and slider.
  build_controls(bar_layout, true);
  // The new bar starts from the state of the normal one, so texts, favourite style and position
  // carry over without waiting for the next update.
  _fs_play_btn->setText(play_btn->text());
  _fs_zoom_btn->setText(zoom_btn->text());
  _fs_fav_btn->setStyleSheet(fav_btn->styleSheet());
  _fs_curr_label->setText(curr_label->text());
  _fs_total_label->setText(total_label->text());
  _fs_slider->setValue(slider->value());
  layout->addWidget(bar);

  window->setCentralWidget(container);
  window->showFullScreen();

  emit full_screen_toggled(true);
  show_controls();
}

void VLCPlayerWidget::_exit_fullscreen() {
  if (!_fullscreen_window) return;
  QMainWindow* fs_window = _fullscreen_window;

  // The picture's frame has to leave the container before the window goes, since Qt deletes child
  // widgets with their parent.
  if (QWidget* container = video_frame->parentWidget()) {
    if (container->layout()) container->layout()->removeWidget(video_frame);
  }
  video_frame->setParent(this);
  // Index 0 puts the picture back in first place in the layout, and stretch 1 lets it take the
  // spare height.
  main_layout->insertWidget(0, video_frame, 1);
  video_frame->show();

  fs_window->close();
  // Deferred because Escape gets here from the window's own key handler, which must return before
  // the window is destroyed.
  fs_window->deleteLater();
  // The bar's widgets die with the window. Clearing the pointers makes code that tests them, such
  // as update_archive_ui(), skip the full-screen copies, and lets toggle_fullscreen() enter again.
  _fullscreen_window = nullptr;
  _fs_controls = nullptr;
  _fs_slider = nullptr;
  _fs_curr_label = nullptr;
  _fs_total_label = nullptr;
  _fs_play_btn = nullptr;
  _fs_zoom_btn = nullptr;
  _fs_fav_btn = nullptr;

  controls->show();
  emit full_screen_toggled(false);
  show_controls();
  // With the frame back in place, focus goes to the top-level window that holds the player.
  window()->activateWindow();
}
