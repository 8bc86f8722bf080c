// The XMLTV reader, its times and the channel matching.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "guide/channel_match.h"
#include "guide/xmltv_reader.h"
#include "guide/xmltv_time.h"

using guide::GuideChannel;
using guide::GuideProgramme;

namespace {

// Renders epoch seconds as UTC to the minute, so 1709294400 becomes "202403011200". Seconds are
// dropped: two times within one minute look the same in an expected row.
std::string utc(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M", &tm);
  return buf;
}

// Rows as text: "ch start-stop title|sub-title|desc|category|episode|icon" (UTC).
struct Collect : guide::GuideSink {
  // One row per delivered channel, as "id: name name @icon"; a channel without names or icon
  // leaves just "id:".
  std::vector<std::string> channels;
  std::vector<std::string> programmes;
  // Ids seen by add_channels so far, against which add_programmes checks its rows.
  std::set<std::string> delivered;
  bool order_kept = true;  // every programme's channel came first
  // The count compared with it starts at 1, so the default of -1 never matches and the reading
  // runs to its end.
  int stop_after_batches = -1;
  // Counts programme batches alone; channel batches do not touch it.
  int batches = 0;

  bool add_channels(std::span<const GuideChannel> batch) override {
    for (const GuideChannel& c : batch) {
      std::string row = c.id + ":";
      for (const std::string& n : c.display_names) row += " " + n;
      if (!c.icon.empty()) row += " @" + c.icon;
      channels.push_back(row);
      delivered.insert(c.id);
    }
    return true;
  }
  bool add_programmes(std::span<const GuideProgramme> batch) override {
    for (const GuideProgramme& p : batch) {
      // Once cleared the flag stays false, so a single early programme anywhere in the guide is
      // enough to fail the check.
      if (!delivered.count(p.channel)) order_kept = false;
      std::string row = p.channel + " " + utc(p.start) + "-" + utc(p.stop) + " " + p.title;
      // Empty fields leave no separator behind, so a row does not say which field is absent. The
      // expected rows rely on this fixed order of the fields.
      for (const std::string* f : {&p.sub_title, &p.desc, &p.category, &p.episode_num, &p.icon}) {
        if (!f->empty()) row += "|" + *f;
      }
      programmes.push_back(row);
    }
    // The batch is counted after its rows were stored, so the batch that asks for the stop is
    // still in `programmes`.
    return ++batches != stop_after_batches;
  }
};

// What one run left behind, copied out of the sink and the reader, which both end with read().
struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> channels, programmes;
  bool order_kept = true;
};

// chunk 0 feeds the whole guide in one piece.
Outcome read(const std::string& xml, std::size_t chunk, guide::XmltvLimits limits = {}) {
  Collect sink;
  guide::XmltvReader reader(sink, limits);
  bool ok = true;
  // Keeps the step of the loop above zero. An empty guide never enters the loop, so feed() is not
  // called and finish() alone has to report the missing root element.
  if (chunk == 0) chunk = std::max<std::size_t>(1, xml.size());
  for (std::size_t at = 0; ok && at < xml.size(); at += chunk) {
    // The last piece is trimmed to what is left: 10 bytes in chunks of 7 go in as 7 and 3.
    ok = reader.feed(xml.data() + at, std::min(chunk, xml.size() - at));
  }
  // finish() is skipped after a refused piece, so the error returned below is the one feed() left.
  ok = ok && reader.finish();
  // Checked on each run, whatever the case: the return values and failed() must tell the same
  // story.
  EXPECT_EQ(ok, !reader.failed());
  return {ok, reader.error(), sink.channels, sink.programmes, sink.order_kept};
}

// The two ids that a body passed to tv() can refer to. There is no line break in here, which the
// line numbers in expected errors depend on.
const std::string kChannels =
    "<channel id=\"c1\"><display-name>One</display-name></channel>"
    "<channel id=\"c2\"><display-name>Two</display-name></channel>";

std::string tv(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"test\">\n" + kChannels +
         body + "\n</tv>\n";
}

// A null stop leaves the attribute out altogether. Nothing is escaped, so the arguments must
// already be valid inside XML.
std::string prog(const char* channel, const char* start, const char* stop, const char* title) {
  std::string p = std::string("<programme channel=\"") + channel + "\" start=\"" + start + "\"";
  if (stop) p += std::string(" stop=\"") + stop + "\"";
  return p + "><title>" + title + "</title></programme>\n";
}

}  // namespace

