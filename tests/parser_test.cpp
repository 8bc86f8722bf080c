// Credentials from playlist links and playlist text.
#include <gtest/gtest.h>

#include "utils/parser.h"

namespace {
// Expected values are optionals so they compare directly with the fields of M3uCredentials. Absent
// is not the same as empty: a bare "username=" in a link must come back as nullopt.
std::optional<QString> none() { return std::nullopt; }
std::optional<QString> s(const char* text) { return QString::fromUtf8(text); }
}  // namespace

TEST(ExtractFromM3u, ReadsCredentialsFromTextsAndLinks) {
  struct Case {
    const char* input;
    // Checked one by one, because a link can yield some and lack others.
    std::optional<QString> server, username, password;
  } cases[] = {
      {"http://host:8080/get.php?username=bob%2Fx&password=a+b&type=m3u_plus", s("http://host:8080"),
       s("bob/x"), s("a b")},
      {"http://host:8080/get.php?username=&password=pw", s("http://host:8080"), none(), s("pw")},
      {"http://host:8080/get.php?password=pw&username=u", s("http://host:8080"), s("u"), s("pw")},
      {"https://Host.Example:443/get.php?username=u&password=p%C3%A9", s("https://Host.Example:443"),
       s("u"), s("p\xC3\xA9")},
      {"  http://h/get.php?username=u&username=v&password=p  ", s("http://h"), s("u"), s("p")},
      {"http://h/get.php?username=u&password=", s("http://h"), s("u"), none()},
      {"http://user:pw@h:81/get.php?username=u&password=p", s("http://user:pw@h:81"), s("u"), s("p")},
      // A link broken over lines reads as one address.
      {"http://h:81/get.php?username=u&password=p\r\n&type=m3u", s("http://h:81"), s("u"), s("p")},
      // Playlist text: the first stream address gives the triple, undecoded.
      {"#EXTM3U\n#EXTINF:-1,Channel\nhttp://10.0.0.1:8000/jo%20e/se+cret/123.ts\n"
       "http://other/a/b/c.ts\n",
       s("http://10.0.0.1:8000"), s("jo%20e"), s("se+cret")},
      {"https://h/live/u/p/1.m3u8", s("https://h"), s("live"), s("u")},
      {"http://h/movie/u/p/9.mkv", s("http://h"), s("movie"), s("u")},
      {"http://h/u/p", none(), none(), none()},
      {"HTTP://h/u/p/1", none(), none(), none()},
      {"ftp://h/u/p/1", none(), none(), none()},
      {"hello", none(), none(), none()},
      {"", none(), none(), none()},
      // "get.php" without both parameters falls through to the address search.
      {"http://h/u/p/get.php?username=x", s("http://h"), s("u"), s("p")},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed input
  // tells which row failed.
  for (const Case& c : cases) {
    const M3uCredentials got = extract_from_m3u(QString::fromUtf8(c.input));
    EXPECT_EQ(got.server, c.server) << c.input;
    EXPECT_EQ(got.username, c.username) << c.input;
    EXPECT_EQ(got.password, c.password) << c.input;
  }
}
