// A real state store, the fake server with one collection ("col-1") and an
// engine over both, planned from a shared configuration as the App plans runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "api/client.h"
#include "config/shared_config.h"
#include "configured_engine.h"
#include "fake_server/fake_server.h"
#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "sync_test_util.h"

namespace kivrel::sync::testutil {

class OneCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // A fresh store and engine over the same state.db, as after a restart.
  void reopen() {
    engine.reset();
    if (db) (void)db->Close();
    auto opened = store::NewSQLiteStore(dbDir / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    db = *opened;
    engine = NewConfiguredEngine(api::NewClient(server.BaseURL(), "test-key"), db, cfg, log);
  }

  TempDir dir;
  TempDir dbDir;
  kivrel::testing::FakeServer server{[] {
    kivrel::testing::FakeServerOptions o;
    o.collections = {{"col-1", "One", ""}};
    return o;
  }()};
  std::shared_ptr<store::SQLiteStore> db;
  std::shared_ptr<config::SharedConfig> cfg = std::make_shared<config::SharedConfig>();
  std::shared_ptr<logger::Logger> log = logger::Logger::New(1000, devNull());
  std::shared_ptr<ConfiguredEngine> engine;
};

}  // namespace kivrel::sync::testutil
