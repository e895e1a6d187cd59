// The queue on a Redis stream against a redis-server of the test's own:
// the consumer's operations one by one, the worker's run over the stream,
// and the web node's waits for completions.
#include "frontends/redis_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontends/queue_worker.h"
#include "frontends/redis_search_waiters.h"
#include "frontends/search_end_codec.h"
#include "platform/error.h"
#include "platform/queue_file.h"
#include "platform/text.h"
#include "tests/support/redis_test_server.h"

namespace varnex {
namespace {

using platform::RedisClient;
using platform::RedisReply;
using namespace std::chrono_literals;

// Runs each case against a redis-server the fixture starts itself, and skips the case when none
// can be started. The cases drive consumers, the queue worker and the web-side waiters through
// real stream, group and pub/sub commands. The helpers read the stream length, the group's pending
// count and the dead-letter fields with plain XLEN, XPENDING and XRANGE, so the checks rest on
// server state rather than on the code under test. RedisWorkerTest gives QueueWorker a SearchLog
// runner and collects its reports, and RedisWaitersTest collects SearchEnd callbacks. Timed cases
// depend on the short idle thresholds and budgets they set.
class RedisQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so server_ and client_ stay
    // empty only in skipped cases.
    if (auto why = varnex_test::RedisServerMissing()) GTEST_SKIP() << *why;
    // The server must be running before the client connects to its address.
    server_.emplace();
    client_.emplace(server_->Address());
  }

  // A consumer that takes over entries not renewed for `idle`.
  RedisQueueConsumer Consumer(const std::string& name, std::chrono::milliseconds idle = 60s) {
    // Only the name and the idle threshold vary between consumers; the other settings stay at 60s
    // and kDefaultMaxDeliveries.
    return RedisQueueConsumer(*client_, keys_, {name, 60s, idle, kDefaultMaxDeliveries});
  }

  long long Length(const std::string& key) { return client_->Command({"XLEN", key}).integer; }
  long long Pending() {
    RedisReply summary = client_->Command({"XPENDING", keys_.requests, kWorkerGroup});
    // The summary form of XPENDING puts the group's total pending count first; a reply with no
    // elements counts as 0.
    return summary.elements.empty() ? 0 : summary.elements[0].integer;
  }
  // The fields of the dead letters, oldest first.
  std::vector<std::map<std::string, std::string>> DeadLetters() {
    std::vector<std::map<std::string, std::string>> letters;
    for (const auto& entry : client_->Command({"XRANGE", keys_.dead, "-", "+"}).elements) {
      std::map<std::string, std::string> fields;
      // XRANGE gives each entry as [id, [field, value, ...]], so element 1 is the flat field/value
      // list.
      const auto& values = entry.elements[1].elements;
      // The i + 1 bound stops an odd trailing field from reading past the end.
      for (size_t i = 0; i + 1 < values.size(); i += 2) fields[values[i].text] = values[i + 1].text;
      letters.push_back(fields);
    }
    return letters;
  }

  std::optional<varnex_test::RedisTestServer> server_;
  std::optional<RedisClient> client_;
  // Every key the queue uses is derived from this prefix.
  const RedisQueueKeys keys_{"varnex:"};
};

TEST_F(RedisQueueTest, EntriesAreReadOnceAndGoneOnceAcknowledged) {
  RedisQueueConsumer consumer = Consumer("a");
  // Entries queued before any worker made the group are read too.
  EnqueueRequest(*client_, keys_, "web{k}one");
  consumer.EnsureGroup();
  consumer.EnsureGroup();  // a group that exists stays
  EnqueueRequest(*client_, keys_, "web{k}中国");

  std::vector<StreamEntry> read = consumer.ReadNew(10, 0ms);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].request, "web{k}one");
  EXPECT_EQ(read[1].request, "web{k}中国");
  // Entries already delivered to the group are no longer new, so a second read by the same
  // consumer gets nothing.
  EXPECT_TRUE(consumer.ReadNew(10, 0ms).empty());
  // Delivery is once per group, not once per consumer.
  EXPECT_TRUE(Consumer("b").ReadNew(10, 0ms).empty()) << "another consumer of the group";
  // Both entries stay pending until they are acknowledged.
  EXPECT_EQ(Pending(), 2);

  consumer.Acknowledge({read[0].id, read[1].id});
  EXPECT_EQ(Pending(), 0);
  // XLEN 0 shows that acknowledging also removes the entries from the stream, not just from the
  // pending list.
  EXPECT_EQ(Length(keys_.requests), 0);
}