// Local time minus offset gives UTC: 13:00 +0100 and 06:30 -0530 are both noon. Short forms fill
// the absent parts with their lowest value, so "202403" is March 1 at midnight, and "20240301
// +0100" is that midnight less 3600 seconds.
TEST(XmltvTime, ReadsEveryFormAndRejectsTheRest) {
  const std::int64_t noon = 1709294400;  // 2024-03-01 12:00:00 UTC
  struct Case {
    const char* text;
    // Empty means the text must be refused. A plain number could not say so, because -1 is a valid
    // result, one second before 1970.
    std::optional<std::int64_t> utc;
  } cases[] = {
      {"20240301120000 +0000", noon},
      {"20240301120000", noon},  // no offset: UTC
      {"20240301130000 +0100", noon},
      {"20240301063000 -0530", noon},
      {"20240301120000+0000", noon},
      {"20240301120000  +0000 ", noon},
      {"202403011200", noon},
      {"2024030112", noon},
      {"20240301", 1709251200},
      {"202403", 1709251200},
      {"2024", 1704067200},
      {"20240301 +0100", 1709247600},  // short form with an offset
      {"20240229000000", 1709164800},
      {"19700101000000", 0},
      {"19691231235959", -1},
      {"20230229", std::nullopt},
      {"20241301", std::nullopt},
      {"20240301240000", std::nullopt},
      {"20240301126000", std::nullopt},
      {"2024030112000", std::nullopt},  // odd length
      {"202", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"20240301120000 +01", std::nullopt},
      {"20240301120000 0100", std::nullopt},
      {"20240301120000 +0100x", std::nullopt},
      {"20240301120000 BST", std::nullopt},
      {"20240301120000 +2400", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guide::parse_xmltv_time(c.text), c.utc) << c.text;
  }
}

