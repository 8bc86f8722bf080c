// Catalogue search in the store on a large movie list: 300,000 movies in 400
// categories in a real profiles.db. Each keystroke is what a grid page does
// per keystroke: count_catalogue, then read_catalogue of the first 30 rows.
//
// Measures (medians over --runs rounds): each prefix of a six-letter word
// typed letter by letter, a word that matches nothing, clearing the field,
// the same inside one category; how long the index takes to be ready after
// the first read (built on a worker thread), a search before that, and one
// after one more chunk of 2000 rows; and, for
// comparison, the plain SQLite statement (LIKE scan) and a floor: one memmem
// pass over the names already in memory plus the 30 rows read by id on an
// open connection.
//
// Then, beside the movies, 212,000 live channels (one in ten named in another
// script): the first keystroke on either after a profile is shown (the
// indexes warmed in the background, measured in a child process that starts
// with none), a change of sort order and a jump to a letter under the name
// orders (count, then the page at the letter), and the memory of both
// indexes. The last line keeps its fields.
//
//   search_bench [--runs N] [--keep DIR]   (--keep: build profiles.db in DIR and leave it)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "database.h"
#include "bench_support.h"

namespace {

constexpr int MOVIES = 300000;
constexpr int CHANNELS = 212000;
constexpr int CATEGORIES = 400;
constexpr int PAGE = 30;
constexpr int BUSY_MS = 5000;

using bench::median;

std::string movie_name(int i) {
  static const char* first[] = {"The",    "A",      "Last",   "Dark",   "Silent", "Lost",
                                "Golden", "Broken", "Hidden", "Final",  "Wild",   "Red",
                                "Iron",   "Secret", "Little", "Frozen", "Deadly", "Crimson"};
  static const char* second[] = {"River",  "Empire", "Night",  "Road",   "Kingdom", "Storm",
                                 "Garden", "Island", "Hunter", "Legacy", "Voyage",  "Shadow",
                                 "Code",   "Witness", "Harbor", "Summit", "Signal"};
  static const char* tags[] = {"", " 4K", " HD", " (MULTI)", " [FR]", " - DE"};
  return std::string(first[i % 18]) + " " + second[(i / 18) % 17] + " " +
         std::to_string(1950 + i % 75) + tags[(i / 7) % 6] + " #" + std::to_string(i);
}

void write_movies(qint64 profile, int first, int count) {
  db::RowBatch movies = bench::movie_batch(std::size_t(count));
  for (int i = first; i < first + count; ++i) {
    bench::add_movie(movies, profile, i,
                     {movie_name(i), std::to_string(2000 + i % CATEGORIES),
                      "http://127.0.0.1:1/art/" + std::to_string(i % 97) + ".jpg", double(i % 10), i % 60 == 0});
  }
  db::batch_insert("movies", movies);
}

std::string channel_name(int i) {
  static const char* countries[] = {"UK", "FR", "DE", "US", "IT", "ES", "NL", "PL"};
  static const char* names[] = {"BBC One", "Sky Sports", "News 24", "Cinema", "Kids TV", "Music Hits",
                                "Discovery", "Eurosport", "History", "Comedy"};
  static const char* other[] = {"Первый канал", "ТНТ Россия", "TRT ÇOCUK", "İstanbul TV", "ΕΡΤ Ειδήσεις",
                                "Straße TV", "ＮＨＫ ワールド"};
  const std::string tail = std::string(i % 3 ? " HD" : " FHD") + " " + std::to_string(i);
  if (i % 10 == 0) return std::string(other[(i / 10) % 7]) + tail;
  return std::string(countries[i % 8]) + "| " + names[(i / 8) % 10] + tail;
}

void write_channels(qint64 profile) {
  for (int first = 0; first < CHANNELS; first += 20000) {
    db::RowBatch rows;
    rows.columns = {"profile_id", "stream_id", "name", "stream_type", "category_id", "added", "is_favorite"};
    for (int i = first; i < std::min(CHANNELS, first + 20000); ++i) {
      rows.values.emplace_back(std::int64_t(profile));
      rows.values.emplace_back(std::int64_t(i));
      rows.values.emplace_back(channel_name(i));
      rows.values.emplace_back(std::string("live"));
      rows.values.emplace_back(std::to_string(100 + i % 150));
      rows.values.emplace_back(std::string("1700000000"));
      rows.values.emplace_back(std::int64_t(i % 50 == 0 ? 1 : 0));
    }
    db::batch_insert("live_channels", rows);
  }
}

double keystroke(const db::CatalogueFilter& f, qint64* total = nullptr, int page = PAGE) {
  QElapsedTimer t;
  t.start();
  const qint64 n = db::count_catalogue(f, BUSY_MS);
  const db::RecordList rows = db::read_catalogue(f, 0, page, BUSY_MS);
  const double ms = t.nsecsElapsed() / 1e6;
  if (total) *total = n;
  if (rows.size() > page) std::cout << "search_bench: page too long" << std::endl;
  return ms;
}

// A jump to a letter: where the letter starts, then the page there.
double letter_jump(const db::CatalogueFilter& f, const QString& letter) {
  QElapsedTimer t;
  t.start();
  const std::optional<qint64> at = db::catalogue_prefix_offset(f, letter, BUSY_MS);
  const db::RecordList rows = db::read_catalogue(f, at.value_or(0), PAGE, BUSY_MS);
  const double ms = t.nsecsElapsed() / 1e6;
  if (!at) std::cout << "search_bench: no page at letter " << letter.toStdString() << std::endl;
  return ms;
}

double slowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Runs `f` in a child process made now, before this process has any index,
// and waits for it.
template <typename F>
void in_fresh_child(F&& f) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    f();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// What SQLite costs with the store's matcher, before any index: each answer
// is the first of its process, so none comes from memory.
void before_the_index(qint64 profile) {
  using O = db::CatalogueOrder;
  struct Ask {
    const char* label;
    O order;
    const char* pattern;
    bool jump;
  };
  const Ask asks[] = {{"storage order, \"silent\"", O::Storage, "silent", false},
                      {"rating sort", O::Rating, "", false},
                      {"A-Z sort", O::NameAZ, "", false},
                      {"A-Z sort, \"silent\"", O::NameAZ, "silent", false},
                      {"letter jump under A-Z", O::NameAZ, "", true}};
  for (const Ask& a : asks) {
    in_fresh_child([&] {
      db::CatalogueFilter f{"movies", profile, std::nullopt, false, QString(a.pattern), a.order};
      const double ms = a.jump ? letter_jump(f, "m") : keystroke(f);
      std::printf("search_bench: before the index: %s %.1f ms\n", a.label, ms);
    });
  }
}

// In a child that starts with no index: the profile is shown (the indexes
// are warmed), and a second later, as a user reaches a page and types, the
// first keystroke on the movies and on the live channels.
void first_keystroke_after_profile_shown(qint64 profile) {
  in_fresh_child([&] {
  using namespace std::chrono;
  QElapsedTimer shown;
  shown.start();
  db::warm_catalogue_search(profile);
  double movies_ready = -1, live_ready = -1;
  while (shown.elapsed() < 10000 && (movies_ready < 0 || live_ready < 0)) {
    if (movies_ready < 0 && db::catalogue_index_ready("movies", profile, db::CatalogueOrder::NameAZ)) {
      movies_ready = shown.nsecsElapsed() / 1e6;
    }
    if (live_ready < 0 && db::catalogue_index_ready("live_channels", profile, db::CatalogueOrder::NameAZ)) {
      live_ready = shown.nsecsElapsed() / 1e6;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::this_thread::sleep_until(steady_clock::now() + milliseconds(std::max<qint64>(0, 1000 - shown.elapsed())));
  db::CatalogueFilter movies{"movies", profile, std::nullopt, false, "s"};
  db::CatalogueFilter live{"live_channels", profile, std::nullopt, false, "s"};
  const double movie_key = keystroke(movies);
  const double live_key = keystroke(live, nullptr, 100);
  std::printf(
      "search_bench: profile shown: indexes ready after %.1f ms (movies) and %.1f ms (live); first keystroke "
      "1 s after it: movies %.2f ms, live %.2f ms\n",
      movies_ready, live_ready, movie_key, live_key);
  // The indexes are kept beside the store just after they are ready; the
  // next child starts as a new process would, with what this one kept.
  QElapsedTimer kept;
  kept.start();
  while (kept.elapsed() < 10000 &&
         !(QFile::exists(QString("%1-names-movies-%2").arg(db::DB_NAME).arg(profile)) &&
           QFile::exists(QString("%1-names-live_channels-%2").arg(db::DB_NAME).arg(profile))))
    std::this_thread::sleep_for(milliseconds(5));
  });
}

// What the store keeps beside it between runs: gone, the measures that follow
// see SQLite before any index and the build itself.
void remove_kept_indexes(qint64 profile) {
  for (const char* table : {"live_channels", "movies", "series"}) {
    QFile::remove(QString("%1-names-%2-%3").arg(db::DB_NAME, table).arg(profile));
  }
}

// A new start: the indexes the last run kept beside the store are read back
// by the first keystroke itself (nothing warmed), in a child of its own.
void first_keystroke_with_kept_indexes(qint64 profile) {
  in_fresh_child([&] {
    db::CatalogueFilter movies{"movies", profile, std::nullopt, false, "s"};
    db::CatalogueFilter live{"live_channels", profile, std::nullopt, false, "s"};
    const double movie_key = keystroke(movies);
    const double live_key = keystroke(live, nullptr, 100);
    std::printf(
        "search_bench: new start with the kept indexes, nothing warmed: first keystroke movies "
        "%.2f ms, "
        "live %.2f ms\n",
        movie_key, live_key);
  });
  remove_kept_indexes(profile);
}

// What SQLite alone costs: the statements the pages ran before the index.
double plain_sql(sqlite3* db, qint64 profile, const std::string& word) {
  QElapsedTimer t;
  t.start();
  const std::string pattern = "%" + word + "%";
  for (const char* sql :
       {"SELECT COUNT(*) FROM movies WHERE profile_id = ? AND name LIKE ?",
        "SELECT * FROM movies WHERE profile_id = ? AND name LIKE ? ORDER BY id LIMIT 30 OFFSET 0"}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, profile);
    sqlite3_bind_text(st, 2, pattern.data(), int(pattern.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
  }
  return t.nsecsElapsed() / 1e6;
}

qint64 sql_count(qint64 profile, const std::string& word) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db::DB_NAME, &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM movies WHERE profile_id = ? AND name LIKE ?", -1,
                     &st, nullptr);
  const std::string pattern = "%" + word + "%";
  sqlite3_bind_int64(st, 1, profile);
  sqlite3_bind_text(st, 2, pattern.data(), int(pattern.size()), SQLITE_TRANSIENT);
  const qint64 n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(argc, argv, 15);
  const int runs = options.runs;
  QCoreApplication app(argc, argv);
  const bench::Workdir workdir(options.keep_dir);
  bench::open_store();
  const qint64 profile = db::add_profile("Bench", "demo", "demo", "http://127.0.0.1:1");

  QElapsedTimer build_clock;
  build_clock.start();
  write_movies(profile, 0, MOVIES);
  std::cout << "search_bench: " << MOVIES << " movies in " << CATEGORIES << " categories written in "
            << build_clock.elapsed() << " ms" << std::endl;
  write_channels(profile);
  first_keystroke_after_profile_shown(profile);
  first_keystroke_with_kept_indexes(profile);
  before_the_index(profile);

  db::CatalogueFilter all;
  all.table = "movies";
  all.profile_id = profile;
  db::CatalogueFilter in_category = all;
  in_category.category_id = QString::number(2000 + 123);

  // The first read after the file was written starts building the index on
  // a worker thread; SQLite answers until it is ready. (The children above
  // may have kept indexes of their own.)
  remove_kept_indexes(profile);
  QElapsedTimer ready_clock;
  ready_clock.start();
  const double first_load_ms = keystroke(all);
  all.pattern = "silent";
  const double before_ready_ms = keystroke(all);
  while (!db::catalogue_index_ready("movies", profile)) QThread::yieldCurrentThread();
  const double build_ms = ready_clock.nsecsElapsed() / 1e6;

  const std::vector<QString> typed = {"s", "si", "sil", "sile", "silen", "silent"};
  const QString miss = "zzzqxj";
  std::vector<std::vector<double>> key_samples(typed.size());
  std::vector<double> miss_samples, clear_samples, cat_key_samples, cat_miss_samples, cat_clear;
  std::vector<qint64> key_totals(typed.size());
  qint64 miss_total = -1, clear_total = -1;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k < typed.size(); ++k) {
      all.pattern = typed[k];
      key_samples[k].push_back(keystroke(all, &key_totals[k]));
    }
    all.pattern = miss;
    miss_samples.push_back(keystroke(all, &miss_total));
    all.pattern.clear();
    clear_samples.push_back(keystroke(all, &clear_total));

    in_category.pattern = "silent";
    cat_key_samples.push_back(keystroke(in_category));
    in_category.pattern = miss;
    cat_miss_samples.push_back(keystroke(in_category));
    in_category.pattern.clear();
    cat_clear.push_back(keystroke(in_category));
  }

