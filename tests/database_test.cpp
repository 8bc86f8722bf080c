// The store on real SQLite files in a temporary working directory.
#include "credential_store.h"
#include "database.h"
#include "support/db_files.h"
#include "support/temp_workdir.h"
#include "support/store_test_calls.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <stdexcept>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Direct access to the file, to look at it from outside the store.
class RawDb {
 public:
  // Opens by relative name, so the temporary working directory has to be entered first.
  // `sqlite3_open` also creates a file that is not there yet, which lets the migration tests build
  // an old file before the store sees it.
  RawDb() { sqlite3_open(db::DB_NAME, &db_); }
  // `sqlite3_close` refuses while a statement is still open, so the helpers below finalize theirs
  // before they return.
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    // SQLite allocates the message. It is copied into `msg` and freed before the throw, since
    // nothing after the throw would run.
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }
  // First column of the first row as a number. A statement that fails to prepare or gives no row
  // yields -1, which no count can be, so a mistyped query cannot pass for an empty table. A null
  // value reads as 0.
  long long scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  }
  // First column of the first row as text. No row, a null value and a failed statement all come
  // back as the empty string, so compare with something that is not empty.
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    std::string v;
    // The column pointer is null for an SQL null, and a `std::string` cannot be built from that.
    // The text belongs to the statement, so it is copied before the finalize.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  }
  // SQLite's plan for a statement, its steps joined by " / ".
  std::string plan(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr);
    std::string v;
    // Each row of the plan is one step, and column 3 holds its readable text, such as which index
    // is searched or that a temporary tree sorts the rows.
    while (sqlite3_step(st) == SQLITE_ROW)
      v += std::string(v.empty() ? "" : " / ") + reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A credential store that never answers, like a machine without a keyring.
class DeadCredentialStore : public CredentialStore {
 public:
  // A refused write is what makes the store report that a password cannot be remembered. `read`
  // gives nothing either, so a password that still comes back cannot have come from here.
  bool write(const QString&, const QString&) override { return false; }
  std::optional<QString> read(const QString&) override { return std::nullopt; }
  bool remove(const QString&) override { return false; }
};

class StoreTest : public testing::Test {
 protected:
  // The credential store goes in before `init_db`, so no test here touches a real keyring. What
  // the first set-up prints is captured and dropped, which leaves later captures with the output
  // of the calls under test.
  void SetUp() override {
    store = std::make_shared<MemoryCredentialStore>();
    set_credential_store(store);
    CaptureStdout();
    db::init_db();
    GetCapturedStdout();
  }

  // Builds `n` rows whose `stream_id` is their position from 0. The row at `fail_at` takes
  // `fail_name` instead of "Movie <i>"; the default of -1 matches no position, so no row is
  // singled out.
  db::RecordList movies(int n, qint64 profile = 1, const QString& fail_name = {}, int fail_at = -1) {
    db::RecordList out;
    for (int i = 0; i < n; ++i) {
      out.append({{"profile_id", profile},
                  {"stream_id", i},
                  {"name", i == fail_at ? fail_name : QString("Movie %1").arg(i)},
                  {"rating", 1.5}});
    }
    return out;
  }

  // A member, so it exists before `SetUp` runs and the database file is created inside it.
  TempWorkdir dir;
  // The same object the program was given, so a test can look up an entry without going through
  // the profile calls.
  std::shared_ptr<MemoryCredentialStore> store;
};

// The counts are exact: a table, trigger or index added to the schema has to be added here too.
// `sqlite_%` is left out because SQLite keeps tables of its own, such as the one behind
// AUTOINCREMENT.
TEST_F(StoreTest, FreshFileHasSevenTablesAndThirteenIndexesAndSecondInitIsSilent) {
  RawDb raw;
  // Seven tables of data, the watch history's two, the programme guide's own, and the change
  // counters that searches read.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                       "AND name NOT LIKE 'watch_%' AND name NOT LIKE 'guide_%' AND name != 'catalogue_changes'"),
            7);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'watch_%'"), 2)
      << "and the watch history's two";
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'guide_%'"), 3);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM catalogue_changes"), 4)
      << "three tables and the file's token";
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name LIKE '%_changes_%'"), 9);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), 13);
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), db::SCHEMA_VERSION);

  // An `init_db` that changes nothing prints nothing, so the empty output shows that no column was
  // added a second time.
  CaptureStdout();
  db::init_db();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), 13);
}

