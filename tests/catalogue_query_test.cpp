// Catalogue counts, pages, orders and letter jumps against a plain reference
// on the same file: the store's name index and its SQLite fallback must both
// give exactly what the reference gives.
#include "credential_store.h"
#include "database.h"
#include "name_index.h"
#include "utils/text_match.h"
#include "support/temp_workdir.h"
#include "support/store_test_calls.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The reference: SQLite on its own connection for everything but the names,
// and a plain matcher for those. Both sides are folded by Unicode's rules
// (compatibility forms, case in every script, "ß" as "ss", Turkish "İ" and
// "ı" as "i"), then the name must contain the text, "%" and "_" read as a
// regular expression's ".*" and ".".
QString plain_fold(QString s) {
  s = s.left(s.indexOf(QChar(0)) < 0 ? s.size() : s.indexOf(QChar(0)));
  s = s.normalized(QString::NormalizationForm_KC).toCaseFolded();
  s.replace(QChar(0x00DF), "ss").replace(QChar(0x1E9E), "ss");
  s.replace(QChar(0x0130), "i").replace(QChar(0x0131), "i").replace(QString("i") + QChar(0x0307), "i");
  return s.normalized(QString::NormalizationForm_KC);
}

QRegularExpression plain_pattern(const QString& typed) {
  const QString needle = plain_fold(typed.trimmed());
  QString rx;
  for (const char32_t c : needle.toUcs4()) {
    if (c == '%') {
      rx += ".*";
    } else if (c == '_') {
      rx += ".";
    } else {
      rx += QRegularExpression::escape(QString::fromUcs4(&c, 1));
    }
  }
  return QRegularExpression(rx, QRegularExpression::DotMatchesEverythingOption);
}

class Oracle {
 public:
  Oracle() {
    if (sqlite3_open(db::DB_NAME, &db_) != SQLITE_OK) throw std::runtime_error("open");
    // The store's readers may be opening the file's log at the same moment.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Oracle() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg + " in " + sql);
    }
  }

  // Ids of the rows the filter selects, in its order.
  std::vector<qint64> ids(const db::CatalogueFilter& f, qint64 offset = 0, int limit = -1) {
    std::string sql = "SELECT id, name, CAST(rating AS REAL), CAST(" +
                      std::string(f.table == "series" ? "last_modified" : "added") + " AS INTEGER) FROM " +
                      f.table.toStdString() + " WHERE profile_id = ?1";
    if (f.favorites_only) sql += " AND is_favorite = 1";
    if (f.category_id) sql += " AND category_id = ?2";
    sql += " ORDER BY id";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    const std::string category = f.category_id ? f.category_id->toStdString() : "";
    sqlite3_bind_int64(st, 1, f.profile_id);
    sqlite3_bind_text(st, 2, category.data(), int(category.size()), SQLITE_TRANSIENT);
    struct Row {
      qint64 id;
      QByteArray key;
      int year;
      double rating;
      qint64 added;
    };
    std::vector<Row> rows;
    const bool filtered = !plain_fold(f.pattern.trimmed()).isEmpty();
    const QRegularExpression rx = plain_pattern(f.pattern);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const bool null_name = sqlite3_column_type(st, 1) == SQLITE_NULL;
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      const QString name = t ? QString::fromUtf8(t, sqlite3_column_bytes(st, 1)) : QString();
      const QString folded = plain_fold(name);
      if (filtered && (null_name || !rx.match(folded).hasMatch())) continue;
      const QByteArray key = folded.toUtf8();
      // The year a name carries: its last run of exactly four digits, 1900-2099.
      int year = 0;
      static const QRegularExpression years("(?<![0-9])(19[0-9][0-9]|20[0-9][0-9])(?![0-9])");
      for (const auto& m : years.globalMatch(QString::fromUtf8(key))) year = m.captured(1).toInt();
      const double rating =
          sqlite3_column_type(st, 2) == SQLITE_NULL ? -1e308 : sqlite3_column_double(st, 2);
      rows.push_back({sqlite3_column_int64(st, 0), key, year, rating, sqlite3_column_int64(st, 3)});
    }
    sqlite3_finalize(st);
    using O = db::CatalogueOrder;
    auto by = [&](auto less) { std::stable_sort(rows.begin(), rows.end(), less); };
    switch (f.order) {
      case O::Storage:
        break;
      case O::NameAZ:
        by([](const Row& a, const Row& b) { return a.key < b.key; });
        break;
      case O::NameZA:
        by([](const Row& a, const Row& b) { return a.key > b.key || (a.key == b.key && a.id > b.id); });
        break;
      case O::Year:
        by([](const Row& a, const Row& b) { return a.year > b.year || (a.year == b.year && a.id > b.id); });
        break;
      case O::Rating:
        by([](const Row& a, const Row& b) { return a.rating > b.rating || (a.rating == b.rating && a.id > b.id); });
        break;
      case O::Added:
        by([](const Row& a, const Row& b) { return a.added > b.added || (a.added == b.added && a.id > b.id); });
        break;
    }
    std::vector<qint64> out;
    const std::size_t first = std::size_t(std::max<qint64>(0, offset));
    for (std::size_t i = first; i < rows.size() && (limit < 0 || i < first + std::size_t(limit)); ++i) {
      out.push_back(rows[i].id);
    }
    keys_.clear();
    for (const Row& r : rows) keys_.push_back(r.key);
    return out;
  }

  // The folded names of the rows of the last ids() call, in its order.
  const std::vector<QByteArray>& keys() const { return keys_; }

  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::vector<QByteArray> keys_;
};

// The index is built on a worker thread after the first read that asks.
// The kept index file's inode: a build writes a new file in its place, an
// index read back leaves it as it was. 0 when there is none.
std::uint64_t kept_inode(const QString& path) {
  struct stat st {};
  return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

bool index_ready(const QString& table, qint64 profile) {
  QElapsedTimer clock;
  clock.start();
  while (!db::catalogue_index_ready(table, profile)) {
    if (clock.elapsed() > 10000) return false;
    QThread::yieldCurrentThread();
  }
  return true;
}

// offset and limit as SQLite reads them.
std::vector<qint64> page_of(const std::vector<qint64>& all, qint64 offset, int limit) {
  std::vector<qint64> out;
  const std::size_t first = std::size_t(std::max<qint64>(0, offset));
  for (std::size_t i = first; i < all.size() && (limit < 0 || i < first + std::size_t(limit)); ++i) out.push_back(all[i]);
  return out;
}

std::vector<qint64> ids_of(const db::RecordList& rows) {
  std::vector<qint64> out;
  for (const db::Record& r : rows) out.push_back(r.value("id").toLongLong());
  return out;
}

class CatalogueQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    CaptureStdout();
    db::init_db();
    GetCapturedStdout();
  }

  // Names as the sync writes them (texts, and numbers where a panel sends
  // numbers), in categories "1" and "2", every third one a favourite.
  void write_named(const std::vector<db::SqlValue>& names, qint64 profile = 1) {
    db::RowBatch rows;
    rows.columns = {"profile_id", "stream_id", "name", "category_id", "is_favorite"};
    int i = 0;
    for (const db::SqlValue& name : names) {
      rows.values.emplace_back(std::int64_t(profile));
      rows.values.emplace_back(std::int64_t(i));
      rows.values.push_back(name);
      rows.values.emplace_back(std::string(i % 2 ? "2" : "1"));
      rows.values.emplace_back(std::int64_t(i % 3 == 0 ? 1 : 0));
      ++i;
    }
    db::batch_insert("live_channels", rows);
  }

  void write_fixture(Oracle& oracle);

  TempWorkdir dir;
};

