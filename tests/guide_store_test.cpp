// The stored programme guide: imports swapped in whole, the reads the live
// page and the grid use, the matching of live channels, upgrade and removal.
#include "credential_store.h"
#include "database.h"
#include "database/guide_store.h"
#include "support/store_test_calls.h"
#include "support/temp_workdir.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

using guide::GuideChannel;
using guide::GuideProgramme;

constexpr qint64 H = 3600;
constexpr qint64 T0 = 1767261600;  // some day, 10:00 UTC
constexpr int kWait = 5000;

GuideProgramme prog(const std::string& channel, qint64 start, qint64 stop,
                    const std::string& title) {
  GuideProgramme p;
  p.channel = channel;
  p.start = start;
  p.stop = stop;
  p.title = title;
  return p;
}

class GuideStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    profile = db::add_profile("P", "u", "p", "http://x");
  }

  void add_live(qint64 stream_id, const QString& name, const QVariant& epg_id) {
    db::batch_insert("live_channels", db::RecordList{{{"profile_id", profile},
                                                      {"stream_id", stream_id},
                                                      {"name", name},
                                                      {"epg_channel_id", epg_id}}});
  }

  // Imports a guide of these channels and programmes; returns the matched count.
  qint64 import(const std::vector<GuideChannel>& chans, const std::vector<GuideProgramme>& progs,
                qint64 at = T0) {
    db::guide::ImportWriter w(profile);
    w.add_channels(chans);
    w.add_programmes(progs);
    return w.commit(at);
  }

  qint64 tables_named(const QString& like) {
    return store_test::query(
               "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name LIKE ?",
               {like}, kWait)
        .at(0)
        .value("n")
        .toLongLong();
  }

  QStringList titles(qint64 stream, qint64 from, qint64 to) {
    QStringList out;
    for (const auto& p : db::guide::programmes(profile, {stream}, from, to, kWait).value(stream))
      out << p.title;
    return out;
  }

  TempWorkdir workdir;
  qint64 profile = 0;
};

// A: back to back, B: 5 minutes into the next, then a gap, then D.
const std::vector<GuideChannel> kChannels = {{"a.tv", {"Alpha"}, "http://i/a.png"},
                                             {"b.tv", {"Beta One"}, ""}};
const std::vector<GuideProgramme> kProgrammes = {
    prog("a.tv", T0, T0 + H, "A1"),
    prog("a.tv", T0 + H, T0 + 2 * H + 300, "A2"),  // overlaps A3 by 5 minutes
    prog("a.tv", T0 + 2 * H, T0 + 3 * H, "A3"),
    prog("a.tv", T0 + 4 * H, T0 + 5 * H, "A4"),  // after an hour's gap
    prog("unknown.tv", T0, T0 + H, "lost"),
    prog("b.tv", T0 - H, T0 + 6 * H, "B1"),
};

}  // namespace

TEST_F(GuideStoreTest, NowAndNextAtBoundariesOverlapsAndGaps) {
  add_live(1, "Alpha", "a.tv");
  add_live(2, "Other", QVariant());
  ASSERT_EQ(import(kChannels, kProgrammes), 1);

  struct Case {
    qint64 t;
    const char* now;   // "" for none
    const char* next;  // "" for none
  };
  const Case cases[] = {
      {T0 - 1, "", "A1"},
      {T0, "A1", "A2"},  // the boundary second belongs to the new programme
      {T0 + H - 1, "A1", "A2"},
      {T0 + H, "A2", "A3"},
      {T0 + H + 1800, "A2", "A3"},    // the overlapping next is not skipped
      {T0 + 2 * H + 60, "A3", "A4"},  // both on air: the later start
      {T0 + 3 * H, "", "A4"},         // the gap
      {T0 + 5 * H, "", ""},           // all over: absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t - T0);
    const auto result = db::guide::now_next(profile, {1, 2, 99}, c.t, kWait);
    EXPECT_FALSE(result.contains(2));
    EXPECT_FALSE(result.contains(99));
    if (!*c.now && !*c.next) {
      EXPECT_FALSE(result.contains(1));
      continue;
    }
    ASSERT_TRUE(result.contains(1));
    const db::guide::NowNext& nn = result.value(1);
    EXPECT_EQ(nn.now ? nn.now->title : QString(), QString(c.now));
    EXPECT_EQ(nn.next ? nn.next->title : QString(), QString(c.next));
  }
}