// Starts from hand-made tables instead of the fixture, because the fixture's `SetUp` would already
// have created current ones.
TEST(StoreMigration, OldTablesGainMissingColumnsInOrder) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  {
    // Scoped so that this connection is closed before `init_db` opens the file.
    RawDb raw;
    // The shape of an earlier version's tables, before the columns of the upgrade lists.
    raw.exec("CREATE TABLE movies (id INTEGER PRIMARY KEY AUTOINCREMENT, profile_id INTEGER, stream_id INTEGER, "
             "name TEXT, stream_type TEXT, category_id TEXT, stream_icon TEXT, added TEXT, is_favorite INTEGER DEFAULT 0)");
    // A row from before the upgrade, to show what the added columns hold for existing data.
    raw.exec("INSERT INTO movies (profile_id, stream_id, name) VALUES (1, 7, 'Old')");
    raw.exec("CREATE TABLE episodes (id INTEGER PRIMARY KEY AUTOINCREMENT, episode_id INTEGER, title TEXT)");
  }
  CaptureStdout();
  db::init_db();
  const std::string out = GetCapturedStdout();
  // The whole text is compared, so both the set of added columns and their order are fixed. A
  // column added to the upgrade lists of these two tables needs its line here.
  EXPECT_EQ(out,
            "DEBUG: Migrating movies - Adding column container_extension\n"
            "DEBUG: Migrating movies - Adding column youtube_trailer\n"
            "DEBUG: Migrating movies - Adding column rating\n"
            "DEBUG: Migrating movies - Adding column stream_url\n"
            "DEBUG: Migrating movies - Adding column http_user_agent\n"
            "DEBUG: Migrating movies - Adding column http_referrer\n"
            "DEBUG: Migrating episodes - Adding column profile_id\n"
            "DEBUG: Migrating episodes - Adding column series_id\n"
            "DEBUG: Migrating episodes - Adding column stream_url\n"
            "DEBUG: Migrating episodes - Adding column http_user_agent\n"
            "DEBUG: Migrating episodes - Adding column http_referrer\n");

  RawDb raw;
  EXPECT_EQ(raw.text("SELECT type FROM pragma_table_info('movies') WHERE name='rating'"), "REAL");
  // The old row got the column's default, not null: joining a null with `||` gives null, which
  // `text` would return as an empty string.
  EXPECT_EQ(raw.text("SELECT typeof(rating) || ':' || rating FROM movies"), "real:0.0");
  EXPECT_EQ(raw.text("SELECT type FROM pragma_table_info('episodes') WHERE name='profile_id'"), "TEXT");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"), 13);
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), db::SCHEMA_VERSION) << "an older file is this version once upgraded";

  CaptureStdout();
  db::init_db();
  EXPECT_EQ(GetCapturedStdout(), "");
}

// The table made here lacks just the two archive columns, so those two lines are all that may be
// printed. The tables missing from the file altogether are created without a message.
TEST(StoreMigration, LiveChannelsOfAVersionTwoFileGainTheArchiveColumns) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  {
    RawDb raw;
    raw.exec("CREATE TABLE live_channels (id INTEGER PRIMARY KEY AUTOINCREMENT, profile_id INTEGER, stream_id INTEGER, "
             "name TEXT, stream_type TEXT, category_id TEXT, stream_icon TEXT, epg_channel_id TEXT, added TEXT, "
             "is_favorite INTEGER DEFAULT 0, rating REAL DEFAULT 0.0, stream_url TEXT, http_user_agent TEXT, "
             "http_referrer TEXT, channel_number TEXT, catchup TEXT, catchup_days TEXT, catchup_source TEXT)");
    raw.exec("INSERT INTO live_channels (profile_id, stream_id, name, is_favorite) VALUES (1, 5, 'Kept', 1)");
    raw.exec("PRAGMA user_version = 2");
  }
  CaptureStdout();
  db::init_db();
  EXPECT_EQ(GetCapturedStdout(),
            "DEBUG: Migrating live_channels - Adding column tv_archive\n"
            "DEBUG: Migrating live_channels - Adding column tv_archive_duration\n");
  RawDb raw;
  // `IFNULL` is needed because one null would turn the whole joined text into null. The 'none'
  // shows that an existing channel gets null in the new column, while its name and favourite mark
  // survive.
  EXPECT_EQ(raw.text("SELECT name || ':' || is_favorite || ':' || IFNULL(tv_archive, 'none') FROM live_channels"),
            "Kept:1:none");
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), db::SCHEMA_VERSION);
}

