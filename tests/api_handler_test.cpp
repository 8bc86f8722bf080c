// XtreamClient against the local provider: address forms, request shape,
// authenticate's diagnostics and results, time-outs and TLS verification.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "local_provider.h"
#include "support/hostile_replies.h"
#include "support/peak_memory.h"
#include "support/time_limits.h"
#include "utils/api_handler.h"

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Collects what the code under test prints on std::cout.
class CaptureStdout {
 public:
  // buf_ is declared before old_, so it is already built when its buffer is handed to std::cout.
  // rdbuf() returns the previous buffer, which old_ keeps for the destructor.
  CaptureStdout() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so std::cout is detached from buf_
  // while buf_ still exists. This also holds when a failed ASSERT leaves a test early.
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  std::stringstream buf_;
  std::streambuf* old_;
};

// The plus and the slash both change under form encoding, and JSON may write the slash as "\/", so
// one password exercises each way a secret can appear in a reply or a printed address.
constexpr const char* kPassword = "Pa55+w/rd";

class ProviderTest : public ::testing::Test {
 protected:
  // Runs before each test, so canned replies, request counts and connection counts start afresh
  // with a new provider. The three catalogues are kept at five entries.
  void SetUp() override {
    LocalProviderOptions o;
    o.password = kPassword;
    o.size.live = 5;
    o.size.movies = 5;
    o.size.series = 5;
    provider = std::make_unique<LocalProvider>(o);
    provider->start();
  }
  // Each call builds a new client with its own connection state. The address is read from the
  // running provider, so the provider must have been started first.
  XtreamClient client() const {
    return XtreamClient(QString::fromStdString(provider->url()), "demo", kPassword);
  }
  // Builds a canned answer with the fields common to these tests. Callers add headers, delays or
  // stalls to the returned copy before they hand it to set_reply().
  ProviderReply reply(int status, std::string body, std::string type = "application/json; charset=utf-8") {
    ProviderReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
  }
  std::unique_ptr<LocalProvider> provider;
};

}  // namespace

TEST(XtreamClientAddress, NormalisesServerAddress) {
  struct Case {
    const char* in;
    const char* base;
  } cases[] = {
      {"  http://h:8080/player_api.php/  ", "http://h:8080"},
      {"http://h:8080/", "http://h:8080"},
      {"http://h:8080///", "http://h:8080"},
      {"http://h:8080/get.php", "http://h:8080"},
      {"http://h:8080/get.php//", "http://h:8080"},
      {"http://h:8080/GET.PHP", "http://h:8080/GET.PHP"},
      {"http://h:8080/Player_Api.php", "http://h:8080/Player_Api.php"},
      {"h:8080", "http://h:8080"},
      {" 127.0.0.1:59157/ ", "http://127.0.0.1:59157"},
      {"127.0.0.1:59157/player_api.php", "http://127.0.0.1:59157"},
      {"provider.example/get.php/", "http://provider.example"},
      {"https://h:8443/", "https://h:8443"},
      {"HTTP://h:1", "HTTP://h:1"},
      {"ftp://h", "ftp://h"},
      {"http://h/x?y=1", "http://h/x?y=1"},
      {"http://h/panel/player_api.php", "http://h/panel"},
  };
  // The constructor and the free function must agree, so each input is checked through base_url,
  // through api_url and through normalise_server_address() itself.
  for (const Case& c : cases) {
    XtreamClient client(c.in, "u", "p");
    EXPECT_EQ(client.base_url, QString(c.base)) << c.in;
    EXPECT_EQ(client.api_url, QString(c.base) + "/player_api.php") << c.in;
    EXPECT_EQ(normalise_server_address(c.in), QString(c.base)) << c.in;
  }
  EXPECT_EQ(normalise_server_address("  "), "");
  // Stream addresses stand on the same base.
  EXPECT_EQ(XtreamClient("h:8080/", "u", "p").get_stream_url(5, "mkv", "movie"), "http://h:8080/movie/u/p/5.mkv");
}

