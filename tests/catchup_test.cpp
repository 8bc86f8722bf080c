// Archive addresses and the archive window: pure functions, no network.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <string>
#include <vector>

#include "guide/catchup.h"
#include "guide/catchup_template.h"
#include "utils/api_handler.h"

namespace {

// Reads the text as a UTC wall clock and returns seconds since the epoch: "2026-03-29 20:00:00"
// gives 1774814400. The expected strings below depend on this, so the times in the tables are UTC
// even where the case is about another zone.
qint64 utc(const char* text) {
  QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // fromString yields a time in the machine's own zone. setTimeZone keeps the date and clock time
  // and changes only the zone they are counted in; without it the seconds would differ from
  // machine to machine.
  t.setTimeZone(QTimeZone::utc());
  return t.toSecsSinceEpoch();
}

// A request that is valid except for time_zone, start and stop, which the caller fills in. now is
// a fixed moment, so the archive's edge does not move with the real clock: with 7 days it lies at
// 2026-03-23 12:00 UTC.
catchup::Request base_request() {
  catchup::Request r;
  r.base_url = QStringLiteral("http://panel.example:8080");
  r.username = QStringLiteral("alice");
  r.password = QStringLiteral("secret");
  r.stream_id = 42;
  r.archive_days = 7;
  r.now = utc("2026-03-30 12:00:00");
  return r;
}

// start and stop are UTC, while the time inside expected is in the server's zone. password is the
// raw text, and expected holds it percent-encoded.
struct AddressCase {
  const char* what;
  const char* zone;
  const char* start;
  const char* stop;
  const char* password;
  catchup::Form form;
  const char* expected;  // after the server address
};

// The address carries the start in the server's zone and the length in whole minutes. Both are
// derived from UTC seconds, so a wrong offset or a wrong rounding shows up as a different string.
TEST(CatchupAddress, BuildsBothFormsInTheServersZone) {
  using catchup::Form;
  // Berlin changes to summer time at 01:00 UTC on 29 March: 00:30 UTC becomes 01:30 (one hour
  // ahead), 01:30 UTC becomes 03:30 (two hours). Minutes run from the truncated start and round
  // up, so 20:00:30 to 21:00:00 gives 60 and 20:00:00 to 20:30:01 gives 31. In the path form "@"
  // stays as it is while "/", "#", "?" and "%" are encoded; in the query form "&", "=", "+", the
  // space and the colon of the start are encoded as well.
  const std::vector<AddressCase> cases = {
      {"winter time in Berlin", "Europe/Berlin", "2026-01-10 20:00:00", "2026-01-10 21:00:00", "secret", Form::Path,
       "/timeshift/alice/secret/60/2026-01-10:21-00/42.ts"},
      {"before the spring change", "Europe/Berlin", "2026-03-29 00:30:00", "2026-03-29 01:30:00", "secret",
       Form::Path, "/timeshift/alice/secret/60/2026-03-29:01-30/42.ts"},
      {"after the spring change", "Europe/Berlin", "2026-03-29 01:30:00", "2026-03-29 02:00:00", "secret",
       Form::Path, "/timeshift/alice/secret/30/2026-03-29:03-30/42.ts"},
      {"New York, summer time", "America/New_York", "2026-03-29 23:15:00", "2026-03-30 00:15:00", "secret",
       Form::Path, "/timeshift/alice/secret/60/2026-03-29:19-15/42.ts"},
      {"seconds of the start dropped, the end still covered", "UTC", "2026-03-29 20:00:30", "2026-03-29 21:00:00",
       "secret", Form::Path, "/timeshift/alice/secret/60/2026-03-29:20-00/42.ts"},
      {"a second past the minute is one more minute", "UTC", "2026-03-29 20:00:00", "2026-03-29 20:30:01",
       "secret", Form::Path, "/timeshift/alice/secret/31/2026-03-29:20-00/42.ts"},
      {"no zone named: UTC", "", "2026-03-29 20:00:00", "2026-03-29 20:45:00", "secret", Form::Path,
       "/timeshift/alice/secret/45/2026-03-29:20-00/42.ts"},
      {"an unknown zone: UTC", "Mars/Olympus_Mons", "2026-03-29 20:00:00", "2026-03-29 20:45:00", "secret",
       Form::Path, "/timeshift/alice/secret/45/2026-03-29:20-00/42.ts"},
      {"a password with path characters", "UTC", "2026-03-29 20:00:00", "2026-03-29 21:00:00", "p@ss/w#rd?%",
       Form::Path, "/timeshift/alice/p@ss%2Fw%23rd%3F%25/60/2026-03-29:20-00/42.ts"},
      {"the query form", "Europe/Berlin", "2026-03-29 01:30:00", "2026-03-29 02:00:00", "secret", Form::Query,
       "/streaming/timeshift.php?username=alice&password=secret&stream=42&start=2026-03-29%3A03-30&duration=30"},
      {"the query form with a password to encode", "UTC", "2026-03-29 20:00:00", "2026-03-29 21:00:00",
       "a&b=c d+%", Form::Query,
       "/streaming/timeshift.php?username=alice&password=a%26b%3Dc%20d%2B%25&stream=42&start=2026-03-29%3A20-00"
       "&duration=60"},
  };
  for (const AddressCase& c : cases) {
    catchup::Request r = base_request();
    r.archive_days = catchup::MAX_ARCHIVE_DAYS;  // the winter case is weeks old
    // An empty zone stays an empty string here, which has to give the same result as UTC.
    r.time_zone = QString::fromLatin1(c.zone);
    r.start = utc(c.start);
    r.stop = utc(c.stop);
    r.password = QString::fromLatin1(c.password);
    const catchup::Address a = catchup::build(r, c.form);
    // The refusal text goes into the failure message, since a refused request has no address to
    // compare.
    ASSERT_TRUE(a.ok()) << c.what << ": " << a.refusal.toStdString();
    EXPECT_EQ(a.url.toStdString(), "http://panel.example:8080" + std::string(c.expected)) << c.what;
    // printable is the form of the address meant to be shown, so the password as typed must not
    // occur in it. The next check wants the mask in its place, which an empty printable would not
    // satisfy.
    EXPECT_FALSE(a.printable.contains(QString::fromLatin1(c.password))) << c.what;
    EXPECT_TRUE(a.printable.contains(QStringLiteral("***"))) << c.what;
  }
}

// Each row spoils one thing and leaves the rest valid: -3600 and 1800 mean a programme from 11:00
// to 11:30 on the day of the request. A zone that is well formed but unknown falls back to UTC in
// the test above; one with foreign characters or of excessive length is refused here.
TEST(CatchupAddress, RefusesAbsurdRequests) {
  struct Case {
    const char* what;
    qint64 days;
    const char* zone;
    qint64 start_offset;  // from now
    // Seconds from start to stop; a negative value puts the stop before the start.
    qint64 length;
    // A QVariant, so that a row can hold a number, a text or nothing at all.
    QVariant stream_id;
  };
  // The old start lies one minute beyond seven days, just past the edge. The two-day span begins
  // three days back and ends a day ago, so it is inside the archive and its length alone is wrong.
  const std::vector<Case> cases = {
      {"a negative archive", -3, "UTC", -3600, 1800, 42},
      {"no archive", 0, "UTC", -3600, 1800, 42},
      {"an archive of 10,000 days", 10000, "UTC", -3600, 1800, 42},
      {"a zone that is no name", 7, "Europe/Berlin; rm -rf /", -3600, 1800, 42},
      {"a zone name far too long", 7, "Europe/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", -3600,
       1800, 42},
      {"a start older than the archive", 7, "UTC", -7 * catchup::DAY_S - 60, 1800, 42},
      {"a start to come", 7, "UTC", 60, 1800, 42},
      {"a span that ends before it starts", 7, "UTC", -3600, -60, 42},
      {"a span of two days", 7, "UTC", -3 * catchup::DAY_S, 2 * catchup::DAY_S, 42},
      {"no stream id", 7, "UTC", -3600, 1800, QVariant()},
      {"a stream id that is no number", 7, "UTC", -3600, 1800, QStringLiteral("../5")},
  };
  for (const Case& c : cases) {
    catchup::Request r = base_request();
    r.archive_days = c.days;
    r.time_zone = QString::fromLatin1(c.zone);
    r.start = r.now + c.start_offset;
    r.stop = r.start + c.length;
    r.stream_id = c.stream_id;
    // The checks must not depend on the form, so both are tried with the same request.
    for (catchup::Form form : {catchup::Form::Path, catchup::Form::Query}) {
      const catchup::Address a = catchup::build(r, form);
      EXPECT_FALSE(a.ok()) << c.what;
      // A refusal also leaves url empty, so a caller that overlooks ok() has no half-built address
      // to open.
      EXPECT_TRUE(a.url.isEmpty()) << c.what;
    }
  }
}

// in_window judges the start alone, whereas is_archived also needs the programme to be over. A
// programme on air is therefore in the window without being archived.
TEST(CatchupWindow, EdgesOfTheArchive) {
  const qint64 now = utc("2026-03-30 12:00:00");
  const qint64 week = 7 * catchup::DAY_S;
  struct Case {
    const char* what;
    qint64 start, stop, days;
    bool in, archived;
  };
  // The old edge is inclusive: a start at now - week counts, one second earlier does not, even
  // though that programme ends inside the window. The new edge excludes now for a start but
  // accepts it for a stop. A day count of 0 or 10000 leaves no window at all.
  const std::vector<Case> cases = {
      {"started exactly at the edge", now - week, now - week + 1800, 7, true, true},
      {"a second before the edge", now - week - 1, now - week + 1800, 7, false, false},
      {"over a moment ago", now - 1800, now, 7, true, true},
      {"on air", now - 600, now + 1200, 7, true, false},
      {"starts now", now, now + 1800, 7, false, false},
      {"to come", now + 60, now + 1800, 7, false, false},
      {"one day archive, yesterday", now - catchup::DAY_S + 60, now - catchup::DAY_S + 1800, 1, true, true},
      {"one day archive, two days ago", now - 2 * catchup::DAY_S, now - 2 * catchup::DAY_S + 1800, 1, false,
       false},
      {"no archive", now - 1800, now - 60, 0, false, false},
      {"an absurd archive", now - 1800, now - 60, 10000, false, false},
  };
  for (const Case& c : cases) {
    db::guide::Programme p;
    p.start = c.start;
    p.stop = c.stop;
    EXPECT_EQ(catchup::in_window(c.start, now, c.days), c.in) << c.what;
    EXPECT_EQ(catchup::is_archived(p, now, c.days), c.archived) << c.what;
  }
}

// The two fields may come as number, text, bool or double, and are read independently: an archive
// of 0 with a duration of 7 has no archive but still reports 7 days. A duration of "-5" is passed
// on as -5 and not clamped; the address builder refuses a negative count.
TEST(CatchupChannel, ArchiveFieldsInTheFormsPanelsSend) {
  struct Case {
    QVariant archive, duration;
    bool has;
    qint64 days;
  };
  const std::vector<Case> cases = {
      {1, 7, true, 7},
      {QStringLiteral("1"), QStringLiteral("3"), true, 3},
      {true, 2.0, true, 2},
      {0, 7, false, 7},
      {QStringLiteral("0"), QString(), false, 0},
      {QVariant(), QVariant(), false, 0},
      {QStringLiteral("yes?"), QStringLiteral("-5"), false, -5},
  };
  for (const Case& c : cases) {
    // Both keys are present in every row; a missing value is an invalid QVariant under its key.
    const QVariantMap channel{{QStringLiteral("tv_archive"), c.archive},
                              {QStringLiteral("tv_archive_duration"), c.duration}};
    EXPECT_EQ(catchup::has_archive(channel), c.has) << c.archive.toString().toStdString();
    EXPECT_EQ(catchup::archive_days(channel), c.days) << c.duration.toString().toStdString();
  }
}

// Timestamps may be text or numbers, and titles go from base64 to plain text. The result is sorted
// by start: 1774798200 comes before 1774800000 although the reply lists them the other way round.
// Entries that end before they start, lack times or are not objects are left out without losing
// the others.
TEST(CatchupListing, ReadsTheArchiveTable) {
  const auto reply = nlohmann::ordered_json::parse(R"({"epg_listings":[
    {"title":"U2Vjb25k","start_timestamp":"1774800000","stop_timestamp":"1774801800","description":"","has_archive":1},
    {"title":"Rmlyc3Q=","start_timestamp":1774798200,"stop_timestamp":1774800000},
    {"title":"backwards","start_timestamp":"1774803600","stop_timestamp":"1774800000"},
    {"title":"no times"},
    "not an object"
  ]})");
  const QList<db::guide::Programme> list = catchup::listing_of(reply);
  // An assertion, because the lines below index into the list.
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].title, QStringLiteral("First"));
  EXPECT_EQ(list[1].title, QStringLiteral("Second"));
  EXPECT_EQ(list[1].start, 1774800000);
  // A reply of the wrong shape, an object where the list belongs or an array at the top, yields an
  // empty list instead of an exception.
  EXPECT_TRUE(catchup::listing_of(nlohmann::ordered_json::parse(R"({"epg_listings":{}})")).isEmpty());
  EXPECT_TRUE(catchup::listing_of(nlohmann::ordered_json::parse("[]")).isEmpty());
}

