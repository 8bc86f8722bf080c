#include "playlist/m3u_reader.h"

#include <simdjson.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "utils/diagnostics.h"
#include "utils/screen_text.h"

namespace playlist {

namespace {

// Detailed lines per reading; the rest are summed up at the end.
constexpr std::uint64_t DEBUG_LINES = 20;
// Lines that are not text (control bytes) beyond this end the reading.
constexpr std::uint64_t MAX_JUNK_BYTES = 4 << 20;
// Comment lines tolerated before the first line that tells what the text is.
constexpr std::uint64_t MAX_LEADING_COMMENTS = 100;

std::string size_text(std::uint64_t bytes) {
  if (bytes > 0 && bytes % (std::uint64_t(1) << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes > 0 && bytes % (std::uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ci(text.substr(0, prefix.size()), prefix);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The scheme in lower case, or empty when the text does not start with one.
std::string scheme_of(std::string_view url) {
  if (url.empty() || !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) return {};
  for (std::size_t i = 1; i < url.size() && i < 32; ++i) {
    const char c = url[i];
    if (c == ':') {
      std::string out(url.substr(0, i));
      for (char& ch : out) ch = lower(ch);
      return out;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return {};
  }
  return {};
}

bool is_web_address(std::string_view url) {
  const std::string scheme = scheme_of(url);
  return (scheme == "http" || scheme == "https") && url.substr(scheme.size(), 3) == "://";
}

// A byte that no text line holds (tab aside).
bool has_control_bytes(std::string_view s) {
  // Eight bytes at a time first: nearly every line is clean text.
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const std::uint64_t del = x ^ (ones * 0x7F);
    if (((x - ones * 0x20) & ~x & highs) | ((del - ones) & ~del & highs)) break;  // a byte to look at
  }
  for (; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return true;
  }
  return false;
}

// Empties an entry, keeping its texts' storage for the next one.
void clear(Entry& e, bool keep_options) {
  for (std::string* s : {&e.url, &e.title, &e.tvg_id, &e.tvg_name, &e.tvg_logo, &e.group_title, &e.tvg_chno,
                         &e.catchup, &e.catchup_days, &e.catchup_source}) {
    s->clear();
  }
  if (!keep_options) {
    e.user_agent.clear();
    e.referrer.clear();
  }
  e.duration = -1;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252: Latin-1 with printable characters in 0x80-0x9F; the five
// unassigned bytes become U+FFFD.
void decode_windows_1252(std::string_view in, std::string& out) {
  static constexpr char16_t high[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  out.clear();
  out.reserve(in.size() + in.size() / 2);
  for (char c : in) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) out.push_back(c);
    else if (u < 0xA0) append_utf8(out, high[u - 0x80]);
    else append_utf8(out, u);
  }
}

// A name cut to one screen line, as every page cuts provider text.
void cut_line(std::string& text) {
  // Fewer bytes than the limit are fewer UTF-16 units too.
  if (text.size() <= static_cast<std::size_t>(screen_text::LINE_CHARS)) return;
  const QString cut = screen_text::line(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  const QByteArray utf8 = cut.toUtf8();
  text.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Reads `key=value` attributes after an optional leading duration, calling
// on_attr for each, and returns the position of the comma that starts the
// title (npos when there is none). Commas inside quoted values do not count;
// a value whose quote never closes runs to the line's last comma.
template <typename OnAttr>
std::size_t read_attributes(std::string_view s, double* duration, OnAttr&& on_attr) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n && is_blank(s[i])) ++i;
  if (duration) {
    const std::size_t start = i;
    while (i < n && !is_blank(s[i]) && s[i] != ',') ++i;
    const std::string_view token = s.substr(start, i - start);
    if (token.find('=') != std::string_view::npos) {
      i = start;  // no duration: the first attribute follows at once
    } else {
      double d = -1;
      const auto res = std::from_chars(token.data(), token.data() + token.size(), d);
      if (res.ec == std::errc() && res.ptr == token.data() + token.size()) *duration = d;
    }
  }
  while (true) {
    while (i < n && is_blank(s[i])) ++i;
    if (i >= n) return std::string_view::npos;
    if (s[i] == ',') return i;
    const std::size_t k0 = i;
    while (i < n && s[i] != '=' && s[i] != ',' && !is_blank(s[i])) ++i;
    const std::string_view key = s.substr(k0, i - k0);
    if (i >= n || s[i] != '=') continue;  // a bare word: nothing to keep
    ++i;
    if (i < n && (s[i] == '"' || s[i] == '\'')) {
      const char quote = s[i++];
      const std::size_t close = s.find(quote, i);
      if (close == std::string_view::npos) {
        const std::size_t last = s.rfind(',');
        if (last != std::string_view::npos && last >= i) {
          on_attr(key, s.substr(i, last - i));
          return last;
        }
        on_attr(key, s.substr(i));
        return std::string_view::npos;
      }
      on_attr(key, s.substr(i, close - i));
      i = close + 1;
    } else {
      const std::size_t v0 = i;
      while (i < n && !is_blank(s[i]) && s[i] != ',') ++i;
      on_attr(key, s.substr(v0, i - v0));
    }
  }
}

}  // namespace

bool is_stream_address(std::string_view url) {
  const std::string scheme = scheme_of(url);
  static constexpr std::string_view allowed[] = {"http", "https", "rtmp", "rtsp", "rtp", "udp"};
  if (std::find(std::begin(allowed), std::end(allowed), scheme) == std::end(allowed)) return false;
  return url.substr(scheme.size(), 3) == "://" && url.size() > scheme.size() + 3;
}

std::string resolve_address(std::string_view base, std::string_view ref) {
  if (!scheme_of(ref).empty()) return std::string(ref);
  if (base.empty()) return {};
  const QUrl b = QUrl::fromEncoded(QByteArray(base.data(), static_cast<qsizetype>(base.size())),
                                   QUrl::TolerantMode);
  if (!b.isValid() || b.scheme().isEmpty()) return {};
  const QUrl r = QUrl::fromEncoded(QByteArray(ref.data(), static_cast<qsizetype>(ref.size())),
                                   QUrl::TolerantMode);
  return b.resolved(r).toEncoded().toStdString();
}

M3uReader::M3uReader(Sink sink) : M3uReader(std::move(sink), Options{}) {}

M3uReader::M3uReader(Sink sink, Options options) : sink_(std::move(sink)), opt_(std::move(options)) {
  if (opt_.batch_size == 0) opt_.batch_size = 1;
  batch_.reserve(std::min<std::size_t>(opt_.batch_size, 4096));
}

bool M3uReader::feed(const char* data, std::size_t size) {
  if (state_ == State::done) return false;
  bytes_ += size;
  if (bytes_ > opt_.max_bytes) {
    fail("The playlist is larger than " + size_text(opt_.max_bytes) + ".");
    return false;
  }
  const char* p = data;
  const char* const end = data + size;
  if (skip_lf_ && p < end) {
    if (*p == '\n') ++p;
    skip_lf_ = false;
  }
  // Appends a piece of an unfinished line, switching to discarding once the
  // line grows beyond the cap.
  auto keep = [this](const char* from, std::size_t n) {
    if (overlong_) return;
    if (carry_.size() + n > opt_.max_line) {
      overlong_ = true;
      overlong_head_.assign(carry_, 0, std::min<std::size_t>(carry_.size(), 16));
      if (overlong_head_.size() < 16) overlong_head_.append(from, std::min<std::size_t>(n, 16 - overlong_head_.size()));
      carry_.clear();
      carry_.shrink_to_fit();
      return;
    }
    carry_.append(from, n);
  };
  while (p < end && state_ != State::done) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl : end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    const char* eol = cr ? cr : nl;
    if (!eol) {
      keep(p, static_cast<std::size_t>(end - p));
      break;
    }
    const std::size_t n = static_cast<std::size_t>(eol - p);
    if (!overlong_ && carry_.empty() && n <= opt_.max_line) {
      line(std::string_view(p, n));
    } else {
      keep(p, n);
      if (overlong_) {
        overlong_ = false;
        overlong_line();
      } else {
        line(carry_);
      }
      carry_.clear();
    }
    if (*eol == '\r') {
      p = eol + 1;
      if (p == end) skip_lf_ = true;
      else if (*p == '\n') ++p;
    } else {
      p = eol + 1;
    }
  }
  return state_ != State::done;
}

M3uReader::Result M3uReader::finish() {
  if (state_ != State::done) {
    if (overlong_) {
      overlong_ = false;
      overlong_line();
    } else if (!carry_.empty()) {
      line(carry_);
      carry_.clear();
    }
  }
  if (state_ != State::done) {
    if (pending_info_) drop_pending("an #EXTINF line without an address");
    flush();
  }
  if (debug_lines_ > DEBUG_LINES) {
    diag::say("DEBUG: Playlist: " + std::to_string(debug_lines_ - DEBUG_LINES) +
              " more lines were left out");
  }
  if (result_.error.empty() && !result_.stopped) {
    if (state_ == State::start) {
      result_.error = bytes_ == 0 ? "The playlist is empty." : "The text is not a playlist.";
    } else if (result_.entries == 0) {
      result_.error = "The playlist lists no streams.";
    }
  }
  state_ = State::done;
  result_.ok = result_.error.empty() && !result_.stopped;
  return result_;
}

void M3uReader::line(std::string_view raw) {
  ++line_no_;
  if (line_no_ == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  const std::string_view text = trimmed(raw);
  if (text.empty()) return;
  if (has_control_bytes(text)) {
    junk_bytes_ += text.size();
    ++result_.skipped;
    if (state_ == State::start) fail("The text is not a playlist.");
    else if (junk_bytes_ > MAX_JUNK_BYTES) fail("The playlist holds binary data.");
    return;
  }
  if (simdjson::validate_utf8(text.data(), text.size())) {
    text_line(text);
  } else {
    decode_windows_1252(text, decoded_);
    text_line(decoded_);
  }
}

bool M3uReader::decide(std::string_view text) {
  if (starts_with_ci(text, "#EXTM3U")) {
    result_.had_header = true;
    state_ = State::reading;
    return true;
  }
  if (starts_with_ci(text, "#EXTINF") || starts_with_ci(text, "#EXTGRP") ||
      starts_with_ci(text, "#EXTVLCOPT") ||
      (!scheme_of(text).empty() && text.find("://") != std::string_view::npos)) {
    diag::say("DEBUG: Playlist without an #EXTM3U header; its lines read as a playlist");
    state_ = State::reading;
    return true;
  }
  if (text.front() == '#' && line_no_ <= MAX_LEADING_COMMENTS) return false;  // a comment
  fail("The text is not a playlist.");
  return false;
}

void M3uReader::text_line(std::string_view text) {
  if (state_ == State::start && !decide(text)) return;
  if (text.front() == '#') header_line(text);
  else entry_line(text);
}

void M3uReader::header_line(std::string_view text) {
  if (starts_with_ci(text, "#EXTINF:")) {
    if (pending_info_) drop_pending("an #EXTINF line without an address");
    skip_next_address_ = false;
    Entry& e = pending_;
    clear(e, true);  // #EXTVLCOPT lines may come before their #EXTINF
    const std::string_view rest = text.substr(8);
    const std::size_t comma = read_attributes(rest, &e.duration, [&](std::string_view key, std::string_view value) {
      char folded[16];
      if (key.size() > sizeof folded) return;  // longer than any attribute read here
      for (std::size_t i = 0; i < key.size(); ++i) folded[i] = lower(key[i]);
      const std::string_view k(folded, key.size());
      value = trimmed(value);
      if (k == "tvg-id") e.tvg_id = value;
      else if (k == "tvg-name") e.tvg_name = value;
      else if (k == "tvg-logo") e.tvg_logo = value;
      else if (k == "group-title") e.group_title = value;
      else if (k == "tvg-chno") e.tvg_chno = value;
      else if (k == "catchup") e.catchup = value;
      else if (k == "catchup-days") e.catchup_days = value;
      else if (k == "catchup-source") e.catchup_source = value;
    });
    if (comma != std::string_view::npos) e.title = trimmed(rest.substr(comma + 1));
    pending_info_ = true;
  } else if (starts_with_ci(text, "#EXTGRP:")) {
    // Stays until the next #EXTGRP: playlists use it to head a block of entries.
    pending_group_ = trimmed(text.substr(8));
    cut_line(pending_group_);
  } else if (starts_with_ci(text, "#EXTVLCOPT:")) {
    const std::string_view option = trimmed(text.substr(11));
    const std::size_t eq = option.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trimmed(option.substr(0, eq));
    const std::string_view value = trimmed(option.substr(eq + 1));
    // Every other option stays unread: a playlist must not configure the player.
    if (equals_ci(key, "http-user-agent")) pending_.user_agent = value;
    else if (equals_ci(key, "http-referrer")) pending_.referrer = value;
  } else if (starts_with_ci(text, "#EXTM3U")) {
    read_attributes(text.substr(7), nullptr, [&](std::string_view key, std::string_view value) {
      if (!equals_ci(key, "url-tvg") && !equals_ci(key, "x-tvg-url")) return;
      // One attribute may list several guides, separated by commas.
      while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view one = trimmed(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        if (one.empty()) continue;
        std::string url = resolve_address(opt_.base_url, one);
        if (!is_web_address(url)) continue;
        auto& guides = result_.guide_urls;
        if (std::find(guides.begin(), guides.end(), url) == guides.end()) guides.push_back(std::move(url));
      }
    });
  }
  // Any other line starting with '#' is a comment or a tag without use here.
}

void M3uReader::entry_line(std::string_view address) {
  if (skip_next_address_) {
    skip_next_address_ = false;
    clear(pending_, false);
    pending_info_ = false;
    return;  // counted when its #EXTINF line was dropped
  }
  // A relative reference with blanks in it is a broken line, not an address.
  const bool relative = scheme_of(address).empty();
  std::string url = relative && address.find_first_of(" \t") != std::string_view::npos
                        ? std::string()
                        : resolve_address(opt_.base_url, address);
  if (!is_stream_address(url)) {
    const std::string scheme = scheme_of(url);
    note_skip("DEBUG: Playlist line " + std::to_string(line_no_) + " left out: " +
              (url.empty() ? std::string("not an address, or a relative one with no playlist address")
                           : "'" + scheme + "' is not a stream address"));
    clear(pending_, false);
    pending_info_ = false;
    ++result_.skipped;
    return;
  }
  if (result_.entries + used_ >= opt_.max_entries) {
    fail("The playlist lists more than " + std::to_string(opt_.max_entries) + " streams.");
    return;
  }
  // Slots of the batch are reused with their storage, and swapped with the
  // pending entry, so a steady read allocates next to nothing per entry.
  if (used_ == batch_.size()) batch_.emplace_back();
  Entry& e = batch_[used_++];
  std::swap(e, pending_);
  clear(pending_, false);
  pending_info_ = false;
  e.url = std::move(url);
  if (e.group_title.empty()) e.group_title = pending_group_;
  cut_line(e.title);
  cut_line(e.tvg_name);
  cut_line(e.group_title);
  if (!e.tvg_logo.empty()) {
    // Artwork is fetched from the web only, never read from local files.
    e.tvg_logo = resolve_address(opt_.base_url, e.tvg_logo);
    if (!is_web_address(e.tvg_logo)) e.tvg_logo.clear();
  }
  if (used_ >= opt_.batch_size) flush();
}

void M3uReader::overlong_line() {
  ++line_no_;
  ++result_.skipped;
  std::string_view head = overlong_head_;
  if (line_no_ == 1 && head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  head = trimmed(head);
  if (state_ == State::start) {
    if (starts_with_ci(head, "#EXTM3U")) {
      result_.had_header = true;  // its attributes are lost, the entries are not
      state_ = State::reading;
    } else {
      fail("The text is not a playlist.");
    }
    return;
  }
  note_skip("DEBUG: Playlist line " + std::to_string(line_no_) + " is longer than " +
            std::to_string(opt_.max_line / 1024) + " KiB and was left out with its entry");
  if (starts_with_ci(head, "#EXTINF")) {
    clear(pending_, false);
    pending_info_ = false;
    skip_next_address_ = true;
  } else if (head.empty() || head.front() != '#') {
    clear(pending_, false);
    pending_info_ = false;
  }
}

void M3uReader::drop_pending(const char* why) {
  note_skip("DEBUG: Playlist entry before line " + std::to_string(line_no_) + " left out: " + why);
  ++result_.skipped;
  clear(pending_, false);
  pending_info_ = false;
}

void M3uReader::note_skip(const std::string& line) {
  if (++debug_lines_ <= DEBUG_LINES) diag::say(line);
}

void M3uReader::fail(std::string message) {
  result_.error = std::move(message);
  state_ = State::done;
  batch_.clear();
  used_ = 0;
}

void M3uReader::flush() {
  if (used_ == 0 || state_ == State::done) return;
  batch_.resize(used_);  // only the last batch is short
  result_.entries += used_;
  used_ = 0;
  if (!sink_(batch_)) {
    result_.stopped = true;
    state_ = State::done;
  }
}

}  // namespace playlist