TEST_F(RedisQueueTest, UnfinishedEntriesAreTakenOverOnlyAfterTheIdleTime) {
  RedisQueueConsumer dead = Consumer("dead");
  dead.EnsureGroup();
  EnqueueRequest(*client_, keys_, "web{k}x");
  ASSERT_EQ(dead.ReadNew(10, 0ms).size(), 1u);

  // The entry was read moments ago, so a 60s threshold finds nothing idle enough.
  EXPECT_TRUE(Consumer("patient", 60s).ClaimIdle(10).empty());
  // A 0ms threshold makes any pending entry eligible at once.
  RedisQueueConsumer heir = Consumer("heir", 0ms);
  std::vector<StreamEntry> claimed = heir.ClaimIdle(10);
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].request, "web{k}x");
  // The first read counts as delivery 1, so the first takeover makes 2 and a second claim by the
  // same consumer makes 3.
  EXPECT_EQ(claimed[0].deliveries, 2);
  EXPECT_EQ(heir.ClaimIdle(10).at(0).deliveries, 3);
}

// A live worker's heartbeat keeps its entries from being taken over, without
// counting a delivery; another consumer's renewal takes nothing from it.
TEST_F(RedisQueueTest, ARenewedHoldIsNotTakenOver) {
  RedisQueueConsumer worker = Consumer("worker");
  worker.EnsureGroup();
  EnqueueRequest(*client_, keys_, "web{k}x");
  std::vector<StreamEntry> read = worker.ReadNew(10, 0ms);
  ASSERT_EQ(read.size(), 1u);
  // The 300ms sleep exceeds the heir's 250ms threshold, so only the renewal keeps the entry from
  // the heir.
  std::this_thread::sleep_for(300ms);
  worker.Renew({read[0].id});
  RedisQueueConsumer heir = Consumer("heir", 250ms);
  EXPECT_TRUE(heir.ClaimIdle(10).empty());
  // The extended XPENDING form returns [id, consumer, idle ms, delivery count] per entry. The
  // owner stays "worker" and the count stays 1, so neither renewal counted as a delivery.
  Consumer("stranger").Renew({read[0].id});
  RedisReply pending = client_->Command({"XPENDING", keys_.requests, kWorkerGroup, "-", "+", "10"});
  ASSERT_EQ(pending.elements.size(), 1u);
  EXPECT_EQ(pending.elements[0].elements.at(1).text, "worker");
  EXPECT_EQ(pending.elements[0].elements.at(3).integer, 1);
  // Without its heartbeat the entry is taken over.
  std::this_thread::sleep_for(300ms);
  // Another 300ms with no renewal puts the idle time past 250ms again.
  std::vector<StreamEntry> claimed = heir.ClaimIdle(10);
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].deliveries, 2);
}

