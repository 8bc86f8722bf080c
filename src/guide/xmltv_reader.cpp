/*
 * Turns an XMLTV stream into batches of channels and programmes without building a tree. Expat is
 * fed the pieces and calls back for tags and text; the depth counter and the current block decide
 * what a tag means, and the end of a depth-2 element turns the collected fields into a row. Rows
 * wait in batches that go to the sink, channels before programmes. The first failure stops the
 * parser and stays, so feed() and finish() keep returning false. finish() is needed after the last
 * piece to deliver the rows still waiting.
 */
#include "guide/xmltv_reader.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "guide/xmltv_time.h"
#include "utils/screen_text.h"

namespace guide {
namespace {

enum class Field { none, display_name, title, sub_title, desc, category, episode_num };

const char* attr(const XML_Char** atts, const char* name) {
  for (; atts[0]; atts += 2) {
    if (std::strcmp(atts[0], name) == 0) return atts[1];
  }
  return nullptr;
}

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Trims and cuts a collected text in place.
void settle(std::string& text, qsizetype max_chars) {
  // A UTF-8 text has at least as many bytes as UTF-16 units, so one of at most max_chars bytes
  // surely fits and skips the cut.
  const std::string_view t = trimmed(text);
  if (t.size() <= static_cast<std::size_t>(max_chars)) {
    if (t.size() != text.size()) text = std::string(t);
    return;
  }
  text = screen_text::cut_utf8(t, max_chars);
}

}  // namespace

struct XmltvReader::Impl {
  GuideSink& sink;
  XmltvLimits limits;
  XML_Parser parser = nullptr;
  XmltvCounts counts;
  std::string error;
  bool failed = false;
  bool finished = false;
  bool complete = false;  // the root element has ended
  std::string head;       // the first bytes, until there are four
  std::uint64_t last_event = 0;  // byte index of the latest parser event

  int depth = 0;
  enum class Block { none, channel, programme } block = Block::none;

  // The element whose text is being collected.
  Field field = Field::none;
  // Tags nested in a text element keep adding to its text: a title at depth 3 that wraps a word in
  // a tag at depth 4 still gets the word, and only the end at depth 3 closes the text.
  int field_depth = 0;
  std::string text;
  std::size_t text_cap = 0;
  bool onscreen = false;  // the <episode-num> being read is the "onscreen" one
  bool have_onscreen = false;

  GuideChannel channel;
  std::vector<GuideChannel> channel_batch;
  // Accepted ids, each with its position in order of acceptance. Programmes are checked against it
  // as they open, so a channel declared after its programmes does not count for them.
  std::unordered_map<std::string, int> channel_index;

  GuideProgramme programme;
  bool programme_known = false;
  int programme_channel = -1;
  bool start_ok = false, stop_ok = false;
  bool have_title = false, have_sub_title = false, have_desc = false, have_episode = false;
  // Rows are reused: only the first batch_used entries are current, the others keep old strings
  // for their memory.
  std::vector<GuideProgramme> batch;
  std::size_t batch_used = 0;
  // One programme per channel waiting for the next start to end it.
  std::unordered_map<int, GuideProgramme> pending;

  Impl(GuideSink& s, XmltvLimits l) : sink(s), limits(l) {}

  void fail(std::string message) {
    // Expat may still run a handler after the stop, and its complaint must not replace the first
    // reason.
    if (failed) return;
    failed = true;
    error = std::move(message);
    if (parser) XML_StopParser(parser, XML_FALSE);
  }

  // Records where the latest event began, which parse() compares with the bytes fed so far. With
  // 5000 bytes fed and the last event at 1200, 3800 bytes count against max_token_bytes.
  void note_event() {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    if (at >= 0) last_event = static_cast<std::uint64_t>(at);
  }

  bool flush_channels() {
    if (channel_batch.empty()) return true;
    const bool ok = sink.add_channels(std::span<const GuideChannel>(channel_batch));
    counts.channels += channel_batch.size();
    channel_batch.clear();
    if (!ok) fail("stopped");
    return ok;
  }

  bool flush_programmes() {
    // A row's channel must reach the sink before the row does, so waiting channels go first even
    // when their batch is not full.
    if (!flush_channels()) return false;
    if (batch_used == 0) return true;
    const bool ok = sink.add_programmes(std::span<const GuideProgramme>(batch.data(), batch_used));
    counts.programmes += batch_used;
    batch_used = 0;
    if (!ok) fail("stopped");
    return ok;
  }

