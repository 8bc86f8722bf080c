// The streaming M3U reader: what a playlist text gives, in whatever pieces
// it arrives, and how hostile input ends.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "playlist/m3u_reader.h"

using playlist::Entry;
using playlist::M3uReader;

namespace {

// What one run leaves for the checks: the entries of the batches joined in the order they came,
// the reader's closing result, and the size of the biggest batch, which could no longer be told
// from the joined list.
struct Read {
  std::vector<Entry> entries;
  M3uReader::Result result;
  std::size_t largest_batch = 0;
};

// Feeds `text` in pieces of `piece` bytes (0: all at once).
Read read(const std::string& text, std::size_t piece = 0, M3uReader::Options options = {}) {
  Read out;
  M3uReader reader(
      [&](std::vector<Entry>& batch) {
        // The batch comes by mutable reference, so its entries are moved out instead of copied;
        // moving them leaves the vector's size as it was, and emptying it is left to the reader.
        out.largest_batch = std::max(out.largest_batch, batch.size());
        for (Entry& e : batch) out.entries.push_back(std::move(e));
        return true;
      },
      options);
  // A piece of 0 needs this branch: in the loop below, a step of 0 would never get past the start
  // of the text.
  if (piece == 0) {
    reader.feed(text);
  } else {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      // The last piece is cut to what is left: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1. A
      // false from feed() ends the loop, as the reader wants no more.
      if (!reader.feed(text.data() + at, std::min(piece, text.size() - at))) break;
    }
  }
  out.result = reader.finish();
  return out;
}

// What a case checks of each entry, as "url|title|group" plus extras named
// by the case.
std::string brief(const Entry& e) { return e.url + "|" + e.title + "|" + e.group_title; }

// One comparison of such lists checks number, order and fields together, and a failure prints
// readable strings.
std::vector<std::string> briefs(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(brief(e));
  return out;
}

}  // namespace