TEST_F(RedisQueueTest, EntriesThatAreNoRequestGoToTheDeadLetters) {
  // The "web{k}" prefix makes this line longer than kMaxQueueLineBytes by the length of the
  // prefix.
  const std::string too_long = "web{k}" + std::string(platform::kMaxQueueLineBytes, 'a');
  struct Case {
    std::optional<std::string> request;
    const char* reason;
  } cases[] = {
      {std::nullopt, "no field \"request\""},
      {std::string("web{k}\xff\xfe"), "not UTF-8"},
      {std::string("no separator"), "not of the form"},
      {std::string("web{k}"), "not of the form"},
      {std::string("web{k}a\r\nb"), "not of the form"},
      {too_long, "longer than"},
  };
  RedisQueueConsumer consumer = Consumer("a");
  consumer.EnsureGroup();
  for (const Case& c : cases) {
    if (c.request) {
      EnqueueRequest(*client_, keys_, *c.request);
    } else {
      // A raw XADD with only an "other" field gives an entry that has no request field.
      client_->Command({"XADD", keys_.requests, "*", "other", "x"});
    }
  }
  // The stream keeps insertion order, so read[i] matches cases[i] in the loop below.
  std::vector<StreamEntry> read = consumer.ReadNew(100, 0ms);
  ASSERT_EQ(read.size(), std::size(cases));
  for (size_t i = 0; i < read.size(); ++i) {
    EntryCheck check = CheckEntry(read[i]);
    ASSERT_FALSE(check.request) << i;
    EXPECT_NE(check.reason.find(cases[i].reason), std::string::npos) << check.reason;
    // Dead-lettering also removes the entry from the pending list and the stream, as the checks at
    // the end of this test show.
    consumer.DeadLetter(read[i], check.reason);
  }
  // A well-formed line with multibyte UTF-8 passes the check.
  EXPECT_TRUE(CheckEntry({"1-1", "web{k}中国", 1}).request);

  std::vector<std::map<std::string, std::string>> letters = DeadLetters();
  ASSERT_EQ(letters.size(), std::size(cases));
  EXPECT_EQ(letters[0].count("request"), 0u);
  // The rejected bytes are copied into the letter unchanged, and the "entry" field holds the
  // original stream id.
  EXPECT_EQ(letters[1]["request"], "web{k}\xff\xfe") << "kept as received";
  EXPECT_EQ(letters[1]["entry"], read[1].id);
  EXPECT_NE(letters[2]["reason"].find("not of the form"), std::string::npos);
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(Length(keys_.requests), 0);
}

TEST_F(RedisQueueTest, TheLeaseBelongsToOneEntryUntilItsSearchEnds) {
  RedisQueueConsumer consumer = Consumer("a");
  // The lease is keyed by the request line and held by an entry id, so "x" and "y" are
  // independent.
  EXPECT_TRUE(consumer.TakeLease("web{k}x", "1-1"));
  EXPECT_FALSE(consumer.TakeLease("web{k}x", "2-1")) << "an equal request under way";
  EXPECT_TRUE(consumer.TakeLease("web{k}y", "2-1")) << "another request";
  // The holding entry can take its own lease again, which is what a consumer that took over the
  // entry does.
  EXPECT_TRUE(consumer.TakeLease("web{k}x", "1-1")) << "its own entry, taken over";
  // PTTL is positive only when the key exists and has an expiry set.
  EXPECT_GT(client_->Command({"PTTL", keys_.Lease("web{k}x")}).integer, 0) << "it expires";

  // With no message and no ids, FinishEntries only releases the lease, and only when the given
  // entry holds it.
  FinishEntries(*client_, keys_, "", {}, "web{k}x", "2-1");  // not its lease: stays
  EXPECT_FALSE(consumer.TakeLease("web{k}x", "2-1"));
  FinishEntries(*client_, keys_, "", {}, "web{k}x", "1-1");
  EXPECT_TRUE(consumer.TakeLease("web{k}x", "2-1"));
}

TEST_F(RedisQueueTest, RequeuedRequestsGoBackToTheEndForAnotherWorker) {
  RedisQueueConsumer consumer = Consumer("a");
  consumer.EnsureGroup();
  EnqueueRequest(*client_, keys_, "web{k}x");
  std::vector<StreamEntry> read = consumer.ReadNew(1, 0ms);
  ASSERT_TRUE(consumer.TakeLease("web{k}x", read[0].id));
  // RequeueEntries acknowledges the old id, so the pending count drops to 0, and adds the request
  // again at the end of the stream.
  RequeueEntries(*client_, keys_, {read[0].id}, "web{k}x", read[0].id);
  EXPECT_EQ(Pending(), 0);
  std::vector<StreamEntry> again = Consumer("b").ReadNew(1, 0ms);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].request, "web{k}x");
  // The new entry id can take the lease, so the lease held by the old id no longer blocks it.
  EXPECT_TRUE(consumer.TakeLease("web{k}x", again[0].id)) << "the lease went with it";
}

