// A guide import killed with SIGKILL at moments spread over its run, the
// swap at its end included: the database stays sound and holds one guide
// whole, the previous one or the new one, never a mix or none.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <array>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "database/guide_store.h"
#include "local_provider.h"
#include "support/store_test_calls.h"
#include "support/temp_workdir.h"

namespace {

// Two guides of the same channels; they differ in how many programmes a day.
LocalProviderOptions guide(int per_day) {
  LocalProviderOptions o;
  o.size.live = 1000;
  o.size.movies = 1;
  o.size.series = 1;
  o.guide.days = 7;
  o.guide.per_day = per_day;
  return o;
}

class GuideKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    const int per_day[2] = {30, 20};
    for (int v = 0; v < 2; ++v) {
      providers[v] = std::make_unique<LocalProvider>(guide(per_day[v]));
      providers[v]->start();
    }
    db::init_db();
    profile = db::add_profile("Kill", "demo", "demo", "unused");
  }

  // Imports guide v in a child; kills it after kill_after_ms (negative: lets
  // it end). True when it ran to its end by itself.
  bool run_child(int v, int kill_after_ms, qint64* elapsed_ms = nullptr) {
    QProcess child;
    child.setProgram(QCoreApplication::applicationDirPath() + "/guide_child");
    child.setArguments({QString::fromStdString(providers[v]->url()), QString::number(profile)});
    child.setWorkingDirectory(workdir.path());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    child.start();
    EXPECT_TRUE(child.waitForStarted(10000));
    const bool ended = child.waitForFinished(kill_after_ms < 0 ? 240000 : kill_after_ms);
    if (!ended) {
      child.kill();
      EXPECT_TRUE(child.waitForFinished(10000));
    }
    if (elapsed_ms) *elapsed_ms = t.elapsed();
    return ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  }

  qint64 scalar(const QString& sql) {
    return store_test::query(sql, {}, 5000).at(0).values().at(0).toLongLong();
  }

  // The stored guide's programme count, checked against its import record.
  qint64 stored() {
    const qint64 rows = scalar("SELECT COUNT(*) FROM guide_programmes_" + QString::number(profile));
    EXPECT_EQ(
        rows,
        scalar(QString("SELECT programmes FROM guide_imports WHERE profile_id = %1").arg(profile)));
    EXPECT_EQ(
        scalar(QString("SELECT COUNT(*) FROM guide_channels WHERE profile_id = %1").arg(profile)),
        900);
    return rows;
  }

  TempWorkdir workdir;
  std::array<std::unique_ptr<LocalProvider>, 2> providers;
  qint64 profile = 0;
};

}  // namespace

TEST_F(GuideKillTest, KilledAnywhereLeavesOneWholeGuide) {
  qint64 full_ms = 0;
  qint64 sizes[2] = {0, 0};
  ASSERT_TRUE(run_child(1, -1));
  sizes[1] = stored();
  ASSERT_TRUE(run_child(0, -1, &full_ms));
  sizes[0] = stored();
  ASSERT_GT(sizes[0], sizes[1]);

  int held = 0;
  int kept = 0;
  constexpr int kKills = 10;
  for (int k = 0; k < kKills; ++k) {
    const int target = 1 - held;
    const int at_ms = static_cast<int>(full_ms * (k + 0.5) / kKills);
    SCOPED_TRACE("kill " + std::to_string(k) + " at " + std::to_string(at_ms) + " ms");
    const bool completed = run_child(target, at_ms);
    EXPECT_EQ(store_test::query("PRAGMA integrity_check", {}, 5000)
                  .at(0)
                  .value("integrity_check")
                  .toString(),
              "ok");
    const qint64 now = stored();
    ASSERT_TRUE(now == sizes[held] || now == sizes[target]) << now;
    if (completed) {
      EXPECT_EQ(now, sizes[target]);
    }
    if (now == sizes[target]) {
      held = target;
    } else {
      ++kept;
    }
  }
  // The moments are spread enough to land inside imports.
  EXPECT_GT(kept, 0);
  // A whole run after the kills cleans up what they left.
  ASSERT_TRUE(run_child(1 - held, -1));
  EXPECT_EQ(stored(), sizes[1 - held]);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'guide_staging%' OR name "
                   "LIKE 'guide_retired%'"),
            0);
}