// Name and password are percent-encoded as one path segment each. In "p/w#1?%" a raw slash would
// add a segment, "#" would begin a fragment and "?" a query, so the result is "p%2Fw%231%3F%25".
TEST(XtreamClientAddress, BuildsStreamAddressesWithOneSegmentPerPart) {
  // This password holds punctuation that a path segment may carry as it is, so nothing in it may
  // be escaped.
  XtreamClient plain("http://h:1/", "user_1", "Pa55-w.rd~!$&'()*+,;=:@");
  EXPECT_EQ(plain.get_stream_url(17, "mkv", "movie"),
            "http://h:1/movie/user_1/Pa55-w.rd~!$&'()*+,;=:@/17.mkv");

  XtreamClient client("http://h:1/", "us er", "p/w#1?%");
  EXPECT_EQ(client.get_stream_url(17, "mkv", "movie"), "http://h:1/movie/us%20er/p%2Fw%231%3F%25/17.mkv");
  EXPECT_EQ(client.get_stream_url(17, "mp4", "series"), "http://h:1/series/us%20er/p%2Fw%231%3F%25/17.mp4");
  // Live addresses have neither a kind segment nor an extension: the "mkv" passed here leaves no
  // trace. The next two lines show that the defaults and a text id lead to the same address.
  EXPECT_EQ(client.get_stream_url(17, "mkv", "live"), "http://h:1/us%20er/p%2Fw%231%3F%25/17");
  EXPECT_EQ(client.get_stream_url(17), "http://h:1/us%20er/p%2Fw%231%3F%25/17");
  EXPECT_EQ(client.get_stream_url(QString("17"), "ts", "live"), "http://h:1/us%20er/p%2Fw%231%3F%25/17");
  // An unknown kind gives an empty address instead of a guess. Kinds are compared by exact case,
  // so "Movie" is unknown as well.
  EXPECT_EQ(client.get_stream_url(17, "mkv", "radio"), "");
  EXPECT_EQ(client.get_stream_url(17, "mkv", "Movie"), "");
}

// Parameters go out as username, password, action and then the operation's own argument. Form
// encoding turns the space into "+", so a real plus has to become %2B and the ampersand %26, or
// the server would read different values.
TEST_F(ProviderTest, SendsFormEncodedParametersInOrderWithUserAgent) {
  // This client uses its own credentials instead of the fixture's, because "demo" has no character
  // that needs encoding. What the provider answers is not looked at, just the queries it recorded.
  XtreamClient c(QString::fromStdString(provider->url()), "a b&c", "x+y/z");
  c.get_movie_info(55);
  EXPECT_EQ(provider->last_query("get_vod_info"),
            "username=a+b%26c&password=x%2By%2Fz&action=get_vod_info&vod_id=55");
  EXPECT_EQ(provider->last_user_agent("get_vod_info"), "IPTVTavikPlayer");
  c.get_series_info(QString("9"));
  EXPECT_EQ(provider->last_query("get_series_info"),
            "username=a+b%26c&password=x%2By%2Fz&action=get_series_info&series_id=9");
  c.get_short_epg(3);
  EXPECT_EQ(provider->last_query("get_short_epg"),
            "username=a+b%26c&password=x%2By%2Fz&action=get_short_epg&stream_id=3");
  c.get_streams("get_live_streams");
  EXPECT_EQ(provider->last_query("get_live_streams"),
            "username=a+b%26c&password=x%2By%2Fz&action=get_live_streams");
  // The second argument becomes category_id. The call before it passes none, and its query then
  // has no such parameter at all.
  c.get_streams("get_vod_streams", "12");
  EXPECT_EQ(provider->last_query("get_vod_streams"),
            "username=a+b%26c&password=x%2By%2Fz&action=get_vod_streams&category_id=12");
  // Authentication is the request without an action. The provider files it under the key "auth",
  // which the other tests use for set_reply() and request_count() too.
  c.authenticate();
  EXPECT_EQ(provider->last_query("auth"), "username=a+b%26c&password=x%2By%2Fz");
  // One client keeps its connection open across requests.
  EXPECT_EQ(provider->connection_count(), 1);
}