TEST_F(RedisQueueTest, OnlyConsumersHoldingNoEntryLeaveTheGroup) {
  auto consumers = [&] {
    std::vector<std::string> names;
    for (const auto& consumer :
         client_->Command({"XINFO", "CONSUMERS", keys_.requests, kWorkerGroup}).elements) {
      names.push_back(consumer.elements[1].text);  // name, NAME, pending, ...
    }
    // The names are sorted so the comparisons below do not depend on the reply's order.
    std::sort(names.begin(), names.end());
    return names;
  };
  RedisQueueConsumer holding = Consumer("holding");
  RedisQueueConsumer empty = Consumer("empty");
  RedisQueueConsumer gone = Consumer("gone");
  holding.EnsureGroup();
  // A consumer joins the group with the first entry it is given.
  for (RedisQueueConsumer* consumer : {&holding, &empty, &gone}) {
    EnqueueRequest(*client_, keys_, "web{k}x");
    std::vector<StreamEntry> read = consumer->ReadNew(1, 0ms);
    ASSERT_EQ(read.size(), 1u);
    // Only "holding" keeps its entry pending; the other two hold nothing once they acknowledge.
    if (consumer != &holding) consumer->Acknowledge({read[0].id});
  }
  ASSERT_EQ(consumers(), (std::vector<std::string>{"empty", "gone", "holding"}));

  // Leave refuses while the consumer still has a pending entry.
  EXPECT_FALSE(holding.Leave()) << "its entry would be lost with it";
  EXPECT_TRUE(empty.Leave());
  EXPECT_EQ(consumers(), (std::vector<std::string>{"gone", "holding"}));

  // Idle ones holding nothing are forgotten; a fresh one, or one holding an
  // entry, however idle, stays.
  std::this_thread::sleep_for(50ms);
  RedisQueueConsumer fresh = Consumer("fresh");
  EnqueueRequest(*client_, keys_, "web{k}y");
  std::vector<StreamEntry> read = fresh.ReadNew(1, 0ms);
  ASSERT_EQ(read.size(), 1u);
  fresh.Acknowledge({read[0].id});
  // Only "gone" is removed: "fresh" is too recent and "holding" has a pending entry. Here "gone"
  // removes itself.
  EXPECT_EQ(gone.ForgetIdleConsumers(30ms), 1);
  EXPECT_EQ(consumers(), (std::vector<std::string>{"fresh", "holding"}));
  // The entry held by "holding" is still pending.
  EXPECT_EQ(Pending(), 1);
}

TEST_F(RedisQueueTest, AGroupLostWithTheServersDataIsMadeAgain) {
  RedisQueueConsumer consumer = Consumer("a");
  consumer.EnsureGroup();
  // FLUSHALL deletes the stream and its group together.
  client_->Command({"FLUSHALL"});
  EnqueueRequest(*client_, keys_, "web{k}x");
  // The entry queued after the flush is still read, so ReadNew copes with the lost group.
  EXPECT_EQ(consumer.ReadNew(1, 0ms).size(), 1u);
}

// The searches a worker runs, counted by request; "slow" waits for Release.
struct SearchLog {
  // The mutex guards every field; changed is notified when each search starts and on Release.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> searched;
  bool released = false;

