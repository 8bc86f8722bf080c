#include "credential_store.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace {
// A store that never answers must not hang the caller for good.
constexpr int kJobTimeoutMs = 15000;
}  // namespace

struct MemoryCredentialStore::Impl {
  QMutex mutex;
  QHash<QString, QString> entries;
};

MemoryCredentialStore::MemoryCredentialStore() : impl_(std::make_unique<Impl>()) {}
MemoryCredentialStore::~MemoryCredentialStore() = default;

bool MemoryCredentialStore::write(const QString& key, const QString& secret) {
  QMutexLocker lock(&impl_->mutex);
  impl_->entries.insert(key, secret);
  return true;
}

std::optional<QString> MemoryCredentialStore::read(const QString& key) {
  QMutexLocker lock(&impl_->mutex);
  auto it = impl_->entries.constFind(key);
  if (it == impl_->entries.constEnd()) return std::nullopt;
  return *it;
}

bool MemoryCredentialStore::remove(const QString& key) {
  QMutexLocker lock(&impl_->mutex);
  return impl_->entries.remove(key) > 0;
}

namespace {

// One thread for every keychain job of the process. libsecret keeps a
// process-wide connection bound to the thread that first used it, so that
// thread must live as long as the process does.
struct KeychainThread {
  QThread thread;
  QObject* context = nullptr;

  KeychainThread() {
    thread.setObjectName("credential-store");
    context = new QObject;
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();
  }
  ~KeychainThread() {
    thread.quit();
    thread.wait();
  }
};

KeychainThread* g_keychain_thread = nullptr;

void end_keychain_thread() {
  delete g_keychain_thread;
  g_keychain_thread = nullptr;
}

KeychainThread& keychain_thread() {
  static QMutex mutex;
  QMutexLocker lock(&mutex);
  if (!g_keychain_thread) {
    g_keychain_thread = new KeychainThread;
    if (QCoreApplication::instance()) qAddPostRoutine(end_keychain_thread);
  }
  return *g_keychain_thread;
}

}  // namespace

struct KeychainCredentialStore::Impl {
  QString service;

  // Runs one job to its end on the keychain thread and reports whether it succeeded.
  template <typename Job, typename Setup, typename Done>
  bool run(Setup setup, Done done) {
    bool ok = false;
    auto body = [&] {
      Job job(service);
      job.setAutoDelete(false);
      job.setInsecureFallback(false);
      setup(job);
      QEventLoop loop;
      bool finished = false;
      QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
      });
      QTimer::singleShot(kJobTimeoutMs, &loop, &QEventLoop::quit);
      job.start();
      loop.exec();
      if (finished && job.error() == QKeychain::NoError) {
        done(job);
        ok = true;
      }
    };
    KeychainThread& kt = keychain_thread();
    if (QThread::currentThread() == &kt.thread) {
      body();
    } else {
      QMetaObject::invokeMethod(kt.context, body, Qt::BlockingQueuedConnection);
    }
    return ok;
  }
};

KeychainCredentialStore::KeychainCredentialStore(const QString& service)
    : impl_(std::make_unique<Impl>()) {
  impl_->service = service;
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

bool KeychainCredentialStore::write(const QString& key, const QString& secret) {
  return impl_->run<QKeychain::WritePasswordJob>(
      [&](QKeychain::WritePasswordJob& job) {
        job.setKey(key);
        job.setTextData(secret);
      },
      [](QKeychain::WritePasswordJob&) {});
}

std::optional<QString> KeychainCredentialStore::read(const QString& key) {
  std::optional<QString> out;
  impl_->run<QKeychain::ReadPasswordJob>([&](QKeychain::ReadPasswordJob& job) { job.setKey(key); },
                                         [&](QKeychain::ReadPasswordJob& job) { out = job.textData(); });
  return out;
}

bool KeychainCredentialStore::remove(const QString& key) {
  return impl_->run<QKeychain::DeletePasswordJob>(
      [&](QKeychain::DeletePasswordJob& job) { job.setKey(key); }, [](QKeychain::DeletePasswordJob&) {});
}

namespace {
QMutex g_store_mutex;
std::shared_ptr<CredentialStore> g_store;

void drop_default_store() {
  QMutexLocker lock(&g_store_mutex);
  g_store.reset();
}
}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  QMutexLocker lock(&g_store_mutex);
  if (!g_store) {
    g_store = std::make_shared<KeychainCredentialStore>();
    if (QCoreApplication::instance()) qAddPostRoutine(drop_default_store);
  }
  return g_store;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  QMutexLocker lock(&g_store_mutex);
  g_store = std::move(store);
}
