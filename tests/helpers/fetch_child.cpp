// Fetches one list from a provider address as the client does and prints the
// outcome: for tests that run it where the certificates trusted differ from
// the test process's own (a private mount namespace).
#include <QCoreApplication>

#include <iostream>

#include "utils/api_handler.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: fetch_child URL" << std::endl;
    return 2;
  }
  XtreamClient client(QString::fromLocal8Bit(argv[1]), "demo", "demo");
  const XtreamClient::Response r = client.fetch({{QStringLiteral("action"), QStringLiteral("get_vod_streams")}});
  if (r.ok) {
    std::cout << "FETCH ok " << r.status << " " << r.body << std::endl;
  } else {
    std::cout << "FETCH failed " << r.error << std::endl;
  }
  return 0;
}