// Each guide is read whole, compared with its expected rows or error, then read again in pieces
// that must give the same outcome. In the first case, for example, A runs from 13:00 +0100 to
// 08:30 -0430, which is 12:00 to 13:00 UTC, while C stops at the midnight before its start and
// disappears.
TEST(XmltvReader, GuidesGiveTheirRows) {
  struct Case {
    const char* name;
    // A std::string and not a C string, so that the NUL case can keep its 6 bytes through an
    // explicit length.
    std::string xml;
    // Rows in the order of delivery. A programme without a stop is held until the next start on
    // its channel, so X on c2 comes out before A on c1, although A stands first in the guide.
    // These rows are compared only when `ok` is true.
    std::vector<std::string> programmes;
    bool ok = true;
    // A part of the message to look for, not the whole of it; used only when `ok` is false.
    std::string error = {};
  } cases[] = {
      {"offsets and short forms",
       tv(prog("c1", "20240301130000 +0100", "20240301083000 -0430", "A") +
          prog("c1", "202403011300", "20240301150000+0100", "B") + prog("c2", "2024030112", "20240301", "C")),
       {"c1 202403011200-202403011300 A", "c1 202403011300-202403011400 B"}},
      {"overlaps and gaps stay as given",
       tv(prog("c1", "20240301120000", "20240301130000", "A") + prog("c1", "20240301124500", "20240301133000", "B") +
          prog("c1", "20240301150000", "20240301160000", "C")),
       {"c1 202403011200-202403011300 A", "c1 202403011245-202403011330 B", "c1 202403011500-202403011600 C"}},
      {"a missing stop ends at the next start on its channel",
       tv(prog("c1", "20240301120000", nullptr, "A") + prog("c2", "20240301123000", "20240301130000", "X") +
          prog("c1", "20240301124000", "20240301130000", "B") + prog("c1", "20240301140000", nullptr, "Last")),
       {"c2 202403011230-202403011300 X", "c1 202403011200-202403011240 A", "c1 202403011240-202403011300 B"}},
      {"stop before start, zero length and bad times are dropped",
       tv(prog("c1", "20240301120000", "20240301110000", "Back") + prog("c1", "20240301120000", "20240301120000", "Zero") +
          prog("c1", "2024-03-01", "20240301130000", "Bad") + prog("c1", "20240301120000", "junk", "NoStop") +
          prog("c1", "20240301110000", "20240301113000", "Earlier")),
       // "NoStop" waits for a later start; the next one is earlier, so it never ends.
       {"c1 202403011100-202403011130 Earlier"}},
      {"programmes of unknown channels are skipped",
       tv(prog("c3", "20240301120000", "20240301130000", "Nobody") + prog("C1", "20240301120000", "20240301130000", "Case") +
          prog("c2", "20240301120000", "20240301130000", "Two") +
          "<channel id=\"late\"/>" + prog("late", "20240301120000", "20240301130000", "Late")),
       {"c2 202403011200-202403011300 Two", "late 202403011200-202403011300 Late"}},
      {"CDATA, entities and character references",
       tv("<programme channel=\"c1\" start=\"20240301120000\" stop=\"20240301130000\">"
          "<title>\n  <![CDATA[Tom & Jerry <live>]]>  \n</title><sub-title>caf&#233; &#x1F600;</sub-title>"
          "<desc>a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos;</desc></programme>"),
       {"c1 202403011200-202403011300 Tom & Jerry <live>|caf\xC3\xA9 \xF0\x9F\x98\x80|a & b < c > d \"e\" 'f'"}},
      {"fields: first title, categories joined, onscreen episode, icon",
       tv("<programme channel=\"c2\" start=\"20240301120000\" stop=\"20240301130000\">"
          "<title lang=\"en\">English</title><title lang=\"de\">Deutsch</title>"
          "<desc>Plot <b>bold</b> end</desc><category>Movie</category><category>Drama</category>"
          "<episode-num system=\"xmltv_ns\">0.4.</episode-num><episode-num system=\"onscreen\">S1E5</episode-num>"
          "<episode-num system=\"dd_progid\">EP1</episode-num>"
          "<icon src=\"http://img/1.png\"/><icon src=\"http://img/2.png\"/><unknown>skip</unknown></programme>"),
       {"c2 202403011200-202403011300 English|Plot bold end|Movie, Drama|S1E5|http://img/1.png"}},
      {"an external DTD is never read",
       "<?xml version=\"1.0\"?><!DOCTYPE tv SYSTEM \"@DTD@\"><tv><channel id=\"c1\"/>"
       "<programme channel=\"c1\" start=\"20240301120000\" stop=\"20240301130000\"><title>[&secret;]</title>"
       "</programme></tv>",
       {"c1 202403011200-202403011300 []"}},
      {"a bad byte", tv(prog("c1", "20240301120000", "20240301130000", "ok") + "<title>\xFF</title>"), {}, false,
       "not well-formed (invalid token) at line 4, column 7"},
      {"a truncated file", [] {
         const std::string whole = tv(prog("c1", "20240301120000", "20240301130000", "A"));
         // The last 30 bytes reach back to the ">" of the title's opening tag, so the guide ends
         // in "<title" and the parser is left inside a tag.
         return whole.substr(0, whole.size() - 30);
       }(),
       {}, false, "unclosed token"},
      {"an external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE tv [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><tv>&x;</tv>", {}, false,
       "the guide declares entities"},
      {"a parameter entity",
       "<?xml version=\"1.0\"?><!DOCTYPE tv [<!ENTITY % p SYSTEM \"http://127.0.0.1:1/x.dtd\"> %p;]><tv/>", {},
       false, "the guide declares entities"},
      {"nested entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE tv [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><tv><channel id=\"c\"><display-name>&c;</display-name></channel></tv>",
       {}, false, "the guide declares entities"},
      {"an undeclared entity", tv("<channel id=\"c9\"><display-name>&nbsp;</display-name></channel>"), {}, false,
       "undefined entity"},
      {"deep nesting", tv("<programme channel=\"c1\" start=\"2024\">" + [] {
                         std::string s;
                         // With 40 levels the limit of 32 is passed well before the end, so the
                         // depth error comes ahead of any complaint about the unclosed tags.
                         for (int i = 0; i < 40; ++i) s += "<x>";
                         return s;
                       }()),
       {}, false, "elements nested deeper than 32"},
      {"what follows the guide is left unread",
       tv(prog("c1", "20240301120000", "20240301130000", "A")) + "<br/>Warning: stray \xFF<+itle>",
       {"c1 202403011200-202403011300 A"}},
      {"not a guide", "<html><body>Service unavailable</body></html>", {}, false,
       "not an XMLTV guide (root element <html>)"},
      {"an empty reply", "", {}, false, "no element found"},
      {"NUL bytes", std::string("\t\0\0\xC5\0\0", 6), {}, false, "not well-formed (invalid token) at line 1, column 2"},
  };

  QTemporaryDir dir;
  const QString dtd = dir.filePath("xmltv.dtd");
  {
    // The inner scope closes the file, which writes its buffered bytes out before a guide refers
    // to it.
    QFile f(dtd);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // If the reader did load this DTD, the title of that case would come out as "[LEAKED]" and not
    // as "[]".
    f.write("<!ENTITY secret \"LEAKED\">");
  }
  for (Case& c : cases) {
    const auto at = c.xml.find("@DTD@");
    // Replaces the 5 characters of the marker. The path is known only at run time, which is why
    // the cases are not const.
    if (at != std::string::npos) c.xml.replace(at, 5, "file://" + dtd.toStdString());
    const Outcome whole = read(c.xml, 0);
    EXPECT_EQ(whole.ok, c.ok) << c.name << ": " << whole.error;
    if (c.ok) {
      EXPECT_EQ(whole.programmes, c.programmes) << c.name;
    } else {
      EXPECT_NE(whole.error.find(c.error), std::string::npos) << c.name << ": " << whole.error;
    }
    EXPECT_TRUE(whole.order_kept) << c.name;
    // Any chunking, down to single bytes, reads the same.
    for (std::size_t chunk : {1, 7, 4096}) {
      const Outcome piece = read(c.xml, chunk);
      EXPECT_EQ(piece.ok, whole.ok) << c.name << " in pieces of " << chunk;
      // Messages can carry a line and a column, so equal texts also show that positions are
      // counted across the pieces.
      EXPECT_EQ(piece.error, whole.error) << c.name << " in pieces of " << chunk;
      EXPECT_EQ(piece.programmes, whole.programmes) << c.name << " in pieces of " << chunk;
      EXPECT_EQ(piece.channels, whole.channels) << c.name << " in pieces of " << chunk;
    }
  }
}

