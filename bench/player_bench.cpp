// Time from play to libVLC's Playing state for the local MPEG-TS clip over
// HTTP, through the player widget and through a bare libVLC player with the
// same instance options (the floor), in alternating rounds of one run. Also
// the longest time any player call kept the user-interface thread busy.
//
// Usage (needs an X server): player_bench [media dir] [rounds]
//   the media dir defaults to env TAVIK_MEDIA_DIR, else <exe dir>/media; it must hold live.ts.
#include <vlc/vlc.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/file_http_server.h"
#include "../tests/support/player_probe.h"
#include "bench_support.h"
#include "ui/player_widget.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

using bench::median;

// Polls the state every 0.1 ms on a thread of its own, so the time seen is
// libVLC's and not how soon a busy event loop got round to looking. With pump
// the user-interface thread runs its events meanwhile, as it would in the app.
double wait_playing(libvlc_media_player_t* p, Clock::time_point t0, bool pump) {
  std::atomic<double> seen{-1};
  std::thread poller([&] {
    while (libvlc_media_player_get_state(p) != libvlc_Playing) {
      if (ms_since(t0) > 15000) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    seen = ms_since(t0);
  });
  while (seen < 0 && ms_since(t0) <= 15000) {
    if (pump) QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  poller.join();
  return seen;
}

void pump_for(int ms) {
  const auto t0 = Clock::now();
  while (ms_since(t0) < ms) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct UiBlock {
  double worst = 0;
  std::string worst_name;
  std::vector<double> play_calls;
  double time(const char* name, const std::function<void()>& call) {
    const auto t0 = Clock::now();
    call();
    const double d = ms_since(t0);
    if (std::string(name) == "play") play_calls.push_back(d);
    if (d > worst) {
      worst = d;
      worst_name = name;
    }
    return d;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir alsa_dir;
  if (qEnvironmentVariableIsEmpty("ALSA_CONFIG_PATH")) {
    // Headless machines have no sound card: send libVLC's ALSA output nowhere.
    QFile f(alsa_dir.filePath(QStringLiteral("asound.conf")));
    if (f.open(QIODevice::WriteOnly)) f.write("pcm.!default { type null }\n");
    f.close();
    qputenv("ALSA_CONFIG_PATH", f.fileName().toLocal8Bit());
  }
  QApplication app(argc, argv);

  const QString media_dir = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                      : qEnvironmentVariable("TAVIK_MEDIA_DIR",
                                                             QCoreApplication::applicationDirPath() + "/media");
  const int rounds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 31;
  if (!QFileInfo::exists(QDir(media_dir).filePath(QStringLiteral("live.ts")))) {
    std::printf("player_bench: no live.ts in '%s' (run scripts/make-media.sh)\n", qPrintable(media_dir));
    return 2;
  }
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    std::printf("player_bench: needs the xcb platform (run under an X server)\n");
    return 2;
  }
  FileHttpServer server(media_dir.toStdString());
  if (!server.ok()) {
    std::printf("player_bench: cannot listen on 127.0.0.1\n");
    return 2;
  }
  const std::string url = server.url("live.ts");

  // The floor: the same options and the same calls, without any widget.
  std::vector<const char*> args = {"--quiet", "--network-caching=3000", "--avcodec-hw=any",
                                   "--file-caching=3000", "--live-caching=3000", "--no-xlib"};
  libvlc_instance_t* floor_vlc = libvlc_new(static_cast<int>(args.size()), args.data());
  libvlc_media_player_t* floor_player = floor_vlc ? libvlc_media_player_new(floor_vlc) : nullptr;
  if (!floor_player) {
    std::printf("player_bench: libVLC could not be initialised\n");
    return 2;
  }

  VLCPlayerWidget widget;
  libvlc_media_player_t* const widget_player = VLCPlayerWidgetProbe(&widget).player();
  widget.resize(640, 400);
  widget.show();
  if (!QTest::qWaitForWindowExposed(&widget)) {
    std::printf("player_bench: widget window never appeared\n");
    return 2;
  }

  UiBlock block;
  std::vector<double> widget_ms;
  std::vector<double> floor_ms;

  auto run_floor = [&] {
    const auto t0 = Clock::now();
    libvlc_media_t* m = libvlc_media_new_location(floor_vlc, url.c_str());
    libvlc_media_player_set_media(floor_player, m);
    libvlc_media_release(m);
    libvlc_media_player_play(floor_player);
    // The event loop runs here too (it has nothing to do), so both sides wait alike.
    const double d = wait_playing(floor_player, t0, true);
    pump_for(300);
    libvlc_media_player_stop(floor_player);
    return d;
  };
  auto run_widget = [&] {
    const auto t0 = Clock::now();
    block.time("play", [&] { widget.play(QString::fromStdString(url)); });
    const double d = wait_playing(widget_player, t0, true);
    pump_for(300);
    block.time("update_ui", [&] { widget.update_ui(); });
    block.time("stop", [&] { widget.stop(); });
    // Let the background stop finish so every round starts alike.
    while (widget.pending_stops() > 0) pump_for(5);
    return d;
  };

  // Alternate the order so neither side always runs first; round 0 warms caches.
  for (int i = 0; i <= rounds; ++i) {
    double f, w;
    if (i % 2) {
      w = run_widget();
      f = run_floor();
    } else {
      f = run_floor();
      w = run_widget();
    }
    std::printf("round %d: widget %.1f ms, floor %.1f ms%s\n", i, w, f, i == 0 ? " (warm-up)" : "");
    std::fflush(stdout);
    if (w < 0 || f < 0) {
      std::printf("player_bench: a player never reached Playing\n");
      return 1;
    }
    if (i > 0) {
      widget_ms.push_back(w);
      floor_ms.push_back(f);
    }
  }

  // The other calls that run on the user-interface thread, during playback.
  const QString live = QString::fromStdString(url);
  block.time("play", [&] { widget.play(live); });
  wait_playing(widget_player, Clock::now(), true);
  pump_for(500);
  block.time("play while playing", [&] { widget.play(live); });
  wait_playing(widget_player, Clock::now(), true);
  pump_for(500);
  block.time("stop", [&] { widget.stop(); });
  block.time("play right after stop", [&] { widget.play(live); });
  if (wait_playing(widget_player, Clock::now(), true) < 0) {
    std::printf("player_bench: play after stop never reached Playing\n");
    return 1;
  }
  pump_for(500);
  for (int i = 0; i < 3; ++i) {
    block.time("enter full screen", [&] { widget.toggle_fullscreen(); });
    pump_for(700);
    block.time("update_ui", [&] { widget.update_ui(); });
    block.time("leave full screen", [&] { widget.toggle_fullscreen(); });
    pump_for(700);
  }
  block.time("aspect ratio", [&] { widget.toggle_aspect_ratio(); });
  block.time("pause", [&] { widget.pause(); });
  block.time("toggle playback", [&] { widget.toggle_playback(); });
  block.time("seek forward", [&] { widget.seek_forward(); });
  block.time("track menu", [&] { delete widget.build_track_menu(); });
  block.time("stop", [&] { widget.stop(); });
  while (widget.pending_stops() > 0) pump_for(5);

  libvlc_media_player_release(floor_player);
  libvlc_release(floor_vlc);

  const double t = median(widget_ms);
  const double f = median(floor_ms);
  std::printf("player_bench: median of %d rounds; play call itself %.2f ms (median); slowest UI call: %s\n",
              rounds, median(block.play_calls), block.worst_name.c_str());
  std::printf("player_bench: playing_ms=%.1f floor_ms=%.1f ratio=%.2f max_ui_block_ms=%.1f\n", t, f,
              f > 0 ? t / f : 0.0, block.worst);
  std::fflush(stdout);
  return 0;
}