TEST_F(ProviderTest, AuthenticateAcceptsTheAccount) {
  CaptureStdout out;
  auto c = client();
  auto r = c.authenticate();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["user_info"]["auth"], 1);
  const std::string text = out.text();
  // The printed address keeps the user name but shows *** for the password. The line break is part
  // of the search text, so nothing may follow the mask.
  EXPECT_NE(text.find("DIAGNOSTIC: Calling API -> " + provider->url() +
                      "/player_api.php?username=demo&password=***\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("DIAGNOSTIC: HTTP Status -> 200\n"), std::string::npos);
  EXPECT_NE(text.find("DIAGNOSTIC: JSON Keys -> ['user_info', 'server_info']\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos);
}

TEST_F(ProviderTest, AuthenticateReportsErrorStatusWithBodySnippet) {
  // The body echoes the password: the snippet must still not show it.
  std::string body = std::string("denied for ") + kPassword + " ";
  while (body.size() < 300) body += "x";
  provider->set_reply("auth", reply(401, body, "text/plain"));
  CaptureStdout out;
  auto c = client();
  EXPECT_FALSE(c.authenticate().has_value());
  const std::string text = out.text();
  // The cut comes first and the masking second: 200 characters are taken from the raw body, then
  // the nine of the password shrink to three, which leaves a line of 194 characters.
  std::string expected = body.substr(0, 200);
  expected.replace(expected.find(kPassword), std::string(kPassword).size(), "***");
  EXPECT_NE(text.find("DIAGNOSTIC: HTTP Status -> 401\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Auth Error: Server returned status 401\n"), std::string::npos);
  EXPECT_NE(text.find("DIAGNOSTIC: Response Body Snippet -> " + expected + "\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos);
}

TEST_F(ProviderTest, SnippetsHideThePasswordCutAtTheirEndOrEscapedAsJson) {
  const std::string pw = kPassword;
  struct Case {
    int status;
    std::string body;
    std::string line;  // expected diagnostic
  } cases[] = {
      // The password begins at character 196 and would run past the 200 shown.
      {401, std::string(196, 'x') + pw + " tail", "DIAGNOSTIC: Response Body Snippet -> " + std::string(196, 'x') + "***\n"},
      // A PHP panel's JSON writes the slash as "\/".
      {403, R"({"user_info": {"password": "Pa55+w\/rd"}})",
       R"(DIAGNOSTIC: Response Body Snippet -> {"user_info": {"password": "***"}})" "\n"},
      {200, std::string(996, 'y') + pw, "DIAGNOSTIC: Raw Response -> " + std::string(996, 'y') + "***\n"},
  };
  // The status picks the diagnostic. The 401 and 403 replies print a body snippet, whereas the 200
  // reply gets as far as parsing, fails there and prints the raw response.
  for (const Case& c : cases) {
    provider->set_reply("auth", reply(c.status, c.body, "text/plain"));
    CaptureStdout out;
    auto cl = client();
    EXPECT_FALSE(cl.authenticate().has_value());
    const std::string text = out.text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // Besides the whole password this looks for "Pa55", the four characters that fit at positions
    // 196 to 199 before the cut at 200, and for the tail as JSON escapes it.
    for (const std::string& part : {pw, pw.substr(0, 4), std::string("w\\/rd")}) {
      EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    }
  }
}

// A panel may put auth beside user_info instead of inside it. The value is copied into a new
// user_info and the root entry stays, so callers can read user_info.auth in either case.
TEST_F(ProviderTest, AuthenticateMovesRootAuthIntoUserInfo) {
  provider->set_json("auth", R"({"auth": 1})");
  CaptureStdout out;
  auto c = client();
  auto r = c.authenticate();
  ASSERT_TRUE(r.has_value());
  // ordered_json keeps insertion order, so the added user_info comes last. The key list printed
  // below names just 'auth', which shows that it was taken before the addition.
  EXPECT_EQ(r->dump(), R"({"auth":1,"user_info":{"auth":1}})");
  EXPECT_NE(out.text().find("DIAGNOSTIC: Found 'auth' at root\n"), std::string::npos);
  EXPECT_NE(out.text().find("DIAGNOSTIC: JSON Keys -> ['auth']\n"), std::string::npos);
}

// A rejected account is still a reply: it comes back unchanged, and the caller has to look at auth
// itself. The warning appears for 0, 0.0 and false, but not for the text "0".
TEST_F(ProviderTest, AuthenticateReturnsRejectedAccountsToTheCaller) {
  struct Case {
    const char* body;
    bool warns;
  } cases[] = {
      {R"({"user_info": {"auth": 0, "status": "Disabled"}})", true},
      {R"({"user_info": {"auth": 0.0}})", true},
      {R"({"user_info": {"auth": false}})", true},
      {R"({"user_info": {"auth": "0"}})", false},
      {R"({"user_info": {"auth": 1}})", false},
  };
  for (const Case& cs : cases) {
    provider->set_json("auth", cs.body);
    CaptureStdout out;
    auto c = client();
    auto r = c.authenticate();
    ASSERT_TRUE(r.has_value()) << cs.body;
    EXPECT_EQ(*r, ordered_json::parse(cs.body)) << cs.body;
    // Comparing presence with the expected flag tests both directions, so a warning on a case that
    // should stay quiet fails as well.
    EXPECT_EQ(out.text().find("Auth Error: Invalid credentials (auth=0)\n") != std::string::npos,
              cs.warns)
        << cs.body;
  }
}

// A missing, null, empty-object or empty-text user_info counts as absent. A non-empty text such as
// "yes" passes that check and then fails when it is used as an object, hence the exception line. A
// top level that is a list or a text is reported as not being a dict.
TEST_F(ProviderTest, AuthenticateGivesNothingWithoutUsableUserInfo) {
  struct Case {
    const char* body;
    const char* line;
  } cases[] = {
      {R"({"user_info": {}, "server_info": {}})", "DIAGNOSTIC: 'user_info' missing. Full Data: "},
      {R"({"user_info": null})", "DIAGNOSTIC: 'user_info' missing. Full Data: "},
      {R"({"server_info": {"url": "x"}})", "DIAGNOSTIC: 'user_info' missing. Full Data: "},
      {R"({"user_info": "yes"})", "Auth Exception: "},
      {R"({"user_info": ""})", "DIAGNOSTIC: 'user_info' missing. Full Data: "},
      {R"([1, 2])", "DIAGNOSTIC: JSON Keys -> Not a dict\n"},
      {R"("text")", "DIAGNOSTIC: JSON Keys -> Not a dict\n"},
  };
  for (const Case& cs : cases) {
    provider->set_json("auth", cs.body);
    // A new capture for each case keeps a line printed by an earlier case from satisfying this
    // one.
    CaptureStdout out;
    auto c = client();
    EXPECT_FALSE(c.authenticate().has_value()) << cs.body;
    EXPECT_NE(out.text().find(cs.line), std::string::npos) << cs.body << "\n" << out.text();
  }
  // An empty user_info next to a root auth takes the root value.
  provider->set_json("auth", R"({"user_info": {}, "auth": 1})");
  auto c = client();
  auto r = c.authenticate();
  ASSERT_TRUE(r.has_value());
  // Here user_info already existed, so its value is replaced in place and it keeps its position
  // before auth, unlike the case where the key had to be added.
  EXPECT_EQ(r->dump(), R"({"user_info":{"auth":1},"auth":1})");
  // So does an empty text.
  provider->set_json("auth", R"({"user_info": "", "auth": 1})");
  auto c2 = client();
  r = c2.authenticate();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(), R"({"user_info":{"auth":1},"auth":1})");
}

// A web server's page with status 200 passes the status check, so parsing has to reject it. List
// operations then give an empty array and single-item operations give nothing.
TEST_F(ProviderTest, HtmlPageIsNoReply) {
  const std::string html = "<html><body>Welcome to nginx!</body></html>";
  provider->set_reply("auth", reply(200, html, "text/html"));
  provider->set_reply("get_live_streams", reply(200, html, "text/html"));
  provider->set_reply("get_vod_info", reply(200, html, "text/html"));
  CaptureStdout out;
  auto c = client();
  EXPECT_FALSE(c.authenticate().has_value());
  EXPECT_NE(out.text().find("DIAGNOSTIC: JSON Parse Error -> "), std::string::npos);
  EXPECT_NE(out.text().find("DIAGNOSTIC: Raw Response -> " + html + "\n"), std::string::npos);
  EXPECT_EQ(c.get_streams("get_live_streams"), ordered_json::array());
  EXPECT_FALSE(c.get_movie_info(1).has_value());
  // The search starts at "Raw Response", which authenticate prints after its own parse error. A
  // parse error found beyond that point would have come from one of the later calls.
  EXPECT_EQ(out.text().find("DIAGNOSTIC: JSON Parse Error -> ", out.text().find("Raw Response")),
            std::string::npos)
      << "only authenticate prints";
}

// Unlike authenticate, these calls ignore the HTTP status and return whatever JSON the body holds.
// get_streams therefore yields an object here, and its callers cannot count on a list.
TEST_F(ProviderTest, OtherOperationsHandOnTheBodyWhateverTheStatus) {
  provider->set_reply("get_vod_streams", reply(500, R"({"error": "busy", "n": 1.0})"));
  provider->set_reply("get_series_info", reply(404, R"({"info": [], "episodes": {"1": []}})"));
  auto c = client();
  const ordered_json streams = c.get_streams("get_vod_streams");
  EXPECT_EQ(streams.dump(), R"({"error":"busy","n":1.0})");
  // The number must stay a float through parsing, or it would be written back as 1 instead of 1.0.
  EXPECT_TRUE(streams["n"].is_number_float());
  auto info = c.get_series_info(3);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->dump(), R"({"info":[],"episodes":{"1":[]}})");
  // Key order of the reply is kept.
  EXPECT_EQ(c.get_categories("get_live_categories").at(0).begin().key(), "category_id");
}

// The Location is a bare path, so the client has to resolve it against the address it first asked.
// The count of one on "/elsewhere" proves that the answer came from the target.
TEST_F(ProviderTest, FollowsRedirects) {
  ProviderReply moved = reply(302, "");
  moved.headers = {{"Location", "/elsewhere"}};
  provider->set_reply("auth", moved);
  provider->set_json("/elsewhere", R"({"user_info": {"auth": 1}})");
  auto c = client();
  auto r = c.authenticate();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(provider->request_count("/elsewhere"), 1);
}

TEST_F(ProviderTest, UnreachableServerGivesEmptyResults) {
  // The address is read while the provider is still running; after stop() it leads to a port where
  // this provider no longer answers.
  const std::string url = provider->url();
  provider->stop();
  XtreamClient c(QString::fromStdString(url), "demo", kPassword);
  CaptureStdout out;
  EXPECT_FALSE(c.authenticate().has_value());
  EXPECT_NE(out.text().find("Auth Exception: "), std::string::npos);
  // The failure text may quote the request, so it too has to be free of the password.
  EXPECT_EQ(out.text().find(kPassword), std::string::npos);
  EXPECT_EQ(c.get_categories("get_live_categories"), ordered_json::array());
  EXPECT_EQ(c.get_streams("get_series"), ordered_json::array());
  EXPECT_FALSE(c.get_short_epg(1).has_value());
}

// The reply stops after five bytes for 25 s, far longer than the 10 s time-out, so a return within
// the upper bound must be the client's own doing.
TEST_F(ProviderTest, StallMidBodyHitsTheTimeout) {
  ProviderReply r = reply(200, R"({"user_info": {"auth": 1}})");
  r.stall_after = 5;
  r.stall_for = 25s;
  provider->set_reply("auth", r);
  CaptureStdout out;
  auto c = client();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.authenticate().has_value());
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  // The lower bound tells a real time-out from an immediate failure; half a second is left for
  // timer inaccuracy.
  EXPECT_GE(elapsed, 9500ms);
  EXPECT_LE(elapsed, 10s + time_limit(3s));
  EXPECT_NE(out.text().find("Auth Exception: Read timed out"), std::string::npos) << out.text();
}

TEST_F(ProviderTest, StallOnAReusedConnectionHitsTheTimeoutToo) {
  auto c = client();
  // This request opens the connection that the stalled one then reuses. It has to succeed, or the
  // test would measure a fresh connection instead.
  ASSERT_EQ(c.get_categories("get_live_categories").size(), 12u);
  ProviderReply r = reply(200, R"({"user_info": {"auth": 1}})");
  r.delay = 25s;
  provider->set_reply("auth", r);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.authenticate().has_value());
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 9500ms);
  EXPECT_LE(elapsed, 10s + time_limit(3s));
  // Still one connection: the stalled request went over the open one, and the client did not try
  // again on another after the time-out.
  EXPECT_EQ(provider->connection_count(), 1);
}