// Anything but a text at server_info.timezone gives an empty string, which the address builder
// treats as UTC. A number, an array in place of server_info and a missing server_info are each
// tried.
TEST(CatchupZone, TakenFromTheLoginAnswer) {
  EXPECT_EQ(catchup::time_zone_of(nlohmann::ordered_json::parse(R"({"server_info":{"timezone":"Europe/Paris"}})")),
            QStringLiteral("Europe/Paris"));
  EXPECT_TRUE(catchup::time_zone_of(nlohmann::ordered_json::parse(R"({"server_info":{"timezone":5}})")).isEmpty());
  EXPECT_TRUE(catchup::time_zone_of(nlohmann::ordered_json::parse(R"({"server_info":[]})")).isEmpty());
  EXPECT_TRUE(catchup::time_zone_of(nlohmann::ordered_json::parse(R"({"user_info":{}})")).isEmpty());
}

// A programme of an hour, 20:00 UTC on the day the clocks went forward in
// Berlin (22:00 there), played two hours after its start.
catchup::Moment berlin_evening() {
  catchup::Moment m;
  // In seconds: start 1774814400, stop 1774818000, now 1774821600. The duration is therefore 3600
  // and the offset from now back to the start 7200.
  m.start = utc("2026-03-29 20:00:00");
  m.stop = m.start + 3600;
  m.now = m.start + 7200;
  m.local = QTimeZone("Europe/Berlin");
  return m;
}

