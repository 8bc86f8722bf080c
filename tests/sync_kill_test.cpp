// A synchronisation killed with SIGKILL at moments spread over its run: the
// database stays sound, every section is whole (the previous catalogue or the
// new one), no favourite is lost, and an unfinished catalogue is completed by
// the next run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>

#include <array>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/time_limits.h"
#include "support/temp_workdir.h"
#include "support/store_test_calls.h"

namespace {

// Two catalogues of the same shape; B has one more item and category per
// section, so the stored counts tell which one a section holds.
LocalProviderOptions catalogue(int extra) {
  LocalProviderOptions o;
  o.size.live = 20000 + extra;
  o.size.movies = 100000 + extra;
  o.size.series = 15000 + extra;
  o.size.live_categories = 150 + extra;
  o.size.movie_categories = 700 + extra;
  o.size.series_categories = 300 + extra;
  return o;
}

struct Section {
  const char* table;
  const char* type;
  const char* id_column;
  qint64 favourite;  // provider id marked as favourite, listed by both catalogues
};
const Section kSections[] = {{"live_channels", "live", "stream_id", 17},
                             {"movies", "movie", "stream_id", 150000},
                             {"series", "series", "series_id", 1234}};

class SyncKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    for (int v = 0; v < 2; ++v) {
      providers[v] = std::make_unique<LocalProvider>(catalogue(v));
      providers[v]->start();
    }
    db::init_db();
    profile = db::add_profile("Kill", "demo", "demo", "unused");
  }

  // Starts a sync child against catalogue v; kills it after kill_after_ms
  // (negative: lets it end). Returns true when it ran to its end by itself.
  bool run_child(int v, int kill_after_ms, qint64* elapsed_ms = nullptr) {
    QProcess child;
    child.setProgram(QCoreApplication::applicationDirPath() + "/sync_child");
    child.setArguments({QString::fromStdString(providers[v]->url()), QString::number(profile)});
    child.setWorkingDirectory(workdir.path());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    child.start();
    EXPECT_TRUE(child.waitForStarted(10000));
    const int budget = kill_after_ms < 0 ? 120000 : kill_after_ms;
    const bool ended = child.waitForFinished(budget);
    if (!ended) {
      child.kill();  // SIGKILL
      EXPECT_TRUE(child.waitForFinished(10000));
    }
    if (elapsed_ms) *elapsed_ms = t.elapsed();
    return ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  }

  qint64 rows(const char* table, const QString& extra = {}) {
    return store_test::query(QString("SELECT COUNT(*) AS n FROM %1 WHERE profile_id = ?%2").arg(table, extra), {profile},
                     5000)
        .at(0)
        .value("n")
        .toLongLong();
  }

  // Which catalogue a section holds whole: 0 or 1; -1 when it holds neither.
  int version_of(const Section& s) {
    const qint64 items = rows(s.table);
    const qint64 cats = rows("categories", QString(" AND type = '%1'").arg(s.type));
    const LocalProviderOptions a = catalogue(0), b = catalogue(1);
    const qint64 sizes[2][2] = {{s.table == std::string("live_channels") ? a.size.live
                                 : s.table == std::string("movies")      ? a.size.movies
                                                                         : a.size.series,
                                 s.type == std::string("live")    ? a.size.live_categories
                                 : s.type == std::string("movie") ? a.size.movie_categories
                                                                  : a.size.series_categories},
                                {s.table == std::string("live_channels") ? b.size.live
                                 : s.table == std::string("movies")      ? b.size.movies
                                                                         : b.size.series,
                                 s.type == std::string("live")    ? b.size.live_categories
                                 : s.type == std::string("movie") ? b.size.movie_categories
                                                                  : b.size.series_categories}};
    for (int v = 0; v < 2; ++v) {
      if (items == sizes[v][0] && cats == sizes[v][1]) return v;
    }
    ADD_FAILURE() << s.table << ": " << items << " rows, " << cats << " categories";
    return -1;
  }

  void expect_favourites() {
    for (const Section& s : kSections) {
      const db::RecordList favs = db::get_favorites(s.table, profile);
      ASSERT_EQ(favs.size(), 1) << s.table;
      EXPECT_EQ(favs[0].value(s.id_column).toLongLong(), s.favourite) << s.table;
    }
  }

  TempWorkdir workdir;
  std::array<std::unique_ptr<LocalProvider>, 2> providers;
  qint64 profile = 0;
};

}  // namespace

TEST_F(SyncKillTest, KilledAnywhereLeavesWholeSectionsAndTheNextRunCompletes) {
  qint64 full_ms = 0;
  ASSERT_TRUE(run_child(0, -1, &full_ms));
  for (const Section& s : kSections) {
    const db::RecordList hit = store_test::query(QString("SELECT id FROM %1 WHERE profile_id = ? AND %2 = ?")
                                             .arg(s.table, s.id_column),
                                         {profile, s.favourite}, 5000);
    ASSERT_EQ(hit.size(), 1) << s.table;
    store_test::toggle_favorite(s.table, hit[0].value("id").toLongLong(), true);
  }
  int held = 0;  // the catalogue the store holds whole
  // Fewer moments where everything runs several times slower: each kill costs
  // up to a whole sync.
  const int kKills = test_time::slow_build() ? 10 : 20;
  int mixed = 0;
  for (int k = 0; k < kKills; ++k) {
    const int target = 1 - held;
    const int at_ms = static_cast<int>(full_ms * (k + 0.5) / kKills);
    SCOPED_TRACE("kill " + std::to_string(k) + " at " + std::to_string(at_ms) + " ms");
    const bool completed = run_child(target, at_ms);

    EXPECT_EQ(store_test::query("PRAGMA integrity_check", {}, 5000).at(0).value("integrity_check").toString(), "ok");
    int versions[3];
    for (int i = 0; i < 3; ++i) versions[i] = version_of(kSections[i]);
    expect_favourites();
    // Sections are written in order, so the new ones come first.
    const int fresh = int(versions[0] == target) + int(versions[1] == target) + int(versions[2] == target);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(versions[i], i < fresh ? target : held) << kSections[i].table;
    if (completed) {
      EXPECT_EQ(fresh, 3);
    }
    // Complete is claimed exactly when no section is left behind.
    EXPECT_EQ(db::is_catalogue_complete(profile), fresh == 0 || fresh == 3) << fresh;
    if (fresh == 0) continue;  // the previous catalogue, whole: nothing to finish
    if (fresh < 3) {
      ++mixed;
      ASSERT_TRUE(run_child(target, -1));
      for (const Section& s : kSections) EXPECT_EQ(version_of(s), target) << s.table;
      EXPECT_TRUE(db::is_catalogue_complete(profile));
      expect_favourites();
    }
    held = target;
  }
  // The moments are spread enough to land between sections at least once.
  EXPECT_GT(mixed, 0);
}
