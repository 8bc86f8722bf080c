// One synchronisation of a profile in the working directory, as the program
// runs it, for tests that kill it part-way: sync_child URL PROFILE_ID.
// Exit status 0 when the run completed, 1 when it failed, 3 when another
// process holds the data directory.
#include <QCoreApplication>

#include <iostream>

#include "database.h"
#include "utils/sync_worker.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::cerr << "usage: sync_child URL PROFILE_ID" << std::endl;
    return 2;
  }
  if (!db::lock_data_directory()) return 3;
  SyncWorker worker(QString::fromLocal8Bit(argv[1]), "demo", "demo", QString(argv[2]).toLongLong());
  bool finished = false;
  QObject::connect(&worker, &SyncWorker::sync_finished, &worker, [&] { finished = true; }, Qt::DirectConnection);
  QObject::connect(&worker, &SyncWorker::error, &worker,
                   [](const QString& m) { std::cout << "CHILD ERROR " << m.toStdString() << std::endl; },
                   Qt::DirectConnection);
  worker.start();
  worker.wait();
  return finished ? 0 : 1;
}