// utc, utcend and lutc are formatted in UTC; start and the single letters such as {H} use the
// moment's local zone, hence 20 against 22 for the same instant. Without a format they all give
// epoch seconds.
TEST(CatchupTemplate, FillsEveryPlaceholderForm) {
  const catchup::Moment m = berlin_evening();
  const std::string s = std::to_string(m.start), e = std::to_string(m.stop),
                    n = std::to_string(m.now);
  struct Case {
    const char* text;
    // True when the text continues a query that has already begun elsewhere, so its values need
    // encoding even without a "?" of its own.
    bool in_query;
    std::string expected;
  };
  // Only the first colon in a placeholder separates name from format, so {utc:H:M} has the format
  // "H:M". Formatted values keep ":" and "/" in a path, but after a "?" the colon becomes %3A and
  // the space %20. A unit divides and rounds up: 3600 by 7 is 514.3 and gives 515.
  const std::vector<Case> cases = {
      {"?utc={utc}&lutc={lutc}", false, "?utc=" + s + "&lutc=" + n},
      {"${start}/${end}/${duration}/${timestamp}/${offset}", false,
       s + "/" + e + "/3600/" + n + "/7200"},
      {"{start}-{end}-{utcend}-{now}", false, s + "-" + e + "-" + e + "-" + n},
      {"/{Y}-{m}-{d}:{H}-{M}-{S}/x.ts", false, "/2026-03-29:22-00-00/x.ts"},
      {"/{utc:YmdHMS}/{start:YmdHMS}/{utcend:H}/{lutc:H}", false,
       "/20260329200000/20260329220000/21/22"},
      {"/{utc:Y/m/d}/{utc:Y-m-d:H-M}", false, "/2026/03/29/2026-03-29:20-00"},
      {"?t={utc:Y-m-d H:M}&z={start:YmdTHMS}", false, "?t=2026-03-29%2020%3A00&z=20260329T220000"},
      {"&from={utc:H:M}", true, "&from=20%3A00"},
      {"{duration:60}/{offset:60}/{duration:7}", false, "60/120/515"},
      {"{utc}{utc}", false, s + s},
      {"/plain/path.m3u8", false, "/plain/path.m3u8"},
  };
  for (const Case& c : cases) {
    QString why;
    const QString out = catchup::expand_template(QString::fromLatin1(c.text), m, c.in_query, &why);
    EXPECT_EQ(out.toStdString(), c.expected) << c.text << ": " << why.toStdString();
  }
  // A programme in winter: Berlin is an hour ahead only.
  catchup::Moment winter = m;
  // Only the start moves; the stop is still the one of March, which does not matter because {H}
  // and {M} read the start. The result 21:00 shows that the offset belongs to the date and is not
  // fixed at two hours.
  winter.start = utc("2026-01-10 20:00:00");
  EXPECT_EQ(catchup::expand_template(u"{H}:{M}", winter, false), QStringLiteral("21:00"));
}

