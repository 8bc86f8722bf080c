#include "ui/player_widget.h"
#include "ui/channel_zap.h"
#include "ui/ui_text.h"
#include "ui/player_process.h"
#include "utils/diagnostics.h"
#include "utils/screen_text.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <iterator>
#include <thread>
#include <vector>


namespace {

const QString GLYPH_PLAY = QStringLiteral("\u25B6");
const QString GLYPH_PAUSE = QStringLiteral("\u23F8");
const QString GLYPH_TRACKS = QStringLiteral("\U0001F4AC");
const QString GLYPH_FAV = QStringLiteral("\u2665");
const QString GLYPH_FULLSCREEN = QStringLiteral("\u26F6");
// Two overlapping windows: "back to the window", as title bars show it.
const QString GLYPH_RESTORE = QStringLiteral("\U0001F5D7");


QString text_loading() { return ui_text::text("loading"); }
QString text_reconnecting() { return ui_text::text("reconnecting"); }
QString text_unavailable() { return ui_text::text("stream_unavailable"); }

// Waits before each reconnect attempt of a dropped live stream.
constexpr int RECONNECT_DELAYS_MS[] = {1000, 2000, 4000};
constexpr int MAX_RECONNECTS = int(std::size(RECONNECT_DELAYS_MS));

// Alphas are written as 0-255 so every Qt version reads them the same way.
QString button_style(int font_px, bool bold, const QString& extra = QString()) {
  return QStringLiteral(
             "QPushButton { background: transparent; color: #eee; border: none; padding: 4px;"
             " font-size: %1px;%2%3 }"
             "QPushButton:hover { background: rgba(255, 255, 255, 38); border-radius: 15px;"
             " color: white; }"
             "QPushButton:pressed { color: #bfa3e8; }")
      .arg(font_px)
      .arg(bold ? QStringLiteral(" font-weight: bold;") : QString())
      .arg(extra);
}

QString base_style() { return button_style(20, false); }
QString small_style() { return button_style(16, true); }

const char* const TIME_LABEL_STYLE = "color: #ddd; font-weight: bold; font-family: monospace;";

const char* const SLIDER_STYLE =
    "QSlider::groove:horizontal { height: 4px; background: rgba(255, 255, 255, 51);"
    " border-radius: 2px; }"
    "QSlider::handle:horizontal { background: #7b2cbf; border: 2px solid white;"
    " width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; }"
    "QSlider::sub-page:horizontal { background: #7b2cbf; border-radius: 2px; }";


QString favorite_style(bool is_fav) {
  return QStringLiteral(
             "QPushButton { color: %1; background: transparent; border: none; padding: 5px;"
             " font-size: 18px; }"
             "QPushButton:hover { background: rgba(255, 255, 255, 51); border-radius: 5px; }")
      .arg(is_fav ? QStringLiteral("#ff4444") : QStringLiteral("#555"));
}

qint64 floor_div(qint64 a, qint64 b) {
  qint64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// An address whose first colon sits at index 2 or later starts with a scheme;
// anything else ("C:\..." or a plain path) is a local file.
bool has_scheme(const QString& url) { return url.indexOf(QLatin1Char(':')) >= 2; }

// The picture's native window. libVLC draws the picture into a child window
// of its own; around it (the bars of a letter-boxed picture) this surface
// shows through and must be painted black, or the window keeps whatever the
// backing store last held there.
class VideoSurface : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::black);
  }
};

}  // namespace

VLCPlayerWidget::VLCPlayerWidget(QWidget* parent)
    : QWidget(parent), _stop_state(std::make_shared<StopState>()) {
  player_process::keep_large_blocks_mapped();
  hide_timer = new QTimer(this);
  hide_timer->setInterval(10000);
  hide_timer->setSingleShot(true);
  connect(hide_timer, &QTimer::timeout, this, &VLCPlayerWidget::hide_controls);
  current_ar_index = 0;

  setup_ui();

  timer = new QTimer(this);
  timer->setInterval(1000);
  connect(timer, &QTimer::timeout, this, &VLCPlayerWidget::update_ui);
  timer->start();

  _deferred_timer = new QTimer(this);
  _deferred_timer->setInterval(2);
  connect(_deferred_timer, &QTimer::timeout, this, &VLCPlayerWidget::run_deferred);

  _reconnect_timer = new QTimer(this);
  _reconnect_timer->setSingleShot(true);
  connect(_reconnect_timer, &QTimer::timeout, this, &VLCPlayerWidget::reconnect);

  // Takes focus when clicked, so its keys work once the picture is chosen.
  setFocusPolicy(Qt::StrongFocus);
  installEventFilter(this);
  video_frame->installEventFilter(this);
}

