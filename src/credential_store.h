#pragma once
// Where provider passwords live: the platform's per-user credential storage
// (Secret Service on Linux, Credential Manager on Windows) behind a small
// interface, so unit tests can swap in an in-memory store.

#include <QString>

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
