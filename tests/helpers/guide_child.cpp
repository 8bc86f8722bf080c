// One guide import of a profile in the working directory, as the program
// runs it, for tests that kill it part-way: guide_child URL PROFILE_ID.
// Exit status 0 when the guide was stored, 1 when the import failed.
#include <QCoreApplication>

#include <iostream>

#include "database.h"
#include "guide/guide_import.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::cerr << "usage: guide_child URL PROFILE_ID" << std::endl;
    return 2;
  }
  GuideImportWorker worker(QString::fromLocal8Bit(argv[1]), "demo", "demo",
                           QString(argv[2]).toLongLong());
  bool stored = false;
  QObject::connect(
      &worker, &GuideImportWorker::import_finished, &worker, [&] { stored = true; },
      Qt::DirectConnection);
  QObject::connect(
      &worker, &GuideImportWorker::failed, &worker,
      [](const QString& m) { std::cout << "CHILD ERROR " << m.toStdString() << std::endl; },
      Qt::DirectConnection);
  worker.start();
  worker.wait();
  return stored ? 0 : 1;
}