TEST_F(GuideStoreTest, RangesSpanAndStoredFields) {
  add_live(1, "Alpha", "a.tv");
  add_live(2, "beta  one", QVariant(""));  // by display name
  add_live(3, "Alpha HD", "A.TV");         // by id, ignoring case: two streams share a guide
  GuideProgramme full = prog("b.tv", T0 + 7 * H, T0 + 8 * H, "Full");
  full.sub_title = "Sub";
  full.desc = "Desc & more";
  full.category = "News, Sports";
  full.episode_num = "S1 E2";
  full.icon = "http://i/p.png";
  std::vector<GuideProgramme> progs = kProgrammes;
  progs.push_back(full);
  ASSERT_EQ(import(kChannels, progs, T0 + 42), 3);
  EXPECT_EQ(db::guide::matched_channel_count(profile, kWait), 3);
  EXPECT_EQ(db::guide::last_import(profile), T0 + 42);

  // Overlapping [from, to): a programme ending at from or starting at to is out.
  EXPECT_EQ(titles(1, T0 + H, T0 + 2 * H), QStringList({"A2"}));
  EXPECT_EQ(titles(1, T0 + H, T0 + 2 * H + 1), QStringList({"A2", "A3"}));
  EXPECT_EQ(titles(1, T0 - 10 * H, T0 + 10 * H), QStringList({"A1", "A2", "A3", "A4"}));
  EXPECT_EQ(titles(3, T0 + 3 * H, T0 + 4 * H), QStringList());
  // A long programme that began well before the window still shows.
  EXPECT_EQ(titles(2, T0 + 5 * H, T0 + 5 * H + 60), QStringList({"B1"}));

  const auto b = db::guide::programmes(profile, {2}, T0 + 7 * H, T0 + 9 * H, kWait).value(2);
  ASSERT_EQ(b.size(), 1);
  EXPECT_EQ(b[0].start, T0 + 7 * H);
  EXPECT_EQ(b[0].stop, T0 + 8 * H);
  EXPECT_EQ(b[0].sub_title, "Sub");
  EXPECT_EQ(b[0].description, "Desc & more");
  EXPECT_EQ(b[0].category, "News, Sports");
  EXPECT_EQ(b[0].episode_num, "S1 E2");
  EXPECT_EQ(b[0].icon, "http://i/p.png");

  const auto s = db::guide::span(profile, kWait);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, T0 - H);
  EXPECT_EQ(s->last, T0 + 8 * H);

  const QList<db::guide::Channel> chans = db::guide::channels(profile, kWait);
  ASSERT_EQ(chans.size(), 2);
  EXPECT_EQ(chans[0].id, "a.tv");
  EXPECT_EQ(chans[0].display_names, QStringList({"Alpha"}));
  EXPECT_EQ(chans[0].icon, "http://i/a.png");
}

TEST_F(GuideStoreTest, MatchingRulesFollowTheCatalogue) {
  const std::vector<GuideChannel> chans = {{"Exact.ID", {"First Name"}, ""},
                                           {"exact.id", {"Second"}, ""},
                                           {"other", {"Ünïcode  Näme", "Alias"}, ""}};
  struct Live {
    qint64 stream;
    const char* name;
    const char* epg;
    int channel;  // the guide channel's position, -1 for none
  };
  const Live lives[] = {
      {1, "x", "Exact.ID", 0},          // exact id first
      {2, "x", "exact.id", 1},          // exact again, not the folded first one
      {3, "x", "EXACT.ID", 0},          // ignoring case: the first that fits
      {4, "ünïcode näme", "", 2},       // by display name, case and blanks folded
      {5, "ALIAS", "nothing.here", 2},  // an unknown id falls back to the name
      {6, "No Such", "", -1},
  };
  for (const Live& l : lives) add_live(l.stream, l.name, QString(l.epg));
  std::vector<GuideProgramme> progs;
  for (const GuideChannel& c : chans) progs.push_back(prog(c.id, T0, T0 + H, c.id));
  EXPECT_EQ(import(chans, progs), 5);
  for (const Live& l : lives) {
    SCOPED_TRACE(l.stream);
    const auto nn = db::guide::now_next(profile, {l.stream}, T0, kWait);
    if (l.channel < 0) {
      EXPECT_FALSE(nn.contains(l.stream));
    } else {
      ASSERT_TRUE(nn.contains(l.stream));
      EXPECT_EQ(nn.value(l.stream).now->title.toStdString(), chans[std::size_t(l.channel)].id);
    }
  }
  // A new catalogue is matched against the stored guide again.
  store_test::query("UPDATE live_channels SET epg_channel_id = 'other' WHERE stream_id = 6", {},
                    kWait);
  EXPECT_EQ(db::guide::rematch(profile), 6);
  EXPECT_EQ(db::guide::matched_channel_count(profile, kWait), 6);
}