VLCPlayerWidget::~VLCPlayerWidget() {
  timer->stop();
  hide_timer->stop();
  _deferred_timer->stop();
  _reconnect_timer->stop();
  // A running stop thread holds its own reference, so this only drops ours.
  if (player) libvlc_media_player_release(player);
  if (instance) libvlc_release(instance);
  player = nullptr;
  instance = nullptr;
  // In full screen the surface lives in the other window; it goes with it.
  if (_fullscreen_window) {
    _fullscreen_window->removeEventFilter(this);
    video_frame->removeEventFilter(this);
    delete _fullscreen_window.data();
  }
}

void VLCPlayerWidget::setup_ui() {
  main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);

  video_frame = new VideoSurface(this);
  video_frame->setAttribute(Qt::WA_NativeWindow);
  video_frame->setAttribute(Qt::WA_OpaquePaintEvent);
  video_frame->setAttribute(Qt::WA_NoSystemBackground);
  video_frame->setStyleSheet(QStringLiteral("background-color: black;"));
  main_layout->addWidget(video_frame, 1);

  // libVLC draws into a window of its own inside the window it is given, and
  // an ordinary label of the surface would lie under it. So libVLC gets a
  // native child of the surface, and the notices a native window of their
  // own stacked above that child: whatever libVLC creates stays below them.
  _picture = new VideoSurface(video_frame);
  _picture->setAttribute(Qt::WA_NativeWindow);
  _picture->setAttribute(Qt::WA_OpaquePaintEvent);
  _picture->setAttribute(Qt::WA_NoSystemBackground);
  auto* picture_layout = new QVBoxLayout(video_frame);
  picture_layout->setContentsMargins(0, 0, 0, 0);
  picture_layout->addWidget(_picture);

  auto make_notice = [this](const QString& text) {
    auto* label = new QLabel(text, video_frame);
    label->setAttribute(Qt::WA_NativeWindow);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral(
        "color: white; font-weight: bold; font-size: 24px; background-color: rgba(0, 0, 0, 128);"
        " border-radius: 10px; padding: 10px;"));
    label->adjustSize();
    label->hide();
    return label;
  };
  loading_label = make_notice(text_loading());
  caption_label = make_notice(QString());
  caption_timer = new QTimer(this);
  caption_timer->setSingleShot(true);
  caption_timer->setInterval(CAPTION_MS);
  connect(caption_timer, &QTimer::timeout, caption_label, &QWidget::hide);

  controls = new QFrame(this);
  controls->setObjectName(QStringLiteral("PlayerControls"));
  controls->setFixedHeight(CONTROLS_HEIGHT);
  controls->setStyleSheet(QStringLiteral(
      "QFrame#PlayerControls { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,"
      " stop: 0 rgba(0, 0, 0, 0), stop: 1 rgba(0, 0, 0, 230)); border-radius: 10px; }"));
  controls_layout = new QVBoxLayout(controls);
  controls_layout->setContentsMargins(20, 5, 20, 10);
  controls_layout->setSpacing(5);
  build_controls(controls_layout, false);
  main_layout->addWidget(controls);
}

