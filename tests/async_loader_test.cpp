// APILoaderThread: one signal per run, context handed back untouched, results
// delivered queued on the receiver's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

#include "local_provider.h"
#include "utils/async_loader.h"

using nlohmann::ordered_json;

// The work runs on the thread's own stack while the result is handled on the main thread. The test
// records both thread identities and checks that the JSON and the context arrive with their
// contents intact.
TEST(APILoaderThread, HandsBackResultAndContext) {
  QVariantMap context{{"name", "Movie"}, {"stream_id", 55}};
  // Atomic because the worker writes it and the main thread reads it.
  std::atomic<bool> ran_off_main{false};
  auto* main_thread = QThread::currentThread();
  APILoaderThread t(
      [&] {
        ran_off_main = QThread::currentThread() != main_thread;
        return to_variant(ordered_json::parse(R"({"info": {"plot": "x"}})"));
      },
      context);
  QThread* delivered_on = nullptr;
  QVariant got_result, got_context;
  int results = 0;
  // The receiver lives on the main thread. As the signal is emitted from another thread, Qt queues
  // the call, and it runs when the main thread processes events.
  QObject receiver;
  QObject::connect(&t, &APILoaderThread::result_ready, &receiver, [&](QVariant r, QVariant c) {
    delivered_on = QThread::currentThread();
    got_result = r;
    got_context = c;
    ++results;
  });
  QSignalSpy errors(&t, &APILoaderThread::error_occurred);
  QSignalSpy finished(&t, &QThread::finished);
  t.start();
  // The thread may end before a wait could begin: its count is what tells.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
  // finished may be counted before the queued result has been handled, so anything still pending
  // is delivered here, ahead of the checks.
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran_off_main);
  EXPECT_EQ(results, 1);
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(delivered_on, main_thread);
  EXPECT_EQ(got_context, QVariant(context));
  auto json = json_from_variant(got_result);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ((*json)["info"]["plot"], "x");
}

// An operation that yields nothing is not an error: the result signal still comes, carrying an
// invalid QVariant beside the context.
TEST(APILoaderThread, NothingIsAnInvalidResult) {
  APILoaderThread t([] { return to_variant(std::optional<ordered_json>{}); }, QString("ctx"));
  QSignalSpy results(&t, &APILoaderThread::result_ready);
  QSignalSpy errors(&t, &APILoaderThread::error_occurred);
  t.start();
  ASSERT_TRUE(t.wait(30000));
  // No events are processed after wait(), so the spy must have recorded the signal at the moment
  // it was emitted.
  ASSERT_EQ(results.count(), 1);
  EXPECT_FALSE(results.at(0).at(0).value<QVariant>().isValid());
  EXPECT_EQ(results.at(0).at(1).value<QVariant>(), QVariant(QString("ctx")));
  EXPECT_EQ(errors.count(), 0);
}

// The exception is caught on the worker thread and its what() text becomes the error. A run thus
// ends with either a result or an error, not both.
TEST(APILoaderThread, FailureBecomesErrorOnly) {
  APILoaderThread t([]() -> QVariant { throw std::runtime_error("boom: no route"); });
  QSignalSpy results(&t, &APILoaderThread::result_ready);
  QSignalSpy errors(&t, &APILoaderThread::error_occurred);
  t.start();
  ASSERT_TRUE(t.wait(30000));
  EXPECT_EQ(results.count(), 0);
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.at(0).at(0).toString(), "boom: no route");
}

TEST(APILoaderThread, RunsAClientCallAgainstTheProvider) {
  LocalProvider provider;
  provider.start();
  auto client = std::make_shared<XtreamClient>(QString::fromStdString(provider.url()), "demo", "demo");
  QVariantMap record{{"stream_id", 100002}};
  // The function holds its own shared_ptr, so the client lives for as long as the thread object
  // can still call it.
  APILoaderThread t([client] { return to_variant(client->get_movie_info(100002)); }, record);
  QSignalSpy results(&t, &APILoaderThread::result_ready);
  t.start();
  ASSERT_TRUE(t.wait(30000));
  ASSERT_EQ(results.count(), 1);
  auto info = json_from_variant(results.at(0).at(0).value<QVariant>());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["movie_data"]["stream_id"], 100002);
  EXPECT_EQ(results.at(0).at(1).value<QVariant>().toMap(), record);
  // The provider also counts by item, so this proves a single request for exactly this movie.
  EXPECT_EQ(provider.request_count("get_vod_info/100002"), 1);
}
