#pragma once
// The embedded libVLC player: a native video surface, a control bar under it,
// a track menu, an aspect-ratio cycle and a full-screen view with its own bar.
#include <vlc/vlc.h>

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>

#include "playlist/stream_source.h"

class QBoxLayout;
class QLabel;
class QMainWindow;
class QMenu;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;

class VLCPlayerWidget : public QWidget {
  Q_OBJECT
 public:
  explicit VLCPlayerWidget(QWidget* parent = nullptr);
  ~VLCPlayerWidget() override;

  // A live stream never ends by itself: when one that has played reaches its
  // end or fails, the widget reconnects on its own a few times.
  enum class StreamKind { OnDemand, Live };
  // start_ms > 0: the stream jumps there once it plays.
  void play(const QString& url, StreamKind kind = StreamKind::OnDemand, qint64 start_ms = 0);
  // The same, sending the target's HTTP user agent and referrer (when set)
  // with this stream only.
  void play(const playlist::StreamTarget& target, StreamKind kind = StreamKind::OnDemand,
            qint64 start_ms = 0);
  void stop();
  void pause();
  void toggle_playback();
  void seek_forward();
  void seek_backward();
  void set_position(int pos);
  void set_favorite_state(bool is_fav);
  void update_play_btn_text(const QString& text);
  void update_ui();
  void show_controls();
  void hide_controls();

  void show_track_options();
  // The track menu as show_track_options would open it; nullptr when nothing
  // is playing or paused. The caller owns the menu (its parent is this widget).
  QMenu* build_track_menu();
  void toggle_aspect_ratio();
  void toggle_fullscreen();

  static QString fmt(qint64 seconds);

  // A short text over the top of the picture (a channel's name while
  // zapping), gone after CAPTION_MS; a new one replaces it.
  static constexpr int CAPTION_MS = 2500;
  void show_caption(const QString& text);
  // Catch-up: a programme from a channel's archive. The stream at url begins
  // at stream_start (UTC seconds, the start its address asked for); the seek
  // bar spans the programme, and seeks stay inside it.
  struct ArchiveProgramme {
    QString title;
    qint64 start = 0;  // UTC seconds
    qint64 stop = 0;
  };
  void play_archive(const QString& url, const ArchiveProgramme& programme, qint64 stream_start,
                    qint64 offset_ms = 0);
  // The same with the HTTP headers a playlist names for the stream.
  void play_archive(const playlist::StreamTarget& target, const ArchiveProgramme& programme, qint64 stream_start,
                    qint64 offset_ms = 0);
  // Shows why an archive programme cannot be played, instead of playing it.
  void show_archive_refusal(const QString& message);
  bool in_archive() const { return _archive.has_value(); }
  std::optional<ArchiveProgramme> archive_programme() const { return _archive; }
  // Where a catch-up is, in UTC seconds (0 when none is on).
  qint64 archive_time() const;
  // Seeks a catch-up to a UTC time, kept inside the programme.
  void seek_archive(qint64 utc);

  bool eventFilter(QObject* obj, QEvent* event) override;

  // Number of background stop calls that have not returned yet.
  int pending_stops() const;
  // Reconnect attempts made since the live stream last played (0 when none).
  int reconnect_attempts() const { return _reconnect_attempts; }
  bool is_live() const { return _live; }

  // Where playback is, for owners that keep an item's place: the time and
  // length in ms (0 while unknown; the start asked for until the jump there
  // is made) and whether it is paused.
  qint64 time_ms() const;
  qint64 length_ms() const;
  bool is_paused() const;

 Q_SIGNALS:
  void favorite_toggled();
  void full_screen_toggled(bool on);
  // Each poll of the player (once a second while a stream is on).
  void ticked();
  // stop() was called; the input is still readable.
  void stopping();
  // An on-demand stream that played reached its end (once per play).
  void ended();
  // Channel up (+1) or down (-1) asked for with a key while a live stream
  // is on.
  void zap_requested(int step);
  // Catch-up: a seek the current stream cannot make; the owner plays the
  // programme again from an address that starts there.
  void archive_seek_requested(qint64 utc);
  // Catch-up: the programme played to its end (once per programme).
  void archive_ended();
  // "LIVE" in catch-up: back to the channel's live stream.
  void live_requested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  friend class VLCPlayerWidgetProbe;