void VLCPlayerWidget::build_controls(QBoxLayout* layout, bool is_fullscreen) {
  QWidget* owner = layout->parentWidget();

  auto* time_row = new QHBoxLayout();
  time_row->setSpacing(15);
  auto* curr = new QLabel(QStringLiteral("00:00"), owner);
  auto* total = new QLabel(QStringLiteral("00:00"), owner);
  curr->setStyleSheet(QString::fromLatin1(TIME_LABEL_STYLE));
  total->setStyleSheet(QString::fromLatin1(TIME_LABEL_STYLE));
  auto* sl = new QSlider(Qt::Horizontal, owner);
  sl->setRange(0, 1000);
  sl->setCursor(Qt::PointingHandCursor);
  ui_text::set(sl, ui_text::Slot::Name, "position");
  sl->setStyleSheet(QString::fromLatin1(SLIDER_STYLE));
  // A catch-up seeks where the handle is let go: each seek may be a new address.
  connect(sl, &QSlider::sliderMoved, this, [this](int pos) {
    if (!_archive) set_position(pos);
  });
  connect(sl, &QSlider::sliderReleased, this, [this, sl] {
    if (_archive) set_position(sl->value());
  });
  connect(sl, &QSlider::sliderPressed, this, &VLCPlayerWidget::show_controls);
  time_row->addWidget(curr);
  time_row->addWidget(sl);
  time_row->addWidget(total);

  auto make_button = [owner](const QString& text, const QString& style) {
    auto* b = new QPushButton(text, owner);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    return b;
  };

  auto* button_row = new QHBoxLayout();
  button_row->setSpacing(20);
  auto* rewind = make_button(QString(), small_style());
  ui_text::set(rewind, ui_text::Slot::Text, "seconds_short", {}, QStringLiteral("\u23EA "));
  ui_text::action(rewind, "rewind_10");
  connect(rewind, &QPushButton::clicked, this, &VLCPlayerWidget::seek_backward);
  auto* playb = make_button(GLYPH_PLAY, button_style(24, false));
  playb->setFixedSize(40, 40);
  ui_text::action(playb, "play_pause");
  connect(playb, &QPushButton::clicked, this, &VLCPlayerWidget::toggle_playback);
  auto* forward = make_button(QString(), small_style());
  ui_text::set(forward, ui_text::Slot::Text, "seconds_short", {}, {}, QStringLiteral(" \u23E9"));
  ui_text::action(forward, "forward_10");
  connect(forward, &QPushButton::clicked, this, &VLCPlayerWidget::seek_forward);
  auto* zoom = make_button(QString(),
                           button_style(16, true,
                                        QStringLiteral(" border: 1px solid rgba(255, 255, 255, 77);"
                                                       " border-radius: 4px;")));
  // As wide as its longest label in the language shown ("Par défaut").
  zoom->setMinimumWidth(80);
  zoom->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  show_aspect_label(zoom, 0);
  ui_text::set(zoom, ui_text::Slot::Name, "aspect_ratio");
  connect(zoom, &QPushButton::clicked, this, &VLCPlayerWidget::toggle_aspect_ratio);
  auto* tracks = make_button(GLYPH_TRACKS, base_style());
  tracks->setFixedSize(40, 40);
  ui_text::action(tracks, "audio_subtitles");
  connect(tracks, &QPushButton::clicked, this, &VLCPlayerWidget::show_track_options);
  auto* fav = make_button(GLYPH_FAV, base_style());
  fav->setFixedSize(40, 40);
  ui_text::action(fav, "toggle_favorite");
  connect(fav, &QPushButton::clicked, this, &VLCPlayerWidget::favorite_toggled);
  auto* live = make_button(QString(), button_style(14, true,
                                                   QStringLiteral(" border: 1px solid #c0392b;"
                                                                  " border-radius: 4px;")));
  ui_text::label(live, "live_short");
  ui_text::action(live, "back_to_live");
  live->setVisible(_archive.has_value());
  connect(live, &QPushButton::clicked, this, &VLCPlayerWidget::live_requested);
  auto* full = make_button(is_fullscreen ? GLYPH_RESTORE : GLYPH_FULLSCREEN, base_style());
  full->setFixedSize(40, 40);
  ui_text::action(full, is_fullscreen ? "leave_full_screen" : "full_screen");
  if (is_fullscreen) {
    connect(full, &QPushButton::clicked, this, &VLCPlayerWidget::_exit_fullscreen);
  } else {
    connect(full, &QPushButton::clicked, this, &VLCPlayerWidget::toggle_fullscreen);
  }
  button_row->addWidget(rewind);
  button_row->addWidget(playb);
  button_row->addWidget(forward);
  button_row->addStretch();
  button_row->addWidget(live);
  button_row->addWidget(zoom);
  button_row->addWidget(tracks);
  button_row->addWidget(fav);
  button_row->addWidget(full);

  // A catch-up's programme on a line of its own: beside the buttons a
  // narrow player (the guide grid's) leaves it no room.
  if (!is_fullscreen) {
    archive_label = make_archive_label(owner);
    layout->addWidget(archive_label);
  }
  layout->addLayout(time_row);
  layout->addLayout(button_row);

  if (is_fullscreen) {
    _fs_curr_label = curr;
    _fs_total_label = total;
    _fs_slider = sl;
    _fs_play_btn = playb;
    _fs_zoom_btn = zoom;
    _fs_fav_btn = fav;
    _fs_live_btn = live;
  } else {
    curr_label = curr;
    total_label = total;
    slider = sl;
    play_btn = playb;
    zoom_btn = zoom;
    fav_btn = fav;
    live_btn = live;
  }
}