  // Moves p into the batch; p is left with an old row's strings to reuse.
  void deliver(GuideProgramme& p) {
    if (batch_used == batch.size()) batch.emplace_back();
    std::swap(batch[batch_used], p);
    if (++batch_used >= limits.batch_size) flush_programmes();
  }

  void begin_text(Field f, std::size_t max_chars) {
    field = f;
    field_depth = depth;
    text.clear();
    // Enough bytes to know a text is longer than max_chars UTF-16 units.
    text_cap = max_chars * 3 + 4;
  }

  void begin_channel(const XML_Char** atts) {
    block = Block::channel;
    const char* id = attr(atts, "id");
    channel.id = id ? std::string(trimmed(id)) : std::string();
    channel.display_names.clear();
    channel.icon.clear();
  }

  void end_channel() {
    // Drops a channel without an id, with an overlong one, beyond the limit, or already known: the
    // first declaration wins. Programmes of a channel dropped for one of the first three reasons
    // then count as unknown.
    if (channel.id.empty() || channel.id.size() > static_cast<std::size_t>(screen_text::LINE_CHARS) ||
        channel_index.size() >= limits.max_channels || channel_index.count(channel.id)) {
      return;
    }
    channel_index.emplace(channel.id, static_cast<int>(channel_index.size()));
    channel_batch.push_back(channel);
    if (channel_batch.size() >= limits.batch_size) flush_channels();
  }

  void begin_programme(const XML_Char** atts) {
    block = Block::programme;
    // After deliver() or the swap into pending this object holds an older row's strings, so each
    // field has to be reset here, a newly added one too.
    GuideProgramme& p = programme;
    p.title.clear();
    p.sub_title.clear();
    p.desc.clear();
    p.category.clear();
    p.episode_num.clear();
    p.icon.clear();
    have_title = have_sub_title = have_desc = have_episode = have_onscreen = false;
    const char* ch = attr(atts, "channel");
    p.channel = ch ? std::string(trimmed(ch)) : std::string();
    const auto it = channel_index.find(p.channel);
    programme_known = it != channel_index.end();
    programme_channel = programme_known ? it->second : -1;
    const char* start = attr(atts, "start");
    const char* stop = attr(atts, "stop");
    const auto start_time = start ? parse_xmltv_time(start) : std::nullopt;
    const auto stop_time = stop ? parse_xmltv_time(stop) : std::nullopt;
    start_ok = start_time.has_value();
    stop_ok = stop_time.has_value();
    p.start = start_time.value_or(0);
    p.stop = stop_time.value_or(0);
  }

  void end_programme() {
    if (!programme_known) {
      ++counts.unknown_channel;
      return;
    }
    if (!start_ok) {
      ++counts.dropped;
      return;
    }
    // The next start on a channel ends the programme that had no stop.
    const auto waiting = pending.find(programme_channel);
    // A row without a stop that starts at 100, followed by one that starts at 160, is delivered as
    // 100 to 160. If the next start is 100 or less, the waiting row is dropped. This comes before
    // the current row's stop is judged, so even a row with a bad stop ends the one waiting, and
    // the earlier row is delivered first.
    if (waiting != pending.end()) {
      GuideProgramme& before = waiting->second;
      if (programme.start > before.start) {
        before.stop = programme.start;
        deliver(before);
      } else {
        ++counts.dropped;
      }
      pending.erase(waiting);
    }
    if (!stop_ok) {
      std::swap(pending[programme_channel], programme);
    } else if (programme.stop > programme.start) {
      deliver(programme);
    } else {
      ++counts.dropped;
    }
  }

  void icon(const XML_Char** atts, std::string& into) {
    // The first usable address wins; one that is too long leaves the field empty, so a later icon
    // can still fill it.
    if (!into.empty()) return;
    const char* src = attr(atts, "src");
    if (!src) return;
    const std::string_view s = trimmed(src);
    if (s.size() <= limits.max_url_bytes) into = std::string(s);
  }

