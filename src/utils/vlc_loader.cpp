// libVLC, opened when the first player is made instead of linked. Linked, it,
// libvlccore and what they need are loaded and bound before main, while the
// login page and the catalogue pages never play anything. These definitions
// stand in for the libVLC calls the program makes and forward each to the
// library, which they open once; when it cannot be opened, that is said once,
// libvlc_new gives no instance (the player reports that it cannot start) and
// every other call does nothing and returns zero.
#include "utils/diagnostics.h"

#include <dlfcn.h>
#include <vlc/vlc.h>

#include <string>

#ifndef TAVIK_VLC_LIBRARY
#define TAVIK_VLC_LIBRARY "libvlc.so.5"
#endif

namespace {

void* library() {
  // Never closed: players and their callbacks may outlive any caller.
  static void* const handle = [] {
    void* opened = dlopen(TAVIK_VLC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!opened) {
      const char* why = dlerror();
      diag::say(std::string("ERROR: Cannot load " TAVIK_VLC_LIBRARY ": ") + (why ? why : "unknown error") +
                ". Nothing can be played.");
    }
    return opened;
  }();
  return handle;
}

void* symbol(const char* name) {
  void* lib = library();
  if (!lib) return nullptr;
  void* found = dlsym(lib, name);
  if (!found) diag::say(std::string("ERROR: " TAVIK_VLC_LIBRARY " has no ") + name + ".");
  return found;
}

}  // namespace

// Looks the function up once; without it the call returns its type's zero.
#define TAVIK_VLC_FORWARD(name, ...)                                                   \
  static const auto real = reinterpret_cast<decltype(&::name)>(symbol(#name));        \
  if (!real) return decltype(real(__VA_ARGS__))();                                     \
  return real(__VA_ARGS__)

// Some of these are marked deprecated in libVLC 3; they are what it offers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

libvlc_instance_t* libvlc_new(int argc, const char* const* argv) { TAVIK_VLC_FORWARD(libvlc_new, argc, argv); }
void libvlc_release(libvlc_instance_t* p) { TAVIK_VLC_FORWARD(libvlc_release, p); }

libvlc_media_t* libvlc_media_new_location(libvlc_instance_t* p, const char* mrl) {
  TAVIK_VLC_FORWARD(libvlc_media_new_location, p, mrl);
}
libvlc_media_t* libvlc_media_new_path(libvlc_instance_t* p, const char* path) {
  TAVIK_VLC_FORWARD(libvlc_media_new_path, p, path);
}
void libvlc_media_add_option(libvlc_media_t* m, const char* option) {
  TAVIK_VLC_FORWARD(libvlc_media_add_option, m, option);
}
int libvlc_media_get_stats(libvlc_media_t* m, libvlc_media_stats_t* stats) {
  TAVIK_VLC_FORWARD(libvlc_media_get_stats, m, stats);
}
void libvlc_media_release(libvlc_media_t* m) { TAVIK_VLC_FORWARD(libvlc_media_release, m); }

libvlc_media_player_t* libvlc_media_player_new(libvlc_instance_t* p) { TAVIK_VLC_FORWARD(libvlc_media_player_new, p); }
void libvlc_media_player_release(libvlc_media_player_t* mp) { TAVIK_VLC_FORWARD(libvlc_media_player_release, mp); }
void libvlc_media_player_retain(libvlc_media_player_t* mp) { TAVIK_VLC_FORWARD(libvlc_media_player_retain, mp); }
void libvlc_media_player_set_media(libvlc_media_player_t* mp, libvlc_media_t* m) {
  TAVIK_VLC_FORWARD(libvlc_media_player_set_media, mp, m);
}
libvlc_media_t* libvlc_media_player_get_media(libvlc_media_player_t* mp) {
  TAVIK_VLC_FORWARD(libvlc_media_player_get_media, mp);
}
int libvlc_media_player_play(libvlc_media_player_t* mp) { TAVIK_VLC_FORWARD(libvlc_media_player_play, mp); }
void libvlc_media_player_pause(libvlc_media_player_t* mp) { TAVIK_VLC_FORWARD(libvlc_media_player_pause, mp); }
void libvlc_media_player_stop(libvlc_media_player_t* mp) { TAVIK_VLC_FORWARD(libvlc_media_player_stop, mp); }
int libvlc_media_player_is_playing(libvlc_media_player_t* mp) { TAVIK_VLC_FORWARD(libvlc_media_player_is_playing, mp); }
int libvlc_media_player_is_seekable(libvlc_media_player_t* mp) {
  TAVIK_VLC_FORWARD(libvlc_media_player_is_seekable, mp);
}
libvlc_state_t libvlc_media_player_get_state(libvlc_media_player_t* mp) {
  TAVIK_VLC_FORWARD(libvlc_media_player_get_state, mp);
}
libvlc_time_t libvlc_media_player_get_length(libvlc_media_player_t* mp) {
  TAVIK_VLC_FORWARD(libvlc_media_player_get_length, mp);
}
libvlc_time_t libvlc_media_player_get_time(libvlc_media_player_t* mp) {
  TAVIK_VLC_FORWARD(libvlc_media_player_get_time, mp);
}
void libvlc_media_player_set_time(libvlc_media_player_t* mp, libvlc_time_t t) {
  TAVIK_VLC_FORWARD(libvlc_media_player_set_time, mp, t);
}
float libvlc_media_player_get_position(libvlc_media_player_t* mp) {
  TAVIK_VLC_FORWARD(libvlc_media_player_get_position, mp);
}
void libvlc_media_player_set_position(libvlc_media_player_t* mp, float pos) {
  TAVIK_VLC_FORWARD(libvlc_media_player_set_position, mp, pos);
}
void libvlc_media_player_set_xwindow(libvlc_media_player_t* mp, uint32_t drawable) {
  TAVIK_VLC_FORWARD(libvlc_media_player_set_xwindow, mp, drawable);
}
void libvlc_media_player_set_hwnd(libvlc_media_player_t* mp, void* drawable) {
  TAVIK_VLC_FORWARD(libvlc_media_player_set_hwnd, mp, drawable);
}

int libvlc_audio_get_track(libvlc_media_player_t* mp) { TAVIK_VLC_FORWARD(libvlc_audio_get_track, mp); }
int libvlc_audio_set_track(libvlc_media_player_t* mp, int track) { TAVIK_VLC_FORWARD(libvlc_audio_set_track, mp, track); }
libvlc_track_description_t* libvlc_audio_get_track_description(libvlc_media_player_t* mp) {
  TAVIK_VLC_FORWARD(libvlc_audio_get_track_description, mp);
}
int libvlc_video_get_spu(libvlc_media_player_t* mp) { TAVIK_VLC_FORWARD(libvlc_video_get_spu, mp); }
int libvlc_video_set_spu(libvlc_media_player_t* mp, int spu) { TAVIK_VLC_FORWARD(libvlc_video_set_spu, mp, spu); }
libvlc_track_description_t* libvlc_video_get_spu_description(libvlc_media_player_t* mp) {
  TAVIK_VLC_FORWARD(libvlc_video_get_spu_description, mp);
}
void libvlc_video_set_aspect_ratio(libvlc_media_player_t* mp, const char* aspect) {
  TAVIK_VLC_FORWARD(libvlc_video_set_aspect_ratio, mp, aspect);
}
void libvlc_track_description_list_release(libvlc_track_description_t* list) {
  TAVIK_VLC_FORWARD(libvlc_track_description_list_release, list);
}

#pragma GCC diagnostic pop
