// A player killed with SIGKILL while it plays: the saved position is at most
// ten seconds behind the last one it reached, and resuming goes on from there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <memory>

#include "credential_store.h"
#include "database.h"
#include "support/store_test_calls.h"
#include "support/temp_workdir.h"
#include "utils/watch_rules.h"

namespace {

// The last "at {ms}" line of the child's output, -1 when there is none.
qint64 last_position(const QByteArray& output) {
  qint64 last = -1;
  for (const QByteArray& line : output.split('\n')) {
    if (line.startsWith("at ")) last = line.mid(3).toLongLong();
  }
  return last;
}

}  // namespace

TEST(WatchKillTest, AKillDuringPlaybackKeepsAPositionAtMostTenSecondsOld) {
  TempWorkdir workdir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  db::init_db();
  const qint64 profile = db::add_profile("Kill", "u", "p", "http://x");
  constexpr qint64 kStream = 31;

  // Each run resumes where the previous one was saved, as the program would,
  // and is killed at another point of the save cycle (saves come 11 s, 21 s,
  // ... after the start), the last one before its first save. The kill
  // points keep a few ticks from each save, so a slow machine moves them
  // within the cycle but not past a save.
  qint64 saved = 0;
  for (const qint64 play_ms : {15000, 25500, 36000, 5000}) {
    SCOPED_TRACE("playing " + std::to_string(play_ms) + " ms from " + std::to_string(saved));
    QProcess child;
    child.setProgram(QCoreApplication::applicationDirPath() + "/watch_child");
    child.setArguments({QString::number(profile), QString::number(kStream), QString::number(saved)});
    child.setWorkingDirectory(workdir.path());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    while (last_position(output) < saved + play_ms) {
      ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child stopped reporting";
      output += child.readAllStandardOutput();
    }
    child.kill();  // SIGKILL
    ASSERT_TRUE(child.waitForFinished(10000));
    output += child.readAllStandardOutput();
    const qint64 reached = last_position(output);

    const std::optional<db::WatchState> state = db::read_watch_state(profile, db::WatchKind::Movie, kStream);
    const qint64 now_saved = state ? state->position_ms : saved;
    EXPECT_GE(now_saved, reached - watch::SaveThrottle::kIntervalMs) << "reached " << reached;
    // Never ahead of playback (the child may have moved one unprinted second on).
    EXPECT_LE(now_saved, reached + 1000);
    EXPECT_GE(now_saved, saved) << "a run never goes back";
    saved = now_saved;
  }
  EXPECT_EQ(store_test::query("PRAGMA integrity_check", {}, 5000).at(0).value("integrity_check").toString(), "ok");
}
