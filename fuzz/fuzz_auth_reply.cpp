// authenticate()'s reading of a reply, then what the login check does with an
// accepted one. An input starting with "!" arrives with status 401. The
// password must never reach standard output.
#include <QByteArray>
#include <QJsonDocument>
#include <QVariant>

#include <cstdlib>

#include "fuzz_support.h"
#include "utils/api_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ostringstream& out = fuzz::quiet_stdout();
  static const XtreamClient client(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("user"),
                                   QStringLiteral("Pa55+w/rd"));
  const bool error_status = size > 0 && data[0] == '!';
  auto reply = client.read_auth_reply(error_status ? 401 : 200, fuzz::bytes(data, size));
  if (reply) {
    const std::string text = reply->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant();
    (void)to_variant(reply);
  }
  if (out.str().find("Pa55+w/rd") != std::string::npos) std::abort();
  return 0;
}
