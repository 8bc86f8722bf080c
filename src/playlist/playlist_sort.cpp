/*
 * Sorts playlist entries into live channels, movies and series episodes and builds their table
 * rows. add() places an entry by its address and title, derives its id from a hash, and appends
 * live, movie and episode rows at once for the caller to write out and clear. Series and
 * categories gather in State until finish() turns them into rows and settles the favourite marks
 * that no id matched. finish() moves names out of State, so it belongs once, after the last add().
 * Row values form one flat list, so each push has to match its column.
 */
#include "playlist/playlist_sort.h"

#include <QVariant>

#include <algorithm>
#include <map>
#include <utility>

namespace playlist {

namespace {

// Ids stay below 2^52, within the range of integers that a double, and so many a JSON reader,
// holds exactly.
constexpr std::uint64_t ID_MASK = (std::uint64_t(1) << 52) - 1;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '.' || c == '_' || c == '-' || c == ':' || c == '|'; }

// Xor-shifts and odd multipliers make this a one-to-one mapping of 64-bit values; two inputs can
// meet only later, when to_id cuts the result to 52 bits.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Never gives 0, which IdSet reads as an empty slot and FavoriteCarry as no candidate; a hash
// whose low 52 bits are all zero becomes 1.
std::int64_t to_id(std::uint64_t h) {
  const std::uint64_t id = h & ID_MASK;
  return static_cast<std::int64_t>(id == 0 ? 1 : id);
}

std::string_view trim_separators(std::string_view s) {
  while (!s.empty() && is_separator(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_separator(s.back())) s.remove_suffix(1);
  return s;
}

// The path of an address in lower case: after "scheme://host", before '?' or '#'.
std::string lower_path(std::string_view url) {
  std::size_t start = url.find("://");
  // The search starts past "://" and so finds the first slash after the host. An address that has
  // none gives an empty path.
  start = start == std::string_view::npos ? 0 : url.find('/', start + 3);
  if (start == std::string_view::npos) return {};
  const std::size_t end = std::min(url.find('?', start), url.find('#', start));
  std::string out(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  for (char& c : out) c = lower(c);
  return out;
}

std::string extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  // A dot in a folder name does not count, nor a final dot, nor more than five characters after
  // it: "film.mp4" has 8 - 4 - 1 = 3 and gives "mp4".
  if (dot == std::string_view::npos || dot + 1 >= last.size() || last.size() - dot - 1 > 5) return {};
  const std::string_view ext = last.substr(dot + 1);
  if (!std::all_of(ext.begin(), ext.end(), is_alnum)) return {};
  return std::string(ext);
}

// Containers of on-demand files. Not "ts": an address ending in .ts is nearly
// always a live MPEG-TS feed (panels serve every live channel that way), and
// a movie served as .ts still sits under /movie/ on such panels. Not "m3u8"
// either: HLS carries live channels far more often than films.
bool is_video_file(std::string_view ext) {
  // Compared letter for letter, so the extension must already be in lower case, as lower_path
  // leaves it.
  static constexpr std::string_view video[] = {"mp4", "mkv", "avi", "mov", "m4v", "wmv",
                                               "flv", "webm", "mpg", "mpeg"};
  return std::find(std::begin(video), std::end(video), ext) != std::end(video);
}

// "S01E02", "S01 E02", "s1.e2", "S01-E02": the first such mark that starts a
// word. Sets the season, episode and where the mark begins and ends.
bool find_episode_mark(std::string_view t, int* season, int* episode, std::size_t* begin, std::size_t* end) {
  // The shortest mark, "s1e2", has four characters, hence the bound. The outputs are set only on a
  // match.
  for (std::size_t i = 0; i + 3 < t.size(); ++i) {
    // An s inside a word does not start a mark, so "Boss1e2" is passed over.
    if (lower(t[i]) != 's' || (i > 0 && is_alnum(t[i - 1]))) continue;
    std::size_t p = i + 1;
    int s = 0, digits = 0;
    while (p < t.size() && is_digit(t[p]) && digits < 4) s = s * 10 + (t[p++] - '0'), ++digits;
    // Up to four digits are read but only three accepted, so "S2024E01" is refused instead of read
    // as season 202, and the number cannot overflow.
    if (digits == 0 || digits > 3 || (p < t.size() && is_digit(t[p]))) continue;
    while (p < t.size() && (t[p] == ' ' || t[p] == '.' || t[p] == '_' || t[p] == '-')) ++p;
    if (p >= t.size() || lower(t[p]) != 'e') continue;
    ++p;
    int e = 0;
    digits = 0;
    while (p < t.size() && is_digit(t[p]) && digits < 5) e = e * 10 + (t[p++] - '0'), ++digits;
    // The same for episodes, with four digits allowed. Letters may follow, so "S01E02E03" gives
    // episode 2 and leaves "E03" as the rest.
    if (digits == 0 || digits > 4 || (p < t.size() && is_digit(t[p]))) continue;
    *season = s;
    *episode = e;
    *begin = i;
    *end = p;
    return true;
  }
  return false;
}

// Names that differ only in case and punctuation ("Show.Name", "show name")
// name one series.
std::string series_key(std::string_view name) {
  std::string key;
  bool gap = false;
  for (char c : name) {
    // Bytes from 0x80 up belong to non-ASCII characters in UTF-8 and are kept as they are; lower()
    // folds ASCII only, so "É" and "é" stay different.
    if (is_alnum(c) || static_cast<unsigned char>(c) >= 0x80) {
      // A gap is written only between kept characters, so " Show.Name!" gives "show name" with no
      // space at either end.
      if (gap && !key.empty()) key.push_back(' ');
      key.push_back(lower(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  return key;
}

// A name for the row: the title, else tvg-name, else the address's last segment.
std::string display_name(const Entry& e) {
  if (!e.title.empty()) return e.title;
  if (!e.tvg_name.empty()) return e.tvg_name;
  std::string_view url = e.url;
  url = url.substr(0, std::min(url.find('?'), url.size()));
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  const std::size_t slash = url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return std::string(last.empty() ? std::string_view(e.url) : last.substr(0, 200));
}

db::SqlValue text_or_null(const std::string& s) {
  if (s.empty()) return std::monostate{};
  return s;
}

// Ids handed out in one table; a taken id moves on to the next free one.
// Open addressing keeps it at 16 bytes per entry for 200,000-entry playlists.
class IdSet {
 public:
  // Expects a non-zero id. The chain of substitutes depends only on the id: a second entry with
  // the same address tries to_id(mix(id)) next, so the same playlist in the same order gives the
  // same ids again.
  std::int64_t claim(std::int64_t id) {
    while (!insert(static_cast<std::uint64_t>(id))) id = to_id(mix(static_cast<std::uint64_t>(id)));
    return id;
  }

 private:
  bool insert(std::uint64_t id) {
    // At least half the slots stay free, so the probing below always meets an empty one. 1024
    // slots hold 512 ids; the 513th gives 1026 > 1024 and doubles the table.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = mix(id) & (slots_.size() - 1);
    while (slots_[i] != 0) {
      if (slots_[i] == id) return false;
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = id;
    ++count_;
    return true;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    // insert() counts each id again. It cannot grow the table once more here, as the old ids fill
    // at most a quarter of it.
    count_ = 0;
    for (std::uint64_t id : old) {
      if (id != 0) insert(id);
    }
  }
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

// Carries favourite marks over: by id while rows are made, and by tvg-id and
// name (then name alone) for favourites whose id never came, resolved at the end.
class FavoriteCarry {
 public:
  explicit FavoriteCarry(std::vector<FavoriteKey> keys) : keys_(std::move(keys)) {
    // The maps hold indexes into keys_, which the three vectors below share. A favourite without a
    // tvg-id stays out of the pair map and can be matched by id or name.
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      by_id_.emplace(keys_[k].id, k);
      if (!keys_[k].epg_channel_id.empty()) by_pair_.emplace(pair_key(keys_[k].epg_channel_id, keys_[k].name), k);
      by_name_.emplace(keys_[k].name, k);
    }
    seen_.assign(keys_.size(), false);
    pair_candidate_.assign(keys_.size(), 0);
    name_candidate_.assign(keys_.size(), 0);
  }

  // Whether the new row with this id is a favourite by its id. Otherwise it
  // is remembered as a stand-in for a favourite with its tvg-id and name.
  bool marks(std::int64_t id, const std::string& epg_channel_id, const std::string& name) {
    if (keys_.empty()) return false;
    // A row matched by id is not recorded as a candidate, so it cannot also take the mark of
    // another favourite.
    if (auto it = by_id_.find(id); it != by_id_.end()) {
      seen_[it->second] = true;
      return true;
    }
    if (!epg_channel_id.empty()) {
      auto range = by_pair_.equal_range(pair_key(epg_channel_id, name));
      for (auto it = range.first; it != range.second; ++it) {
        if (pair_candidate_[it->second] == 0) pair_candidate_[it->second] = id;
      }
    }
    auto range = by_name_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      if (name_candidate_[it->second] == 0) name_candidate_[it->second] = id;
    }
    return false;
  }

  // New ids that take over the marks of favourites whose id is gone, each
  // new row at most once.
  std::vector<std::int64_t> late() const {
    std::vector<std::int64_t> out;
    // Sensible only after the last row has passed through marks(), because a later row may still
    // carry a favourite's own id.
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (seen_[k]) continue;
      const std::int64_t id = pair_candidate_[k] != 0 ? pair_candidate_[k] : name_candidate_[k];
      // Two lost favourites with the same name can point at one new row; its id is then listed
      // once.
      if (id != 0 && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
    return out;
  }

 private:
  // The separator keeps "ab" with "c" apart from "a" with "bc".
  static std::string pair_key(const std::string& epg, const std::string& name) { return epg + '\x1f' + name; }
  std::vector<FavoriteKey> keys_;
  std::unordered_multimap<std::int64_t, std::size_t> by_id_;
  std::unordered_multimap<std::string, std::size_t> by_pair_, by_name_;
  std::vector<bool> seen_;
  std::vector<std::int64_t> pair_candidate_, name_candidate_;
};

std::vector<std::string> with_extras(std::vector<std::string> columns, std::string_view table) {
  for (const std::string& c : extra_columns(table)) columns.push_back(c);
  return columns;
}

std::string text_of_variant(const QVariant& v) { return v.isValid() && !v.isNull() ? v.toString().toStdString() : std::string(); }

}  // namespace

Placement classify(const Entry& entry) {
  Placement out;
  const std::string path = lower_path(entry.url);
  out.extension = extension_of(path);
  int season = 0, episode = 0;
  std::size_t begin = 0, end = 0;
  const bool marked = find_episode_mark(entry.title, &season, &episode, &begin, &end);
  const bool series_path = path.find("/series/") != std::string::npos;
  // The address outranks the title: a title with "S01E02" under /live/ or /movie/ is no episode,
  // while /series/ makes one even without a mark.
  if (series_path || (marked && path.find("/movie/") == std::string::npos && path.find("/live/") == std::string::npos)) {
    out.kind = Kind::series;
    const std::string name = display_name(entry);
    if (marked) {
      out.season = season;
      out.episode = episode;
      // The title "Show Name S02E05 - Pilot" gives series "Show Name", season 2, episode 5 and
      // episode title "Pilot".
      out.series_name = trim_separators(std::string_view(entry.title).substr(0, begin));
      out.episode_title = trim_separators(std::string_view(entry.title).substr(end));
    } else {
      out.season = 1;
      out.series_name = name;
    }
    // A title that begins with its mark leaves no series name; the group then stands in, or the
    // display name when there is no group.
    if (out.series_name.empty()) out.series_name = entry.group_title.empty() ? name : entry.group_title;
    if (out.episode_title.empty()) out.episode_title = name;
    return out;
  }
  if (path.find("/movie/") != std::string::npos || is_video_file(out.extension)) {
    out.kind = Kind::movie;
    return out;
  }
  out.kind = Kind::live;
  return out;
}

std::int64_t stable_id(std::string_view key) {
  // Ids are compared between imports, so a change to these constants or to mix() would change the
  // ids and leave old favourites to be matched by tvg-id and name.
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a, then mixed for the low bits
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return to_id(mix(h));
}

const std::vector<std::string>& extra_columns(std::string_view table) {
  // Order matters: add() pushes the values in this order, after those of the constructor's
  // columns.
  static const std::vector<std::string> live = {"stream_url", "http_user_agent", "http_referrer", "channel_number",
                                                "catchup", "catchup_days", "catchup_source"};
  static const std::vector<std::string> stream = {"stream_url", "http_user_agent", "http_referrer"};
  static const std::vector<std::string> none;
  if (table == "live_channels") return live;
  if (table == "movies" || table == "episodes") return stream;
  return none;
}

PreviousFavorites PreviousFavorites::from_records(const db::RecordList& live, const db::RecordList& movies,
                                                  const db::RecordList& series) {
  auto keys = [](const db::RecordList& rows, const char* id_column) {
    std::vector<FavoriteKey> out;
    for (const db::Record& r : rows) {
      bool ok = false;
      const qint64 id = r.value(QString::fromLatin1(id_column)).toLongLong(&ok);
      if (!ok) continue;
      out.push_back({id, text_of_variant(r.value(QStringLiteral("epg_channel_id"))),
                     text_of_variant(r.value(QStringLiteral("name")))});
    }
    return out;
  };
  return {keys(live, "stream_id"), keys(movies, "stream_id"), keys(series, "series_id")};
}

struct PlaylistSorter::State {
  std::int64_t profile_id;
  FavoriteCarry live_favs, movie_favs, series_favs;
  IdSet live_ids, movie_ids, episode_ids, series_ids;
  struct Category {
    std::string name;
    std::string ext_id;
  };
  struct Categories {
    std::unordered_map<std::string, std::size_t> by_name;
    std::vector<Category> list;
    IdSet ids;
  } categories[3];
  // Name and category come from the first episode seen, the icon from the first episode that has
  // one.
  struct Series {
    std::int64_t id;
    std::string name, category_id, icon;
    int unnumbered = 0;  // episodes numbered in playlist order
  };
  std::unordered_map<std::string, std::size_t> series_by_key;
  std::vector<Series> series;

  State(std::int64_t profile, PreviousFavorites&& prev)
      : profile_id(profile),
        live_favs(std::move(prev.live)),
        movie_favs(std::move(prev.movies)),
        series_favs(std::move(prev.series)) {}

  // Each kind has its own id set, so a live and a movie category of the same name normally share
  // an id and only the type tells them apart. The returned reference holds until a new category of
  // that kind is added.
  const std::string& category_of(Kind kind, const std::string& group) {
    static const std::string unnamed = "Uncategorized";
    const std::string& name = group.empty() ? unnamed : group;
    // Kind's values serve as indexes here and must agree with the order of `types` in finish().
    Categories& c = categories[static_cast<int>(kind)];
    auto it = c.by_name.find(name);
    if (it != c.by_name.end()) return c.list[it->second].ext_id;
    const std::int64_t id = c.ids.claim(stable_id(name));
    c.by_name.emplace(name, c.list.size());
    c.list.push_back({name, std::to_string(id)});
    return c.list.back().ext_id;
  }
};

PlaylistSorter::PlaylistSorter(std::int64_t profile_id, PreviousFavorites previous)
    : s_(std::make_unique<State>(profile_id, std::move(previous))) {
  live_.columns = with_extras({"profile_id", "stream_id", "name", "stream_type", "category_id", "stream_icon",
                               "epg_channel_id", "added", "rating", "is_favorite"},
                              "live_channels");
  movies_.columns = with_extras({"profile_id", "stream_id", "name", "stream_type", "category_id", "stream_icon",
                                 "added", "rating", "container_extension", "youtube_trailer", "is_favorite"},
                                "movies");
  episodes_.columns = with_extras({"profile_id", "series_id", "episode_id", "title", "container_extension",
                                   "season", "episode_num", "stream_icon", "rating"},
                                  "episodes");
}

PlaylistSorter::~PlaylistSorter() = default;

void PlaylistSorter::add(const Entry& e) {
  State& s = *s_;
  const Placement place = classify(e);
  const std::int64_t profile = s.profile_id;
  switch (place.kind) {
    case Kind::live: {
      // Hashed from the whole address: a new token in it gives a new id, and the favourite mark
      // then has to come across by tvg-id and name.
      const std::int64_t id = s.live_ids.claim(stable_id(e.url));
      const std::string name = display_name(e);
      const bool fav = s.live_favs.marks(id, e.tvg_id, name);
      // Ten values for the constructor's columns, then seven extras; one push too few or too many
      // would shift each row after it.
      auto& v = live_.values;
      v.emplace_back(profile);
      v.emplace_back(id);
      v.emplace_back(name);
      v.emplace_back(std::string("live"));
      v.emplace_back(s.category_of(Kind::live, e.group_title));
      v.push_back(text_or_null(e.tvg_logo));
      v.push_back(text_or_null(e.tvg_id));
      v.emplace_back(std::monostate{});
      v.emplace_back(0.0);
      v.emplace_back(std::int64_t(fav ? 1 : 0));
      v.emplace_back(e.url);
      v.push_back(text_or_null(e.user_agent));
      v.push_back(text_or_null(e.referrer));
      v.push_back(text_or_null(e.tvg_chno));
      v.push_back(text_or_null(e.catchup));
      v.push_back(text_or_null(e.catchup_days));
      v.push_back(text_or_null(e.catchup_source));
      ++live_total_;
      break;
    }
    case Kind::movie: {
      const std::int64_t id = s.movie_ids.claim(stable_id(e.url));
      const std::string name = display_name(e);
      const bool fav = s.movie_favs.marks(id, e.tvg_id, name);
      auto& v = movies_.values;
      v.emplace_back(profile);
      v.emplace_back(id);
      v.emplace_back(name);
      v.emplace_back(std::string("movie"));
      v.emplace_back(s.category_of(Kind::movie, e.group_title));
      v.push_back(text_or_null(e.tvg_logo));
      v.emplace_back(std::monostate{});
      v.emplace_back(0.0);
      v.push_back(text_or_null(place.extension));
      v.emplace_back(std::string());
      v.emplace_back(std::int64_t(fav ? 1 : 0));
      v.emplace_back(e.url);
      v.push_back(text_or_null(e.user_agent));
      v.push_back(text_or_null(e.referrer));
      ++movie_total_;
      break;
    }
    case Kind::series: {
      const std::string key = series_key(place.series_name);
      auto it = s.series_by_key.find(key);
      if (it == s.series_by_key.end()) {
        // Hashed from the key, not from the name as written, so a later playlist that spells it
        // "Show.Name" instead of "show name" keeps the id.
        const std::int64_t id = s.series_ids.claim(stable_id(key));
        it = s.series_by_key.emplace(key, s.series.size()).first;
        s.series.push_back({id, place.series_name, s.category_of(Kind::series, e.group_title), e.tvg_logo});
      }
      // Looked up by index after the push_back above, which may have moved the elements.
      State::Series& series = s.series[it->second];
      if (series.icon.empty()) series.icon = e.tvg_logo;
      // Zero means no number, so "S01E00" is counted like an unnumbered entry. The counter runs
      // over the whole series, not per season: three such entries become 1, 2 and 3.
      const int number = place.episode != 0 ? place.episode : ++series.unnumbered;
      auto& v = episodes_.values;
      v.emplace_back(profile);
      v.emplace_back(series.id);
      v.emplace_back(s.episode_ids.claim(stable_id(e.url)));
      v.emplace_back(place.episode_title);
      v.push_back(text_or_null(place.extension));
      v.emplace_back(std::int64_t(place.season));
      v.emplace_back(std::int64_t(number));
      v.push_back(text_or_null(e.tvg_logo));
      v.emplace_back(0.0);
      v.emplace_back(e.url);
      v.push_back(text_or_null(e.user_agent));
      v.push_back(text_or_null(e.referrer));
      ++episode_total_;
      break;
    }
  }
}

SortedTail PlaylistSorter::finish() {
  State& s = *s_;
  SortedTail tail;
  tail.categories.columns = {"profile_id", "ext_id", "name", "type"};
  static const char* const types[3] = {"live", "movie", "series"};
  for (int k = 0; k < 3; ++k) {
    for (State::Category& c : s.categories[k].list) {
      tail.categories.values.emplace_back(s.profile_id);
      tail.categories.values.emplace_back(std::move(c.ext_id));
      tail.categories.values.emplace_back(std::move(c.name));
      tail.categories.values.emplace_back(std::string(types[k]));
    }
  }
  tail.series.columns = {"profile_id", "series_id",   "name",          "category_id",     "stream_icon", "rating",
                         "last_modified", "youtube_trailer", "backdrop_path", "is_favorite"};
  std::vector<bool> fav(s.series.size(), false);
  // Every series goes through marks() before late() is asked, and before the names are moved out
  // below. With no tvg-id given, only id and name can match.
  for (std::size_t i = 0; i < s.series.size(); ++i) fav[i] = s.series_favs.marks(s.series[i].id, {}, s.series[i].name);
  // Series rows are made here, so late marks land on them directly.
  for (std::int64_t id : s.series_favs.late()) {
    for (std::size_t i = 0; i < s.series.size(); ++i) {
      if (s.series[i].id == id) fav[i] = true;
    }
  }
  for (std::size_t i = 0; i < s.series.size(); ++i) {
    State::Series& x = s.series[i];
    auto& v = tail.series.values;
    v.emplace_back(s.profile_id);
    v.emplace_back(x.id);
    v.emplace_back(std::move(x.name));
    v.emplace_back(std::move(x.category_id));
    v.push_back(text_or_null(x.icon));
    v.emplace_back(0.0);
    v.emplace_back(std::monostate{});
    v.emplace_back(std::string());
    v.emplace_back(std::string());
    v.emplace_back(std::int64_t(fav[i] ? 1 : 0));
  }
  // Rows of these tables may already be written, so the ids go back to the caller to be marked
  // there.
  tail.late_live = s.live_favs.late();
  tail.late_movies = s.movie_favs.late();
  return tail;
}

nlohmann::ordered_json series_info_reply(const db::Record& series, const db::RecordList& episodes) {
  using json = nlohmann::ordered_json;
  auto text = [](const db::Record& r, const char* key) { return text_of_variant(r.value(QString::fromLatin1(key))); };
  json reply = json::object();
  reply["seasons"] = json::array();
  json info = json::object();
  info["name"] = text(series, "name");
  info["cover"] = text(series, "stream_icon");
  reply["info"] = std::move(info);

  std::vector<const db::Record*> sorted;
  sorted.reserve(static_cast<std::size_t>(episodes.size()));
  for (const db::Record& r : episodes) sorted.push_back(&r);
  auto number = [](const db::Record* r, const char* key) { return r->value(QString::fromLatin1(key)).toLongLong(); };
  // Stable, so episodes equal in season and number keep the order they came in.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const db::Record* a, const db::Record* b) {
    const auto sa = number(a, "season"), sb = number(b, "season");
    return sa != sb ? sa < sb : number(a, "episode_num") < number(b, "episode_num");
  });
  // ordered_json keeps insertion order, so with the sorted input season "10" follows "2"; keys
  // sorted as text would put it first.
  json by_season = json::object();
  for (const db::Record* r : sorted) {
    json ep = json::object();
    ep["id"] = text(*r, "episode_id");
    ep["episode_num"] = number(r, "episode_num");
    ep["title"] = text(*r, "title");
    ep["container_extension"] = text(*r, "container_extension");
    ep["season"] = number(r, "season");
    ep["direct_source"] = text(*r, "stream_url");
    ep["http_user_agent"] = text(*r, "http_user_agent");
    ep["http_referrer"] = text(*r, "http_referrer");
    json still = json::object();
    still["movie_image"] = text(*r, "stream_icon");
    ep["info"] = std::move(still);
    // A new key starts as null, which push_back turns into an array.
    by_season[std::to_string(number(r, "season"))].push_back(std::move(ep));
  }
  reply["episodes"] = std::move(by_season);
  return reply;
}

}  // namespace playlist