  int Count(const std::string& keyword) {
    std::lock_guard lock(mutex);
    return searched[keyword];
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  SearchRunner Runner() {
    // Each search is counted under the lock before any outcome is made, so a test polling Count
    // sees a search as soon as it starts.
    return [this](const Request& request, const std::atomic<bool>& abandon, const FoundNotice& found) {
      const std::string keyword = platform::Utf16ToUtf8(request.keyword);
      std::unique_lock lock(mutex);
      ++searched[keyword];
      changed.notify_all();
      SearchOutcome outcome;
      if (keyword == "slow") {
        while (!released && !abandon.load()) changed.wait_for(lock, 10ms);
        // The outcome is marked abandoned only when the loop ended because of abandon, not because
        // of Release.
        outcome.abandoned = abandon.load();
      }
      // The throw comes after the count, so a failed search is still counted once.
      if (keyword == "fail") throw platform::Error(platform::kDatabaseError, "catalogue", "gone");
      outcome.engines = 1;
      outcome.result_text = u"http://a/" + request.keyword + u"\r\n";
      outcome.keyword_text = request.keyword + u"\r\n";
      // "uncached" reports its items through found and then throws, so an answer exists even
      // though the cache write failed.
      if (keyword == "uncached") {
        // Items found, then the cache write refused.
        found(outcome);
        throw platform::Error(platform::kPathFileAccessError, "CacheFile", "disk full");
      }
      return outcome;
    };
  }
};

class RedisWorkerTest : public RedisQueueTest {
 protected:
  QueueWorkerOptions Options(SearchLog& log, bool once) {
    QueueWorkerOptions options;
    // Both the server path and the cache path point at the test server's URL.
    options.server_path = options.cache_path = platform::Utf8ToUtf16(server_->Url());
    options.once = once;
    options.search = log.Runner();
    // The 300ms thresholds let the takeover tests finish well inside their polling loops.
    options.claim_idle = 300ms;
    options.takeover_idle = 300ms;
    options.report = [this](const std::string& line) {
      std::lock_guard lock(reports_mutex_);
      reports_.push_back(line);
    };
    return options;
  }
  std::string Reports() {
    std::lock_guard lock(reports_mutex_);
    std::string all;
    for (const auto& line : reports_) all += line + "\n";
    return all;
  }