// A refusal is an empty result together with a reason. Both are checked, since an empty string
// alone could also be the expansion of an empty template.
TEST(CatchupTemplate, RefusesHostileTemplates) {
  const catchup::Moment m = berlin_evening();
  QString many;
  // Each Y turns into the four digits of a year, so the expansion is several times longer than its
  // template. This case is about the length of the result.
  for (int i = 0; i < 100; ++i) many += QStringLiteral("{utc:YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY}");
  // The first row is longer than MAX_TEMPLATE allows; the row of braces stays one character below
  // it, so it has to be refused for its content.
  const std::vector<std::pair<const char*, QString>> cases = {
      {"huge", QStringLiteral("http://a.example/") + QString(catchup::MAX_TEMPLATE, u'a')},
      {"endless braces", QString(catchup::MAX_TEMPLATE - 1, u'{')},
      {"nested braces", QStringLiteral("{{{{{{{{utc}}}}}}}}")},
      {"an unclosed brace", QStringLiteral("?utc={utc")},
      {"an unclosed brace at the end", QStringLiteral("?utc={")},
      {"a stray brace", QStringLiteral("?utc=utc}")},
      {"an unknown placeholder", QStringLiteral("?x={catchup-id}")},
      {"an overlong placeholder", QStringLiteral("{utc:") + QString(60, u'Y') + u'}'},
      {"an empty format", QStringLiteral("{utc:}")},
      {"a zero unit", QStringLiteral("{duration:0}")},
      {"a unit that is no number", QStringLiteral("{offset:x}")},
      {"an address that grows too long", many},
  };
  for (const auto& [what, text] : cases) {
    QString why;
    EXPECT_TRUE(catchup::expand_template(text, m, false, &why).isEmpty()) << what;
    EXPECT_FALSE(why.isEmpty()) << what;
  }
}

