#include "credential_store.h"
#include "database/serial_writer.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QSemaphore>
#include <QTimer>
#include <QUuid>

#include <atomic>

namespace {
// A store that never answers must not hang the caller for good.
constexpr int kJobTimeoutMs = 15000;
// The first job of the process asks whether a store answers at all; a bus
// without a Secret Service (or one that never replies) is given up on this
// soon, and for the rest of the run.
constexpr int kProbeTimeoutMs = 800;

enum class Presence { Unknown, Answers, Silent };
std::atomic<Presence> g_presence{Presence::Unknown};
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

// Queued writes still need the keychain thread; they are given as long as a
// job may take, then the thread goes.
constexpr int kDrainTimeoutMs = kJobTimeoutMs + 2000;

void end_keychain_thread() {
  wait_secret_writes(kDrainTimeoutMs);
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

  // Starts a job and waits for it up to timeout_ms. The job lives on the heap
  // and deletes itself when it ends, so one given up on is never destroyed
  // while the backend still uses it. Returns whether it ended, and its error.
  template <typename Job, typename Setup, typename Done>
  bool wait_for_job(int timeout_ms, Setup setup, Done done, QKeychain::Error* error) {
    auto* job = new Job(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    setup(*job);
    QEventLoop loop;
    bool finished = false;
    // Tied to `loop`: a job that ends after we stopped waiting finds no receiver.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
      finished = true;
      *error = job->error();
      if (*error == QKeychain::NoError) done(*job);
      loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) loop.exec();
    return finished;
  }

  // What a job leaves behind for its caller, shared so that a job the caller
  // stopped waiting for writes into nothing the caller still owns.
  struct Outcome {
    QSemaphore done;
    bool ok = false;
    bool timed_out = false;
    QString text;
  };

  // Runs body on the keychain thread and waits up to timeout_ms for it. The
  // wait is the caller's, so a backend that blocks that thread outright (a
  // bus that never replies) holds no caller longer than the time-out.
  template <typename Body>
  static std::shared_ptr<Outcome> post_and_wait(Body body, int timeout_ms, bool* in_time) {
    auto outcome = std::make_shared<Outcome>();
    KeychainThread& kt = keychain_thread();
    auto task = [outcome, body]() mutable {
      body(*outcome);
      outcome->done.release();
    };
    if (QThread::currentThread() == &kt.thread) {
      task();
    } else {
      QMetaObject::invokeMethod(kt.context, task, Qt::QueuedConnection);
    }
    *in_time = outcome->done.tryAcquire(1, timeout_ms);
    return outcome;
  }

  // Whether a credential store answers on this system, decided once.
  bool store_answers() {
    if (g_presence.load() == Presence::Unknown) {
      const QString svc = service;
      bool in_time = false;
      const auto outcome = post_and_wait(
          [svc](Outcome& out) {
            Impl probe_impl;
            probe_impl.service = svc;
            QKeychain::Error error = QKeychain::NoError;
            const QString key = QStringLiteral("tavik-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            const bool ended = probe_impl.wait_for_job<QKeychain::ReadPasswordJob>(
                kProbeTimeoutMs, [&](QKeychain::ReadPasswordJob& job) { job.setKey(key); },
                [](QKeychain::ReadPasswordJob&) {}, &error);
            out.ok = ended && (error == QKeychain::NoError || error == QKeychain::EntryNotFound);
          },
          kProbeTimeoutMs, &in_time);
      Presence expected = Presence::Unknown;
      g_presence.compare_exchange_strong(expected, in_time && outcome->ok ? Presence::Answers : Presence::Silent);
    }
    return g_presence.load() == Presence::Answers;
  }

  // Runs one job on the keychain thread; ok when it ended without an error.
  template <typename Job, typename Setup>
  std::shared_ptr<Outcome> run(Setup setup) {
    if (!store_answers()) return std::make_shared<Outcome>();
    const QString svc = service;
    bool in_time = false;
    auto outcome = post_and_wait(
        [svc, setup](Outcome& out) {
          Impl job_impl;
          job_impl.service = svc;
          QKeychain::Error error = QKeychain::NoError;
          QString text;
          const bool ended = job_impl.wait_for_job<Job>(
              kJobTimeoutMs, setup, [&](Job& job) { text = done_text(job); }, &error);
          out.ok = ended && error == QKeychain::NoError;
          out.timed_out = !ended;
          out.text = text;
        },
        kJobTimeoutMs + 1000, &in_time);
    // A store that let a job run out of time is not waited for again this run.
    if (!in_time || outcome->timed_out) g_presence.store(Presence::Silent);
    if (!in_time) return std::make_shared<Outcome>();
    return outcome;
  }

  static QString done_text(QKeychain::ReadPasswordJob& job) { return job.textData(); }
  template <typename Job>
  static QString done_text(Job&) {
    return {};
  }
};

KeychainCredentialStore::KeychainCredentialStore(const QString& service)
    : impl_(std::make_unique<Impl>()) {
  impl_->service = service;
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

bool KeychainCredentialStore::write(const QString& key, const QString& secret) {
  return impl_->run<QKeychain::WritePasswordJob>([key, secret](QKeychain::WritePasswordJob& job) {
    job.setKey(key);
    job.setTextData(secret);
  })->ok;
}

std::optional<QString> KeychainCredentialStore::read(const QString& key) {
  const auto outcome = impl_->run<QKeychain::ReadPasswordJob>([key](QKeychain::ReadPasswordJob& job) { job.setKey(key); });
  if (!outcome->ok) return std::nullopt;
  return outcome->text;
}

bool KeychainCredentialStore::remove(const QString& key) {
  return impl_->run<QKeychain::DeletePasswordJob>([key](QKeychain::DeletePasswordJob& job) { job.setKey(key); })->ok;
}

namespace {
QMutex g_store_mutex;
std::shared_ptr<CredentialStore> g_store;

void drop_default_store() {
  wait_secret_writes(kDrainTimeoutMs);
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

namespace {

// Past the application's end there is no store thread left to use: what is
// still queued then is let go.
SerialWriter& secret_writer() {
  static SerialWriter writer(SerialWriter::AtEnd::Drop);
  return writer;
}

}  // namespace

void write_secret_later(const QString& key, const QString& secret, std::function<void(bool ok)> done) {
  std::shared_ptr<CredentialStore> store = credential_store();
  secret_writer().push([store = std::move(store), key, secret, done = std::move(done)] {
    const bool ok = store->write(key, secret);
    if (done) done(ok);
  });
}

void remove_secret_later(const QString& key) {
  std::shared_ptr<CredentialStore> store = credential_store();
  secret_writer().push([store = std::move(store), key] { store->remove(key); });
}

bool wait_secret_writes(int timeout_ms) { return secret_writer().wait_idle(timeout_ms); }