  std::mutex reports_mutex_;
  std::vector<std::string> reports_;
};

TEST_F(RedisWorkerTest, EachRequestIsSearchedOnceAndItsCompletionPublished) {
  RedisClient listener(server_->Address());
  listener.Subscribe({"SUBSCRIBE", keys_.done});
  for (const char* line : {"web{k}a", "web{k}b", "web{k}a", "web{k}fail", "web{k}uncached", "bad line"}) {
    EnqueueRequest(*client_, keys_, line);
  }
  SearchLog log;
  QueueWorkerOptions options = Options(log, /*once=*/true);
  // The first "a" is still under way when its twin is read, however slow
  // the build; no entry stays long enough to be claimed again.
  options.claim_idle = 10s;
  options.search = [runner = options.search](const Request& request, const std::atomic<bool>& abandon,
                                             const FoundNotice& found) {
    // Delaying "a" keeps its lease held while the duplicate "a" is read, so the duplicate is not
    // searched again, as Count("a") == 1 shows.
    if (request.keyword == u"a") std::this_thread::sleep_for(300ms);
    return runner(request, abandon, found);
  };
  QueueWorker worker(std::move(options));
  worker.Run();

  EXPECT_EQ(log.Count("a"), 1);
  EXPECT_EQ(log.Count("b"), 1);
  EXPECT_EQ(log.Count("fail"), 1);
  EXPECT_EQ(Length(keys_.requests), 0) << "all acknowledged";
  EXPECT_EQ(Pending(), 0);
  // Only "bad line" is dead-lettered; the failed search still ends with a published completion.
  EXPECT_EQ(DeadLetters().size(), 1u);
  EXPECT_NE(Reports().find("bad line"), std::string::npos) << Reports();
  EXPECT_NE(Reports().find("search failed \"web{k}fail\""), std::string::npos) << Reports();
  EXPECT_NE(Reports().find("answered but not cached \"web{k}uncached\": CacheFile"), std::string::npos)
      << Reports();
  EXPECT_EQ(worker.Status().cache_write_failures, 1u);

  std::map<std::string, SearchEndMessage> ends;
  // The loop ends once no message arrives for 1s. A pub/sub message is [kind, channel, payload],
  // so element 2 is the encoded end.
  while (auto message = listener.ReadPush(1s)) {
    auto decoded = DecodeSearchEnd(message->elements.at(2).text);
    ASSERT_TRUE(decoded);
    ends[decoded->request_line] = *decoded;
  }
  // The map is keyed by request line, so a, b, fail and uncached give four keys however many times
  // "a" was published.
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_EQ(ends["web{k}a"].end.kind, SearchEnd::Kind::kDone);
  EXPECT_EQ(ends["web{k}a"].end.outcome.result_text, u"http://a/a\r\n");
  EXPECT_EQ(ends["web{k}fail"].end.kind, SearchEnd::Kind::kFailed);
  EXPECT_NE(ends["web{k}fail"].end.error.find("gone"), std::string::npos);
  // A failed cache write does not change what the search found.
  EXPECT_EQ(ends["web{k}uncached"].end.kind, SearchEnd::Kind::kDone);
  EXPECT_EQ(ends["web{k}uncached"].end.outcome.result_text, u"http://a/uncached\r\n");
}

TEST_F(RedisWorkerTest, AnEntryRedisRefusesCostsOnlyItselfNotTheRestOfItsRead) {
  EnqueueRequest(*client_, keys_, "web{k}poison");
  EnqueueRequest(*client_, keys_, "web{k}good");
  // Every key the worker needs but the lease of the poisoned request.
  client_->Command({"ACL", "SETUSER", "default", "resetkeys", "~" + keys_.requests,
                    "~" + keys_.dead, "~" + keys_.Lease("web{k}good")});
  SearchLog log;
  QueueWorkerOptions options = Options(log, /*once=*/false);
  // 30s keeps the poisoned entry from being delivered a second time while the test runs.
  options.claim_idle = 30s;  // no second delivery within the test
  options.takeover_idle = 30s;
  QueueWorker worker(std::move(options));
  std::thread run([&] { worker.Run(); });
  // Polls for up to 150 × 20ms = 3s.
  for (int i = 0; i < 150 && log.Count("good") == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.Count("good"), 1) << "searched at once, not after the idle time\n" << Reports();
  // Waits until "good" has been acknowledged and only the poisoned entry is left.
  for (int i = 0; i < 150 && Length(keys_.requests) > 1; ++i) std::this_thread::sleep_for(20ms);
  worker.Stop();
  run.join();

  EXPECT_EQ(log.Count("poison"), 0);
  EXPECT_NE(Reports().find("could not be handled"), std::string::npos) << Reports();
  // Only the refused entry is left, delivered once.
  RedisReply pending = client_->Command({"XPENDING", keys_.requests, kWorkerGroup, "-", "+", "10"});
  ASSERT_EQ(pending.elements.size(), 1u);
  // A delivery count of 1 shows the refused entry was never claimed again.
  EXPECT_EQ(pending.elements[0].elements.at(3).integer, 1);
  EXPECT_EQ(Length(keys_.requests), 1);
}

TEST_F(RedisWorkerTest, ADeadWorkersRequestIsTakenOverAndAnOverDeliveredOneDropped) {
  RedisQueueConsumer dead = Consumer("dead");
  dead.EnsureGroup();
  EnqueueRequest(*client_, keys_, "web{k}orphan");
  EnqueueRequest(*client_, keys_, "web{k}poison");
  std::vector<StreamEntry> read = dead.ReadNew(2, 0ms);
  ASSERT_EQ(read.size(), 2u);
  // The dead worker held the orphan's lease; the poison was delivered again
  // and again without ever being finished.
  ASSERT_TRUE(dead.TakeLease("web{k}orphan", read[0].id));
  // Each XCLAIM with min-idle 0 adds a delivery, so the poison ends with 1 + kDefaultMaxDeliveries
  // deliveries.
  for (int i = 0; i < kDefaultMaxDeliveries; ++i) {
    client_->Command({"XCLAIM", keys_.requests, kWorkerGroup, "dead", "0", read[1].id});
  }

  SearchLog log;
  // With the 300ms idle thresholds from Options, the dead consumer's entries and lease become
  // available to this worker soon after it starts.
  QueueWorker worker(Options(log, /*once=*/false));
  std::thread run([&] { worker.Run(); });
  // Polls for up to 500 × 20ms = 10s until the stream is empty.
  for (int i = 0; i < 500 && Length(keys_.requests) > 0; ++i) std::this_thread::sleep_for(20ms);
  worker.Stop();
  run.join();

  EXPECT_EQ(log.Count("orphan"), 1);
  // The over-delivered entry goes to the dead letters without being searched.
  EXPECT_EQ(log.Count("poison"), 0);
  EXPECT_EQ(Length(keys_.requests), 0);
  std::vector<std::map<std::string, std::string>> letters = DeadLetters();
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(letters[0]["request"], "web{k}poison");
  EXPECT_NE(letters[0]["reason"].find("delivered"), std::string::npos);
}

TEST_F(RedisWorkerTest, AStoppedWorkerPutsItsUnfinishedRequestBack) {
  SearchLog log;
  EnqueueRequest(*client_, keys_, "web{k}slow");
  {
    QueueWorker worker(Options(log, /*once=*/false));
    std::thread run([&] { worker.Run(); });
    // Polls for up to 5s until the slow search has started.
    for (int i = 0; i < 250 && log.Count("slow") == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(log.Count("slow"), 1);
    // Abandon sets the flag the slow search polls, so the search ends before Release is ever
    // called.
    worker.Abandon();
    run.join();
  }
  EXPECT_EQ(Pending(), 0);
  EXPECT_TRUE(client_->Command({"XINFO", "CONSUMERS", keys_.requests, kWorkerGroup}).elements.empty())
      << "the stopped worker left the group";
  // A new consumer reads it as a new entry, so it was put back on the stream rather than left
  // pending.
  std::vector<StreamEntry> back = Consumer("next").ReadNew(10, 0ms);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].request, "web{k}slow");
}