// Loading libVLC and its plugins takes longer than building a page, so it
// waits until something is played.
void VLCPlayerWidget::ensure_vlc() {
  if (_vlc_tried) return;
  _vlc_tried = true;
  std::vector<const char*> args = {"--quiet", "--network-caching=3000", "--avcodec-hw=any",
                                   "--file-caching=3000", "--live-caching=3000"};
#ifdef Q_OS_LINUX
  args.push_back("--no-xlib");
#endif
  instance = libvlc_new(static_cast<int>(args.size()), args.data());
  if (instance) player = libvlc_media_player_new(instance);
  if (!player) {
    diag::say("ERROR: libVLC could not be initialised");
    return;
  }
  if (isVisible() || _fullscreen_window) bind_window();
}

void VLCPlayerWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_hwnd_set) return;
  bind_window();
  show_controls();
}

void VLCPlayerWidget::bind_window() {
  if (_hwnd_set) return;
  // The surface keeps its native window in full screen too.
  if (player) {
#ifdef Q_OS_WIN
    libvlc_media_player_set_hwnd(player, reinterpret_cast<void*>(_picture->winId()));
#else
    // Other platform plugins (offscreen, wayland) have no X window id to give.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      libvlc_media_player_set_xwindow(player, static_cast<uint32_t>(_picture->winId()));
    }
#endif
    _hwnd_set = true;
  }
}

void VLCPlayerWidget::center_loading_label() {
  const int x = static_cast<int>(floor_div(video_frame->width() - loading_label->width(), 2));
  const int y = static_cast<int>(floor_div(video_frame->height() - loading_label->height(), 2));
  loading_label->move(x, y);
}

void VLCPlayerWidget::place_caption() {
  const int x = static_cast<int>(floor_div(video_frame->width() - caption_label->width(), 2));
  caption_label->move(x, 20);
}

void VLCPlayerWidget::show_caption(const QString& text) {
  caption_label->setText(text);
  caption_label->ensurePolished();
  caption_label->adjustSize();
  // A long name keeps to the picture's width.
  if (caption_label->width() > video_frame->width() - 40 && video_frame->width() > 80) {
    caption_label->resize(video_frame->width() - 40, caption_label->height());
  }
  place_caption();
  caption_label->show();
  caption_label->raise();
  caption_timer->start();
}

int VLCPlayerWidget::pending_stops() const { return _stop_state->pending.load(); }

void VLCPlayerWidget::start_media(const QString& url) {
  if (!player) return;
  const QByteArray utf8 = url.toUtf8();
  libvlc_media_t* media = has_scheme(url) ? libvlc_media_new_location(instance, utf8.constData())
                                          : libvlc_media_new_path(instance, utf8.constData());
  if (!media) return;
  // Options of this medium only; nothing else a playlist names is passed on.
  if (!_user_agent.isEmpty()) libvlc_media_add_option(media, (":http-user-agent=" + _user_agent).toUtf8().constData());
  if (!_referrer.isEmpty()) libvlc_media_add_option(media, (":http-referrer=" + _referrer).toUtf8().constData());
  libvlc_media_player_set_media(player, media);
  libvlc_media_release(media);
  libvlc_media_player_play(player);
  _has_input = true;
}

void VLCPlayerWidget::run_deferred() {
  if (_stop_state->pending.load() > 0) return;
  _deferred_timer->stop();
  const Deferred what = _deferred;
  _deferred = Deferred::None;
  if (what == Deferred::Start) {
    start_media(_deferred_url);
  } else if (what == Deferred::Resume && player) {
    libvlc_media_player_play(player);
    _has_input = true;
  }
  _deferred_url.clear();
}

void VLCPlayerWidget::play(const QString& url, StreamKind kind, qint64 start_ms) {
  play(playlist::StreamTarget{url, {}, {}}, kind, start_ms);
}