TEST_F(ProviderTest, SlowButSteadyReplyIsNotCutOff) {
  // 12 s before the reply would exceed a 10 s total limit, but the time-out
  // is per wait: the headers come after 6 s, the rest after another 6 s.
  ProviderReply r = reply(200, R"({"user_info": {"auth": 1}})");
  r.delay = 6s;
  r.stall_after = 3;
  r.stall_for = 6s;
  provider->set_reply("auth", r);
  auto c = client();
  EXPECT_TRUE(c.authenticate().has_value());
}

TEST(XtreamClientTls, SelfSignedCertificateIsRefused) {
  // Declared before the provider and therefore destroyed after it, so the certificate and key
  // files exist for as long as the server may read them.
  QTemporaryDir dir;
  std::string cert, key;
  ASSERT_TRUE(make_self_signed_cert(dir.path().toStdString(), &cert, &key));
  LocalProviderOptions o;
  o.tls = true;
  o.cert_file = cert;
  o.key_file = key;
  LocalProvider tls(o);
  tls.start();
  // rfind() with position 0 can match at the very start alone, which makes this a test for the
  // prefix.
  ASSERT_EQ(tls.url().rfind("https://127.0.0.1:", 0), 0u);

  CaptureStdout out;
  XtreamClient c(QString::fromStdString(tls.url()), "demo", "demo");
  EXPECT_FALSE(c.authenticate().has_value());
  EXPECT_NE(out.text().find("Auth Exception: "), std::string::npos) << out.text();
  EXPECT_EQ(c.get_categories("get_live_categories"), ordered_json::array());
  // The handshake failed before any request reached the server.
  EXPECT_EQ(tls.request_count("auth"), 0);
  EXPECT_EQ(tls.request_count("get_live_categories"), 0);
}

