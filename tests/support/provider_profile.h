#pragma once
// A page test's world: a fresh profiles.db in a temporary working directory,
// an in-memory credential store, the local provider serving the test clips
// and one active profile on it.
#include <QString>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/media_dir.h"
#include "support/temp_workdir.h"

// The options with the test clips as the provider's media.
inline LocalProviderOptions with_test_media(LocalProviderOptions options = {}) {
  options.media_dir = test_media_dir();
  return options;
}

class ProviderProfileTest : public ::testing::Test {
 protected:
  explicit ProviderProfileTest(LocalProviderOptions options) : provider(std::move(options)) {}

  // Opens the store, starts the provider and makes profile "Test" (demo/demo) the active one.
  void start_with_profile() {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    provider.start();
    profile = db::add_profile("Test", "demo", "demo", provider_url());
    db::set_active_profile(profile);
  }

  QString provider_url() const { return QString::fromStdString(provider.url()); }

  TempWorkdir workdir;
  LocalProvider provider;
  qint64 profile = 0;
};