// A template address starts from the channel's own stream address, and the mode decides what
// happens to it: replaced, extended by a query or rebuilt with another last path segment.
TEST(CatchupTemplate, AddressesOfEachMode) {
  using catchup::Mode;
  const catchup::Moment m = berlin_evening();
  const std::string s = std::to_string(m.start), n = std::to_string(m.now);
  struct Case {
    const char* what;
    Mode mode;
    const char* source;
    const char* stream;
    std::string expected;  // empty: refused
  };
  // A default source beginning with "?" or "&" is appended; a whole address replaces the stream's.
  // Shift picks "?" or "&" by whether the stream already has a query, and ignores the source.
  // Flussonic swaps the last segment and keeps the query. Xc takes user, password and id from the
  // live address, writes the start in UTC (20-00, not 22-00) and leaves "se%2Fcret" encoded once.
  const std::vector<Case> cases = {
      {"default, a whole address", Mode::Default,
       "http://arch.example/ch1/{utc}-{duration}.ts?token=a", "http://tv.example/ch1.ts",
       "http://arch.example/ch1/" + s + "-3600.ts?token=a"},
      {"default, appended to a query", Mode::Default, "&utc={utc}",
       "http://tv.example/1.m3u8?token=a", "http://tv.example/1.m3u8?token=a&utc=" + s},
      {"append", Mode::Append, "?start={utc:Y-m-d H:M}", "http://tv.example/1.ts",
       "http://tv.example/1.ts?start=2026-03-29%2020%3A00"},
      {"shift", Mode::Shift, "", "http://tv.example/1.ts",
       "http://tv.example/1.ts?utc=" + s + "&lutc=" + n},
      {"shift after a query", Mode::Shift, "ignored", "rtmp://tv.example/1?t=1",
       "rtmp://tv.example/1?t=1&utc=" + s + "&lutc=" + n},
      {"flussonic hls", Mode::Flussonic, "", "http://fs.example/ch1/index.m3u8?token=x",
       "http://fs.example/ch1/archive-" + s + "-3600.m3u8?token=x"},
      {"flussonic mpegts", Mode::Flussonic, "", "http://fs.example/ch1/mpegts",
       "http://fs.example/ch1/timeshift_abs-" + s + ".ts"},
      {"flussonic, the stream's name only", Mode::Flussonic, "", "https://fs.example/ch1",
       "https://fs.example/ch1/archive-" + s + "-3600.m3u8"},
      {"flussonic ts of an hls address", Mode::FlussonicTs, "", "http://fs.example/ch1/index.m3u8",
       "http://fs.example/ch1/timeshift_abs-" + s + ".ts"},
      {"xc, a live address", Mode::Xc, "", "http://panel.example:8080/live/alice/se%2Fcret/42.ts",
       "http://panel.example:8080/timeshift/alice/se%2Fcret/60/2026-03-29:20-00/42.ts"},
      {"xc, the short form", Mode::Xc, "", "http://panel.example/alice/secret/42",
       "http://panel.example/timeshift/alice/secret/60/2026-03-29:20-00/42.ts"},
      {"xc, not a panel's address", Mode::Xc, "", "http://tv.example/a/b.m3u8", ""},
      {"a local file", Mode::Default, "file:///etc/passwd", "http://tv.example/1.ts", ""},
      {"a share", Mode::Default, "smb://nas/{utc}.mkv", "http://tv.example/1.ts", ""},
      {"a script", Mode::Default, "javascript:alert({utc})", "http://tv.example/1.ts", ""},
      {"an option smuggled after a line break", Mode::Default, "http://a.example/{utc}\n:sout=file",
       "http://tv.example/1.ts", ""},
      {"a space in the address", Mode::Append, "?a=1 b", "http://tv.example/1.ts", ""},
      {"a stream that is a local file", Mode::Shift, "", "file:///tmp/1.ts", ""},
      {"no mode", Mode::None, "?utc={utc}", "http://tv.example/1.ts", ""},
      {"a broken template", Mode::Default, "?utc={utc", "http://tv.example/1.ts", ""},
  };
  for (const Case& c : cases) {
    catchup::TemplateRequest r;
    r.mode = c.mode;
    r.source = QString::fromLatin1(c.source);
    r.stream_url = QString::fromLatin1(c.stream);
    r.archive_days = 3;
    r.at = m;
    const catchup::Address a = catchup::build(r);
    // A refused request has an empty url and an empty expected string, so one comparison serves
    // both outcomes; the next line ties ok() to the same condition.
    EXPECT_EQ(a.url.toStdString(), c.expected) << c.what << ": " << a.refusal.toStdString();
    EXPECT_EQ(a.ok(), !c.expected.empty()) << c.what;
    if (!a.ok()) continue;
    EXPECT_EQ(a.start, m.start) << c.what;
    // "token" is the name of a query parameter and not its value, so the printable form has to
    // drop the name as well.
    for (const char* secret : {"secret", "se%2Fcret", "token"}) {
      EXPECT_FALSE(a.printable.contains(QLatin1String(secret)))
          << c.what << ": " << a.printable.toStdString();
    }
  }
  // The archive's window and the programme's length are checked as for a panel.
  catchup::TemplateRequest r;
  r.mode = Mode::Shift;
  r.stream_url = QStringLiteral("http://tv.example/1.ts");
  r.at = m;
  // The stream and the moment are valid here, so the day count alone causes the refusal.
  for (qint64 days : {qint64(0), qint64(-1), qint64(10000)}) {
    r.archive_days = days;
    EXPECT_FALSE(catchup::build(r).ok()) << days;
  }
  r.archive_days = 1;
  // Two days back with an archive of one day. The stop moves along to keep the length at 1800
  // seconds, and the text of the refusal proves that the window was the reason.
  r.at.start = m.now - 2 * catchup::DAY_S;
  r.at.stop = r.at.start + 1800;
  EXPECT_TRUE(catchup::build(r).refusal.contains(QStringLiteral("not in the channel's archive")));
}