// Names in many scripts and forms, and texts SQLite stores in its own ways.
void CatalogueQueryTest::write_fixture(Oracle& oracle) {
  write_named({std::string("City News"), std::string("NEWS 24"), std::string("news"),
               std::string("Newsroom HD"), std::string("Café Été"), std::string("CAFÉ"),
               std::string("café"), std::string("Cafe\xCC\x81 noir"), std::string("100% Sport"),
               std::string("50_50"), std::string("a_b"), std::string("A%B"), std::string(""), std::monostate{},
               std::int64_t(42), 1.5, std::string("Ünïcödé"), std::string("É"), std::string("é"), std::string("x"),
               std::string("日本語ニュース"), std::string("emoji 😀 tv"), std::string("bad \xEF\xBF\xBD mark"),
               std::string("Quokka"), std::string("  spaced  "), std::string("ПЕРВЫЙ КАНАЛ"),
               std::string("первый канал"), std::string("Первый HD"), std::string("ΕΡΤ Ειδήσεις"),
               std::string("ερτ σπορ"), std::string("ΣΟΦΟΣ"), std::string("İstanbul TV"),
               std::string("ISTANBUL FM"), std::string("ıstanbul radyo"), std::string("TRT ÇOCUK"),
               std::string("trt çocuk"), std::string("Straße TV"), std::string("STRASSE 1"),
               std::string("GROẞE Show"), std::string("ＮＨＫ ワールド"), std::string("nhk world"),
               std::string("Ｓｐｏｒｔ　１"), std::string("👍🏽 Thumbs"), std::string("ǅemal")});
  // Bytes only a raw statement can store: malformed UTF-8, an overlong NUL, a
  // text cut by NUL, a blob, a category that is not text, and a favourite
  // without a name.
  oracle.exec(
      "INSERT INTO live_channels (profile_id, name, category_id, is_favorite) VALUES "
      "(1, CAST(X'C3A9806E657773' AS TEXT), '1', 1),"
      "(1, CAST(X'C0807A' AS TEXT), '2', 0),"
      "(1, CAST(X'6162006E657773' AS TEXT), '1', 0),"
      "(1, X'6E657773', '1', 1),"
      "(1, CAST(X'806E657773' AS TEXT), '2', 0),"
      "(1, CAST(X'6E657773C3' AS TEXT), '1', 0),"
      "(1, CAST(X'EFBFBE' AS TEXT), '2', 0),"
      "(1, 'News Blob Category', X'31', 0),"
      "(1, 'News Null Category', NULL, 0),"
      "(1, NULL, '1', 1)");
  write_named({std::string("news of profile two"), std::string("City News")}, 2);
}

// The same table of questions against the index, against the index as kept
// beside the store and read back by a new start, and against the SQLite
// fallback (a file whose changes are not counted is never indexed).
enum class Answers { FromIndex, FromKeptIndex, FromSqlite };
class CatalogueMatchTest : public CatalogueQueryTest,
                           public testing::WithParamInterface<Answers> {};