// Key order and number type must survive the trip: "b" stays before "a", and 1.0 does not turn
// into 1.
TEST(JsonVariant, RoundTripsThroughQVariant) {
  const ordered_json j = ordered_json::parse(R"({"b": 1, "a": [1.0, "x"]})");
  const QVariant v = to_variant(j);
  ASSERT_TRUE(v.isValid());
  auto back = json_from_variant(v);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->dump(), R"({"b":1,"a":[1.0,"x"]})");
  // An empty optional and an invalid QVariant stand for each other. A valid variant of another
  // type, such as the integer 5, is not taken for JSON either.
  EXPECT_FALSE(to_variant(std::optional<ordered_json>{}).isValid());
  EXPECT_FALSE(json_from_variant(QVariant()).has_value());
  EXPECT_FALSE(json_from_variant(QVariant(5)).has_value());
}

// ---------------------------------------------------------------------------
// Hostile replies: nesting, size, encodings and speed.

TEST(JsonNesting, CountsOnlyBracketsOutsideTexts) {
  struct Case {
    std::string json;
    int max;
    bool within;
  } cases[] = {
      {"[]", 1, true},
      {"[]", 0, false},
      {R"({"a": "[[[[{{{{"})", 1, true},
      {R"(["\"[[[["])", 1, true},
      {R"(["\\", [[]]])", 2, false},
      {R"([[], [], {"a": []}])", 3, true},
      {R"([[], [], {"a": []}])", 2, false},
      {nested(256, "1"), 256, true},
      {nested(257, "1"), 256, false},
      {std::string(100000, '['), 256, false},
  };
  for (const Case& c : cases) {
    // The failure message shows 80 characters at most, as one of the inputs is 100000 long.
    EXPECT_EQ(XtreamClient::nesting_within(c.json, c.max), c.within) << c.json.substr(0, 80);
  }
}

TEST_F(ProviderTest, DeepRepliesAreRefusedUnread) {
  // At 100000 levels, code that walks the value recursively could run out of stack, so the depth
  // has to be judged on the text. One body holds a valid user_info and must be refused all the
  // same.
  const std::string deep = nested(100000, "1");
  for (const std::string& body :
       {R"({"user_info": {"auth": 1}, "a": )" + deep + "}", deep, "[" + deep + "]"}) {
    provider->set_json("auth", body);
    CaptureStdout out;
    auto c = client();
    EXPECT_FALSE(c.authenticate().has_value());
    EXPECT_NE(out.text().find("DIAGNOSTIC: JSON Parse Error -> nested deeper than 256 levels\n"),
              std::string::npos)
        << out.text().substr(0, 300);
    // The body is more than 100000 characters long, so this bound shows that the refusal does not
    // print it in full.
    EXPECT_LT(out.text().size(), 2000u);
  }
  const std::string deep_title =
      R"({"epg_listings": [{"title": )" + nested(100000, R"("x")") + R"(, "description": "d"}]})";
  // The same guard has to cover the other operations, whether the nesting sits in a title, inside
  // an object or at the top level.
  provider->set_json("get_short_epg", deep_title);
  provider->set_json("get_vod_info", R"({"info": )" + deep + "}");
  provider->set_json("get_series_info", deep);
  provider->set_json("get_live_categories", "[" + deep + "]");
  auto c = client();
  EXPECT_FALSE(c.get_short_epg(1).has_value());
  EXPECT_FALSE(c.get_movie_info(1).has_value());
  EXPECT_FALSE(c.get_series_info(1).has_value());
  EXPECT_EQ(c.get_categories("get_live_categories"), ordered_json::array());

  // As deep as allowed still reads (254 + the reply's object and its list).
  provider->set_json("get_short_epg", nested(254, R"({"epg_listings": []})"));
  EXPECT_TRUE(c.get_short_epg(1).has_value());
}

// Each body is far larger than its limit, or endless, so fetch must give up during the transfer.
// The limits apply after decoding: a run of spaces packs so well that the compressed size would
// say little about the memory needed.
TEST_F(ProviderTest, RepliesOverTheirSizeLimitFailWithMemoryBounded) {
  // Repeating this block 300 * 1024 times gives the 300 MiB body without the test ever holding it
  // as one string.
  const std::string kib(1024, 'a');
  const std::string mib(1 << 20, ' ');
  struct Case {
    const char* what;
    std::string key;
    ProviderReply reply;
    const char* error;  // the failure text
    double max_mib;     // growth of resident memory allowed while it runs
  } cases[] = {
      {"300 MB authentication reply", "auth",
       generated(R"({"user_info": {"auth": 1}, "x": ")", kib, 300 * 1024, R"("})"),
       "Reply too large: more than 1 MiB after decoding", 64},
      {"100 MB reply without user_info", "auth",
       generated(R"({"server_info": {"x": ")", kib, 100 * 1024, R"("}})"),
       "Reply too large: more than 1 MiB after decoding", 64},
      {"endless gzip authentication reply", "auth",
       generated(R"({"user_info": {"auth": 1}, "x": ")", mib, ProviderReply::ENDLESS, "", true),
       "Reply too large: more than 1 MiB after decoding", 64},
      {"endless gzip programme guide", "get_short_epg",
       generated(R"({"epg_listings": [], "x": ")", mib, ProviderReply::ENDLESS, "", true),
       "Reply too large: more than 256 KiB after decoding", 64},
      {"endless gzip stream list", "get_live_streams",
       generated("[", R"({"stream_id": 1, "name": "n"},)", ProviderReply::ENDLESS, "", true),
       "Reply too large: more than 384 MiB after decoding", 448},
  };
  for (Case& cs : cases) {
    provider->set_reply(cs.key, cs.reply);
    // "auth" is the provider's name for the request that has no action, so no action parameter is
    // sent for it.
    const std::string action = cs.key == "auth" ? "" : cs.key;
    std::vector<std::pair<QString, QString>> params;
    if (!action.empty()) params.emplace_back("action", QString::fromStdString(action));
    // Created right before the client so that the growth it reports belongs to this transfer and
    // not to the set-up.
    const PeakMemory peak;
    const auto t0 = std::chrono::steady_clock::now();
    auto c = client();
    // fetch() is called directly because its Response tells why a request failed; the public
    // operations reduce that to an empty result.
    const XtreamClient::Response r = c.fetch(params);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(r.ok) << cs.what;
    EXPECT_TRUE(r.too_large) << cs.what;
    EXPECT_EQ(r.error, cs.error) << cs.what;
    // For the first four cases 64 MiB is far below what buffering the body would take. The stream
    // list may hold 384 MiB before it fails, so it gets 64 MiB on top of that, which makes 448.
    EXPECT_LT(peak.growth_mib(), cs.max_mib + PeakMemory::SANITIZER_SLACK_MIB) << cs.what;
    std::cout << cs.what << ": peak " << peak.mib() << " MiB (+" << peak.growth_mib() << "), "
              << seconds << " s\n";
  }

  // What the callers make of it: nothing, and a short line on standard output.
  provider->set_reply("auth", cases[1].reply);
  provider->set_reply("get_short_epg", cases[3].reply);
  CaptureStdout out;
  auto c = client();
  EXPECT_FALSE(c.authenticate().has_value());
  EXPECT_FALSE(c.get_short_epg(1).has_value());
  EXPECT_NE(out.text().find("Auth Exception: Reply too large: more than 1 MiB after decoding\n"),
            std::string::npos)
      << out.text();
  // The oversized body must not reach the output; just the short reason does.
  EXPECT_LT(out.text().size(), 1000u);
}

TEST_F(ProviderTest, SizeLimitCountsDecodedBytesExactly) {
  // Makes a valid guide of exactly the given size. The head takes 29 characters and the closing
  // quote and brace 2, so 4096 needs 4065 characters of padding. A size below 31 would wrap the
  // unsigned subtraction.
  auto body_of = [](std::size_t size) {
    const std::string head = R"({"epg_listings": [], "pad": ")";
    return head + std::string(size - head.size() - 2, 'p') + R"("})";
  };
  // The repeated padding compresses to well under 4096 bytes, so refusing the gzip reply of 4097
  // shows that the decoded bytes are counted.
  for (bool gzip : {false, true}) {
    for (std::size_t size : {std::size_t(4096), std::size_t(4097)}) {
      ProviderReply r = generated(body_of(size), "", 1, "", gzip);
      provider->set_reply("get_short_epg", r);
      auto c = client();
      // The limit is lowered for this client alone and is inclusive: 4096 bytes pass and 4097
      // fail.
      c.limits.epg_bytes = 4096;
      EXPECT_EQ(c.get_short_epg(1).has_value(), size <= 4096) << size << " gzip " << gzip;
    }
  }
  // Stream lists may be far larger than a category list.
  ProviderReply big = generated("[", R"({"stream_id": 1},)", 3 << 20, R"({"stream_id": 2}])");
  provider->set_reply("get_vod_streams", big);
  provider->set_reply("get_vod_categories", big);
  auto c = client();
  // The body repeats a 17-byte entry 3 * 2^20 times, which makes 51 MiB: above these 32 MiB, yet
  // below the 384 MiB that stream lists are allowed.
  c.limits.category_bytes = 32 << 20;
  EXPECT_TRUE(c.fetch({{"action", "get_vod_streams"}}).ok);
  const XtreamClient::Response cats = c.fetch({{"action", "get_vod_categories"}});
  EXPECT_FALSE(cats.ok);
  EXPECT_TRUE(cats.too_large);
}

TEST_F(ProviderTest, EachKindOfReplyHasItsLimit) {
  // No request is sent, so nothing has to listen at this address; size_limit_for() just maps
  // parameters to a limit.
  XtreamClient c("http://127.0.0.1:1", "u", "p");
  // Five different values make a mix-up between kinds visible. get_series is also the beginning of
  // get_series_info and get_series_categories, yet each of the three has its own limit, so a
  // prefix match would not do.
  c.limits = {1, 2, 3, 4, 5};
  struct Case {
    const char* action;
    std::size_t limit;
  } cases[] = {{nullptr, 1},           {"get_short_epg", 2},       {"get_vod_info", 3},
               {"get_series_info", 3}, {"get_live_categories", 4}, {"get_series_categories", 4},
               {"get_live_streams", 5}, {"get_vod_streams", 5},    {"get_series", 5}};
  for (const Case& cs : cases) {
    std::vector<std::pair<QString, QString>> params;
    if (cs.action) params.emplace_back("action", cs.action);
    EXPECT_EQ(c.size_limit_for(params), cs.limit) << (cs.action ? cs.action : "auth");
  }
}

TEST_F(ProviderTest, OnlyEncodingsTheClientDecodesAreAccepted) {
  const std::string body = R"({"epg_listings": [{"title": "t"}]})";
  // The body is plain JSON that would parse if the header were ignored, so the refusal must come
  // from the unknown Content-Encoding.
  ProviderReply odd = reply(200, body);
  odd.headers = {{"Content-Encoding", "x-private"}};
  provider->set_reply("get_short_epg", odd);
  auto c = client();
  EXPECT_FALSE(c.get_short_epg(1).has_value());
  // Gzip is an encoding the client decodes, and the same body then reads as usual.
  ProviderReply packed = generated(body, "", 1, "", true);
  provider->set_reply("get_short_epg", packed);
  auto epg = c.get_short_epg(1);
  ASSERT_TRUE(epg.has_value());
  EXPECT_EQ((*epg)["epg_listings"][0]["title"], "t");
}

// Each byte arrives long before the 10 s limit on a single wait, so that time-out cannot catch
// this reply. Its 137 bytes at 20 a second would take nearly 7 s, and the speed floor has to end
// it sooner.
TEST_F(ProviderTest, TransferBelowTheSpeedFloorTimesOut) {
  ProviderReply slow = reply(200, R"({"user_info": {"auth": 1}, "pad": ")" + std::string(100, 'p') + R"("})");
  slow.trickle_every = 50ms;  // 20 bytes a second: never a stall, always too slow
  provider->set_reply("auth", slow);
  XtreamClient::Limits limits;
  limits.low_speed_bytes_per_s = 1024;
  limits.low_speed_window = 1500ms;
  CaptureStdout out;
  auto c = client();
  c.limits = limits;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.authenticate().has_value());
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  // The average is judged over a full window, so the client must not give up before 1.5 s have
  // passed.
  EXPECT_GE(elapsed, 1500ms);
  EXPECT_LE(elapsed, time_limit(6s));
  EXPECT_NE(out.text().find("Auth Exception: Read timed out. (average speed below 1024 bytes/s for 1.5 s)\n"),
            std::string::npos)
      << out.text();

  // Above the floor the same trickle gets through.
  slow.body = R"({"user_info": {"auth": 1}})";
  provider->set_reply("auth", slow);
  limits.low_speed_bytes_per_s = 5;
  // The shorter body of 26 bytes takes about 1.3 s, which is longer than this window, so the floor
  // is really applied: 20 bytes a second against the 5 required.
  limits.low_speed_window = 500ms;
  auto c2 = client();
  c2.limits = limits;
  EXPECT_TRUE(c2.authenticate().has_value());
}

TEST_F(ProviderTest, RunningFlagAbandonsATransferInProgress) {
  // However the provider holds the reply back, a cleared flag ends the
  // request promptly.
  struct Case {
    const char* name;
    long stall_after;
    std::chrono::milliseconds stall_for;
    std::chrono::milliseconds trickle;
    std::chrono::milliseconds delay;
  } cases[] = {
      {"silent before the headers", -1, 0ms, 0ms, 25s},
      {"stalled mid-body", 10, 25s, 0ms, 0ms},
      {"one byte a second", 1, 0ms, 1s, 0ms},
  };
  for (const Case& c : cases) {
    ProviderReply r = reply(200, "[" + std::string(200, ' ') + "]");
    r.stall_after = c.stall_after;
    r.stall_for = c.stall_for;
    r.trickle_every = c.trickle;
    r.delay = c.delay;
    provider->set_reply("get_vod_streams", r);
    // The client keeps a pointer to this flag. Declared first, the flag is destroyed after the
    // client.
    std::atomic_bool running{true};
    auto client_ = client();
    client_.set_running_flag(&running);
    std::chrono::steady_clock::time_point stopped_at;
    // Waits until the provider has seen the request, so that the flag is cleared during the
    // transfer and not before it. The 5 s deadline lets the thread end, and join() return, even if
    // no request arrives.
    std::thread stopper([&] {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (provider->request_count("get_vod_streams") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + 1500ms);  // well into the wait
      // Taken before the flag is cleared, so the measured reaction includes the whole delay. The
      // main thread reads it after join(), which orders this write before that read.
      stopped_at = std::chrono::steady_clock::now();
      running = false;
    });
    const XtreamClient::Response resp = client_.fetch({{"action", "get_vod_streams"}});
    // Taken before join(), so that waiting for the helper thread does not count as reaction time.
    const auto returned_at = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_FALSE(resp.ok) << c.name;
    EXPECT_TRUE(resp.stopped) << c.name;
    EXPECT_LT(returned_at - stopped_at, time_limit(500ms)) << c.name;
    // A stopped client starts nothing more.
    EXPECT_TRUE(client_.fetch({{"action", "get_live_streams"}}).stopped) << c.name;
    // Without this the next case would find a count left from this one, and its helper thread
    // would start the 1.5 s before the new request had arrived.
    provider->reset_counts();
  }
}

TEST_F(ProviderTest, RedirectsLeaveNeitherTheWebNorTheSecureScheme) {
  // Only http and https are followed; an https address is never followed to
  // plain http (the password is part of the address).
  ProviderReply moved = reply(302, "");
  moved.headers = {{"Location", "ftp://127.0.0.1/list"}};
  provider->set_reply("get_vod_streams", moved);
  auto c = client();
  const XtreamClient::Response r = c.fetch({{"action", "get_vod_streams"}});
  EXPECT_FALSE(r.ok);
  // The public operation turns the refused redirect into the same empty array as other failures.
  EXPECT_EQ(c.get_streams("get_vod_streams"), ordered_json::array());
}