// Home's top-rated rows come from an index however little the catalogue is
// rated; a sort of the whole profile there held the window for a third of a
// second at 300,000 unrated movies. An older file's partial index goes.
TEST(StoreMigration, TopRatedOrderIsReadFromAnIndexInEveryItemTable) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  db::init_db();
  {
    RawDb raw;
    // Puts the file back to an older shape, without the full index and with the partial one, so
    // the next `init_db` has to do both the adding and the dropping.
    raw.exec("DROP INDEX rating_order_movies");
    raw.exec("CREATE INDEX top_rated_movies ON movies (profile_id, rating) WHERE rating >= 8");
  }
  db::init_db();
  RawDb raw;
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'top_rated_movies'"), 0);
  for (const char* table : {"live_channels", "movies", "series"}) {
    // Within one profile, an index that runs by rating and then id already delivers this order, so
    // reading can stop after 30 rows.
    const std::string plan =
        raw.plan(std::string("SELECT * FROM ") + table + " WHERE profile_id = 1 ORDER BY rating DESC, id DESC LIMIT 30");
    EXPECT_NE(plan.find("rating_order_"), std::string::npos) << table << ": " << plan;
    // SQLite reports a separate sorting step as a temporary B-tree. Using the index is not enough:
    // without this check a plan could find the rows through it and still sort them all.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << table << ": " << plan;
  }
}

// A second start-up in the same process skips a file it already brought up
// to date, but not one whose tables someone has changed since.
TEST(StoreMigration, AFileChangedAfterItWasMadeIsMadeWholeAgain) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  db::init_db();
  // The unnamed connection closes at the end of this statement, so it does not stay open through
  // the changes below.
  const long long objects = RawDb().scalar("SELECT count(*) FROM sqlite_master");
  {
    // A table, an index and the version are all changed behind the store's back, over a connection
    // of its own. The same object count afterwards shows that what was dropped came back and
    // nothing was made twice.
    RawDb raw;
    raw.exec("DROP TABLE watch_channels");
    raw.exec("DROP INDEX rating_order_movies");
    raw.exec("PRAGMA user_version = 1");
  }
  db::init_db();
  RawDb raw;
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master"), objects);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('watch_channels', 'rating_order_movies')"), 2);
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), db::SCHEMA_VERSION);

  // Here the tables are intact, so a check for missing tables or indexes alone would let the file
  // pass with its old version.
  raw.exec("PRAGMA user_version = 1");  // the version alone moved
  db::init_db();
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), db::SCHEMA_VERSION);
}

TEST_F(StoreTest, BatchInsertCommitsEachChunkOfTwoThousandOnItsOwn) {
  RawDb raw;
  // Makes SQLite itself reject one chosen row in mid-insert, by its name. `DELETE` does not fire
  // the trigger, so the table can be emptied between cases.
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON movies WHEN NEW.name = 'boom' "
           "BEGIN SELECT RAISE(ABORT, 'refused row'); END");
  // 4500 rows fall into chunks 0-1999, 2000-3999 and 4000-4499. A failure at row 2500 undoes the
  // second chunk and leaves the first, so 2000 stay. A failure at 1500 leaves 0, not 2500, which
  // shows that the chunks after a failed one are not tried.
  struct Case {
    int fail_at;
    long long kept;
  } cases[] = {{-1, 4500}, {1500, 0}, {2500, 2000}, {4100, 4000}, {4499, 4000}};
  for (const Case& c : cases) {
    raw.exec("DELETE FROM movies");
    CaptureStdout();
    db::batch_insert("movies", movies(4500, 1, "boom", c.fail_at));
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM movies"), c.kept) << "failure at row " << c.fail_at;
    if (c.fail_at >= 0) {
      EXPECT_NE(out.find("CRITICAL: Batch Insert Error (movies): refused row"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
  // Rows keep their order and get fresh local ids.
  raw.exec("DELETE FROM movies");
  db::batch_insert("movies", movies(3));
  EXPECT_EQ(raw.text("SELECT group_concat(name, '|') FROM (SELECT name FROM movies ORDER BY id)"),
            "Movie 0|Movie 1|Movie 2");
}

TEST_F(StoreTest, BatchInsertColumnRules) {
  // Nothing at all happens for an empty list, not even opening the file.
  {
    // An empty folder of its own, since the fixture's already holds a database file. It must be
    // left before `raw` is opened below, because that goes by relative name.
    TempWorkdir empty;
    db::batch_insert("movies", db::RecordList());
    EXPECT_FALSE(QFileInfo::exists(empty.file(db::DB_NAME)));
  }

  RawDb raw;
  CaptureStdout();
  // With no key that is a column of the table there is nothing to insert. That is told on standard
  // output and does not throw.
  db::batch_insert("movies", {{{"nope", 1}, {"other", 2}}});
  EXPECT_EQ(GetCapturedStdout(), "CRITICAL: No matching columns found for table movies\n");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM movies"), 0);

  // Keys come from the first record: a missing one is null, a later-only one is ignored,
  // and `id` is never written.
  db::batch_insert("movies", {{{"id", 500}, {"profile_id", 1}, {"name", "A"}, {"stream_icon", "x.png"}},
                              {{"profile_id", 1}, {"name", "B"}, {"added", "later"}}});
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM movies WHERE id = 500"), 0);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM movies WHERE name = 'B' AND stream_icon IS NULL"), 1);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM movies WHERE added IS NOT NULL"), 0);

  // A table name that is not one of ours never reaches a statement.
  CaptureStdout();
  // Two rows are passed on purpose: an empty list returns before the table name matters, and the
  // check would prove nothing.
  db::batch_insert("movies; DROP TABLE profiles", movies(2));
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("CRITICAL: Batch Insert Error"), std::string::npos);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'profiles'"), 1);
  // Unlike `batch_insert`, the readers throw for a wrong name. `profiles` and `sqlite_master` do
  // exist in the file, so a test for existence would not be enough: the name must be one of the
  // tables meant for that call.
  EXPECT_THROW(db::get_favorites("profiles", 1), std::invalid_argument);
  EXPECT_THROW(db::read_top_rated("sqlite_master", 1, 10), std::invalid_argument);
}