TEST_P(CatalogueMatchTest, CountsPagesAndJumpsEqualThePlainReference) {
  const bool from_index = GetParam() != Answers::FromSqlite;
  Oracle oracle;
  if (!from_index) oracle.exec("DROP TRIGGER live_channels_changes_update");
  write_fixture(oracle);
  if (GetParam() == Answers::FromKeptIndex) {
    for (qint64 profile : {1, 2, 9}) ASSERT_TRUE(index_ready("live_channels", profile));
    db::forget_catalogue_indexes();
    // Read back at the first question, without a build.
    for (qint64 profile : {1, 2, 9})
      EXPECT_TRUE(db::catalogue_index_ready("live_channels", profile)) << profile;
  }

  const QStringList patterns = {
      "", "news", "NEWS", "NeWs", "é", "É", "café", "CAFÉ", "Été", "%", "_", "__", "%%", "n_w",
      "s%s", "a_b", "a%b", "50_", "_5", "%Sport", "z", "zzzq", "42", "1.5", QString::fromUtf8("\uFFFD"),
      " ", "  ", "日本", "😀", "ab", "x", "e", "Quokka", "ws\u00C3", QString(QChar(0xFFFE)),
      QString(QChar(0)) + "news", "n%", "%s", "_ _", "ПЕРВЫЙ", "первый", "КАНАЛ", "ερτ", "ΕΡΤ", "σοφος",
      "ΣΟΦΟΣ", "İstanbul", "istanbul", "ISTANBUL", "ıSTANBUL", "TRT ÇOCUK", "çocuk", "straße", "STRASSE",
      "grosse", "ẞ", "ＮＨＫ", "nhk", "ｎｈｋ ワ", "sport 1", "Ｓｐｏｒｔ", "cafe\u0301", "e\u0301",
      "😀_tv", "_😀", "🏽", "ǆ", "Ǆ", "%ǅ%", "  TRT  ", "\u00A0news\u00A0"};
  std::vector<std::pair<std::string, db::CatalogueFilter>> filters;
  auto add = [&](const std::string& label, std::optional<QString> cat, bool fav, qint64 profile,
                 db::CatalogueOrder order = db::CatalogueOrder::Storage) {
    db::CatalogueFilter f;
    f.table = "live_channels";
    f.profile_id = profile;
    f.category_id = cat;
    f.favorites_only = fav;
    f.order = order;
    filters.emplace_back(label, f);
  };
  add("all", std::nullopt, false, 1);
  add("category 1", QString("1"), false, 1);
  add("category 2", QString("2"), false, 1);
  add("unknown category", QString("nope"), false, 1);
  add("favourites", std::nullopt, true, 1);
  add("favourites of category 2", QString("2"), true, 1);
  add("other profile", std::nullopt, false, 2);
  add("profile without rows", std::nullopt, false, 9);
  add("all A-Z", std::nullopt, false, 1, db::CatalogueOrder::NameAZ);
  add("category 1 Z-A", QString("1"), false, 1, db::CatalogueOrder::NameZA);
  add("favourites A-Z", std::nullopt, true, 1, db::CatalogueOrder::NameAZ);
  const std::vector<std::pair<qint64, int>> pages = {{0, 1000}, {2, 3}, {5, -1}, {1000, 10}, {-3, 2}, {1, 0}};
  const QStringList jump_patterns = {"", "%", "e", "n_w", "первый"};
  const QStringList prefixes = {"n", "N", "c", "é", "п", "ε", "i", "İ", "ｎ", "zz", "", "0", "😀"};

  for (auto [label, f] : filters) {
    if (from_index) {
      ASSERT_TRUE(index_ready(f.table, f.profile_id)) << label;
    }
    for (const QString& pattern : patterns) {
      f.pattern = pattern;
      SCOPED_TRACE(label + " / \"" + pattern.toStdString() + "\"");
      const auto expected_all = oracle.ids(f);
      const std::vector<QByteArray> keys = oracle.keys();
      EXPECT_EQ(db::count_catalogue(f, 1000), qint64(expected_all.size()));
      for (auto [offset, limit] : pages) {
        SCOPED_TRACE("offset " + std::to_string(offset) + " limit " + std::to_string(limit));
        EXPECT_EQ(ids_of(db::read_catalogue(f, offset, limit, 1000)), page_of(expected_all, offset, limit));
      }
      if (f.order == db::CatalogueOrder::Storage) {
        EXPECT_EQ(db::catalogue_prefix_offset(f, "n", 1000), std::nullopt);
        continue;
      }
      if (!jump_patterns.contains(pattern)) continue;
      for (const QString& prefix : prefixes) {
        // The first name (in the order) at or past the folded prefix's place.
        const QByteArray start = plain_fold(prefix).toUtf8();
        qint64 expected = 0;
        if (!start.isEmpty()) {
          while (expected < qint64(keys.size()) &&
                 (f.order == db::CatalogueOrder::NameAZ ? keys[expected] < start
                                                        : (keys[expected] > start && !keys[expected].startsWith(start)))) {
            ++expected;
          }
        }
        EXPECT_EQ(db::catalogue_prefix_offset(f, prefix, 1000), std::optional<qint64>(expected))
            << "prefix " << prefix.toStdString();
      }
    }
  }
  EXPECT_EQ(db::catalogue_index_ready("live_channels", 1), from_index);
  if (from_index) {
    EXPECT_GT(db::catalogue_index_bytes(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(IndexAndSqlite, CatalogueMatchTest,
                         testing::Values(Answers::FromIndex, Answers::FromKeptIndex,
                                         Answers::FromSqlite),
                         [](const testing::TestParamInfo<Answers>& i) {
                           return i.param == Answers::FromIndex       ? "FromIndex"
                                  : i.param == Answers::FromKeptIndex ? "FromKeptIndex"
                                                                      : "FromSqlite";
                         });

// What a user types against what a name says, written out by hand: the
// reference and the store could share a mistake the table above cannot see.
TEST(TextMatch, TypedTextsFindNamesInEveryScript) {
  struct Case {
    const char* typed;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"ПЕРВЫЙ", "первый канал", true},       {"первый", "ПЕРВЫЙ КАНАЛ", true},
      {"ερτ", "ΕΡΤ Ειδήσεις", true},           {"σοφος", "ΣΟΦΟΣ", true},  // final sigma too
      {"İstanbul", "istanbul", true},          {"istanbul", "İSTANBUL", true},
      {"ISTANBUL", "ıstanbul", true},          {"TRT ÇOCUK", "trt çocuk", true},
      {"straße", "STRASSE", true},             {"STRASSE", "Straße", true},
      {"ẞ", "ss", true},                       {"ＮＨＫ", "nhk world", true},
      {"nhk", "ＮＨＫ ワールド", true},        {"café", "Cafe\xCC\x81", true},
      {"e", "é", false},                       {"é", "e", false},
      {"c_fé", "CAFÉ", true},                  {"c%s", "Chaos", true},
      {"_", "", false},                        {"%", "", true},
      {"😀", "tv 😀", true},                   {"tv _", "TV 😀", true},  // "_" is one character
      {"tv __", "TV 😀", false},                {"👍_x", "👍🏽x", true},
      {"  news  ", "City News", true},         {"\xEF\xBC\x85", "50% off", true},  // full-width "%" is "%"
      {"ǆ", "ǅemal", true},                    {"K", "\xE2\x84\xAA", true},        // Kelvin sign
  };
  for (const Case& c : cases) {
    const text_match::Pattern p = text_match::compile(QString::fromUtf8(c.typed));
    const std::string name = text_match::fold(c.name);
    EXPECT_EQ(text_match::matches(p, name.c_str(), name.size()), c.found) << c.typed << " in " << c.name;
  }
  EXPECT_EQ(text_match::year_of("Heat (1995) 4K"), 1995);
  EXPECT_EQ(text_match::year_of("2001: A Space Odyssey 1968"), 1968);
  EXPECT_EQ(text_match::year_of("Room 12345 2099x"), 2099);
  EXPECT_EQ(text_match::year_of("Channel 1800"), 0);
}

TEST_F(CatalogueQueryTest, PageRecordsCarryEveryColumnAsStored) {
  write_named({std::string("City News"), std::int64_t(42)});
  db::CatalogueFilter f;
  f.table = "live_channels";
  f.profile_id = 1;
  f.pattern = "4";
  ASSERT_TRUE(index_ready(f.table, 1));
  const db::RecordList rows = db::read_catalogue(f, 0, 10, 1000);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value("name").toString(), "42");
  EXPECT_EQ(rows[0].value("category_id").toString(), "2");
  EXPECT_EQ(rows[0].value("is_favorite").toInt(), 0);
  EXPECT_EQ(rows[0].size(), 20);  // all columns of live_channels, a playlist's seven and the archive's two included
}

// Rows committed after the index was built, from other connections and threads.
TEST_F(CatalogueQueryTest, WritesAfterTheIndexWasBuiltAreSeen) {
  Oracle oracle;
  db::CatalogueFilter f;
  f.table = "live_channels";
  f.profile_id = 1;
  f.pattern = "news";
  // Right away (SQLite may answer while the index is built) and from the index.
  auto expect_as_sqlite = [&](const std::string& when) {
    SCOPED_TRACE(when);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        ASSERT_TRUE(index_ready(f.table, f.profile_id));
      }
      EXPECT_EQ(db::count_catalogue(f, 1000), qint64(oracle.ids(f, 0, -1).size()));
      EXPECT_EQ(ids_of(db::read_catalogue(f, 0, 100, 1000)), oracle.ids(f, 0, 100));
    }
  };
  write_named({std::string("City News"), std::string("Weather")});
  expect_as_sqlite("first rows");

  // Chunks committed by another thread, as the sync writes them, are appended
  // to the index without building it again.
  for (int chunk = 1; chunk <= 3; ++chunk) {
    std::thread writer([&] { write_named({std::string("Late News"), std::string("Other")}); });
    writer.join();
    EXPECT_TRUE(db::catalogue_index_ready(f.table, 1));
    EXPECT_EQ(db::count_catalogue(f, 1000), 1 + chunk);
    EXPECT_EQ(db::read_catalogue(f, 0, 100, 1000).size(), 1 + chunk);
  }
  write_named({std::string("news two")}, 2);  // another profile's
  EXPECT_TRUE(db::catalogue_index_ready(f.table, 1));
  EXPECT_EQ(db::count_catalogue(f, 1000), 4);

  // A large write is not read on the caller's thread: the index is built
  // anew on a worker while SQLite answers.
  {
    std::vector<db::SqlValue> many(25000, std::string("Filler"));
    many[10] = std::string("Deep News");
    many[24999] = std::string("Last news");
    write_named(many);
  }
  EXPECT_FALSE(db::catalogue_index_ready(f.table, 1));
  expect_as_sqlite("after a large write");

  // A fresh sync: everything deleted, as many rows written again.
  db::clear_profile_content(1);
  write_named({std::string("Sport"), std::string("NEWS 24"), std::string("Kids"),
               std::string("Music"), std::string("Docs"), std::string("Drama"),
               std::string("Film"), std::string("Travel")});
  expect_as_sqlite("after a new sync");
  EXPECT_EQ(db::read_catalogue(f, 0, 100, 1000).value(0).value("name").toString(), "NEWS 24");

  // One row deleted by hand and one added: the same count, a new counter.
  oracle.exec("DELETE FROM live_channels WHERE name = 'NEWS 24'");
  write_named({std::string("Breaking news")});
  expect_as_sqlite("after a deletion and an addition");

  // Favourite marks are read from the file on every call.
  f.favorites_only = true;
  f.pattern.clear();
  const qint64 before = db::count_catalogue(f, 1000);
  const qint64 id = oracle.ids({"live_channels", 1, std::nullopt, false, "Breaking"}, 0, 1).at(0);
  store_test::toggle_favorite("live_channels", id, false);  // written as a favourite
  EXPECT_EQ(db::count_catalogue(f, 1000), before - 1);
  store_test::toggle_favorite("live_channels", id, true);
  EXPECT_EQ(db::count_catalogue(f, 1000), before);
}

