// Sorting playlist entries into live channels, movies and series, the rows
// they become, and the provider's playlist read end to end.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <map>
#include <string>
#include <vector>

#include "local_provider.h"
#include "playlist/playlist_sort.h"
#include "playlist_source.h"

using playlist::Entry;
using playlist::Kind;

namespace {

// Fields without a parameter here keep the defaults of Entry; a test that needs a logo, a user
// agent or catch-up data sets them on the result afterwards.
Entry entry(std::string url, std::string title, std::string group = "", std::string tvg_id = "") {
  Entry e;
  e.url = std::move(url);
  e.title = std::move(title);
  e.group_title = std::move(group);
  e.tvg_id = std::move(tvg_id);
  return e;
}

// Row r of a batch as column -> value.
std::map<std::string, db::SqlValue> row(const db::RowBatch& b, std::size_t r) {
  std::map<std::string, db::SqlValue> out;
  // The values of a batch lie in one flat vector, row after row, so a cell is found at row times
  // column count plus column. In the live batch with its 17 columns, row 2, column 3 is value 37.
  // Nothing checks r, which is why the tests assert the row count before they pick rows.
  for (std::size_t c = 0; c < b.columns.size(); ++c) out[b.columns[c]] = b.values[r * b.columns.size() + c];
  return out;
}

// std::get throws when the cell holds another type, so a number stored as text or null fails the
// test here instead of being converted.
std::int64_t as_int(const db::SqlValue& v) { return std::get<std::int64_t>(v); }
// Whatever is not text comes back as <null>, a number too. A comparison with <null> therefore
// proves only that the cell holds no text.
std::string as_text(const db::SqlValue& v) {
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string("<null>");
}

std::vector<std::int64_t> column_ints(const db::RowBatch& b, const std::string& column) {
  std::vector<std::int64_t> out;
  for (std::size_t r = 0; r < b.row_count(); ++r) out.push_back(as_int(row(b, r)[column]));
  return out;
}

}  // namespace

// The table fixes which clue wins. A /movie/ or /live/ path beats an episode mark in the title,
// and a /series/ path makes a series even without a mark, as season 1, episode 0. The extension is
// read without query or fragment and in lower case: x.MP4?token=a.ts gives mp4. A mark needs both
// season and episode, so HBO S1 stays live, and S2024-E105 is no mark while S12-E105 is.
TEST(PlaylistSort, ClassifiesByAddressAndTitle) {
  struct Case {
    const char* url;
    const char* title;
    Kind kind;
    // The defaults let a row stop after its kind. An extension left out is still compared, so such
    // a row demands that none was found.
    const char* extension = "";
    const char* series = "";
    int season = 0, episode = 0;
    const char* episode_title = "";
  } cases[] = {
      {"http://h/movie/u/p/1.mkv", "Film", Kind::movie, "mkv"},
      {"http://h/movie/u/p/7", "Film S01E02", Kind::movie},
      {"http://h/films/x.MP4?token=a.ts", "Film", Kind::movie, "mp4"},
      {"http://h/v/x.webm#t=1", "Clip", Kind::movie, "webm"},
      {"http://h/u/p/1.ts", "News", Kind::live, "ts"},
      {"http://h/hls/index.m3u8", "Chan", Kind::live, "m3u8"},
      {"udp://@239.0.0.1:1234", "Multicast", Kind::live},
      {"http://h/live/u/p/1.ts", "Friends S01E01 (24/7)", Kind::live, "ts"},
      {"http://h/u/p/5", "Fox Sports 1 HD", Kind::live},
      {"http://h/u/p/6", "HBO S1", Kind::live},
      {"http://h/u/p/7", "Mass Effect S1x", Kind::live},
      {"http://h/u/p/8", "Classics 1990s", Kind::live},
      {"http://h/series/u/p/9.mkv", "Blue River S01 E02 - Pilot", Kind::series, "mkv", "Blue River", 1, 2, "Pilot"},
      {"http://h/v/9.mp4", "Blue.River.S02E10.The.Return", Kind::series, "mp4", "Blue.River", 2, 10, "The.Return"},
      {"http://h/x", "show s1e2", Kind::series, "", "show", 1, 2, "show s1e2"},
      {"http://h/x", "Doc S2024-E105: Finale", Kind::live},
      {"http://h/x", "Doc S12-E105: Finale", Kind::series, "", "Doc", 12, 105, "Finale"},
      {"http://h/series/u/p/9.mkv", "Documentary", Kind::series, "mkv", "Documentary", 1, 0, "Documentary"},
  };
  for (const Case& c : cases) {
    // The entry has no group here, so a series name can only come from the title. With nothing
    // after the mark, the episode title is the whole title, as in show s1e2.
    const playlist::Placement p = playlist::classify(entry(c.url, c.title));
    EXPECT_EQ(p.kind, c.kind) << c.title;
    EXPECT_EQ(p.extension, c.extension) << c.title;
    // The fields below are stated only for series rows; for live and movie rows the table holds
    // mere defaults, which are not meant as expectations.
    if (c.kind != Kind::series) continue;
    EXPECT_EQ(p.series_name, c.series) << c.title;
    EXPECT_EQ(p.season, c.season) << c.title;
    EXPECT_EQ(p.episode, c.episode) << c.title;
    EXPECT_EQ(p.episode_title, c.episode_title) << c.title;
  }
  // A title that is only the mark takes the series name from its group.
  EXPECT_EQ(playlist::classify(entry("http://h/x.mkv", "S01E03", "Blue River")).series_name, "Blue River");
}