// Each text is read whole and then in small pieces, against the same expected entries, so a cut
// may fall inside a byte order mark, a CRLF pair, a multi-byte character or a quoted attribute
// without changing the outcome.
TEST(M3uReader, ReadsPlaylistTextsInAnyPieces) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;  // brief() of each entry
    std::string base = "";
  } cases[] = {
      {"bom and crlf", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,One\r\nhttp://h/1\r\n\r\n#EXTINF:0,Two\rhttp://h/2",
       {"http://h/1|One|", "http://h/2|Two|"}},
      {"windows-1252 line beside a utf-8 one",
       "#EXTM3U\n#EXTINF:-1 group-title=\"Caf\xE9\",Cr\xE8me \x80\nhttp://h/1\n"
       "#EXTINF:-1 group-title=\"Caf\xC3\xA9\",Cr\xC3\xA8me\nhttp://h/2\n",
       {"http://h/1|Cr\xC3\xA8me \xE2\x82\xAC|Caf\xC3\xA9", "http://h/2|Cr\xC3\xA8me|Caf\xC3\xA9"}},
      {"relative addresses", "#EXTM3U\n#EXTINF:-1,A\na/1.ts\n#EXTINF:-1,B\n/abs/2\n#EXTINF:-1,C\n//cdn/3\n"
       "#EXTINF:-1,D\n../up/4\n",
       {"http://h/dir/a/1.ts|A|", "http://h/abs/2|B|", "http://cdn/3|C|", "http://h/up/4|D|"},
       "http://h/dir/list.m3u?token=x"},
      {"relative without a playlist address", "#EXTM3U\n#EXTINF:-1,A\na/1.ts\n#EXTINF:-1,B\nhttp://h/2\n",
       {"http://h/2|B|"}},
      {"quotes and commas", "#EXTM3U\n#EXTINF:-1 tvg-name=\"A, B\" group-title=\"G, H\",Title \"quoted\", with, commas\n"
       "http://h/1\n",
       {"http://h/1|Title \"quoted\", with, commas|G, H"}},
      {"odd quoting", "#EXTM3U\n#EXTINF:-1 tvg-id='x' group-title=Plain,One\nhttp://h/1\n"
       "#EXTINF:-1 tvg-id=\"a\"group-title=\"Glued\",Two\nhttp://h/2\n"
       "#EXTINF:-1 group-title=\"Unclosed,Three\nhttp://h/3\n"
       "#EXTINF:-1 stray group-title=\"G\",Four\nhttp://h/4\n"
       "#EXTINF:,Five\nhttp://h/5\n"
       "#EXTINF:-1 tvg-name=\"only attributes\"\nhttp://h/6\n",
       {"http://h/1|One|Plain", "http://h/2|Two|Glued", "http://h/3|Three|Unclosed", "http://h/4|Four|G",
        "http://h/5|Five|", "http://h/6||"}},
      {"extgrp heads a block, group-title wins",
       "#EXTM3U\n#EXTINF:-1,A\nhttp://h/1\n#EXTGRP:Kids\n#EXTINF:-1,B\nhttp://h/2\n"
       "#EXTINF:-1 group-title=\"News\",C\nhttp://h/3\n#EXTINF:-1,D\nhttp://h/4\n",
       {"http://h/1|A|", "http://h/2|B|Kids", "http://h/3|C|News", "http://h/4|D|Kids"}},
      {"stream schemes only",
       "#EXTM3U\n#EXTINF:-1,f\nfile:///etc/passwd\n#EXTINF:-1,s\nsmb://nas/x.mkv\n#EXTINF:-1,w\nC:\\video.mkv\n"
       "#EXTINF:-1,j\njavascript:alert(1)\n#EXTINF:-1,e\nhttp://\n"
       "#EXTINF:-1,1\nHTTPS://h/1\n#EXTINF:-1,2\nrtmp://h/2\n#EXTINF:-1,3\nrtsp://h/3\n"
       "#EXTINF:-1,4\nrtp://239.0.0.1:5000\n#EXTINF:-1,5\nudp://@239.0.0.2:1234\n",
       {"HTTPS://h/1|1|", "rtmp://h/2|2|", "rtsp://h/3|3|", "rtp://239.0.0.1:5000|4|", "udp://@239.0.0.2:1234|5|"},
       "file:///home/user/list.m3u"},
      {"broken lines", "#EXTM3U\n#EXTINF:-1,Lost\n#EXTINF:-1,Kept\nhttp://h/1\n"
       "not an address at all\n#EXTINF:-1,After\nhttp://h/2\n#EXTINF:-1,Trailing\n",
       {"http://h/1|Kept|", "http://h/2|After|"}},
      {"no header, playlist lines", "\n#EXTINF:-1,A\nhttp://h/1\n", {"http://h/1|A|"}},
      {"no header, addresses", "http://h/1\nhttp://h/2/x.mp4?a=b\n", {"http://h/1||", "http://h/2/x.mp4?a=b||"}},
      {"comments before the header", "# made by hand\n#EXTM3U\nhttp://h/1\n", {"http://h/1||"}},
  };
  for (const Case& c : cases) {
    M3uReader::Options options;
    options.base_url = c.base;
    // Small enough that short texts fill several batches: the five streams of the scheme case need
    // at least three.
    options.batch_size = 2;
    const Read whole = read(c.text, 0, options);
    EXPECT_TRUE(whole.result.ok) << c.name << ": " << whole.result.error;
    EXPECT_EQ(briefs(whole.entries), c.want) << c.name;
    // An upper bound and not an equality, because a text with one entry never fills a batch of
    // two.
    EXPECT_LE(whole.largest_batch, 2u) << c.name;
    // Pieces of 1 and 2 bytes split the three-byte order mark of the first case; a piece of 3
    // delivers it whole.
    for (std::size_t piece : {1, 2, 3, 7}) {
      EXPECT_EQ(briefs(read(c.text, piece, options).entries), c.want) << c.name << " in pieces of " << piece;
    }
  }
}