TEST_F(StoreTest, SettingsProfilesAndActiveProfileRules) {
  // The default is handed back but not stored, as the next line shows by finding nothing.
  EXPECT_EQ(db::get_setting(1, "language", QString("en")), QString("en"));
  EXPECT_EQ(db::get_setting(1, "language"), std::nullopt);
  db::set_setting(1, "language", "fr");
  // A second write for the same profile and key replaces the first. The row count below rules out
  // a duplicate that merely happens to be read last.
  db::set_setting(1, "language", "nl");
  EXPECT_EQ(db::get_setting(1, "language", QString("en")), QString("nl"));
  RawDb raw;
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM settings WHERE profile_id = 1 AND key = 'language'"), 1);

  const qint64 a = db::add_profile("A", "ua", "pa", "http://a");
  const qint64 b = db::add_profile("B", "ub", "pb", "http://b");
  EXPECT_EQ(db::get_active_profile(), std::nullopt) << "a new profile is not active";
  db::set_active_profile(b);
  ASSERT_TRUE(db::get_active_profile());
  EXPECT_EQ(db::get_active_profile()->value("id").toLongLong(), b);
  db::set_active_profile(a);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM profiles WHERE is_active = 1"), 1);
  // An id that matches no profile still clears the old choice, so afterwards no profile is active.
  db::set_active_profile(9999);
  EXPECT_EQ(db::get_active_profile(), std::nullopt);

  const db::RecordList all = db::get_profiles();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].value("name").toString(), "A");
  EXPECT_EQ(all[1].value("password").toString(), "pb");
  EXPECT_EQ(all[1].value("url").toString(), "http://b");
}