TEST(PlaylistSort, MakesTheRowsASyncWritesWithStableIds) {
  // Entries 0 and 2 share an address, 1 lacks title and group, 4 and 5 spell one series in
  // different case, and 6 and 7 are a series without any episode mark. The checks below refer to
  // them by their place among the rows of their own kind.
  std::vector<Entry> entries = {
      entry("http://h/u/p/1", "One", "News", "one.tv"),
      entry("http://h/u/p/2", "", "", ""),  // no title, no group
      entry("http://h/u/p/1", "One (backup)", "News", "one.tv"),
      entry("http://h/movie/u/p/9.mkv", "Film", "Action"),
      entry("http://h/series/u/p/10.mp4", "Blue River S01E02", "Drama"),
      entry("http://h/series/u/p/11.mp4", "blue river S01E01 - Pilot", "Drama"),
      entry("http://h/series/u/p/12.mp4", "Documentary", "Docs"),
      entry("http://h/series/u/p/13.mp4", "Documentary", "Docs"),
  };
  // Only the first entry gets the optional fields. Its referrer stays unset on purpose of the
  // check below, which expects a cell without text for it.
  entries[0].tvg_logo = "http://h/l.png";
  entries[0].user_agent = "UA/1";
  entries[0].catchup_source = "?utc={utc}";
  entries[0].tvg_chno = "7";
  playlist::PlaylistSorter sorter(42);
  sorter.add(entries);
  const db::RowBatch& live = sorter.live_rows();
  // The order of the columns matters as much as their names, since each value is tied to its
  // column by position alone.
  EXPECT_EQ(live.columns,
            (std::vector<std::string>{"profile_id", "stream_id", "name", "stream_type", "category_id", "stream_icon",
                                      "epg_channel_id", "added", "rating", "is_favorite", "stream_url",
                                      "http_user_agent", "http_referrer", "channel_number", "catchup",
                                      "catchup_days", "catchup_source"}));
  // Of the eight entries three are live, one is a movie and four are episodes. The test must stop
  // here if that is wrong, because the rows below are read without a bounds check.
  ASSERT_EQ(live.row_count(), 3u);
  auto first = row(live, 0);
  EXPECT_EQ(as_int(first["profile_id"]), 42);
  EXPECT_EQ(as_int(first["stream_id"]), playlist::stable_id("http://h/u/p/1"));
  EXPECT_EQ(as_text(first["name"]), "One");
  EXPECT_EQ(as_text(first["stream_type"]), "live");
  // A category's id is derived from the group name and stored as text, unlike the stream id, which
  // is an integer cell.
  EXPECT_EQ(as_text(first["category_id"]), std::to_string(playlist::stable_id("News")));
  EXPECT_EQ(as_text(first["stream_icon"]), "http://h/l.png");
  EXPECT_EQ(as_text(first["epg_channel_id"]), "one.tv");
  // Reading it as a double also checks the type: an integer 0 in this cell would throw.
  EXPECT_EQ(std::get<double>(first["rating"]), 0.0);
  EXPECT_EQ(as_int(first["is_favorite"]), 0);
  EXPECT_EQ(as_text(first["stream_url"]), "http://h/u/p/1");
  EXPECT_EQ(as_text(first["http_user_agent"]), "UA/1");
  EXPECT_EQ(as_text(first["http_referrer"]), "<null>");
  EXPECT_EQ(as_text(first["channel_number"]), "7");
  EXPECT_EQ(as_text(first["catchup_source"]), "?utc={utc}");
  EXPECT_EQ(as_text(row(live, 1)["name"]), "2");  // the address's last segment
  // The same address twice: two ids, the first one the address's own.
  const std::vector<std::int64_t> ids = column_ints(live, "stream_id");
  EXPECT_NE(ids[0], ids[2]);
  // The bound is 4503599627370496. Integers below it are exact in a double, so an id keeps its
  // value even where a number passes through one.
  for (std::int64_t id : ids) EXPECT_TRUE(id > 0 && id < (std::int64_t(1) << 52));

  auto movie = row(sorter.movie_rows(), 0);
  EXPECT_EQ(as_text(movie["stream_type"]), "movie");
  EXPECT_EQ(as_text(movie["container_extension"]), "mkv");
  EXPECT_EQ(as_text(movie["stream_url"]), "http://h/movie/u/p/9.mkv");

  const db::RowBatch& episodes = sorter.episode_rows();
  ASSERT_EQ(episodes.row_count(), 4u);
  EXPECT_EQ(column_ints(episodes, "season"), (std::vector<std::int64_t>{1, 1, 1, 1}));
  // The first two numbers come from the marks E02 and E01. The two Documentary entries have none,
  // so the sorter numbers them 1 and 2 in the order they arrive, although classify alone reports
  // episode 0.
  EXPECT_EQ(column_ints(episodes, "episode_num"), (std::vector<std::int64_t>{2, 1, 1, 2}));
  EXPECT_EQ(as_text(row(episodes, 1)["title"]), "Pilot");
  const std::vector<std::int64_t> series_of = column_ints(episodes, "series_id");
  EXPECT_EQ(series_of[0], series_of[1]);  // "Blue River" and "blue river"
  EXPECT_EQ(series_of[2], series_of[3]);
  EXPECT_NE(series_of[0], series_of[2]);

  // Categories and series are collected across all add calls and handed out here, so finish comes
  // after the last entry.
  const playlist::SortedTail tail = sorter.finish();
  EXPECT_EQ(tail.categories.columns, (std::vector<std::string>{"profile_id", "ext_id", "name", "type"}));
  std::vector<std::string> categories;
  for (std::size_t r = 0; r < tail.categories.row_count(); ++r) {
    auto c = row(tail.categories, r);
    categories.push_back(as_text(c["type"]) + ":" + as_text(c["name"]));
  }
  // Each pair of type and name appears once, though News and Drama have two entries each. The
  // entry without a group lands in Uncategorized.
  EXPECT_EQ(categories, (std::vector<std::string>{"live:News", "live:Uncategorized", "movie:Action", "series:Drama",
                                                  "series:Docs"}));
  ASSERT_EQ(tail.series.row_count(), 2u);
  auto blue = row(tail.series, 0);
  EXPECT_EQ(as_int(blue["series_id"]), series_of[0]);
  // The first spelling met names the series; the later lower-case one joins it without renaming
  // it.
  EXPECT_EQ(as_text(blue["name"]), "Blue River");
  EXPECT_EQ(as_text(blue["category_id"]), std::to_string(playlist::stable_id("Drama")));

  // The same playlist in another order gives every address the same id; of
  // a repeated address, the first holds the address's own.
  playlist::PlaylistSorter again(42);
  // Backwards, the live entries arrive as backup, untitled, One. The backup now comes first and
  // takes the id of the address itself, and One gets the second id. The list of ids thus reads the
  // same in both directions, which is what the next check relies on.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) again.add(*it);
  EXPECT_EQ(column_ints(again.live_rows(), "stream_id"), ids);
  EXPECT_EQ(column_ints(again.movie_rows(), "stream_id"), column_ints(sorter.movie_rows(), "stream_id"));
}