// The option lines stand on both sides of the #EXTINF line, the referrer before it and the user
// agent after it, and both must reach the entry whose address follows.
TEST(M3uReader, ReadsAttributesOptionsAndTheGuideLink) {
  const std::string text =
      "#EXTM3U url-tvg=\"http://g/a.xml.gz, /b.xml\" x-tvg-url=\"file:///etc/guide.xml\"\n"
      "#EXTVLCOPT:http-referrer=http://ref/\n"
      "#EXTINF:7200.5 TVG-ID=\"news.1\" tvg-name=\"News One\" tvg-logo=\"logos/1.png\" group-title=\"News\" "
      "tvg-chno=\"101\" catchup=\"shift\" catchup-days=\"7\" catchup-source=\"?utc={utc}&dur={duration}\",News\n"
      "#EXTVLCOPT:http-user-agent=Agent/1.0 (X11)\n"
      "#EXTVLCOPT:network-caching=1000\n"
      "#EXTVLCOPT:http-proxy=http://evil\n"
      "http://h/live/1\n"
      "#EXTINF:-1 tvg-logo=\"file:///etc/shadow\",Two\n"
      "http://h/live/2\n";
  M3uReader::Options options;
  // Serves two kinds of relative address: logos/1.png lands in /lists/, while /b.xml of the guide
  // link starts at the root of the host.
  options.base_url = "http://h/lists/all.m3u";
  const Read r = read(text, 0, options);
  ASSERT_TRUE(r.result.ok) << r.result.error;
  EXPECT_TRUE(r.result.had_header);
  // One attribute may list several guides with commas between them; they keep their order, and the
  // file: address of the second attribute is left out.
  EXPECT_EQ(r.result.guide_urls, (std::vector<std::string>{"http://g/a.xml.gz", "http://h/b.xml"}));
  // Fatal on purpose: the lines below index both entries.
  ASSERT_EQ(r.entries.size(), 2u);
  const Entry& e = r.entries[0];
  EXPECT_DOUBLE_EQ(e.duration, 7200.5);
  EXPECT_EQ(e.tvg_id, "news.1");
  EXPECT_EQ(e.tvg_name, "News One");
  EXPECT_EQ(e.tvg_logo, "http://h/lists/logos/1.png");
  EXPECT_EQ(e.tvg_chno, "101");
  EXPECT_EQ(e.catchup, "shift");
  EXPECT_EQ(e.catchup_days, "7");
  // Kept as written: the placeholders in braces are not filled in, and the leading question mark
  // is not resolved against the playlist's address.
  EXPECT_EQ(e.catchup_source, "?utc={utc}&dur={duration}");
  EXPECT_EQ(e.user_agent, "Agent/1.0 (X11)");
  EXPECT_EQ(e.referrer, "http://ref/");
  // Options belong to their entry only; a logo is never a local file.
  EXPECT_EQ(r.entries[1].user_agent, "");
  EXPECT_EQ(r.entries[1].referrer, "");
  EXPECT_EQ(r.entries[1].tvg_logo, "");
  EXPECT_EQ(r.entries[1].duration, -1);
}

TEST(M3uReader, CutsNamesForTheScreen) {
  const std::string long_name(300, 'n');
  const std::string text = "#EXTM3U\n#EXTINF:-1 tvg-name=\"" + long_name + "\" group-title=\"" + long_name + "\"," +
                           long_name + "\nhttp://h/1\n";
  const Read r = read(text);
  ASSERT_EQ(r.entries.size(), 1u);
  // 200 characters and then an ellipsis, which takes three bytes in UTF-8, so the expected string
  // is 203 bytes long.
  const std::string cut = std::string(200, 'n') + "\xE2\x80\xA6";
  EXPECT_EQ(r.entries[0].title, cut);
  EXPECT_EQ(r.entries[0].tvg_name, cut);
  EXPECT_EQ(r.entries[0].group_title, cut);
}