// Rows changed in place by another connection: the next search sees each
// change, and the index is current again once rebuilt.
TEST_F(CatalogueQueryTest, ChangesInPlaceByAnotherConnectionAreSeen) {
  Oracle oracle;
  write_named({std::string("Alpha News"), std::string("Beta"), std::string("Gamma"), std::string("Delta News")});
  write_named({std::string("Other News")}, 2);
  const qint64 beta = oracle.ids({"live_channels", 1, std::nullopt, false, "Beta"}).at(0);
  const std::string b = std::to_string(beta);
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"renamed", "UPDATE live_channels SET name = 'Beta News' WHERE id = " + b},
      {"replaced on its id", "INSERT OR REPLACE INTO live_channels (id, profile_id, name, category_id) VALUES (" +
                                 b + ", 1, 'Beta Replaced', '1')"},
      {"moved to a category", "UPDATE live_channels SET category_id = '2' WHERE name = 'Alpha News'"},
      {"moved to another profile", "UPDATE live_channels SET profile_id = 2 WHERE name = 'Delta News'"},
      {"renamed in a transaction with an insert",
       "BEGIN; UPDATE live_channels SET name = 'Gamma News' WHERE name = 'Gamma'; INSERT INTO live_channels "
       "(profile_id, name, category_id) VALUES (1, 'Epsilon', '1'); COMMIT"},
      {"deleted and added", "BEGIN; DELETE FROM live_channels WHERE name = 'Gamma News'; INSERT INTO live_channels "
                            "(profile_id, name, category_id) VALUES (1, 'Zeta News', '1'); COMMIT"},
  };
  const QStringList patterns = {"news", "beta", "", "%a%"};
  auto expect_as_reference = [&](const std::string& when) {
    for (const QString& pattern : patterns) {
      for (const std::optional<QString>& category : {std::optional<QString>(), std::optional<QString>("1")}) {
        for (qint64 profile : {1, 2}) {
          db::CatalogueFilter f{"live_channels", profile, category, false, pattern};
          SCOPED_TRACE(when + " / \"" + pattern.toStdString() + "\" profile " + std::to_string(profile));
          EXPECT_EQ(db::count_catalogue(f, 1000), qint64(oracle.ids(f).size()));
          EXPECT_EQ(ids_of(db::read_catalogue(f, 0, 100, 1000)), oracle.ids(f));
        }
      }
    }
  };
  ASSERT_TRUE(index_ready("live_channels", 1));
  ASSERT_TRUE(index_ready("live_channels", 2));
  for (const auto& [what, sql] : writes) {
    oracle.exec(sql);
    expect_as_reference(what + ", at once");
    ASSERT_TRUE(index_ready("live_channels", 1)) << what;
    ASSERT_TRUE(index_ready("live_channels", 2)) << what;
    expect_as_reference(what + ", from the new index");
  }
  // A section written again in one transaction, as the sync writes it (its
  // triggers out meanwhile), and one rolled back: the triggers are back
  // after either, so the next change in place is seen too.
  auto section = [](const std::vector<std::string>& names) {
    db::RowBatch rows;
    rows.columns = {"profile_id", "name", "category_id"};
    for (const std::string& n : names) {
      rows.values.emplace_back(std::int64_t(1));
      rows.values.emplace_back(n);
      rows.values.emplace_back(std::string("1"));
    }
    return rows;
  };
  {
    db::WriteTransaction tx;
    tx.delete_rows("live_channels", 1);
    tx.insert("live_channels", section({"Theta News", "Iota"}));
    tx.insert("live_channels", section({"Kappa News"}));
    tx.commit();
  }
  expect_as_reference("a section written again");
  {
    db::WriteTransaction tx;
    tx.insert("live_channels", section({"Lambda News"}));
    tx.commit();
  }
  expect_as_reference("a section appended");
  ASSERT_TRUE(index_ready("live_channels", 1));
  {
    db::WriteTransaction tx;
    tx.delete_rows("live_channels", 1);
  }
  EXPECT_EQ(oracle.ids({"live_channels", 1, std::nullopt, false, "news"}).size(), 3u);
  oracle.exec("UPDATE live_channels SET name = 'Iota News' WHERE name = 'Iota'");
  expect_as_reference("renamed after a rolled back section");
  EXPECT_EQ(store_test::query("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'trigger'", {}, 1000)
                .value(0)
                .value("n")
                .toInt(),
            9);

  // A favourite mark is read from the file and keeps the index.
  ASSERT_TRUE(index_ready("live_channels", 1));
  oracle.exec("UPDATE live_channels SET is_favorite = 1 - is_favorite");
  EXPECT_TRUE(db::catalogue_index_ready("live_channels", 1));
}

