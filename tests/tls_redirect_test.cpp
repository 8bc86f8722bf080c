// An https provider must never be followed down to plain http (the password is
// part of the address), while https to https is followed. The client trusts
// only the system's certificates, so the fetch runs in a child process with a
// private mount namespace in which a certificate made here stands in for the
// system bundle; nothing outside that child sees it.
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include "local_provider.h"

namespace {

// The bundle libcurl reads when nothing else is set.
std::string default_ca_file() {
  CURL* c = curl_easy_init();
  char* path = nullptr;
  std::string out;
  if (c && curl_easy_getinfo(c, CURLINFO_CAINFO, &path) == CURLE_OK && path) out = path;
  if (c) curl_easy_cleanup(c);
  return out;
}

bool private_mounts_allowed() {
  QProcess p;
  p.start("unshare", {"-m", "--propagation", "private", "true"});
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

LocalProviderOptions tls_options(const std::string& cert, const std::string& key) {
  LocalProviderOptions o;
  o.tls = true;
  o.cert_file = cert;
  o.key_file = key;
  return o;
}

std::string list_address(const LocalProvider& p) {
  return p.url() + "/player_api.php?username=demo&password=demo&action=get_vod_streams";
}

}  // namespace

TEST(TlsRedirect, HttpsIsFollowedToHttpsButNeverDownToHttp) {
  const std::string system_bundle = default_ca_file();
  if (system_bundle.empty() || !QFileInfo(QString::fromStdString(system_bundle)).isFile()) {
    GTEST_SKIP() << "libcurl names no CA bundle file to stand in for";
  }
  if (!private_mounts_allowed()) {
    GTEST_SKIP() << "needs a private mount namespace (unshare -m, as root) to trust a test "
                    "certificate without changing the system's";
  }
  QTemporaryDir dir;
  std::string cert, key;
  ASSERT_TRUE(make_self_signed_cert(dir.path().toStdString(), &cert, &key));

  LocalProvider secure(tls_options(cert, key));
  LocalProvider second_secure(tls_options(cert, key));
  LocalProvider plain;
  secure.start();
  second_secure.start();
  plain.start();
  second_secure.set_json("get_vod_streams", R"([{"stream_id":1,"name":"Over TLS"}])");

  auto fetch_in_child = [&](const std::string& url) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare", {"-m", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$0\" \"$1\" && exec \"$2\" \"$3\"", QString::fromStdString(cert),
                            QString::fromStdString(system_bundle),
                            QCoreApplication::applicationDirPath() + "/fetch_child", QString::fromStdString(url)});
    EXPECT_TRUE(child.waitForFinished(60000));
    return child.readAll().toStdString();
  };

  // The certificate is trusted in the child: a plain request goes through.
  std::string out = fetch_in_child(secure.url());
  EXPECT_NE(out.find("FETCH ok 200 "), std::string::npos) << out;
  EXPECT_EQ(secure.request_count("get_vod_streams"), 1);

  struct Case {
    const char* name;
    const LocalProvider* target;
    bool followed;
  } cases[] = {
      {"https to http", &plain, false},
      {"https to https", &second_secure, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secure.reset_counts();
    plain.reset_counts();
    second_secure.reset_counts();
    ProviderReply moved;
    moved.status = 302;
    moved.headers = {{"Location", list_address(*c.target)}};
    secure.set_reply("get_vod_streams", moved);

    out = fetch_in_child(secure.url());
    EXPECT_EQ(secure.request_count("get_vod_streams"), 1);
    if (c.followed) {
      EXPECT_NE(out.find("FETCH ok 200 [{\"stream_id\":1,\"name\":\"Over TLS\"}]"), std::string::npos) << out;
      EXPECT_EQ(c.target->request_count("get_vod_streams"), 1);
    } else {
      EXPECT_NE(out.find("FETCH failed "), std::string::npos) << out;
      EXPECT_EQ(out.find("password=demo"), std::string::npos) << out;
      EXPECT_EQ(c.target->connection_count(), 0);
      EXPECT_EQ(c.target->request_count("get_vod_streams"), 0);
    }
  }
}