  // Wildcards typed by the user go through the character-wise matcher.
  for (const QString& wild : {QString("_"), QString("%"), QString("e_"), QString("s%t"),
                              QString("r_v_r"), QString("%e%e%e%")}) {
    std::vector<double> samples;
    qint64 n = 0;
    for (int r = 0; r < runs; ++r) {
      all.pattern = wild;
      samples.push_back(keystroke(all, &n));
      all.pattern = "x" + wild;  // another text in between, so no answer is reused
      keystroke(all);
    }
    std::printf("search_bench: wildcard \"%s\" -> %lld items, median %.2f ms%s\n",
                wild.toUtf8().constData(), static_cast<long long>(n), median(samples),
                n == sql_count(profile, wild.toStdString()) ? "" : " (SQLite counts otherwise!)");
  }

  double slowest_key = 0;
  for (std::size_t k = 0; k < typed.size(); ++k) {
    const double m = median(key_samples[k]);
    slowest_key = std::max(slowest_key, m);
    std::printf("search_bench: \"%s\" -> %lld items, median %.2f ms\n", typed[k].toUtf8().constData(),
                static_cast<long long>(key_totals[k]), m);
  }
  std::printf("search_bench: \"%s\" -> %lld items, median %.2f ms\n", miss.toUtf8().constData(),
              static_cast<long long>(miss_total), median(miss_samples));
  std::printf("search_bench: cleared -> %lld items, median %.2f ms\n",
              static_cast<long long>(clear_total), median(clear_samples));
  std::printf(
      "search_bench: in one category: \"silent\" %.2f ms, miss %.2f ms, cleared %.2f ms (medians)\n",
      median(cat_key_samples), median(cat_miss_samples), median(cat_clear));