TEST(PlaylistSort, CarriesFavouritesByIdThenTvgIdAndNameThenName) {
  playlist::PreviousFavorites previous;
  previous.live = {
      {playlist::stable_id("http://h/kept"), "kept.tv", "Kept"},
      // Its token changed; backups share its tvg-id, only one has its name.
      {playlist::stable_id("http://h/one?token=old"), "one.tv", "One"},
      {playlist::stable_id("http://h/gone"), "", "Renamed away"},
  };
  // Neither the movie's nor the series' old id matches a new entry, so only the name can carry
  // these two favourites over.
  previous.movies = {{playlist::stable_id("http://h/movie/old.mp4"), "", "Film"}};
  previous.series = {{12345, "", "Blue River"}};
  playlist::PlaylistSorter sorter(1, previous);
  sorter.add(std::vector<Entry>{
      entry("http://h/one-backup?token=new", "One backup", "", "one.tv"),
      entry("http://h/one?token=new", "One", "", "one.tv"),
      entry("http://h/kept", "Kept", "", "kept.tv"),
      entry("http://h/other", "Other", "", ""),
      entry("http://h/movie/new.mp4", "Film"),
      entry("http://h/series/1.mp4", "Blue River S01E01"),
  });
  // While rows are being made only an id match counts, so just Kept is marked. One has a new token
  // and therefore a new id, and still shows 0 here.
  EXPECT_EQ(column_ints(sorter.live_rows(), "is_favorite"), (std::vector<std::int64_t>{0, 0, 1, 0}));
  const playlist::SortedTail tail = sorter.finish();
  // The weaker matches are settled at the end, when all entries are known. Both one.tv entries are
  // candidates, and the name One decides against the backup, although the backup came first.
  // Renamed away matches nothing and is dropped.
  EXPECT_EQ(tail.late_live, (std::vector<std::int64_t>{playlist::stable_id("http://h/one?token=new")}));
  EXPECT_EQ(tail.late_movies, (std::vector<std::int64_t>{playlist::stable_id("http://h/movie/new.mp4")}));
  // Series rows are made only in finish, so a match by name is already in the row and needs no
  // late list.
  EXPECT_EQ(as_int(row(tail.series, 0)["is_favorite"]), 1);

  // From the store's favourite rows.
  db::Record live_row{{"stream_id", 77}, {"epg_channel_id", "x.tv"}, {"name", "X"}};
  db::Record series_row{{"series_id", 5}, {"name", "S"}};
  // The arguments are live, movies and series. The id is taken from stream_id for a live row and
  // from series_id for a series row.
  const auto keys = playlist::PreviousFavorites::from_records({live_row}, {}, {series_row});
  ASSERT_EQ(keys.live.size(), 1u);
  EXPECT_EQ(keys.live[0].id, 77);
  EXPECT_EQ(keys.live[0].epg_channel_id, "x.tv");
  ASSERT_EQ(keys.series.size(), 1u);
  EXPECT_EQ(keys.series[0].name, "S");
}

