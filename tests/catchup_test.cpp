// Archive addresses and the archive window: pure functions, no network.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <string>
#include <vector>

#include "guide/catchup.h"
#include "utils/api_handler.h"

namespace {

qint64 utc(const char* text) {
  QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  t.setTimeZone(QTimeZone::utc());
  return t.toSecsSinceEpoch();
}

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

struct AddressCase {
  const char* what;
  const char* zone;
  const char* start;
  const char* stop;
  const char* password;
  catchup::Form form;
  const char* expected;  // after the server address
};

TEST(CatchupAddress, BuildsBothFormsInTheServersZone) {
  using catchup::Form;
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
    r.time_zone = QString::fromLatin1(c.zone);
    r.start = utc(c.start);
    r.stop = utc(c.stop);
    r.password = QString::fromLatin1(c.password);
    const catchup::Address a = catchup::build(r, c.form);
    ASSERT_TRUE(a.ok()) << c.what << ": " << a.refusal.toStdString();
    EXPECT_EQ(a.url.toStdString(), "http://panel.example:8080" + std::string(c.expected)) << c.what;
    EXPECT_FALSE(a.printable.contains(QString::fromLatin1(c.password))) << c.what;
    EXPECT_TRUE(a.printable.contains(QStringLiteral("***"))) << c.what;
  }
}

TEST(CatchupAddress, RefusesAbsurdRequests) {
  struct Case {
    const char* what;
    qint64 days;
    const char* zone;
    qint64 start_offset;  // from now
    qint64 length;
    QVariant stream_id;
  };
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
    for (catchup::Form form : {catchup::Form::Path, catchup::Form::Query}) {
      const catchup::Address a = catchup::build(r, form);
      EXPECT_FALSE(a.ok()) << c.what;
      EXPECT_TRUE(a.url.isEmpty()) << c.what;
    }
  }
}

TEST(CatchupWindow, EdgesOfTheArchive) {
  const qint64 now = utc("2026-03-30 12:00:00");
  const qint64 week = 7 * catchup::DAY_S;
  struct Case {
    const char* what;
    qint64 start, stop, days;
    bool in, archived;
  };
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
    const QVariantMap channel{{QStringLiteral("tv_archive"), c.archive},
                              {QStringLiteral("tv_archive_duration"), c.duration}};
    EXPECT_EQ(catchup::has_archive(channel), c.has) << c.archive.toString().toStdString();
    EXPECT_EQ(catchup::archive_days(channel), c.days) << c.duration.toString().toStdString();
  }
}

TEST(CatchupListing, ReadsTheArchiveTable) {
  const auto reply = nlohmann::ordered_json::parse(R"({"epg_listings":[
    {"title":"U2Vjb25k","start_timestamp":"1774800000","stop_timestamp":"1774801800","description":"","has_archive":1},
    {"title":"Rmlyc3Q=","start_timestamp":1774798200,"stop_timestamp":1774800000},
    {"title":"backwards","start_timestamp":"1774803600","stop_timestamp":"1774800000"},
    {"title":"no times"},
    "not an object"
  ]})");
  const QList<db::guide::Programme> list = catchup::listing_of(reply);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].title, QStringLiteral("First"));
  EXPECT_EQ(list[1].title, QStringLiteral("Second"));
  EXPECT_EQ(list[1].start, 1774800000);
  EXPECT_TRUE(catchup::listing_of(nlohmann::ordered_json::parse(R"({"epg_listings":{}})")).isEmpty());
  EXPECT_TRUE(catchup::listing_of(nlohmann::ordered_json::parse("[]")).isEmpty());
}

TEST(CatchupZone, TakenFromTheLoginAnswer) {
  EXPECT_EQ(catchup::time_zone_of(nlohmann::ordered_json::parse(R"({"server_info":{"timezone":"Europe/Paris"}})")),
            QStringLiteral("Europe/Paris"));
  EXPECT_TRUE(catchup::time_zone_of(nlohmann::ordered_json::parse(R"({"server_info":{"timezone":5}})")).isEmpty());
  EXPECT_TRUE(catchup::time_zone_of(nlohmann::ordered_json::parse(R"({"server_info":[]})")).isEmpty());
  EXPECT_TRUE(catchup::time_zone_of(nlohmann::ordered_json::parse(R"({"user_info":{}})")).isEmpty());
}

}  // namespace