// A section committed as the sync commits it is searched from memory as
// soon as the commit returns, and is kept for the next start; one that
// never commits (a sync stopped or killed) leaves the names as they were.
TEST_F(CatalogueQueryTest, CommittedSectionIsInMemoryAtOnce) {
  Oracle oracle;
  auto section = [](const std::vector<std::string>& names, qint64 profile) {
    db::RowBatch rows;
    rows.columns = {"profile_id", "name", "category_id"};
    for (const std::string& n : names) {
      rows.values.emplace_back(std::int64_t(profile));
      rows.values.emplace_back(n);
      rows.values.emplace_back(std::string("1"));
    }
    return rows;
  };
  auto expect_as_reference = [&](const std::string& when) {
    for (const QString& typed : {QString(), QString("news"), QString("GAMMA")}) {
      for (qint64 profile : {1, 2}) {
        SCOPED_TRACE(when + " / \"" + typed.toStdString() + "\" profile " +
                     std::to_string(profile));
        const db::CatalogueFilter f{"live_channels", profile, std::nullopt, false, typed};
        EXPECT_EQ(db::count_catalogue(f, 1000), qint64(oracle.ids(f).size()));
        EXPECT_EQ(ids_of(db::read_catalogue(f, 0, 100, 1000)), oracle.ids(f));
      }
    }
  };
  write_named({std::string("Old News"), std::string("Old")});
  ASSERT_TRUE(index_ready("live_channels", 1));
  {
    db::WriteTransaction tx;
    tx.delete_rows("live_channels", 1);
    tx.insert("live_channels", section({"Alpha News", "Beta", "Gamma News"}, 1));
    tx.insert("live_channels", section({"Other News"}, 2));
    tx.commit();
  }
  // Asked once, without waiting: a build still to come would answer no.
  EXPECT_TRUE(db::catalogue_index_ready("live_channels", 1));
  EXPECT_TRUE(db::catalogue_index_ready("live_channels", 2));
  expect_as_reference("committed");
  // The next section, another table: its commit puts that table's counting
  // triggers back, which must not make the kept index of the first one stale.
  {
    db::WriteTransaction tx;
    tx.delete_rows("movies", 1);
    tx.insert("movies", section({"A Film"}, 1));
    tx.commit();
  }
  EXPECT_TRUE(db::catalogue_index_ready("movies", 1));
  const QString kept_live = "profiles.db-names-live_channels-1", kept_movies = "profiles.db-names-movies-1";
  const std::uint64_t live_file = kept_inode(kept_live), movies_file = kept_inode(kept_movies);
  ASSERT_NE(live_file, 0u);
  ASSERT_NE(movies_file, 0u);
  db::forget_catalogue_indexes();
  EXPECT_TRUE(index_ready("live_channels", 1));
  EXPECT_TRUE(index_ready("movies", 1));
  EXPECT_EQ(kept_inode(kept_live), live_file) << "read back from the kept index";
  EXPECT_EQ(kept_inode(kept_movies), movies_file) << "read back from the kept index";

  {
    db::WriteTransaction tx;
    tx.delete_rows("live_channels", 1);
    tx.insert("live_channels", section({"Delta News"}, 1));
  }
  expect_as_reference("rolled back");
  db::forget_catalogue_indexes();
  EXPECT_TRUE(index_ready("live_channels", 1));
  EXPECT_EQ(kept_inode(kept_live), live_file) << "the kept index still holds";
  expect_as_reference("rolled back, from the kept index");
}

// Every order and the letter jumps on a small movie list, against the
// reference, from the index and (before it, or for an order the index does
// not keep) from SQLite.
TEST_F(CatalogueQueryTest, OrdersAndLetterJumpsEqualTheReference) {
  Oracle oracle;
  struct Movie {
    const char* name;
    const char* category;
    db::SqlValue rating;
    db::SqlValue added;
  };
  const Movie movies[] = {
      {"Zorro (1975)", "1", 7.5, std::string("1700000300")},
      {"alien 1979", "1", 8.4, std::string("1700000100")},
      {"Alien", "2", 8.4, std::string("1700000100")},
      {"Émile 2001", "1", std::monostate{}, std::monostate{}},
      {"Über Alles (2019)", "2", 6.0, std::string("1700000500")},
      {"ｂｅｔａ 2019", "1", 9.1, std::string("x")},
      {"Беглец (1993)", "2", 7.0, std::string("1700000200")},
      {"beta", "1", std::string("8.4"), std::int64_t(1700000400)},
      {"", "1", 5.0, std::string("1")},
      {nullptr, "2", 5.0, std::string("2")},
      {"Straße 1899", "1", 3.0, std::string("1700000050")},
  };
  db::RowBatch rows;
  rows.columns = {"profile_id", "stream_id", "name", "category_id", "rating", "added", "is_favorite"};
  int i = 0;
  for (const Movie& m : movies) {
    rows.values.emplace_back(std::int64_t(1));
    rows.values.emplace_back(std::int64_t(++i));
    rows.values.push_back(m.name ? db::SqlValue(std::string(m.name)) : db::SqlValue(std::monostate{}));
    rows.values.emplace_back(std::string(m.category));
    rows.values.push_back(m.rating);
    rows.values.push_back(m.added);
    rows.values.emplace_back(std::int64_t(i % 2));
  }
  db::batch_insert("movies", rows);

  using O = db::CatalogueOrder;
  const std::vector<std::pair<std::string, O>> orders = {{"storage", O::Storage}, {"A-Z", O::NameAZ},
                                                          {"Z-A", O::NameZA},     {"year", O::Year},
                                                          {"rating", O::Rating},  {"added", O::Added}};
  auto check = [&](const std::string& when, const QString& table) {
    for (const auto& [label, order] : orders) {
      for (const QString& pattern : {QString(), QString("al"), QString("%e%")}) {
        for (const std::optional<QString>& category : {std::optional<QString>(), std::optional<QString>("1")}) {
          for (bool favourites : {false, true}) {
            db::CatalogueFilter f{table, 1, category, favourites, pattern, order};
            SCOPED_TRACE(when + " / " + label + " / \"" + pattern.toStdString() + "\"" + (category ? " in 1" : "") +
                         (favourites ? " favourites" : ""));
            const std::vector<qint64> expected = oracle.ids(f);
            const std::vector<QByteArray> keys = oracle.keys();
            EXPECT_EQ(db::count_catalogue(f, 1000), qint64(expected.size()));
            EXPECT_EQ(ids_of(db::read_catalogue(f, 0, -1, 1000)), expected);
            EXPECT_EQ(ids_of(db::read_catalogue(f, 2, 3, 1000)), page_of(expected, 2, 3));
            if (order != O::NameAZ && order != O::NameZA) continue;
            for (const char* typed : {"a", "A", "b", "s", "ü", "б", "z", "#", "é"}) {
              const QString letter = QString::fromUtf8(typed);
              const QByteArray start = plain_fold(letter).toUtf8();
              qint64 at = 0;
              while (at < qint64(keys.size()) &&
                     (order == O::NameAZ ? keys[at] < start : keys[at] > start && !keys[at].startsWith(start))) {
                ++at;
              }
              EXPECT_EQ(db::catalogue_prefix_offset(f, letter, 1000), std::optional<qint64>(at))
                  << "letter " << letter.toStdString();
            }
          }
        }
      }
    }
  };
  check("before the index", "movies");
  QElapsedTimer clock;
  clock.start();
  while (!db::catalogue_index_ready("movies", 1, O::Rating) && clock.elapsed() < 10000) QThread::yieldCurrentThread();
  for (const auto& [label, order] : orders) {
    EXPECT_TRUE(db::catalogue_index_ready("movies", 1, order)) << label;
  }
  check("from the index", "movies");

  // Appended rows are searched at once; the orders follow when rebuilt.
  oracle.exec("INSERT INTO movies (profile_id, name, category_id, rating, added) VALUES (1, 'Aardvark 2024', '1', "
              "9.9, '1800000000')");
  check("after an append", "movies");
  while (!db::catalogue_index_ready("movies", 1, O::Rating) && clock.elapsed() < 20000) QThread::yieldCurrentThread();
  EXPECT_TRUE(db::catalogue_index_ready("movies", 1, O::NameAZ));
  check("rebuilt after an append", "movies");
}