void VLCPlayerWidget::play(const playlist::StreamTarget& target, StreamKind kind, qint64 start_ms) {
  ensure_vlc();
  const QString& url = target.url;
  if (_archive) {
    _archive.reset();
    show_archive_controls();
  }
  if (!timer->isActive()) timer->start();
  _start_ms = std::max<qint64>(0, start_ms);
  _ended_sent = false;
  cancel_reconnect();
  _url = url;
  _user_agent = target.user_agent;
  _referrer = target.referrer;
  _live = kind == StreamKind::Live;
  _has_played = false;
  _given_up = false;
  start_stream(url);
  update_play_btn_text(GLYPH_PAUSE);
  show_indicator(text_loading());
  show_controls();
}

void VLCPlayerWidget::start_stream(const QString& url) {
  // Replacing an input joins its threads (hundreds of ms for a network
  // stream); that teardown goes to the background like a stop does.
  if (_has_input) stop_in_background();
  if (_stop_state->pending.load() > 0) {
    _deferred = Deferred::Start;
    _deferred_url = url;
    _deferred_timer->start();
  } else {
    _deferred = Deferred::None;
    start_media(url);
  }
}

void VLCPlayerWidget::show_indicator(const QString& text) {
  if (loading_label->text() != text) loading_label->setText(text);
  // Sized only once its style sheet's font is in force, or the text is cut.
  loading_label->ensurePolished();
  loading_label->adjustSize();
  center_loading_label();
  loading_label->show();
  loading_label->raise();
}

void VLCPlayerWidget::cancel_reconnect() {
  _reconnect_timer->stop();
  _reconnect_attempts = 0;
}

bool VLCPlayerWidget::media_decoded_anything() const {
  libvlc_media_t* media = player ? libvlc_media_player_get_media(player) : nullptr;
  if (!media) return false;
  libvlc_media_stats_t stats{};
  const bool decoded = libvlc_media_get_stats(media, &stats) &&
                       (stats.i_decoded_video > 0 || stats.i_decoded_audio > 0);
  libvlc_media_release(media);
  return decoded;
}

// The current input has failed, or ended where an end means a failure.
void VLCPlayerWidget::on_stream_stopped(bool played) {
  if (_given_up || _reconnect_timer->isActive()) return;
  if (_live && (played || _reconnect_attempts > 0) && _reconnect_attempts < MAX_RECONNECTS) {
    _reconnect_timer->start(RECONNECT_DELAYS_MS[_reconnect_attempts]);
    show_indicator(text_reconnecting());
    return;
  }
  _given_up = true;
  _reconnect_attempts = 0;
  show_indicator(text_unavailable());
  update_play_btn_text(GLYPH_PLAY);
}

void VLCPlayerWidget::reconnect() {
  if (_url.isEmpty()) return;
  ++_reconnect_attempts;
  _has_played = false;
  start_stream(_url);
  show_indicator(text_reconnecting());
}

void VLCPlayerWidget::toggle_playback() {
  if (player && libvlc_media_player_is_playing(player)) {
    libvlc_media_player_pause(player);
    update_play_btn_text(GLYPH_PLAY);
  } else {
    const bool reconnecting = _reconnect_timer->isActive();
    cancel_reconnect();
    const libvlc_state_t state =
        _deferred == Deferred::None && player ? libvlc_media_player_get_state(player) : libvlc_NothingSpecial;
    const bool over = state == libvlc_Ended || state == libvlc_Error;
    if ((over || _given_up || reconnecting) && !_url.isEmpty()) {
      // libVLC ignores play on an input that has ended or failed. The address
      // starts afresh, as a new media, so nothing of the old run counts as
      // played if this try fails.
      _has_played = false;
      _given_up = false;
      start_stream(_url);
      show_indicator(text_loading());
    } else {
      // Releasing an ended input first is a stop, which runs off this thread.
      if (over) stop_in_background();
      if (_deferred == Deferred::None && _stop_state->pending.load() > 0) {
        _deferred = Deferred::Resume;
        _deferred_timer->start();
      } else if (_deferred == Deferred::None && player) {
        libvlc_media_player_play(player);
        _has_input = true;
      }
    }
    update_play_btn_text(GLYPH_PAUSE);
  }
  show_controls();
}

void VLCPlayerWidget::pause() {
  if (player && libvlc_media_player_is_playing(player)) {
    libvlc_media_player_pause(player);
    update_play_btn_text(GLYPH_PLAY);
  }
  show_controls();
}