TEST(XmltvReader, ChannelsKeepTheirFirstDeclaration) {
  // The id " c1 " and its names come out trimmed, the empty name is dropped, the second c1 changes
  // nothing, and the channel without an id is skipped. The icon address of 3000 characters is left
  // out, so the second row is just "c2:".
  const Outcome out = read(
      "<tv><channel id=\" c1 \"><display-name> One HD </display-name><display-name>One</display-name>"
      "<display-name/><icon src=\"http://logo/1.png\"/><url>http://one</url></channel>"
      "<channel id=\"c1\"><display-name>Again</display-name></channel>"
      "<channel><display-name>No id</display-name></channel>"
      "<channel id=\"c2\"><icon src=\"" + std::string(3000, 'u') + "\"/></channel></tv>",
      3);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.channels, (std::vector<std::string>{"c1: One HD One @http://logo/1.png", "c2:"}));
}

TEST(XmltvReader, HugeTextsAreCutAndHugeTokensRefused) {
  // Two bytes for one character, so a cut counted in bytes would show. Of the 300 characters, 200
  // (400 bytes) must stay, followed by an ellipsis, which is the bytes E2 80 A6.
  const std::string e_acute = "\xC3\xA9";
  std::string title;
  for (int i = 0; i < 300; ++i) title += e_acute;
  // 4 MiB of text, of which 2000 characters and an ellipsis are expected to remain.
  const std::string desc(4 << 20, 'd');
  const std::string xml = tv("<programme channel=\"c1\" start=\"20240301120000\" stop=\"20240301130000\"><title>" +
                             title + "</title><desc>" + desc + "</desc></programme>");
  for (std::size_t chunk : {0, 65536}) {
    const Outcome out = read(xml, chunk);
    ASSERT_TRUE(out.ok) << out.error;
    // Fatal on purpose, because the first element is read below.
    ASSERT_EQ(out.programmes.size(), 1u);
    std::string cut_title;
    for (int i = 0; i < 200; ++i) cut_title += e_acute;
    EXPECT_EQ(out.programmes[0], "c1 202403011200-202403011300 " + cut_title + "\xE2\x80\xA6|" +
                                     std::string(2000, 'd') + "\xE2\x80\xA6");
  }

  // A tag that never ends, as a download brings it: the parser would keep it whole.
  const std::string endless_attr = tv("<programme channel=\"c1\" start=\"" + std::string(3 << 20, '2'));
  // 3 MiB arrive in pieces of 64 KiB, so the limit of 1 MiB is reached after about 16 of them,
  // long before the input ends.
  const Outcome refused = read(endless_attr, 65536);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "a tag or text run longer than 1048576 bytes");

  guide::XmltvLimits small;
  small.max_bytes = 1000;
  const Outcome too_big = read(tv(std::string(2000, ' ')), 100, small);
  EXPECT_FALSE(too_big.ok);
  // The message gives the limit in whole MiB, and 1000 bytes round down to 0.
  EXPECT_EQ(too_big.error, "the guide is larger than 0 MiB");
}