// Pages far down a sort, as SQLite answers them before (or without) an index.
TEST_F(CatalogueQueryTest, FarPagesOfEveryOrderFromSqlite) {
  Oracle oracle;
  oracle.exec("DROP TRIGGER movies_changes_update");  // never indexed
  db::RowBatch rows;
  rows.columns = {"profile_id", "name", "category_id", "rating", "added"};
  for (int i = 0; i < 1300; ++i) {
    rows.values.emplace_back(std::int64_t(1));
    rows.values.emplace_back("Title " + std::to_string((i * 7919) % 1300) + " (" + std::to_string(1950 + i % 70) + ")");
    rows.values.emplace_back(std::string(i % 3 ? "1" : "2"));
    rows.values.emplace_back(double(i % 17) / 2);
    rows.values.emplace_back(std::to_string(1700000000 + (i * 31) % 977));
  }
  db::batch_insert("movies", rows);
  using O = db::CatalogueOrder;
  for (O order : {O::Storage, O::NameAZ, O::NameZA, O::Year, O::Rating, O::Added}) {
    for (const QString& pattern : {QString(), QString("1")}) {
      db::CatalogueFilter f{"movies", 1, std::nullopt, false, pattern, order};
      SCOPED_TRACE("order " + std::to_string(int(order)) + " \"" + pattern.toStdString() + "\"");
      const std::vector<qint64> expected = oracle.ids(f);
      for (qint64 offset : {0, 999, 1001, 1280}) {
        EXPECT_EQ(ids_of(db::read_catalogue(f, offset, 30, 1000)), page_of(expected, offset, 30)) << offset;
      }
    }
  }
  EXPECT_FALSE(db::catalogue_index_ready("movies", 1));
}

// A file from before the change counters: SQLite answers until init_db adds
// them, then the index does, and both see the rows as they are.
TEST_F(CatalogueQueryTest, FileWithoutChangeCountersIsSearchedAndUpgraded) {
  Oracle oracle;
  oracle.exec("DROP TRIGGER live_channels_changes_insert; DROP TRIGGER live_channels_changes_delete; "
              "DROP TRIGGER live_channels_changes_update; DROP TABLE catalogue_changes");
  write_named({std::string("Alpha News"), std::string("Beta")});
  db::CatalogueFilter f{"live_channels", 1, std::nullopt, false, "news"};
  EXPECT_EQ(db::count_catalogue(f, 1000), 1);
  oracle.exec("UPDATE live_channels SET name = 'Beta News' WHERE name = 'Beta'");
  EXPECT_EQ(db::count_catalogue(f, 1000), 2);
  EXPECT_FALSE(db::catalogue_index_ready("live_channels", 1));
  CaptureStdout();
  db::init_db();
  GetCapturedStdout();
  ASSERT_TRUE(index_ready("live_channels", 1));
  EXPECT_EQ(db::count_catalogue(f, 1000), 2);
  oracle.exec("UPDATE live_channels SET name = 'Gamma' WHERE name = 'Alpha News'");
  EXPECT_EQ(ids_of(db::read_catalogue(f, 0, 10, 1000)), oracle.ids(f));
}

TEST_F(CatalogueQueryTest, FileMadeAnewAtTheSamePathIsReadAnew) {
  db::CatalogueFilter f;
  f.table = "live_channels";
  f.profile_id = 1;
  f.pattern = "a";
  write_named({std::string("Alpha"), std::string("Beta")});
  ASSERT_TRUE(index_ready(f.table, 1));
  ASSERT_EQ(db::count_catalogue(f, 1000), 2);

  // The same table size and counter, other names.
  for (const char* name : {"profiles.db", "profiles.db-wal", "profiles.db-shm"}) QFile::remove(name);
  CaptureStdout();
  db::init_db();
  GetCapturedStdout();
  write_named({std::string("Omega"), std::string("Psi")});
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      ASSERT_TRUE(index_ready(f.table, 1));
    }
    EXPECT_EQ(db::count_catalogue(f, 1000), 1);
    EXPECT_EQ(db::read_catalogue(f, 0, 10, 1000).value(0).value("name").toString(), "Omega");
  }
}

// An index kept beside the store is read back only while it still is the
// table's; a change, another file that reached the same counters, or a
// damaged or foreign kept file means the names are read anew.
TEST_F(CatalogueQueryTest, KeptIndexIsReadBackOnlyWhileItHolds) {
  const QString kept = "profiles.db-names-live_channels-1";
  auto edit_kept = [&](const std::function<void(QByteArray&)>& edit) {
    return [=] {
      QFile file(kept);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      QByteArray bytes = file.readAll();
      edit(bytes);
      file.resize(0);
      file.seek(0);
      file.write(bytes);
    };
  };
  auto write_both = [&](const char* first, const char* second) {
    write_named({std::string(first), std::string(second)});
    write_named({std::string("Other")}, 2);
  };
  write_both("Alpha", "Beta");
  struct Case {
    std::string what;
    std::function<void()> change;
    bool read_back;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, true},
      {"renamed by another connection",
       [] { Oracle().exec("UPDATE live_channels SET name = 'Gamma' WHERE id = 1"); }, false},
      {"renamed where no counter saw it",
       [] {
         Oracle().exec(
             "DROP TRIGGER live_channels_changes_update; UPDATE live_channels SET name = 'Delta' "
             "WHERE id = 2");
         CaptureStdout();
         db::init_db();
         GetCapturedStdout();
       },
       false},
      {"cut short", edit_kept([](QByteArray& b) { b.truncate(b.size() / 2); }), false},
      {"one byte changed",
       edit_kept([](QByteArray& b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x20); }), false},
      {"emptied", edit_kept([](QByteArray& b) { b.clear(); }), false},
      {"another profile's",
       [&] {
         QFile::remove(kept);
         ASSERT_TRUE(QFile::copy("profiles.db-names-live_channels-2", kept));
       },
       false},
      {"file made anew with the same counters",
       [&] {
         for (const char* name : {"profiles.db", "profiles.db-wal", "profiles.db-shm"})
           QFile::remove(name);
         CaptureStdout();
         db::init_db();
         GetCapturedStdout();
         write_both("Omega", "Psi");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(index_ready("live_channels", 1));
    ASSERT_TRUE(index_ready("live_channels", 2));
    db::forget_catalogue_indexes();
    ASSERT_TRUE(QFile::exists(kept));
    c.change();
    // Told by the kept file itself, not by timing: an index read back leaves
    // it in place, a build in its place writes a new file over it.
    auto kept_file = [&] { return kept_inode(kept); };
    const std::uint64_t changed = kept_file();
    if (c.read_back) {
      EXPECT_TRUE(index_ready("live_channels", 1));
      EXPECT_EQ(kept_file(), changed);
    } else {
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return db::catalogue_index_ready("live_channels", 1) && kept_file() != changed; }, 20000));
    }
    Oracle oracle;
    for (const char* typed : {"", "a", "gamma", "delta", "omega", "other"}) {
      for (qint64 profile : {1, 2}) {
        const db::CatalogueFilter f{"live_channels", profile, std::nullopt, false, QString(typed)};
        EXPECT_EQ(ids_of(db::read_catalogue(f, 0, 100, 1000)), oracle.ids(f)) << typed;
        EXPECT_EQ(db::count_catalogue(f, 1000), qint64(oracle.ids(f).size()));
      }
    }
  }
  // Rows written since are kept once the indexes are warmed again, as after
  // a sync, for the next start.
  ASSERT_TRUE(index_ready("live_channels", 1));
  write_named({std::string("Late")});
  db::warm_catalogue_search(1);
  db::forget_catalogue_indexes();
  EXPECT_TRUE(db::catalogue_index_ready("live_channels", 1));
  EXPECT_EQ(db::count_catalogue({"live_channels", 1, std::nullopt, false, "late"}, 1000), 1);

  // A profile that goes takes its kept indexes with it.
  ASSERT_TRUE(index_ready("live_channels", 2));
  db::forget_catalogue_indexes();
  db::delete_profile(2);
  EXPECT_FALSE(QFile::exists("profiles.db-names-live_channels-2"));
  EXPECT_TRUE(QFile::exists(kept));
}