  void start_element(const XML_Char* name, const XML_Char** atts) {
    note_event();
    if (++depth > limits.max_depth) {
      fail("elements nested deeper than " + std::to_string(limits.max_depth));
      return;
    }
    if (depth == 1) {
      if (std::strcmp(name, "tv") != 0) {
        fail("not an XMLTV guide (root element <" + screen_text::cut_utf8(name, 40) + ">)");
      }
      return;
    }
    if (depth == 2) {
      if (std::strcmp(name, "programme") == 0) begin_programme(atts);
      else if (std::strcmp(name, "channel") == 0) begin_channel(atts);
      return;
    }
    if (depth != 3) return;
    const qsizetype line = screen_text::LINE_CHARS;
    if (block == Block::channel) {
      if (std::strcmp(name, "display-name") == 0) {
        if (channel.display_names.size() < MAX_DISPLAY_NAMES) begin_text(Field::display_name, line);
      } else if (std::strcmp(name, "icon") == 0) {
        icon(atts, channel.icon);
      }
      return;
    }
    // For an unknown channel no text is collected, as the row will only be counted.
    if (block != Block::programme || !programme_known) return;
    if (std::strcmp(name, "title") == 0) {
      if (!have_title) begin_text(Field::title, line);
    } else if (std::strcmp(name, "sub-title") == 0) {
      if (!have_sub_title) begin_text(Field::sub_title, line);
    } else if (std::strcmp(name, "desc") == 0) {
      if (!have_desc) begin_text(Field::desc, screen_text::BLOCK_CHARS);
    } else if (std::strcmp(name, "category") == 0) {
      if (programme.category.size() < static_cast<std::size_t>(line)) begin_text(Field::category, line);
    } else if (std::strcmp(name, "episode-num") == 0) {
      const char* system = attr(atts, "system");
      onscreen = system && std::strcmp(system, "onscreen") == 0;
      // Another system's number serves until an "onscreen" one turns up; that one replaces it and
      // is then kept.
      if (!have_onscreen && (onscreen || !have_episode)) begin_text(Field::episode_num, line);
    } else if (std::strcmp(name, "icon") == 0) {
      icon(atts, programme.icon);
    }
  }

  void end_text() {
    const qsizetype line = screen_text::LINE_CHARS;
    const Field f = field;
    field = Field::none;
    if (f == Field::desc) {
      settle(text, screen_text::BLOCK_CHARS);
    } else {
      settle(text, line);
    }
    switch (f) {
      case Field::display_name:
        if (!text.empty()) channel.display_names.push_back(text);
        break;
      case Field::title:
        // An empty title does not count as found, so a later one gets its turn. The swap leaves
        // the old buffer in text for reuse.
        have_title = !text.empty();
        programme.title.swap(text);
        break;
      case Field::sub_title:
        have_sub_title = !text.empty();
        programme.sub_title.swap(text);
        break;
      case Field::desc:
        have_desc = !text.empty();
        programme.desc.swap(text);
        break;
      case Field::category:
        if (text.empty()) break;
        // Several categories become one line, "News" and "Sport" giving "News, Sport", which is
        // cut again after each addition to keep to the line limit.
        if (!programme.category.empty()) programme.category += ", ";
        programme.category += text;
        settle(programme.category, line);
        break;
      case Field::episode_num:
        if (text.empty()) break;
        have_episode = true;
        have_onscreen = onscreen;
        programme.episode_num.swap(text);
        break;
      case Field::none:
        break;
    }
  }

  void end_element() {
    note_event();
    if (field != Field::none && depth == field_depth) end_text();
    if (depth == 2) {
      if (block == Block::programme) end_programme();
      else if (block == Block::channel) end_channel();
      // Reset so that children of an unknown depth-2 element are not taken for those of the last
      // row.
      block = Block::none;
    }
    if (--depth == 0) {
      // Everything is read: what a server appends after the guide (a
      // warning, stray bytes) is left unread, however it is split.
      complete = true;
      XML_StopParser(parser, XML_TRUE);
    }
  }

  void characters(const XML_Char* s, int len) {
    note_event();
    if (field == Field::none || depth < field_depth || text.size() >= text_cap) return;
    // Expat may deliver one text in several calls, so the parts are appended until text_cap is
    // reached.
    text.append(s, std::min<std::size_t>(static_cast<std::size_t>(len), text_cap - text.size()));
  }

  static Impl* self(void* user) { return static_cast<Impl*>(user); }

