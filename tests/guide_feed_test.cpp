// The local provider's guide (xmltv.php), read as a download would read it:
// libcurl's write callback feeding the XMLTV reader.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "guide/channel_match.h"
#include "guide/xmltv_reader.h"
#include "local_provider.h"

namespace {

// Downloads the guide into memory twice, once plain and once compressed, then checks that both
// hold the same programmes and that its channels pair up with the live list. fetch() runs a
// blocking transfer whose write callback feeds the reader, and the reader passes its batches to
// the sink, which appends them in arrival order and accepts every one. The tests rely on that
// order: they compare the two downloads index by index and expect the programmes of a channel
// sorted by start.
struct Rows : guide::GuideSink {
  std::vector<guide::GuideChannel> channels;
  std::vector<guide::GuideProgramme> programmes;
  bool add_channels(std::span<const guide::GuideChannel> b) override {
    channels.insert(channels.end(), b.begin(), b.end());
    return true;
  }
  bool add_programmes(std::span<const guide::GuideProgramme> b) override {
    programmes.insert(programmes.end(), b.begin(), b.end());
    return true;
  }
};

struct Download {
  long status = 0;
  bool gzip_sent = false;
  std::size_t wire_bytes = 0;  // as received, before decoding
  bool read_ok = false;
  std::string error;
  Rows rows;
};

// Check status apart from read_ok: no fail-on-error option is set, so libcurl treats a reply such
// as 401 as a completed transfer.
Download fetch(const std::string& url, bool ask_gzip) {
  Download out;
  guide::XmltvReader reader(out.rows);
  CURL* curl = curl_easy_init();
  struct Ctx {
    guide::XmltvReader* reader;
    Download* out;
  } ctx{&reader, &out};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this option libcurl neither asks for compression nor decodes it. With it the write
  // callback gets decoded bytes, so the reader sees XML either way.
  if (ask_gzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, std::size_t, std::size_t n, void* u) -> std::size_t {
    auto* c = static_cast<Ctx*>(u);
    // Returning 0 for a non-empty block makes libcurl abort with a write error, so a refusal by
    // the reader also shows in rc.
    return c->reader->feed(p, n) ? n : 0;
  });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* p, std::size_t, std::size_t n, void* u) -> std::size_t {
    std::string line(p, n);
    // Header names may come in any case, so the line is folded before the prefix test.
    std::transform(line.begin(), line.end(), line.begin(), ::tolower);
    if (line.rfind("content-encoding: gzip", 0) == 0) static_cast<Download*>(u)->gzip_sent = true;
    return n;
  });
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_off_t wire = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &wire);
  out.wire_bytes = static_cast<std::size_t>(wire);
  curl_easy_cleanup(curl);
  // The short circuit keeps finish() from running on a transfer that broke off.
  out.read_ok = rc == CURLE_OK && reader.finish();
  out.error = reader.error();
  return out;
}

}  // namespace

TEST(GuideFeed, ServesDaysOfGuideForMostChannelsPlainAndGzip) {
  LocalProviderOptions opt;
  opt.size.live = 30;
  opt.guide.days = 3;
  LocalProvider provider(opt);
  provider.start();
  const std::string url = provider.url() + "/xmltv.php?username=demo&password=demo";

  const Download plain = fetch(url, false);
  ASSERT_EQ(plain.status, 200);
  ASSERT_TRUE(plain.read_ok) << plain.error;
  EXPECT_FALSE(plain.gzip_sent);
  const Download packed = fetch(url, true);
  ASSERT_TRUE(packed.read_ok) << packed.error;
  EXPECT_TRUE(packed.gzip_sent);
  // The compressed reply must be under a fifth of the plain one: 1,000,000 plain bytes allow at
  // most 199,999.
  EXPECT_LT(packed.wire_bytes * 5, plain.wire_bytes);
  ASSERT_EQ(packed.rows.programmes.size(), plain.rows.programmes.size());
  for (std::size_t i = 0; i < plain.rows.programmes.size(); ++i) {
    const auto &a = plain.rows.programmes[i], &b = packed.rows.programmes[i];
    ASSERT_TRUE(a.channel == b.channel && a.start == b.start && a.stop == b.stop && a.title == b.title) << i;
  }

  // Every live channel but each tenth finds its guide, by id, by id ignoring case, or by name.
  const auto live = nlohmann::json::parse(provider.generated_body("get_live_streams"));
  std::vector<guide::LiveChannelKey> keys;
  for (const auto& c : live) {
    keys.push_back({QString::fromStdString(c["epg_channel_id"].get<std::string>()),
                    QString::fromStdString(c["name"].get<std::string>())});
  }
  std::vector<guide::GuideChannelKey> guide_keys;
  for (const auto& c : plain.rows.channels) {
    QStringList names;
    for (const auto& n : c.display_names) names << QString::fromStdString(n);
    guide_keys.push_back({QString::fromStdString(c.id), names});
  }
  // Each result is a position in guide_keys, or -1 for no match. guide_keys was filled in the
  // order of plain.rows.channels, so the same position finds the channel there.
  const std::vector<int> found = guide::match_channels(keys, guide_keys);
  std::map<std::string, std::vector<const guide::GuideProgramme*>> by_channel;
  for (const auto& p : plain.rows.programmes) by_channel[p.channel].push_back(&p);

  // Integer division drops the time of day. At 1709294400 (noon) it gives 19783, less one is
  // 19782, and times 86400 that is 1709164800, midnight a day earlier.
  const std::int64_t first_day = (std::int64_t(std::time(nullptr)) / 86400 - 1) * 86400;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // With 30 channels these are positions 9, 19 and 29.
    if (i % 10 == 9) {
      EXPECT_EQ(found[i], -1) << i;
      continue;
    }
    ASSERT_GE(found[i], 0) << i;
    const auto& list = by_channel[plain.rows.channels[static_cast<std::size_t>(found[i])].id];
    // About 30 a day, starting yesterday at midnight UTC whatever offset the guide writes.
    EXPECT_GT(list.size(), 3u * 24) << i;
    EXPECT_LT(list.size(), 3u * 40) << i;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front()->start, first_day) << i;
    // Only starts are compared between neighbours, so an overlap would pass but a repeated or
    // unsorted start would not.
    for (std::size_t k = 1; k < list.size(); ++k) {
      EXPECT_GT(list[k]->stop, list[k]->start);
      EXPECT_GT(list[k]->start, list[k - 1]->start);
    }
    EXPECT_LE(list.back()->start, first_day + 3 * 86400);
  }
}

TEST(GuideFeed, AWrongAccountGetsNothing) {
  LocalProvider provider;
  provider.start();
  const Download d = fetch(provider.url() + "/xmltv.php?username=demo&password=wrong", true);
  EXPECT_EQ(d.status, 401);
  EXPECT_EQ(d.wire_bytes, 0u);
  EXPECT_TRUE(d.rows.channels.empty());
}