TEST(PlaylistSort, EpisodeRowsGiveASeriesInfoReply) {
  auto episode = [](qint64 id, int season, int number, const char* title) {
    return db::Record{{"episode_id", id},      {"season", season},
                      {"episode_num", number}, {"title", title},
                      {"container_extension", "mkv"},
                      {"stream_icon", "http://h/still.png"},
                      {"stream_url", QString("http://h/e/%1.mkv").arg(id)}};
  };
  const db::Record series{{"series_id", 9}, {"name", "Blue River"}, {"stream_icon", "http://h/cover.png"}};
  // The episodes go in with season 10 first and with B before A, so the order found below is the
  // function's own work.
  const nlohmann::ordered_json reply = playlist::series_info_reply(
      series, {episode(3, 10, 1, "Late"), episode(2, 2, 2, "B"), episode(1, 2, 1, "A")});
  EXPECT_EQ(reply["info"]["name"], "Blue River");
  EXPECT_EQ(reply["info"]["cover"], "http://h/cover.png");
  std::vector<std::string> seasons;
  for (auto it = reply["episodes"].begin(); it != reply["episodes"].end(); ++it) seasons.push_back(it.key());
  // An ordered_json iterates in the order its keys were written, so this sees the real order of
  // the seasons. It is numeric: as texts, 10 would come before 2.
  EXPECT_EQ(seasons, (std::vector<std::string>{"2", "10"}));
  const auto& second = reply["episodes"]["2"];
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0]["title"], "A");
  // The id turns into text in the reply, while episode number and season stay numbers.
  EXPECT_EQ(second[0]["id"], "1");
  EXPECT_EQ(second[0]["episode_num"], 1);
  EXPECT_EQ(second[0]["season"], 2);
  EXPECT_EQ(second[0]["container_extension"], "mkv");
  EXPECT_EQ(second[0]["direct_source"], "http://h/e/1.mkv");
  EXPECT_EQ(second[0]["info"]["movie_image"], "http://h/still.png");
  EXPECT_EQ(second[1]["title"], "B");
}

