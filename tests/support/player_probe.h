#pragma once
// What a page's libVLC player was last handed.
#include <QString>
#include <vlc/vlc.h>

#include "ui/player_widget.h"

// The address of the player's current media, or empty.
inline QString current_mrl(VLCPlayerWidget* widget) {
  if (!widget->player) return {};
  libvlc_media_t* media = libvlc_media_player_get_media(widget->player);
  if (!media) return {};
  char* mrl = libvlc_media_get_mrl(media);
  QString text = QString::fromUtf8(mrl);
  libvlc_free(mrl);
  libvlc_media_release(media);
  return text;
}