// The web node's side: one wait per request line, ended by the completion.
class RedisWaitersTest : public RedisQueueTest {
 protected:
  struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SearchEnd> ends;
    SearchDone Done() {
      return [this](const SearchEnd& end) {
        std::lock_guard lock(mutex);
        ends.push_back(end);
        changed.notify_all();
      };
    }
    std::vector<SearchEnd> Await(size_t count) {
      std::unique_lock lock(mutex);
      // Waits at most 10s and returns whatever has arrived, so callers check the size themselves.
      changed.wait_for(lock, 10s, [&] { return ends.size() >= count; });
      return ends;
    }
  };
  // A log sink that drops every line.
  static void Ignore(const std::string&) {}
};

TEST_F(RedisWaitersTest, EqualWaitsQueueOnceAndEndWithTheCompletion) {
  RedisQueueConsumer consumer = Consumer("w");
  consumer.EnsureGroup();
  RedisSearchWaiters waiters(server_->Address(), Ignore);
  Ends ends;
  waiters.Wait("web{k}x", ends.Done());
  // An equal request line joins the first wait, so only one entry is queued and Waiting counts one
  // line.
  waiters.Wait("web{k}x", ends.Done());
  std::vector<StreamEntry> read;
  // Polls for up to 250 reads that block 20ms each while the waiters send the entry.
  for (int i = 0; i < 250 && read.empty(); ++i) read = consumer.ReadNew(10, 20ms);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(waiters.Waiting(), 1u);

  SearchEndMessage completion{"web{k}x", {}};
  completion.end.outcome.result_text = u"http://a/\r\n";
  // Publishes the encoded end and acknowledges the entry; the empty owner id releases no lease.
  FinishEntries(*client_, keys_, EncodeSearchEnd(completion), {read[0].id}, "web{k}x", "");
  std::vector<SearchEnd> got = ends.Await(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& end : got) {
    EXPECT_EQ(end.kind, SearchEnd::Kind::kDone);
    EXPECT_EQ(end.outcome.result_text, u"http://a/\r\n");
  }
  EXPECT_EQ(waiters.Waiting(), 0u);
}

TEST_F(RedisWaitersTest, AWaitWithoutCompletionFailsAfterItsBudget) {
  // With a 200ms budget and no worker at all, the wait ends as failed.
  RedisSearchWaiters waiters(server_->Address(), Ignore, 200ms);
  Ends ends;
  waiters.Wait("web{k}x", ends.Done());
  std::vector<SearchEnd> got = ends.Await(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, SearchEnd::Kind::kFailed);
}

