#pragma once
// Where provider passwords live: the platform's per-user credential storage
// (Secret Service on Linux, Credential Manager on Windows) behind a small
// interface, so unit tests can swap in an in-memory store.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Each returns false / nothing when the storage does not answer.
  virtual bool write(const QString& key, const QString& secret) = 0;
  virtual std::optional<QString> read(const QString& key) = 0;
  virtual bool remove(const QString& key) = 0;
};

// Keeps secrets in process memory only; used by tests.
class MemoryCredentialStore : public CredentialStore {
 public:
  MemoryCredentialStore();
  ~MemoryCredentialStore() override;
  bool write(const QString& key, const QString& secret) override;
  std::optional<QString> read(const QString& key) override;
  bool remove(const QString& key) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// QtKeychain-backed store. Jobs run on one shared thread with its own event
// loop, so callers on any thread block briefly without spinning a nested loop.
class KeychainCredentialStore : public CredentialStore {
 public:
  explicit KeychainCredentialStore(const QString& service = QStringLiteral("tavik"));
  ~KeychainCredentialStore() override;
  bool write(const QString& key, const QString& secret) override;
  std::optional<QString> read(const QString& key) override;
  bool remove(const QString& key) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The store used by the database; a KeychainCredentialStore unless replaced.
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

// Writes and removals the caller does not wait for, so a store that is slow
// to answer (up to its job time-out) never holds the window. They run one at
// a time, in the order asked, on a thread of their own, against the store in
// use when asked; `done` (if any) runs on that thread with the outcome. The
// end of the application waits for those still queued, so a password added
// just before closing is kept.
void write_secret_later(const QString& key, const QString& secret, std::function<void(bool ok)> done = {});
void remove_secret_later(const QString& key);
// Waits until every queued write and removal has ended; false on time-out.
bool wait_secret_writes(int timeout_ms);