// The mode comes from the catchup attribute, in either case and with "FS" as a short form. An
// empty attribute with a source counts as default.
TEST(CatchupTemplate, PlaylistRowsNameTheirArchive) {
  struct Case {
    const char* catchup;
    const char* source;
    QVariant days;
    catchup::Mode mode;
    bool has;
    qint64 days_kept;
  };
  using catchup::Mode;
  // Default and append need a source; without one the row has no archive. An unknown name such as
  // "vod" gives none even with a source. Without a mode the day count is 0 whatever catchup_days
  // says, and a mode without a day count gets DEFAULT_PLAYLIST_DAYS.
  const std::vector<Case> cases = {
      {"default", "?utc={utc}", QStringLiteral("3"), Mode::Default, true, 3},
      {"", "?utc={utc}", QStringLiteral("5"), Mode::Default, true, 5},
      {"Shift", "", QVariant(), Mode::Shift, true, catchup::DEFAULT_PLAYLIST_DAYS},
      {"FS", "", QStringLiteral("7"), Mode::Flussonic, true, 7},
      {"flussonic-ts", "", QStringLiteral("2"), Mode::FlussonicTs, true, 2},
      {"xc", "", QStringLiteral("1"), Mode::Xc, true, 1},
      {"append", "", QStringLiteral("3"), Mode::None, false, 0},
      {"default", "", QStringLiteral("3"), Mode::None, false, 0},
      {"vod", "?x", QStringLiteral("3"), Mode::None, false, 0},
  };
  for (const Case& c : cases) {
    // The two panel fields are present but empty, so has_archive and archive_days must get their
    // answers from the catchup fields.
    const QVariantMap row{{QStringLiteral("tv_archive"), QVariant()},
                          {QStringLiteral("tv_archive_duration"), QVariant()},
                          {QStringLiteral("catchup"), QString::fromLatin1(c.catchup)},
                          {QStringLiteral("catchup_source"), QString::fromLatin1(c.source)},
                          {QStringLiteral("catchup_days"), c.days}};
    EXPECT_EQ(catchup::mode_of(row), c.mode) << c.catchup;
    EXPECT_EQ(catchup::has_archive(row), c.has) << c.catchup;
    EXPECT_EQ(catchup::archive_days(row), c.days_kept) << c.catchup;
  }
}

}  // namespace
