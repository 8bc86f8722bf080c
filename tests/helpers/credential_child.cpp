// Adds a profile and reads it back through the real credential store, in
// the working directory, timing the add: for tests that run it with a
// session bus that has no Secret Service, or no bus at all.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <iostream>

#include "database.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  db::init_db();
  QElapsedTimer t;
  t.start();
  const qint64 id = db::add_profile("NoStore", "user", "session-only-pw", "http://127.0.0.1:9");
  std::cout << "ADD_MS " << t.elapsed() << std::endl;
  t.restart();
  const db::RecordList profiles = db::get_profiles();
  std::cout << "READ_MS " << t.elapsed() << std::endl;
  const bool usable = profiles.size() == 1 && profiles[0].value("password").toString() == "session-only-pw";
  std::cout << (usable ? "PASSWORD usable" : "PASSWORD lost") << std::endl;
  db::delete_profile(id);
  return 0;
}