// What the FAVORITES category reads: every kind of write must show on the
// next call, whoever makes it.
TEST_F(CatalogueQueryTest, FavouriteNamesFollowEveryWrite) {
  Oracle oracle;
  auto names = [](qint64 profile) {
    db::CatalogueFilter f;
    f.table = "live_channels";
    f.profile_id = profile;
    f.favorites_only = true;
    std::vector<std::pair<qint64, QString>> out;
    for (const db::Record& r : db::read_catalogue(f, 0, 1000000, 1000)) {
      out.emplace_back(r.value("id").toLongLong(), r.value("name").toString());
    }
    return out;
  };
  auto expected = [&](qint64 profile) {
    std::vector<std::pair<qint64, QString>> out;
    for (const db::Record& r : store_test::query("SELECT id, name FROM live_channels WHERE profile_id = ? "
                                         "AND is_favorite = 1 ORDER BY id",
                                         {profile}, 1000)) {
      out.emplace_back(r.value("id").toLongLong(), r.value("name").toString());
    }
    return out;
  };
  write_named({std::string("Alpha"), std::string("Beta"), std::string("Gamma"), std::string("Delta")});
  write_named({std::string("Other Alpha")}, 2);
  const qint64 beta = oracle.ids({"live_channels", 1, std::nullopt, false, "Beta"}, 0, 1).at(0);
  const qint64 alpha = oracle.ids({"live_channels", 1, std::nullopt, false, "Alpha"}, 0, 1).at(0);
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"nothing", [] {}},
      {"marked", [&] { store_test::toggle_favorite("live_channels", beta, true); }},
      {"unmarked", [&] { store_test::toggle_favorite("live_channels", alpha, false); }},
      {"renamed", [&] { oracle.exec("UPDATE live_channels SET name = 'Beta Prime' WHERE name = 'Beta'"); }},
      {"another thread", [&] {
         std::thread t([&] { write_named({std::string("Late")}); });
         t.join();
       }},
      {"deleted", [&] { oracle.exec("DELETE FROM live_channels WHERE name = 'Delta'"); }},
      {"new file", [&] {
         for (const char* name : {"profiles.db", "profiles.db-wal", "profiles.db-shm"}) QFile::remove(name);
         CaptureStdout();
         db::init_db();
         GetCapturedStdout();
         write_named({std::string("Fresh")});
       }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    write();
    EXPECT_EQ(names(1), expected(1));
    EXPECT_EQ(names(2), expected(2));
  }
  EXPECT_EQ(names(1).size(), 1u);
}

// A file whose ids may be reused cannot be indexed safely: SQLite answers
// every call, with the short cut for a table that holds one profile only.
TEST(CatalogueWithoutIndex, TableWithReusableIdsIsAnsweredBySqlite) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  {
    Oracle raw;
    raw.exec(
        "CREATE TABLE live_channels (id INTEGER PRIMARY KEY, profile_id INTEGER, stream_id "
        "INTEGER, name TEXT, stream_type TEXT, category_id TEXT, stream_icon TEXT, epg_channel_id "
        "TEXT, added TEXT, is_favorite INTEGER DEFAULT 0, rating REAL DEFAULT 0.0)");
  }
  CaptureStdout();
  db::init_db();
  GetCapturedStdout();
  Oracle oracle;
  db::CatalogueFilter f;
  f.table = "live_channels";
  auto expect_as_sqlite = [&](const std::string& when) {
    for (qint64 profile : {1, 2}) {
      for (const QString& pattern : {QString(), QString("news")}) {
        SCOPED_TRACE(when + ", profile " + std::to_string(profile) + ", \"" +
                     pattern.toStdString() + "\"");
        f.profile_id = profile;
        f.pattern = pattern;
        EXPECT_EQ(db::count_catalogue(f, 1000), qint64(oracle.ids(f, 0, -1).size()));
        EXPECT_EQ(ids_of(db::read_catalogue(f, 1, 3, 1000)), oracle.ids(f, 1, 3));
      }
    }
  };
  oracle.exec("INSERT INTO live_channels (profile_id, name) VALUES (1, 'City News'), (1, 'Sport'), "
              "(1, 'news'), (1, 'Kids'), (1, 'NEWS 24')");
  expect_as_sqlite("one profile");
  oracle.exec("INSERT INTO live_channels (profile_id, name) VALUES (NULL, 'news without profile')");
  expect_as_sqlite("a row without profile");
  oracle.exec("DELETE FROM live_channels WHERE profile_id IS NULL");
  oracle.exec("INSERT INTO live_channels (profile_id, name) VALUES ('1x', 'Text profile news')");
  expect_as_sqlite("a profile written as text");
  oracle.exec("INSERT INTO live_channels (profile_id, name) VALUES (2, 'Other news')");
  expect_as_sqlite("two profiles");
  EXPECT_FALSE(db::catalogue_index_ready(f.table, 1));
}

// Ids kept as runs of consecutive ids, and one per row once runs would take
// more room: every row's id and every id's row, present or not, either way.
TEST(NameIndexIds, RunsAndSingleIdsGiveTheSameRows) {
  for (int gap_every : {1, 3, 1000}) {
    SCOPED_TRACE("a gap after every " + std::to_string(gap_every) + " ids");
    db::detail::NameIndex index;
    std::vector<std::int64_t> ids;
    std::int64_t id = 5;
    for (int row = 0; row < 3000; ++row) {
      ids.push_back(id);
      index.append(id, std::string_view("1"), std::string_view("name"));
      id += (row + 1) % gap_every == 0 ? 7 : 1;
    }
    ASSERT_EQ(index.size(), ids.size());
    for (std::size_t row = 0; row < ids.size(); ++row) {
      ASSERT_EQ(index.id(row), ids[row]) << row;
      ASSERT_EQ(index.row_of_id(ids[row]), std::optional<std::uint32_t>(std::uint32_t(row)));
    }
    for (std::int64_t probe : {std::int64_t(0), std::int64_t(4), ids.back() + 1, ids[10] + 2}) {
      if (std::find(ids.begin(), ids.end(), probe) == ids.end()) {
        EXPECT_EQ(index.row_of_id(probe), std::nullopt) << probe;
      }
    }
    EXPECT_THROW(index.append(ids.back(), std::nullopt, std::nullopt), std::length_error);
  }
}

