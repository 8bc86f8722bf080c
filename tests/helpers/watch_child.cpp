// Plays a movie as the player's owner would, on a simulated clock, for tests
// that kill it: watch_child PROFILE_ID STREAM_ID START_MS. Every 100 ms the
// playback moves one second on; positions go through the save throttle to
// the store, and each position reached is printed as "at {ms}".
#include <QCoreApplication>
#include <QTimer>

#include <iostream>

#include "database.h"
#include "utils/watch_rules.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::cerr << "usage: watch_child PROFILE_ID STREAM_ID START_MS" << std::endl;
    return 2;
  }
  const qint64 profile = QString(argv[1]).toLongLong();
  db::WatchItem item;
  item.item_id = QString(argv[2]).toLongLong();
  qint64 position = QString(argv[3]).toLongLong();
  constexpr qint64 kDuration = 4 * 3600 * 1000;
  watch::SaveThrottle throttle;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    position += 1000;
    // One second of playback per tick: the position is the clock.
    if (std::optional<watch::Save> s = throttle.sample(position, position, kDuration, watch::PlayState::Playing)) {
      db::queue_watch_progress(profile, item, s->position_ms, s->duration_ms, s->watched);
    }
    std::cout << "at " << position << std::endl;
  });
  tick.start(100);
  return app.exec();
}