  const double built_mib = double(db::catalogue_index_bytes()) / (1024.0 * 1024.0);

  // The favourites filter reads all favourite records (one in 60 here).
  std::vector<double> fav_samples;
  qint64 favourites = 0;
  for (int r = 0; r < runs; ++r) {
    QElapsedTimer t;
    t.start();
    favourites = db::get_favorites("movies", profile).size();
    fav_samples.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("search_bench: get_favorites of %lld records, median %.2f ms\n",
              static_cast<long long>(favourites), median(fav_samples));

  // One more chunk, as during a sync: the next keystroke appends it.
  std::vector<double> chunk_samples;
  for (int r = 0; r < std::min(runs, 5); ++r) {
    write_movies(profile, MOVIES + r * 2000, 2000);
    all.pattern = r % 2 ? "silent" : "river";
    chunk_samples.push_back(keystroke(all));
  }
  const double chunk_ms = median(chunk_samples);
  const double index_mib = double(db::catalogue_index_bytes()) / (1024.0 * 1024.0);

  // Sort changes and letter jumps, once the orders are built; the live
  // channels' index is warmed beside the movies' for the memory of both.
  db::warm_catalogue_search(profile);
  while (!db::catalogue_index_ready("movies", profile, db::CatalogueOrder::Rating) ||
         !db::catalogue_index_ready("live_channels", profile, db::CatalogueOrder::NameAZ)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  using O = db::CatalogueOrder;
  const std::vector<std::pair<const char*, O>> orders = {{"A-Z", O::NameAZ},   {"Z-A", O::NameZA},
                                                          {"year", O::Year},    {"rating", O::Rating},
                                                          {"added", O::Added},  {"storage", O::Storage}};
  std::vector<double> sort_all, jump_all;
  for (const auto& [label, order] : orders) {
    std::vector<double> plain, searched, in_cat;
    for (int r = 0; r < runs; ++r) {
      db::CatalogueFilter f{"movies", profile, std::nullopt, false, QString(), order};
      plain.push_back(keystroke(f));
      f.pattern = r % 2 ? "silent" : "river";
      searched.push_back(keystroke(f));
      f.pattern.clear();
      f.category_id = QString::number(2000 + 7 * r % CATEGORIES);
      in_cat.push_back(keystroke(f));
    }
    for (const auto* v : {&plain, &searched, &in_cat}) sort_all.insert(sort_all.end(), v->begin(), v->end());
    std::printf("search_bench: sort %s: all %.2f ms, a search %.2f ms, one category %.2f ms (medians), "
                "slowest %.2f ms\n",
                label, median(plain), median(searched), median(in_cat), std::max({slowest(plain), slowest(searched), slowest(in_cat)}));
  }
  for (O order : {O::NameAZ, O::NameZA}) {
    std::vector<double> jumps;
    for (int r = 0; r < std::max(1, runs / 3); ++r) {
      for (char letter = 'a'; letter <= 'z'; ++letter) {
        db::CatalogueFilter f{"movies", profile, std::nullopt, false, QString(), order};
        jumps.push_back(letter_jump(f, QString(QChar(letter))));
        f.pattern = "e";
        jumps.push_back(letter_jump(f, QString(QChar(letter)).toUpper()));
      }
    }
    jump_all.insert(jump_all.end(), jumps.begin(), jumps.end());
    std::printf("search_bench: letter jump under %s (26 letters, all and searched): median %.2f ms, slowest %.2f ms\n",
                order == O::NameAZ ? "A-Z" : "Z-A", median(jumps), slowest(jumps));
  }
  // The favourites filter (one movie in 60) through the same matcher.
  std::vector<double> fav_keys;
  for (int r = 0; r < runs; ++r) {
    for (const QString& typed : {QString(), QString("s"), QString("silent"), QString("zzzqxj")}) {
      db::CatalogueFilter f{"movies", profile, std::nullopt, true, typed, r % 2 ? O::NameAZ : O::Storage};
      fav_keys.push_back(keystroke(f));
    }
  }
  std::printf("search_bench: favourites keystroke (count + page, storage and A-Z): median %.2f ms, slowest %.2f ms\n",
              median(fav_keys), slowest(fav_keys));
  std::vector<double> live_keys;
  for (int r = 0; r < runs; ++r) {
    for (const QString& typed : {QString("n"), QString("ne"), QString("news"), QString("ПЕРВЫЙ"), QString("i̇stanbul")}) {
      db::CatalogueFilter f{"live_channels", profile, std::nullopt, false, typed};
      live_keys.push_back(keystroke(f, nullptr, 100));
    }
  }
  const double both_mib = double(db::catalogue_index_bytes()) / (1024.0 * 1024.0);
  std::printf("search_bench: live (%d channels) keystroke median %.2f ms, slowest %.2f ms; sort changes median "
              "%.2f ms, slowest %.2f ms; letter jumps median %.2f ms, slowest %.2f ms; both indexes %.1f MiB\n",
              CHANNELS, median(live_keys), slowest(live_keys), median(sort_all), slowest(sort_all), median(jump_all),
              slowest(jump_all), both_mib);

  // Comparison: SQLite's scan, and the floor of a scan over names in memory.
  sqlite3* raw = nullptr;
  sqlite3_open_v2(db::DB_NAME, &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::vector<double> sql_samples;
  for (int r = 0; r < runs; ++r) {
    sql_samples.push_back(plain_sql(raw, profile, r % 2 ? "silent" : miss.toStdString()));
  }
  std::string names;
  std::vector<qint64> ids;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT id, lower(name) FROM movies ORDER BY id", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ids.push_back(sqlite3_column_int64(st, 0));
      names.append(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      names.push_back('\0');
    }
    sqlite3_finalize(st);
  }
  std::vector<double> floor_samples;
  int floor_hits = 0;
  for (int r = 0; r < runs; ++r) {
    QElapsedTimer t;
    t.start();
    const std::string needle = miss.toStdString();
    if (memmem(names.data(), names.size(), needle.data(), needle.size())) ++floor_hits;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT * FROM movies WHERE id = ?", -1, &st, nullptr);
    for (int i = 0; i < PAGE; ++i) {
      sqlite3_bind_int64(st, 1, ids[std::size_t(i) * 997]);
      while (sqlite3_step(st) == SQLITE_ROW) {
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    floor_samples.push_back(t.nsecsElapsed() / 1e6);
  }
  sqlite3_close(raw);
  std::printf("search_bench: floor over %zu bytes of names (%d hits); index %.1f MiB when built, "
              "%.1f MiB after the appended chunks\n",
              names.size(), floor_hits, built_mib, index_mib);

  std::printf(
      "search_bench: first load %.2f ms, a search before the index is ready %.2f ms, index ready "
      "%.2f ms after the first load; a search after a 2000-row chunk %.2f ms; plain SQLite LIKE "
      "count+page %.2f ms\n",
      first_load_ms, before_ready_ms, build_ms, chunk_ms, median(sql_samples));
  std::printf(
      "search_bench: movies=%d categories=%d slowest_key_ms=%.2f miss_ms=%.2f clear_ms=%.2f "
      "build_ms=%.2f sql_ms=%.2f floor_ms=%.2f index_mib=%.1f\n",
      MOVIES, CATEGORIES, slowest_key, median(miss_samples), median(clear_samples), build_ms,
      median(sql_samples), median(floor_samples), index_mib);
  std::fflush(stdout);
  return 0;
}