void VLCPlayerWidget::update_play_btn_text(const QString& text) {
  play_btn->setText(text);
  if (_fs_play_btn) _fs_play_btn->setText(text);
}

void VLCPlayerWidget::stop() {
  Q_EMIT stopping();
  _start_ms = 0;
  timer->stop();
  // Nothing is being reconnected any more; saying so would mislead.
  if (_reconnect_timer->isActive() || _reconnect_attempts > 0) loading_label->hide();
  cancel_reconnect();
  update_play_btn_text(GLYPH_PLAY);
  slider->setValue(0);
  if (_fs_slider) _fs_slider->setValue(0);
  show_controls();
  // Whatever was waiting for an earlier stop is superseded by this one.
  _deferred = Deferred::None;
  _deferred_url.clear();
  _deferred_timer->stop();
  stop_in_background();
}

void VLCPlayerWidget::stop_in_background() {
  if (!player) return;
  _has_input = false;
  // The thread holds its own reference, so the widget may go away meanwhile.
  libvlc_media_player_retain(player);
  _stop_state->pending.fetch_add(1);
  player_process::stop_began();
  try {
    std::thread([p = player, state = _stop_state] {
      libvlc_media_player_stop(p);
      libvlc_media_player_release(p);
      state->pending.fetch_sub(1);
      player_process::stop_ended();
    }).detach();
  } catch (...) {
    // No thread to be had: the stop is skipped rather than run here.
    libvlc_media_player_release(player);
    _stop_state->pending.fetch_sub(1);
    player_process::stop_ended();
  }
}

void VLCPlayerWidget::seek_forward() {
  if (_archive) {
    seek_archive(archive_time() + 10);
    show_controls();
    return;
  }
  if (player && (libvlc_media_player_is_playing(player) || libvlc_media_player_get_time(player) > 0)) {
    const libvlc_time_t t = libvlc_media_player_get_time(player);
    libvlc_media_player_set_time(player, t + 10000);
  }
  show_controls();
}

void VLCPlayerWidget::seek_backward() {
  if (_archive) {
    seek_archive(archive_time() - 10);
    show_controls();
    return;
  }
  if (player && (libvlc_media_player_is_playing(player) || libvlc_media_player_get_time(player) > 0)) {
    const libvlc_time_t t = libvlc_media_player_get_time(player);
    libvlc_media_player_set_time(player, std::max<libvlc_time_t>(0, t - 10000));
  }
  show_controls();
}

void VLCPlayerWidget::set_position(int pos) {
  if (_archive) {
    seek_archive(_archive->start + (_archive->stop - _archive->start) * std::clamp(pos, 0, 1000) / 1000);
    show_controls();
    return;
  }
  if (player) libvlc_media_player_set_position(player, static_cast<float>(pos / 1000.0));
  show_controls();
}

void VLCPlayerWidget::update_ui() {
  if (loading_label->isVisible()) center_loading_label();
  if (!player) return;

  // Until a queued start has reached libVLC, its state is the old input's.
  const bool current = _has_input && _deferred == Deferred::None;
  const libvlc_state_t state = libvlc_media_player_get_state(player);
  if (state == libvlc_Opening || state == libvlc_Buffering) {
    if (loading_label->isHidden()) {
      loading_label->show();
      loading_label->raise();
    }
  } else if (state == libvlc_Playing && current) {
    if (_start_ms > 0) {
      libvlc_media_player_set_time(player, _start_ms);
      _start_ms = 0;
    }
    _has_played = true;
    _reconnect_attempts = 0;
    if (!loading_label->isHidden()) loading_label->hide();
    if (loading_label->text() != text_loading()) {
      loading_label->setText(text_loading());
      loading_label->adjustSize();
    }
  } else if (current && (state == libvlc_Error || state == libvlc_Ended)) {
    // libVLC ends an input it could not open as often as it fails it.
    const bool played = _has_played || media_decoded_anything();
    if (state == libvlc_Error || _live || !played) {
      on_stream_stopped(played);
    } else {
      // A finished movie offers play, which starts it again.
      if (play_btn->text() != GLYPH_PLAY) update_play_btn_text(GLYPH_PLAY);
      if (!_ended_sent) {
        _ended_sent = true;
        Q_EMIT ended();
      }
      // The archive sent all it has of the programme.
      if (_archive && !_archive_end_sent) {
        _archive_end_sent = true;
        Q_EMIT archive_ended();
        return;
      }
    }
  }
  Q_EMIT ticked();

  if (!libvlc_media_player_is_playing(player)) return;
  if (_archive) {
    update_archive_ui();
    if (archive_time() >= _archive->stop && !_archive_end_sent) {
      _archive_end_sent = true;
      Q_EMIT archive_ended();
    }
    return;
  }

  // In double the product is exact, so 0.7f gives 699, not a float-rounded 700.
  const int value = static_cast<int>(double(libvlc_media_player_get_position(player)) * 1000.0);
  if (!slider->isSliderDown()) slider->setValue(value);
  if (_fullscreen_window && _fs_slider && !_fs_slider->isSliderDown()) _fs_slider->setValue(value);

  const QString elapsed = fmt(floor_div(libvlc_media_player_get_time(player), 1000));
  const QString total = fmt(floor_div(libvlc_media_player_get_length(player), 1000));
  curr_label->setText(elapsed);
  total_label->setText(total);
  if (_fullscreen_window) {
    if (_fs_curr_label) _fs_curr_label->setText(elapsed);
    if (_fs_total_label) _fs_total_label->setText(total);
  }
}