TEST_F(StoreTest, ContentProbesTopRatedFavoritesDeleteAndClear) {
  const qint64 p = db::add_profile("P", "u", "secret", "http://p");
  const qint64 q = db::add_profile("Q", "u", "secret", "http://q");
  db::batch_insert("categories", {{{"profile_id", p}, {"ext_id", "1"}, {"name", "Cat"}, {"type", "live"}}});
  EXPECT_FALSE(db::has_profile_content(p)) << "categories do not count";
  db::batch_insert("series", {{{"profile_id", p}, {"series_id", 3}, {"name", "S"}, {"rating", 2.0}}});
  EXPECT_TRUE(db::has_profile_content(p));
  EXPECT_FALSE(db::has_profile_content(q));

  // The other profile's 10.0 is the highest rating of all, so it would come first if the query did
  // not keep to one profile.
  db::batch_insert("movies", {{{"profile_id", p}, {"name", "low"}, {"rating", 1.0}},
                              {{"profile_id", p}, {"name", "high"}, {"rating", 9.5}},
                              {{"profile_id", p}, {"name", "mid"}, {"rating", 5.0}},
                              {{"profile_id", q}, {"name", "other"}, {"rating", 10.0}}});
  const db::RecordList top = db::read_top_rated("movies", p, 15);
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0].value("name").toString(), "high");
  EXPECT_EQ(top[2].value("name").toString(), "low");
  EXPECT_EQ(db::read_top_rated("movies", p, 2).size(), 2);

  // Favourites go by the local row id, not by `stream_id`, which these rows do not even have.
  // `top[1]` is "mid", since 5.0 lies between 9.5 and 1.0.
  const qint64 mid_id = top[1].value("id").toLongLong();
  store_test::toggle_favorite("movies", mid_id, true);
  db::RecordList favs = db::get_favorites("movies", p);
  ASSERT_EQ(favs.size(), 1);
  EXPECT_EQ(favs[0].value("name").toString(), "mid");
  EXPECT_EQ(favs[0].value("is_favorite").toInt(), 1);
  store_test::toggle_favorite("movies", mid_id, false);
  EXPECT_TRUE(db::get_favorites("movies", p).isEmpty());
  EXPECT_EQ(db::get_categories_by_type("live", p).size(), 1);

  db::set_active_profile(p);
  db::set_setting(p, "home_content", "Favorites");
  // Removes the profile's items and categories, but not the profile itself, its active mark or its
  // settings. The setting written just above is read back at the end of the test.
  db::clear_profile_content(p);
  EXPECT_FALSE(db::has_profile_content(p));
  EXPECT_TRUE(db::get_categories_by_type("live", p).isEmpty());
  ASSERT_TRUE(db::get_active_profile());
  EXPECT_EQ(db::get_active_profile()->value("id").toLongLong(), p) << "clearing keeps the profile active";
  EXPECT_TRUE(db::has_profile_content(q)) << "another profile's rows stay";

  // Gives the second profile a channel besides its movie, so its deletion has rows in more than
  // one table to remove.
  db::batch_insert("live_channels", {{{"profile_id", q}, {"name", "ch"}}});
  db::delete_profile(q);
  EXPECT_EQ(db::get_profiles().size(), 1);
  EXPECT_FALSE(db::has_profile_content(q));
  EXPECT_EQ(db::get_setting(p, "home_content"), QString("Favorites"));
}

TEST_F(StoreTest, PasswordNeverReachesTheFileOrStandardOutput) {
  const QString secret = "Pa55-very-secret";
  CaptureStdout();
  const qint64 id = db::add_profile("Mine", "user", secret, "http://host:8080");
  db::set_active_profile(id);
  const auto active = db::get_active_profile();
  // The secret is written in the background, so the wait comes before the capture ends; a line
  // printed by that write would otherwise escape the check.
  ASSERT_TRUE(wait_secret_writes(10000));
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.find(secret.toStdString()), std::string::npos);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->value("password").toString(), secret);

  EXPECT_TRUE(db_files_containing(dir.path(), secret.toUtf8()).isEmpty())
      << db_files_containing(dir.path(), secret.toUtf8()).join(", ").toStdString();
  RawDb raw;
  // The password column holds a reference, which is the key of the entry in the credential store.
  // It is read before the profile is deleted, as the row is gone afterwards.
  const std::string ref = raw.text("SELECT password FROM profiles WHERE id = " + std::to_string(id));
  ASSERT_TRUE(store->read(QString::fromStdString(ref)));
  EXPECT_EQ(*store->read(QString::fromStdString(ref)), secret);

  db::delete_profile(id);
  // The removal is queued like the write, so looking for the entry without waiting could still
  // find it.
  ASSERT_TRUE(wait_secret_writes(10000));
  EXPECT_FALSE(store->read(QString::fromStdString(ref))) << "deleting a profile removes its entry";
}

TEST_F(StoreTest, PlainPasswordOfAnOlderFileIsReturnedUnchanged) {
  RawDb raw;
  // Written directly, so the column holds the password itself and the credential store has no
  // entry for it. Such a value has to come back as it stands, or profiles from older files could
  // no longer log in.
  raw.exec("INSERT INTO profiles (name, username, password, url, is_active) VALUES ('old', 'u', 'plainpw', 'http://o', 1)");
  ASSERT_TRUE(db::get_active_profile());
  EXPECT_EQ(db::get_active_profile()->value("password").toString(), "plainpw");
}