// Numbers packed in the fewest bits: each reads back as pushed while larger
// ones widen the rest, and as saved; bytes cut short do not load.
TEST(PackedNumbers, ReadBackAsPushedThroughEveryWidening) {
  const std::vector<std::vector<std::uint32_t>> cases = {
      {},
      {0, 0, 0},
      {1, 0, 1, 1},
      {5, 300, 2, 70000, 1u << 24, 3, 0xffffffffu, 0, 0x80000000u},
  };
  for (const auto& values : cases) {
    SCOPED_TRACE(testing::PrintToString(values));
    db::detail::PackedNumbers pushed;
    std::vector<std::uint32_t> so_far;
    for (std::uint32_t v : values) {
      pushed.push_back(v);
      so_far.push_back(v);
      ASSERT_EQ(std::vector<std::uint32_t>(pushed.begin(), pushed.end()), so_far);
    }
    const db::detail::PackedNumbers made = db::detail::PackedNumbers::of(values);
    EXPECT_EQ(std::vector<std::uint32_t>(made.begin(), made.end()), values);
    std::string bytes;
    made.save(bytes);
    bytes += "rest";
    std::string_view in(bytes);
    db::detail::PackedNumbers back;
    ASSERT_TRUE(back.load(in));
    EXPECT_EQ(in, "rest");
    EXPECT_EQ(std::vector<std::uint32_t>(back.begin(), back.end()), values);
    for (std::size_t cut = 0; cut + 4 < bytes.size(); ++cut) {
      std::string_view short_in = std::string_view(bytes).substr(0, cut);
      if (!values.empty() || cut < 12) {
        EXPECT_FALSE(db::detail::PackedNumbers().load(short_in)) << cut;
      }
    }
  }
}

// An index written out and read back answers as the original; bytes cut
// short or changed anywhere give either nothing or an index that is safe to
// search (the sanitizers see any read outside it).
TEST(NameIndexBytes, ReadBackAnswersAsWrittenAndDamageIsRefused) {
  db::detail::NameIndex index;
  const std::vector<std::optional<std::string>> names = {"Alpha",  std::nullopt, "",
                                                         "ПЕРВЫЙ", "beta 1999",  "a_b"};
  std::int64_t id = 10;
  for (std::size_t i = 0; i < 40; ++i) {
    const auto& name = names[i % names.size()];
    index.append(
        id, i % 3 ? std::optional<std::string_view>("c" + std::to_string(i % 4)) : std::nullopt,
        name ? std::optional<std::string_view>(*name) : std::nullopt);
    id += i % 7 ? 1 : 5;
  }
  index.make_orders(std::vector<db::detail::NameIndex::SortValues>(index.size()),
                    {db::detail::NameIndex::Key::Name, db::detail::NameIndex::Key::Year});
  std::string bytes;
  index.save(bytes);
  const std::vector<text_match::Pattern> patterns = {
      text_match::compile(""), text_match::compile("a"), text_match::compile("первый"),
      text_match::compile("%_"), text_match::compile("b%9")};
  const std::vector<std::optional<std::string>> categories = {std::nullopt, "c1", "c2", "none"};
  auto answers = [&](const db::detail::NameIndex& x) {
    std::vector<std::int64_t> out;
    for (const auto& p : patterns) {
      for (const auto& c : categories) {
        for (std::uint32_t r : x.match(p, c)) out.push_back(x.id(r));
        out.push_back(-1);
      }
    }
    for (auto key : {db::detail::NameIndex::Key::Name, db::detail::NameIndex::Key::Year}) {
      for (std::uint32_t r : x.order(key)) out.push_back(x.id(r));
    }
    for (std::int64_t probe = 0; probe < id + 2; ++probe)
      out.push_back(x.row_of_id(probe).value_or(-1));
    return out;
  };
  const std::optional<db::detail::NameIndex> back = db::detail::NameIndex::load(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(answers(*back), answers(index));

  std::size_t refused = 0;
  std::size_t tries = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int way = 0; way < 3; ++way) {
      std::string damaged = bytes;
      if (way == 0) damaged.resize(at);
      if (way == 1) damaged[at] = char(damaged[at] ^ 0x01);
      if (way == 2) damaged[at] = char(0xff);
      if (damaged == bytes) continue;
      ++tries;
      const auto x = db::detail::NameIndex::load(damaged);
      if (!x) {
        ++refused;
        continue;
      }
      answers(*x);  // whatever it holds, it is searched within its bounds
    }
  }
  // Changed letters of a name still load; cut or changed layout does not.
  EXPECT_GT(refused, tries / 2);
}

// The wildcard matcher on its own, against SQLite's LIKE on random texts
// whose letters LIKE and the store fold alike (ASCII in both cases, and
// characters without case), so only the wildcards' reading is compared.
TEST(WildcardMatcher, AgreesWithSqliteLikeOnRandomTexts) {
  sqlite3* mem = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &mem), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(mem, "SELECT ?1 LIKE ?2", -1, &st, nullptr), SQLITE_OK);
  const std::vector<std::string> pieces = {"a", "A", "b", "%", "_", "é", "日", "\xF0\x9F\x98\x80", " ", "%a"};
  std::mt19937 rng(20261221);
  auto random_text = [&](int max_pieces) {
    std::string s;
    const int n = int(rng() % (max_pieces + 1));
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  int disagreements = 0;
  for (int round = 0; round < 40000; ++round) {
    const std::string text = random_text(8);
    const std::string pattern = random_text(4);
    sqlite3_bind_text(st, 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, pattern.data(), int(pattern.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const bool sqlite_says = sqlite3_column_int(st, 0) == 1;
    sqlite3_reset(st);
    const bool ours = text_match::wildcard_match(text_match::fold(pattern).c_str(), text_match::fold(text).c_str());
    if (ours != sqlite_says && ++disagreements <= 5) {
      ADD_FAILURE() << "pattern \"" << pattern << "\" text \"" << text << "\": SQLite " << sqlite_says;
    }
  }
  EXPECT_EQ(disagreements, 0);
  sqlite3_finalize(st);
  sqlite3_close(mem);
}

}  // namespace

namespace {

// Records are keyed by column name; a name given twice keeps its last column.
TEST(StoreRecords, EveryColumnByNameAndARepeatedNameKeepsTheLast) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  CaptureStdout();
  db::init_db();
  GetCapturedStdout();
  const db::RecordList rows =
      store_test::query("SELECT 3 AS c, 'x' AS a, 1 AS b, 2 AS a, NULL AS d UNION ALL "
                "SELECT 6, 'y', 4, 5, 7.5",
                {}, 1000);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].keys(), (QStringList{"a", "b", "c", "d"}));
  EXPECT_EQ(rows[0].value("a"), QVariant(qlonglong(2)));
  EXPECT_EQ(rows[0].value("c"), QVariant(qlonglong(3)));
  EXPECT_FALSE(rows[0].value("d").isValid());
  EXPECT_EQ(rows[1].value("a"), QVariant(qlonglong(5)));
  EXPECT_EQ(rows[1].value("d"), QVariant(7.5));
}

}  // namespace