qint64 VLCPlayerWidget::time_ms() const {
  if (_start_ms > 0) return _start_ms;
  return player && _has_input && _deferred == Deferred::None
             ? std::max<qint64>(0, libvlc_media_player_get_time(player))
             : 0;
}

qint64 VLCPlayerWidget::length_ms() const {
  return player && _has_input && _deferred == Deferred::None
             ? std::max<qint64>(0, libvlc_media_player_get_length(player))
             : 0;
}

bool VLCPlayerWidget::is_paused() const {
  return player && _has_input && libvlc_media_player_get_state(player) == libvlc_Paused;
}

QString VLCPlayerWidget::fmt(qint64 seconds) {
  const qint64 s = seconds < 0 ? 0 : seconds;
  qint64 minutes = s / 60;
  const qint64 secs = s % 60;
  const qint64 hours = minutes / 60;
  minutes %= 60;
  auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (hours > 0) return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
  return two(minutes) + QLatin1Char(':') + two(secs);
}

void VLCPlayerWidget::set_favorite_state(bool is_fav) {
  fav_btn->setStyleSheet(favorite_style(is_fav));
  if (_fs_fav_btn) _fs_fav_btn->setStyleSheet(favorite_style(is_fav));
}

void VLCPlayerWidget::show_controls() {
  // The embedded bar stays out of sight while the picture is in the other window.
  if (!_fullscreen_window) controls->show();
  if (_fullscreen_window) {
    if (_fs_controls) _fs_controls->show();
    hide_timer->start();
  }
}

void VLCPlayerWidget::hide_controls() {
  if (_fullscreen_window && _fs_controls) _fs_controls->hide();
}

bool VLCPlayerWidget::handle_key(int key) {
  switch (key) {
    case Qt::Key_Space:
      toggle_playback();
      return true;
    case Qt::Key_Left:
      seek_backward();
      return true;
    case Qt::Key_Right:
      seek_forward();
      return true;
    case Qt::Key_F:
      toggle_fullscreen();
      return true;
    default:
      return false;
  }
}

bool VLCPlayerWidget::eventFilter(QObject* obj, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      // "Fill" means the surface's shape, whatever it is now (full screen, back
      // in the page, a resized window).
      if (obj == video_frame && current_ar_index == FILL_ASPECT && !video_frame->size().isEmpty()) {
        apply_fill_ratio();
      }
      if (obj == video_frame && caption_label->isVisible()) place_caption();
      break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress: {
      if (hide_timer->isActive() || (_fullscreen_window && _fs_controls && _fs_controls->isHidden())) {
        show_controls();
      }
      if (event->type() == QEvent::KeyPress && _live) {
        if (const int step = channel_zap::step_of(*static_cast<QKeyEvent*>(event))) {
          Q_EMIT zap_requested(step);
          return true;
        }
      }
      if (event->type() == QEvent::KeyPress && handle_key(static_cast<QKeyEvent*>(event)->key())) return true;
      break;
    }
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        toggle_fullscreen();
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(obj, event);
}