TEST(XmltvReader, BatchesReachTheSinkAndItCanStopTheReading) {
  std::string body;
  for (int i = 0; i < 5; ++i) {
    // 10 + i and 11 + i keep two digits for all five values, so each time has its full 14 digits:
    // the last programme runs from 12:14 to 12:15.
    const std::string start = "2024030112" + std::to_string(10 + i) + "00";
    const std::string stop = "2024030112" + std::to_string(11 + i) + "00";
    body += prog("c1", start.c_str(), stop.c_str(), "P");
  }
  guide::XmltvLimits limits;
  limits.batch_size = 2;
  {
    Collect sink;
    guide::XmltvReader reader(sink, limits);
    const std::string xml = tv(body);
    ASSERT_TRUE(reader.feed(xml.data(), xml.size()) && reader.finish()) << reader.error();
    // Five programmes in batches of two arrive as 2, 2 and 1; the odd one must not be lost at the
    // end.
    EXPECT_EQ(sink.batches, 3);
    EXPECT_EQ(sink.programmes.size(), 5u);
    EXPECT_EQ(reader.counts().programmes, 5u);
    EXPECT_EQ(reader.counts().channels, 2u);
  }
  {
    Collect sink;
    // The first batch answers false. That must fail feed() and finish() alike, and the count of 1
    // below shows that no further programme batch was delivered.
    sink.stop_after_batches = 1;
    guide::XmltvReader reader(sink, limits);
    const std::string xml = tv(body);
    EXPECT_FALSE(reader.feed(xml.data(), xml.size()));
    EXPECT_FALSE(reader.finish());
    EXPECT_EQ(reader.error(), "stopped");
    EXPECT_EQ(sink.batches, 1);
  }
}

TEST(ChannelMatch, IdsFirstThenFoldedNames) {
  // The expected numbers are indexes into this list, so its order matters. Entries 0 and 1 differ
  // only in the case of their ids, and 4 and 5 only in the case of their names, to show which one
  // wins.
  const std::vector<guide::GuideChannelKey> guide_channels = {
      {"bbc1.uk", {"BBC One", "BBC 1"}},
      {"BBC1.UK", {"Other"}},
      {"cnn.us", {"CNN International"}},
      {"arte.fr", {"ＡＲＴＥ  HD"}},  // full-width letters
      {"dup.a", {"Duplicate"}},
      {"dup.b", {"duplicate"}},
  };
  struct Case {
    const char* epg_id;
    const char* name;
    // -1 stands for no match, which is also the answer when both the id and the name are empty.
    int expected;
  } cases[] = {
      {"bbc1.uk", "whatever", 0},           // exact id
      {"BBC1.UK", "", 1},                   // exact beats case-folded
      {"Bbc1.Uk", "", 0},                   // ignoring case: the first fitting channel
      {"CNN.US", "", 2},
      {"unknown.id", "cnn international", 2},  // id unknown: the name decides
      {"", "  BBC   1 ", 0},
      {"", "Arte HD", 3},
      {"", "arteHD", 3},
      {"", "DUPLICATE", 4},
      {"", "", -1},
      {"nope", "Nobody", -1},
  };
  std::vector<guide::LiveChannelKey> live;
  for (const Case& c : cases) live.push_back({QString::fromUtf8(c.epg_id), QString::fromUtf8(c.name)});
  const std::vector<int> found = guide::match_channels(live, guide_channels);
  // Fatal on purpose: the loop below uses one index for the results, the live channels and the
  // cases.
  ASSERT_EQ(found.size(), live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(found[i], cases[i].expected) << cases[i].epg_id << " / " << cases[i].name;
  }
}