  bool parse(const char* data, std::size_t size) {
    while (size > 0 && !complete) {
      // XML_Parse takes the length as an int, so a larger buffer is fed in pieces. Each piece is
      // counted against the byte limit before it is parsed, not after.
      const std::size_t piece = std::min<std::size_t>(size, INT_MAX / 2);
      counts.bytes += piece;
      if (counts.bytes > limits.max_bytes) {
        fail("the guide is larger than " + std::to_string(limits.max_bytes >> 20) + " MiB");
        return false;
      }
      const XML_Status status = XML_Parse(parser, data, static_cast<int>(piece), XML_FALSE);
      // The order of these tests matters. Stopping at the root's end also yields a status other
      // than OK, so complete is asked before status. After a failure Expat may still report the
      // end of an empty root, which sets complete, so failed comes first.
      if (failed) return false;
      if (complete) return true;
      if (status != XML_STATUS_OK) {
        fail(parse_error());
        return false;
      }
      // The parser keeps an unfinished token whole; a huge one is refused.
      if (counts.bytes - last_event > limits.max_token_bytes) {
        fail("a tag or text run longer than " + std::to_string(limits.max_token_bytes) + " bytes");
        return false;
      }
      data += piece;
      size -= piece;
    }
    return !failed;
  }

  std::string parse_error() const {
    return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
           std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser));
  }
};

XmltvReader::XmltvReader(GuideSink& sink, XmltvLimits limits)
    : d_(std::make_unique<Impl>(sink, limits)) {
  if (d_->limits.batch_size == 0) d_->limits.batch_size = 1;
  XML_Parser p = XML_ParserCreate(nullptr);
  d_->parser = p;
  if (!p) {
    d_->fail("out of memory");
    return;
  }
  // The handlers are plain functions without captures and find the reader's state through this
  // pointer.
  XML_SetUserData(p, d_.get());
  // Nothing a guide names is ever read: no external DTD, no external entity,
  // and no entity of its own (a guide has no use for one).
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(
      p, [](XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        return static_cast<int>(XML_STATUS_ERROR);
      });
  XML_SetEntityDeclHandler(p, [](void* u, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    Impl::self(u)->fail("the guide declares entities, which are not read");
  });
  XML_SetElementHandler(
      p, [](void* u, const XML_Char* name, const XML_Char** atts) { Impl::self(u)->start_element(name, atts); },
      [](void* u, const XML_Char*) { Impl::self(u)->end_element(); });
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) { Impl::self(u)->characters(s, len); });
  // Comments and processing instructions carry nothing for the guide but count as progress; a long
  // run of them would otherwise look like one huge unfinished token.
  XML_SetCommentHandler(p, [](void* u, const XML_Char*) { Impl::self(u)->note_event(); });
  XML_SetProcessingInstructionHandler(p, [](void* u, const XML_Char*, const XML_Char*) { Impl::self(u)->note_event(); });
}

XmltvReader::~XmltvReader() {
  if (d_->parser) XML_ParserFree(d_->parser);
}

bool XmltvReader::feed(const char* data, std::size_t size) {
  Impl& d = *d_;
  // Bytes after the root's end are accepted and ignored; false here would make the import treat
  // the download as refused.
  if (d.failed || d.finished || d.complete) return !d.failed;
  // The parser guesses the encoding from the first four bytes; it only
  // sees them together, so the guess never depends on how they arrive.
  if (d.counts.bytes < 4 && d.head.size() + size < 4) {
    d.head.append(data, size);
    return true;
  }
  if (!d.head.empty()) {
    std::string first = std::move(d.head);
    d.head.clear();
    first.append(data, size);
    return d.parse(first.data(), first.size());
  }
  return d.parse(data, size);
}

bool XmltvReader::finish() {
  Impl& d = *d_;
  if (d.failed || d.finished) return !d.failed;
  if (!d.head.empty()) {
    std::string first = std::move(d.head);
    d.head.clear();
    if (!d.parse(first.data(), first.size())) return false;
  }
  d.finished = true;
  if (!d.complete) {
    // The final call makes Expat report a document that was cut off. The root's end may also be
    // handled within it, and the status is then not OK although the guide is whole, hence the
    // second look at complete.
    const XML_Status status = XML_Parse(d.parser, nullptr, 0, XML_TRUE);
    if (d.failed) return false;
    if (status != XML_STATUS_OK && !d.complete) {
      d.fail(d.parse_error());
      return false;
    }
  }
  // The last programme of a channel without a stop has no end to draw.
  d.counts.dropped += d.pending.size();
  d.pending.clear();
  return d.flush_programmes() && d.flush_channels();
}

bool XmltvReader::failed() const { return d_->failed; }
const std::string& XmltvReader::error() const { return d_->error; }
const XmltvCounts& XmltvReader::counts() const { return d_->counts; }

}  // namespace guide
