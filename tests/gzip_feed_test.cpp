// Bodies that are gzip data come out unpacked whatever pieces they arrive
// in; plain ones pass as they are; cut, damaged or oversized gzip data fails
// with its reason, and a sink that refuses ends the feeding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "guide/gzip_feed.h"
#include "support/gzip_text.h"

namespace {

// Result of one run through a feed. finished is true when no piece was refused and finish agreed
// too; out keeps what the sink received before a failure, so failing cases can still check how
// much came through.
struct Outcome {
  bool fed = true;
  bool finished = false;
  std::string out, error;
};

// Cuts body into pieces and stops at the first one refused. piece must be above zero, or the loop
// would not move on. An empty body makes no feed call and goes straight to finish.
Outcome feed_in_pieces(const std::string& body, std::size_t piece,
                       std::uint64_t cap = std::uint64_t(1) << 30) {
  Outcome o;
  guide::GzipFeed feed(
      [&](const char* d, std::size_t n) {
        o.out.append(d, n);
        return true;
      },
      cap);
  for (std::size_t at = 0; at < body.size() && o.fed; at += piece) {
    // The last piece takes what is left: 10 bytes in pieces of 7 go as 7 and then 3.
    o.fed = feed.feed(body.data() + at, std::min(piece, body.size() - at));
  }
  o.finished = o.fed && feed.finish();
  o.error = feed.error();
  return o;
}

// More than one output block of the unpacker, so its refilling is exercised.
std::string guide_text() {
  std::string s = "<?xml version=\"1.0\"?>\n<tv>\n";
  for (int i = 0; i < 24000; ++i) {
    // The changing numbers make the lines differ from one another. The largest product, 23999 *
    // 7919 = 190048081, still fits an int.
    s += "  <programme start=\"20240101" + std::to_string(100000 + i) + "\" channel=\"c" +
         std::to_string(i % 97) + "\"><title>T " + std::to_string(i * 7919 % 100003) +
         "</title></programme>\n";
  }
  return s + "</tv>\n";
}

}  // namespace

TEST(GzipFeed, PlainAndGzipBodiesComeOutTheSameInAnyPieces) {
  const std::string plain = guide_text();
  ASSERT_GT(plain.size(), std::size_t(3) << 19);
  const std::string half_a = plain.substr(0, plain.size() / 2),
                    half_b = plain.substr(plain.size() / 2);
  // The literal that begins like gzip is split after \x1f because a, b and c are hex digits and
  // would be read as part of the escape.
  const struct {
    const char* what;
    std::string body, expected;
  } cases[] = {{"plain", plain, plain},
               {"gzip", gzip_text(plain), plain},
               {"two gzip members", gzip_text(half_a) + gzip_text(half_b), plain},
               {"one plain byte", "<", "<"},
               {"plain that begins like gzip",
                "\x1f"
                "abc",
                "\x1f"
                "abc"},
               {"nothing", "", ""}};
  for (const auto& c : cases) {
    // One-byte pieces part the two bytes by which gzip is recognised; 1 << 30 exceeds the body, so
    // it goes in one call.
    for (const std::size_t piece :
         {std::size_t(1), std::size_t(7), std::size_t(65536), std::size_t(1) << 30}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Outcome o = feed_in_pieces(c.body, piece);
      EXPECT_TRUE(o.finished) << o.error;
      // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of text.
      EXPECT_TRUE(o.out == c.expected) << o.out.size() << " bytes instead of " << c.expected.size();
    }
  }
}

TEST(GzipFeed, CutDamagedOrOversizedGzipFailsWithItsReason) {
  const std::string plain = guide_text();
  const std::string packed = gzip_text(plain);
  std::string damaged = packed;
  // Inverting bytes in the middle leaves the gzip header whole, so the body is still taken for
  // gzip.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 16; ++i)
    damaged[i] = static_cast<char>(~damaged[i]);
  const struct {
    const char* what;
    std::string body;
    std::uint64_t cap;
    const char* says;
  } cases[] = {
      {"cut", packed.substr(0, packed.size() / 2), std::uint64_t(1) << 30, "ends early"},
      {"damaged", damaged, std::uint64_t(1) << 30, "damaged"},
      {"larger than the cap once unpacked", packed, std::uint64_t(1) << 20, "larger than 1 MiB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = feed_in_pieces(c.body, 4096, c.cap);
    EXPECT_FALSE(o.finished);
    EXPECT_NE(o.error.find(c.says), std::string::npos) << o.error;
    // True for the 1 MiB case alone, as the text exceeds 1.5 MiB; the sink must not get more than
    // the cap before the failure.
    if (c.cap < plain.size()) {
      EXPECT_LE(o.out.size(), c.cap);
    }
  }
}

TEST(GzipFeed, ASinkThatRefusesEndsTheFeeding) {
  for (const std::string& body : {guide_text(), gzip_text(guide_text())}) {
    int calls = 0;
    guide::GzipFeed feed(
        [&](const char*, std::size_t) {
          ++calls;
          return false;
        },
        std::uint64_t(1) << 30);
    EXPECT_FALSE(feed.feed(body.data(), body.size()));
    // The refusal lasts: a second feed fails without reaching the sink, which is why calls stays
    // at 1.
    EXPECT_FALSE(feed.feed(body.data(), body.size()));
    EXPECT_FALSE(feed.finish());
    EXPECT_EQ(calls, 1);
    // A refusing sink is no fault of the data, so no reason is given.
    EXPECT_EQ(feed.error(), "");
  }
}