namespace {

// The counts are totals over the whole list, while live_names is gathered batch by batch. The
// status stays 0 if no HTTP answer came.
struct Sorted {
  playlist::M3uReader::Result result;
  std::uint64_t live = 0, movies = 0, episodes = 0, series = 0;
  std::vector<std::string> live_names;
  std::vector<std::string> guide;
  int status = 0;
};

// Downloads a playlist and reads it as it arrives, the way an import does.
Sorted fetch_and_sort(const std::string& url) {
  playlist::PlaylistSorter sorter(1);
  Sorted out;
  playlist::M3uReader::Options options;
  options.base_url = url;
  playlist::M3uReader reader(
      [&](std::vector<Entry>& batch) {
        sorter.add(batch);
        // The names have to be taken now, because the rows are thrown away a few lines below.
        for (std::size_t r = 0; r < sorter.live_rows().row_count(); ++r) {
          out.live_names.push_back(as_text(row(sorter.live_rows(), r)["name"]));
        }
        // Only the values go; the columns stay for the next batch. Without this the next call
        // would collect the same names again. The counts read at the end come from the sorter's
        // own counters, not from the rows left here.
        sorter.live_rows().values.clear();
        sorter.movie_rows().values.clear();
        sorter.episode_rows().values.clear();
        return true;
      },
      options);
  QNetworkAccessManager nam;
  QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(QString::fromStdString(url))));
  // The lambda refers to locals of this function. That holds because it runs only inside loop.exec
  // below, while they are all alive.
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    const QByteArray piece = reply->readAll();
    reader.feed(piece.constData(), static_cast<std::size_t>(piece.size()));
  });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  // Bytes that arrived with the end of the reply may not have had a readyRead of their own. If
  // nothing is left, the reader is fed an empty piece.
  const QByteArray rest = reply->readAll();
  reader.feed(rest.constData(), static_cast<std::size_t>(rest.size()));
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  reply->deleteLater();
  // The reader is ended before the counters are read, so a batch it hands over only at the end
  // would still be counted.
  out.result = reader.finish();
  out.live = sorter.live_count();
  out.movies = sorter.movie_count();
  out.episodes = sorter.episode_count();
  out.series = sorter.finish().series.row_count();
  return out;
}

}  // namespace

TEST(PlaylistSort, ReadsTheProvidersPlaylistAsItArrives) {
  LocalProvider provider;
  provider.start();
  const std::string list = provider.url() + "/playlist.m3u?username=demo&password=demo";

  const Sorted sample = fetch_and_sort(list);
  ASSERT_TRUE(sample.result.ok) << sample.result.error;
  EXPECT_EQ(sample.result.guide_urls,
            (std::vector<std::string>{provider.url() + "/xmltv.php?username=demo&password=demo"}));
  // Quotes and a comma inside a name must survive the parsing, and the last name is checked as its
  // UTF-8 bytes.
  EXPECT_EQ(sample.live_names, (std::vector<std::string>{"Demo News", "Sport \"Live\", Two", "Kids Three",
                                                         "Music Four (relative)", "Caf\xC3\xA9 Cr\xC3\xA8me"}));
  EXPECT_EQ(sample.movies, 2u);
  EXPECT_EQ(sample.episodes, 3u);
  EXPECT_EQ(sample.series, 1u);
  // The entry without address, the broken line, file: and smb:.
  EXPECT_EQ(sample.result.skipped, 4u);

  const Sorted big = fetch_and_sort(list + "&entries=2000");
  ASSERT_TRUE(big.result.ok) << big.result.error;
  EXPECT_EQ(big.result.entries, 2000u);
  // The three kinds add up to the 2000 entries, so none was lost or counted twice. The 200
  // episodes fall into 20 series, ten to a series on average.
  EXPECT_EQ(big.live, 1400u);
  EXPECT_EQ(big.movies, 400u);
  EXPECT_EQ(big.episodes, 200u);
  EXPECT_EQ(big.series, 20u);

  // For the refused requests only the status is looked at, since their body is not a playlist.
  EXPECT_EQ(fetch_and_sort(provider.url() + "/playlist.m3u?username=demo&password=wrong").status, 401);
  EXPECT_EQ(fetch_and_sort(list + "&entries=9000000").status, 400);
}

TEST(PlaylistSort, GeneratedPlaylistComesInPiecesOfItsOwnSize) {
  demo_playlist::Generator gen({"http://127.0.0.1:1", "u", "p"}, 200'000);
  std::string piece;
  std::uint64_t bytes = 0;
  std::size_t largest = 0, pieces = 0;
  while (gen.next(piece)) {
    bytes += piece.size();
    largest = std::max(largest, piece.size());
    ++pieces;
  }
  // About 60 MB, never held whole.
  EXPECT_GT(bytes, 50u << 20);
  EXPECT_LT(bytes, 70u << 20);
  // The limit is 71680 bytes for a single piece. With more than 50 MB in total, that already takes
  // over 700 pieces, so the text really is split up.
  EXPECT_LT(largest, 70u * 1024);
  EXPECT_GT(pieces, 500u);
}
