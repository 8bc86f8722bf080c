// The synchronisation's reading of category and stream lists, with record
// building and the writes, run for real: a local provider serves the input as
// one of the six list replies (its first byte picks which, "0" to "5" in the
// order live, movie, series categories, then live, movie, series lists) while
// the other five are empty lists. The store lives in a scratch directory.
#include <QDir>
#include <QTemporaryDir>

#include <memory>

#include "credential_store.h"
#include "database.h"
#include "fuzz_support.h"
#include "local_provider.h"
#include "utils/sync_worker.h"

namespace {

const char* const ACTIONS[] = {"get_live_categories", "get_vod_categories", "get_series_categories",
                               "get_live_streams",    "get_vod_streams",    "get_series"};

struct World {
  QTemporaryDir dir;
  std::unique_ptr<LocalProvider> provider;
  qint64 profile = 0;
  World() {
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions o;
    o.size.live = o.size.movies = o.size.series = 1;
    provider = std::make_unique<LocalProvider>(o);
    provider->start();
    for (const char* action : ACTIONS) provider->set_json(action, "[]");
    db::init_db();
    profile = db::add_profile(QStringLiteral("Fuzz"), QStringLiteral("demo"), QStringLiteral("demo"),
                              QString::fromStdString(provider->url()));
    QDir::setCurrent(previous);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  static World world;
  if (size == 0) return 0;
  const char* action = ACTIONS[data[0] % 6];
  world.provider->set_json(action, fuzz::bytes(data + 1, size - 1));
  // The store is a file in the working directory; libFuzzer's own paths may
  // be relative to the one it was started in.
  const QString previous = QDir::currentPath();
  QDir::setCurrent(world.dir.path());
  SyncWorker worker(QString::fromStdString(world.provider->url()), QStringLiteral("demo"),
                    QStringLiteral("demo"), world.profile);
  worker.start();
  worker.wait();
  QDir::setCurrent(previous);
  world.provider->set_json(action, "[]");
  return 0;
}