TEST_F(GuideStoreTest, AnImportLandsWholeOrNotAtAll) {
  add_live(1, "Alpha", "a.tv");
  ASSERT_EQ(import(kChannels, kProgrammes), 1);
  const QStringList before = titles(1, T0 - H, T0 + 10 * H);

  // Abandoned part-way, with more rows than one transaction of the staging table.
  {
    db::guide::ImportWriter w(profile);
    w.add_channels(std::vector<GuideChannel>{{"a.tv", {"Alpha"}, ""}});
    std::vector<GuideProgramme> many;
    for (int i = 0; i < 120000; ++i)
      many.push_back(prog("a.tv", T0 + i * 60, T0 + i * 60 + 60, "new"));
    w.add_programmes(many);
    EXPECT_EQ(w.programme_count(), 120000);
    EXPECT_EQ(titles(1, T0 - H, T0 + 10 * H), before) << "nothing shows before the swap";
  }
  EXPECT_EQ(titles(1, T0 - H, T0 + 10 * H), before);
  EXPECT_EQ(tables_named("guide_staging_%"), 0);

  // Stopped: every call refuses, the old guide stays.
  {
    std::atomic_bool running{true};
    db::guide::ImportWriter w(profile, &running);
    w.add_channels(std::vector<GuideChannel>{{"a.tv", {"Alpha"}, ""}});
    running = false;
    EXPECT_THROW(w.add_programmes(std::vector<GuideProgramme>{prog("a.tv", T0, T0 + 60, "new")}),
                 std::exception);
    EXPECT_THROW(w.commit(T0 + 1), std::exception);
  }
  EXPECT_EQ(titles(1, T0 - H, T0 + 10 * H), before);
  EXPECT_EQ(db::guide::last_import(profile), T0);

  // A whole one replaces it, channels and all.
  ASSERT_EQ(import({{"a.tv", {"Alpha"}, ""}}, {prog("a.tv", T0, T0 + 60, "new")}, T0 + 5), 1);
  EXPECT_EQ(titles(1, T0 - H, T0 + 10 * H), QStringList({"new"}));
  EXPECT_EQ(db::guide::channels(profile, kWait).size(), 1);
  EXPECT_EQ(db::guide::last_import(profile), T0 + 5);
  EXPECT_EQ(tables_named("guide_%_" + QString::number(profile)), 1);  // only the programmes
}

TEST_F(GuideStoreTest, DeletingTheProfileRemovesItsGuideOnly) {
  const qint64 other = db::add_profile("Q", "u", "p", "http://y");
  add_live(1, "Alpha", "a.tv");
  ASSERT_EQ(import(kChannels, kProgrammes), 1);
  {
    db::guide::ImportWriter w(other);
    w.add_channels(kChannels);
    w.add_programmes(kProgrammes);
    w.commit(T0);
  }
  db::delete_profile(profile);
  EXPECT_FALSE(db::guide::last_import(profile));
  EXPECT_FALSE(db::guide::span(profile, kWait));
  EXPECT_EQ(tables_named("guide_programmes_" + QString::number(profile)), 0);
  for (const char* table : {"guide_channels", "guide_matches", "guide_imports"}) {
    EXPECT_EQ(
        store_test::query(QString("SELECT COUNT(*) AS n FROM %1 WHERE profile_id = ?").arg(table),
                          {profile}, kWait)
            .at(0)
            .value("n")
            .toLongLong(),
        0)
        << table;
  }
  EXPECT_TRUE(db::guide::span(other, kWait));
}

TEST_F(GuideStoreTest, AnOlderFileIsUpgradedAndKeepsItsRows) {
  add_live(1, "Alpha", "a.tv");
  // The file as the previous version left it: no guide tables, version 1.
  for (const char* table : {"guide_imports", "guide_channels", "guide_matches"}) {
    store_test::query(QString("DROP TABLE %1").arg(table), {}, kWait);
  }
  store_test::query("PRAGMA user_version = 1", {}, kWait);
  db::init_db();
  EXPECT_EQ(store_test::query("PRAGMA user_version", {}, kWait).at(0).value("user_version").toInt(),
            db::SCHEMA_VERSION);
  EXPECT_EQ(db::count_profile_rows(profile, kWait).live_channels, 1);
  EXPECT_FALSE(db::guide::last_import(profile));
  EXPECT_EQ(import(kChannels, kProgrammes), 1);
}