TEST_F(RedisWaitersTest, APageThatJoinsAWaitingSearchKeepsItsOwnDeadline) {
  RedisSearchWaiters waiters(server_->Address(), Ignore, 600ms);
  Ends first, late;
  waiters.Wait("web{k}x", first.Done());
  // The late page joins 400ms into the first wait's 600ms budget.
  std::this_thread::sleep_for(400ms);
  const auto joined = std::chrono::steady_clock::now();
  waiters.Wait("web{k}x", late.Done());
  ASSERT_EQ(first.Await(1).size(), 1u);
  EXPECT_EQ(first.Await(1)[0].kind, SearchEnd::Kind::kFailed);
  std::vector<SearchEnd> got = late.Await(1);
  const auto waited = std::chrono::steady_clock::now() - joined;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, SearchEnd::Kind::kFailed);
  // The first page fails at about 600ms, while the late one must wait its own 600ms from joining,
  // until about 1000ms.
  EXPECT_GE(waited, 600ms) << "the late page had its whole budget";
  EXPECT_EQ(waiters.Waiting(), 0u);
}

TEST_F(RedisWaitersTest, AConnectionTheServerClosedIsOpenedAgainForTheNextRequest) {
  RedisQueueConsumer consumer = Consumer("w");
  consumer.EnsureGroup();
  RedisSearchWaiters waiters(server_->Address(), Ignore, 1000ms);
  Ends first;
  waiters.Wait("web{k}a", first.Done());
  std::vector<StreamEntry> read;
  for (int i = 0; i < 250 && read.empty(); ++i) read = consumer.ReadNew(10, 20ms);
  ASSERT_EQ(read.size(), 1u) << "the sender has connected";
  // No completion comes, so this waits for the first wait to fail at its 1000ms budget.
  first.Await(1);
  // As the server's idle time-out does; the subscription is not touched.
  client_->Command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
  Ends second;
  waiters.Wait("web{k}b", second.Done());
  std::vector<SearchEnd> ends = second.Await(1);
  ASSERT_EQ(ends.size(), 1u);
  // The second request must reach Redis over a new connection rather than end as unreachable.
  EXPECT_NE(ends[0].kind, SearchEnd::Kind::kUnreachable) << ends[0].error;
  EXPECT_FALSE(waiters.DownReason().has_value());
}

TEST_F(RedisWaitersTest, WaitsEndAsUnreachableWhileRedisIsAwayAndWorkWhenItIsBack) {
  std::vector<std::string> logged;
  std::mutex log_mutex;
  Ends before, during, after;  // outlive the waiters, which may still call them
  RedisSearchWaiters waiters(server_->Address(), [&](const std::string& line) {
    std::lock_guard lock(log_mutex);
    logged.push_back(line);
  });
  server_->Stop();
  // Waits made before the loss shows may still be queued; every one ends,
  // and once it shows they end at once as unreachable.
  for (size_t i = 1; i <= 500; ++i) {
    waiters.Wait("web{k}x", before.Done());
    if (before.Await(i).back().kind == SearchEnd::Kind::kUnreachable) break;
  }
  waiters.Wait("web{k}y", during.Done());
  std::vector<SearchEnd> got = during.Await(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, SearchEnd::Kind::kUnreachable);
  // The error names the address the waiters could not reach.
  EXPECT_NE(got[0].error.find("127.0.0.1:" + std::to_string(server_->port())), std::string::npos)
      << got[0].error;

  server_->Start();
  RedisQueueConsumer consumer = Consumer("w");
  consumer.EnsureGroup();
  std::vector<StreamEntry> read;
  // Each pass queues a wait and tries a read; when nothing arrives, it waits for that wait's end
  // before the next pass, so waits do not pile up.
  for (size_t i = 1; i <= 500 && read.empty(); ++i) {
    waiters.Wait("web{k}z", after.Done());
    read = consumer.ReadNew(10, 20ms);
    if (read.empty()) after.Await(i);
  }
  ASSERT_FALSE(read.empty()) << "queued again once Redis is back";
  std::lock_guard lock(log_mutex);
  // At least two lines are logged, and the last one reports that Redis works again.
  ASSERT_GE(logged.size(), 2u);
  EXPECT_NE(logged.back().find("works again"), std::string::npos);
}

}  // namespace
}  // namespace varnex