TEST(StoreWithoutCredentialStorage, PasswordIsKeptForTheSessionOnly) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<DeadCredentialStore>());
  db::init_db();
  CaptureStdout();
  const qint64 id = db::add_profile("Offline", "u", "session-only-pw", "http://h");
  // True means that the queued writes are finished, not that they succeeded: this store refuses
  // each one. The error line is printed by then, so the capture can end.
  ASSERT_TRUE(wait_secret_writes(10000));
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: The password of profile 'Offline' cannot be remembered"), std::string::npos);
  EXPECT_EQ(out.find("session-only-pw"), std::string::npos);
  db::set_active_profile(id);
  // Neither the credential store nor the file has the password, so it can only come from what the
  // running program remembers.
  EXPECT_EQ(db::get_active_profile()->value("password").toString(), "session-only-pw");
  EXPECT_TRUE(db_files_containing(dir.path(), "session-only-pw").isEmpty())
      << db_files_containing(dir.path(), "session-only-pw").join(", ").toStdString();
  // The credential store is shared by the whole process, so the refusing one is replaced before
  // another test runs.
  set_credential_store(std::make_shared<MemoryCredentialStore>());
}

}  // namespace

TEST_F(StoreTest, WriteTransactionLandsWholeOrNotAtAll) {
  db::init_db();
  db::batch_insert("movies", db::RecordList{{{"profile_id", 1}, {"stream_id", 5}, {"name", "Old"}}});
  // `values` is one flat list, row after row in the order of `columns`: 450 rows of 3 columns make
  // 1350 values. A value left out would shift all that follow into the wrong column.
  db::RowBatch rows;
  rows.columns = {"profile_id", "stream_id", "name"};
  for (int i = 0; i < 450; ++i) {
    rows.values.emplace_back(std::int64_t(1));
    rows.values.emplace_back(std::int64_t(100 + i));
    rows.values.emplace_back(std::string("New"));
  }
  RawDb raw;
  {
    db::WriteTransaction tx;
    tx.delete_rows("movies", 1);
    // In WAL mode a reader keeps seeing the last committed state while another connection writes,
    // so `raw` counts the one old row and is not blocked.
    tx.insert("movies", rows);
    // Other connections still see the old rows.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM movies"), 1);
  }  // no commit: nothing of it stays
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM movies WHERE name = 'Old'"), 1);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM movies"), 1);
  {
    db::WriteTransaction tx;
    tx.delete_rows("movies", 1);
    tx.insert("movies", rows);
    // The mark is part of the same transaction, so the new rows and the note that the catalogue is
    // incomplete become visible together.
    tx.set_setting(1, db::CATALOGUE_COMPLETE_KEY, "0");
    tx.commit();
  }
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM movies WHERE name = 'New'"), 450);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM movies"), 450);
  EXPECT_FALSE(db::is_catalogue_complete(1));
  // A failed statement reaches the caller; the transaction then rolls back.
  db::RowBatch bad;
  // The name of the table is fine but the column does not exist, so the failure comes from the
  // statement and is a `runtime_error`. A bad table name is an `invalid_argument` instead, as the
  // second check shows.
  bad.columns = {"no_such_column"};
  bad.values.emplace_back(std::int64_t(1));
  {
    db::WriteTransaction tx;
    tx.delete_rows("movies", 1);
    EXPECT_THROW(tx.insert("movies", bad), std::runtime_error);
    EXPECT_THROW(tx.delete_rows("profiles; DROP TABLE movies", 1), std::invalid_argument);
  }
  // The delete before the failed insert had worked, yet all 450 rows are back, because the
  // transaction ended without a commit.
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM movies"), 450);
}

TEST_F(StoreTest, CatalogueCountsAsCompleteUnlessMarkedOtherwise) {
  db::init_db();
  // Files from before the mark, and profiles never synced, have no row.
  EXPECT_TRUE(db::is_catalogue_complete(7));
  db::set_setting(7, db::CATALOGUE_COMPLETE_KEY, "0");
  EXPECT_FALSE(db::is_catalogue_complete(7));
  db::set_setting(7, db::CATALOGUE_COMPLETE_KEY, "1");
  EXPECT_TRUE(db::is_catalogue_complete(7));
  // The mark belongs to one profile: 8 has no row of its own and is not affected by what was set
  // for 7.
  EXPECT_TRUE(db::is_catalogue_complete(8));
}
