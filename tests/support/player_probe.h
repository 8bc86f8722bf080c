/*
 * Lets tests and benchmarks look inside a player widget and ask libVLC directly what it is
 * playing. Accessors that need libVLC call ensure_vlc() first, so merely asking for the player
 * changes a widget that had none; the other accessors leave libVLC alone. The free functions build
 * a short-lived probe around the widget and go through player(), so they have the same effect.
 */
#pragma once
// Reads a VLCPlayerWidget's private parts for tests and benchmarks, and what
// its libVLC player was last handed.
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <vlc/vlc.h>

#include <atomic>
#include <memory>

#include "ui/player_widget.h"

class VLCPlayerWidgetProbe {
 public:
  // The default null only allows a probe to be declared before its widget exists; assign a real
  // one before calling an accessor, since each dereferences it.
  explicit VLCPlayerWidgetProbe(VLCPlayerWidget* widget = nullptr) : w_(widget) {}

  // libVLC is made on first need; reading it makes it.
  libvlc_instance_t* instance() const {
    w_->ensure_vlc();
    return w_->instance;
  }
  libvlc_media_player_t* player() const {
    w_->ensure_vlc();
    return w_->player;
  }
  QTimer* timer() const { return w_->timer; }
  QTimer* hide_timer() const { return w_->hide_timer; }
  QVBoxLayout* main_layout() const { return w_->main_layout; }
  QFrame* video_frame() const { return w_->video_frame; }
  QLabel* loading_label() const { return w_->loading_label; }
  QLabel* caption_label() const { return w_->caption_label; }
  QFrame* controls() const { return w_->controls; }
  QSlider* slider() const { return w_->slider; }
  QLabel* curr_label() const { return w_->curr_label; }
  QLabel* total_label() const { return w_->total_label; }
  QPushButton* play_btn() const { return w_->play_btn; }
  QPushButton* zoom_btn() const { return w_->zoom_btn; }
  QPushButton* fav_btn() const { return w_->fav_btn; }
  int current_ar_index() const { return w_->current_ar_index; }
  bool _hwnd_set() const {
    // Without this the flag would be read before libVLC had been set up.
    w_->ensure_vlc();
    return w_->_hwnd_set;
  }
  QLabel* archive_label() const { return w_->archive_label; }
  QPushButton* live_btn() const { return w_->live_btn; }

  // Null unless full screen is on.
  QMainWindow* _fullscreen_window() const { return w_->_fullscreen_window.data(); }
  QFrame* _fs_controls() const { return w_->_fs_controls.data(); }
  QSlider* _fs_slider() const { return w_->_fs_slider.data(); }
  QLabel* _fs_curr_label() const { return w_->_fs_curr_label.data(); }
  QLabel* _fs_total_label() const { return w_->_fs_total_label.data(); }
  QPushButton* _fs_play_btn() const { return w_->_fs_play_btn.data(); }
  QPushButton* _fs_zoom_btn() const { return w_->_fs_zoom_btn.data(); }
  QPushButton* _fs_fav_btn() const { return w_->_fs_fav_btn.data(); }

  // The count of background stops still running, readable after the widget is gone.
  std::shared_ptr<const std::atomic_int> stop_counter() const {
    // The result shares ownership of the whole stop state but points at its counter. That keeps
    // the counter alive after the widget has dropped its own share, and const stops a test from
    // altering the count.
    return {w_->_stop_state, &w_->_stop_state->pending};
  }

 private:
  VLCPlayerWidget* w_;
};

inline libvlc_state_t player_state(VLCPlayerWidget* widget) {
  return libvlc_media_player_get_state(VLCPlayerWidgetProbe(widget).player());
}

// The address of the player's current media, or empty.
inline QString current_mrl(VLCPlayerWidget* widget) {
  libvlc_media_player_t* player = VLCPlayerWidgetProbe(widget).player();
  if (!player) return {};
  // libVLC returns the media with a reference added for the caller, so each path past the null
  // check below has to release it.
  libvlc_media_t* media = libvlc_media_player_get_media(player);
  if (!media) return {};
  char* mrl = libvlc_media_get_mrl(media);
  // fromUtf8() copies the bytes, so the text stays valid once the string is freed; a null address
  // becomes empty text.
  QString text = QString::fromUtf8(mrl ? mrl : "");
  // The string was allocated by libVLC, so it goes back through libVLC's own free, which accepts
  // null.
  libvlc_free(mrl);
  libvlc_media_release(media);
  return text;
}