  // Shared with the detached stop threads, so it outlives the widget if needed.
  struct StopState {
    std::atomic_int pending{0};
  };
  enum class Deferred { None, Start, Resume };

  void setup_ui();
  void build_controls(QBoxLayout* layout, bool is_fullscreen);
  void _enter_fullscreen();
  void _exit_fullscreen();
  void center_loading_label();
  void place_caption();
  void start_media(const QString& url);
  void stop_in_background();
  void run_deferred();
  void apply_slider_value(int value);
  void show_indicator(const QString& text);
  void apply_fill_ratio();
  // The zoom button steps through default, 16:9, 4:3 and fill (the picture's shape).
  static constexpr int FILL_ASPECT = 3;
  static void show_aspect_label(QPushButton* button, int index);
  // Tears down the current input off the UI thread, then starts url.
  void start_stream(const QString& url);
  void on_stream_stopped(bool played);
  bool media_decoded_anything() const;
  void reconnect();
  void cancel_reconnect();

  // Space, Left, Right and F: true when the key was the player's.
  bool handle_key(int key);
  // Made on the first play (or when a probe asks).
  void ensure_vlc();
  // Hands libVLC the picture's native window, once.
  void bind_window();
  bool _vlc_tried = false;
  libvlc_instance_t* instance = nullptr;
  libvlc_media_player_t* player = nullptr;
  QTimer* timer = nullptr;
  QTimer* hide_timer = nullptr;
  QVBoxLayout* main_layout = nullptr;
  QFrame* video_frame = nullptr;
  QWidget* _picture = nullptr;  // libVLC's window, inside video_frame and under the notices
  QLabel* loading_label = nullptr;
  QLabel* caption_label = nullptr;
  QTimer* caption_timer = nullptr;
  QFrame* controls = nullptr;
  static constexpr int CONTROLS_HEIGHT = 95;  // a catch-up's programme line adds to it
  QVBoxLayout* controls_layout = nullptr;
  QSlider* slider = nullptr;
  QLabel* curr_label = nullptr;
  QLabel* total_label = nullptr;
  QPushButton* play_btn = nullptr;
  QPushButton* zoom_btn = nullptr;
  QPushButton* fav_btn = nullptr;
  int current_ar_index = 0;

  // Set only while full screen is on; the bar's widgets go with its window.
  QPointer<QMainWindow> _fullscreen_window;
  QPointer<QFrame> _fs_controls;
  QPointer<QSlider> _fs_slider;
  QPointer<QLabel> _fs_curr_label;
  QPointer<QLabel> _fs_total_label;
  QPointer<QPushButton> _fs_play_btn;
  QPointer<QPushButton> _fs_zoom_btn;
  QPointer<QPushButton> _fs_fav_btn;
  bool _hwnd_set = false;

  std::shared_ptr<StopState> _stop_state;
  // A play or resume asked for while a stop is still running; carried out as
  // soon as the stop has returned, so the stop cannot end the new playback.
  Deferred _deferred = Deferred::None;
  QString _deferred_url;
  // An input has been started and not stopped since (libVLC's state lags behind).
  bool _has_input = false;
  QTimer* _deferred_timer = nullptr;

  QString _url;
  // Sent with _url's requests (and its reconnects); empty: libVLC's own.
  QString _user_agent;
  QString _referrer;
  bool _live = false;
  // Playing seen since this stream (or its last reconnect) was started.
  bool _has_played = false;
  // "Stream unavailable" is showing; nothing more happens until a user action.
  bool _given_up = false;
  int _reconnect_attempts = 0;
  QTimer* _reconnect_timer = nullptr;
  qint64 _start_ms = 0;  // the jump still to make once playing
  bool _ended_sent = false;
  std::optional<ArchiveProgramme> _archive;
  qint64 _archive_stream_start = 0;
  bool _archive_end_sent = false;
  QLabel* archive_label = nullptr;
  QPushButton* live_btn = nullptr;
  QPointer<QPushButton> _fs_live_btn;
  void show_archive_controls();
  void update_archive_ui();
  static QLabel* make_archive_label(QWidget* owner);
};