TEST(M3uReader, HostileInputEndsInEntriesOrAClearMessage) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string binary(256 * 1024, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  // A whole playlist of one entry. Put before and after a bad stretch, it shows that reading goes
  // on: two entries are expected, and the second #EXTM3U line adds none.
  const std::string header = "#EXTM3U\n#EXTINF:-1,A\nhttp://h/1\n";
  std::string junk_lines;
  while (junk_lines.size() < (5u << 20)) junk_lines += std::string(1000, '\x01') + "\n";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: read, with `entries` entries
    // Compared only when `error` is empty. A failing case may have delivered entries before it
    // failed, and their number is not checked.
    std::size_t entries = 0;
  } cases[] = {
      {"empty", "", "The playlist is empty."},
      {"blank lines", "\n\r\n  \n", "The text is not a playlist."},
      {"plain text", "hello\nworld\n", "The text is not a playlist."},
      {"html", "<!DOCTYPE html><html><body>Not found</body></html>", "The text is not a playlist."},
      {"json", "{\"user_info\":{\"auth\":0}}", "The text is not a playlist."},
      {"binary", binary, "The text is not a playlist."},
      {"header only", "#EXTM3U url-tvg=\"http://g/x.xml\"\n", "The playlist lists no streams."},
      {"only local files", "#EXTM3U\n#EXTINF:-1,x\nfile:///x\n", "The playlist lists no streams."},
      {"a few junk lines are left out", header + "\x01\x02\x03\n" + std::string(100, '\0') + "\n" + header, "", 2},
      {"binary after the header", header + junk_lines + header, "The playlist holds binary data."},
      {"overlong #EXTINF skips its entry",
       header + "#EXTINF:-1 tvg-name=\"" + std::string(100 * 1024, 'x') + "\",Big\nhttp://h/big\n" + header, "", 2},
      {"overlong address skips its entry",
       header + "#EXTINF:-1,Big\nhttp://h/" + std::string(10 << 20, 'y') + "\n" + header, "", 2},
      {"overlong line at the end", header + std::string(100 * 1024, 'z'), "", 1},
  };
  for (const Case& c : cases) {
    // In pieces of 4093 bytes, a line of 100 KiB is spread over some 26 calls, so the length limit
    // must hold across calls and not just within one.
    for (std::size_t piece : {std::size_t(0), std::size_t(4093)}) {
      const Read r = read(c.text, piece);
      if (c.error.empty()) {
        EXPECT_TRUE(r.result.ok) << c.name << ": " << r.result.error;
        EXPECT_EQ(r.entries.size(), c.entries) << c.name;
      } else {
        EXPECT_FALSE(r.result.ok) << c.name;
        EXPECT_EQ(r.result.error, c.error) << c.name;
      }
    }
  }
}

TEST(M3uReader, CapsSizeAndEntriesAndStopsWhenTheSinkSays) {
  // 30 bytes, so the text below comes to 8 + 100 * 30 = 3008 bytes and 100 entries, beyond both
  // limits that follow.
  const std::string unit = "#EXTINF:-1,Channel\nhttp://h/1\n";
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < 100; ++i) text += unit;

  M3uReader::Options small;
  small.max_bytes = 1000;
  // Three pieces make 768 bytes and the fourth 1024, so the limit of 1000 is passed in the middle
  // of the feeding.
  const Read too_big = read(text, 256, small);
  EXPECT_FALSE(too_big.result.ok);
  EXPECT_EQ(too_big.result.error, "The playlist is larger than 1000 bytes.");

  M3uReader::Options few;
  // Passing the limit is an error and not a silently shortened list.
  few.max_entries = 50;
  const Read too_many = read(text, 0, few);
  EXPECT_FALSE(too_many.result.ok);
  EXPECT_EQ(too_many.result.error, "The playlist lists more than 50 streams.");

  int batches = 0;
  M3uReader::Options tens;
  tens.batch_size = 10;
  // Answers true, true, false: the third batch is the last one wanted, out of the ten the text
  // could fill.
  M3uReader reader([&](std::vector<Entry>&) { return ++batches < 3; }, tens);
  EXPECT_FALSE(reader.feed(text));
  // A stopped reader goes on refusing, and neither this call nor finish() reaches the sink again:
  // `batches` stays at 3.
  EXPECT_FALSE(reader.feed(unit));
  const M3uReader::Result r = reader.finish();
  EXPECT_EQ(batches, 3);
  // A stop asked for by the sink is told from a failure by this flag: `ok` is false as after an
  // error, but the message stays empty.
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "");
}

TEST(M3uReader, ReadsAMillionEntriesInBatches) {
  const std::string unit = "#EXTINF:-1 group-title=\"G\",Channel\nhttp://h/live/1.ts\n";
  // The same 1000 entries, 54,000 bytes, are fed a thousand times, so 54 MB pass through the
  // reader without the test ever holding them at once.
  std::string piece;
  for (int i = 0; i < 1000; ++i) piece += unit;
  std::uint64_t count = 0;
  std::size_t largest = 0;
  M3uReader reader([&](std::vector<Entry>& batch) {
    // This sink leaves the entries in the vector, so the exact total below also needs the reader
    // to clear a batch before it fills the next.
    count += batch.size();
    largest = std::max(largest, batch.size());
    return true;
  });
  reader.feed("#EXTM3U\n");
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(reader.feed(piece));
  const M3uReader::Result r = reader.finish();
  EXPECT_TRUE(r.ok) << r.error;
  // The reader's own total must agree with what the sink was given.
  EXPECT_EQ(r.entries, 1'000'000u);
  EXPECT_EQ(count, 1'000'000u);
  // No options are passed here, so this bounds the default batch size.
  EXPECT_LE(largest, 2000u);
}
