/*
 * Serves search requests for the web server. It keeps the enabled Sorts read from the catalogue,
 * re-read in the background once the last reading is older than sorts_lifetime. At construction it
 * picks one queue: Redis waiters, file waiters, or the worker in the process. StartAnswer queues a
 * search, and ReplyFor turns its end into a reply, reading the earlier cache entries of the pair
 * when the search itself brought nothing. FreshAnswer and FreshAnswerOf answer from cache entries
 * younger than max_age without queuing. The segmenter core is built once on first use and shared
 * by every thread.
 */
#include "web/search_front_end.h"

#include <atomic>
#include <new>
#include <thread>

#include "frontends/engine_tester.h"
#include "frontends/request_line.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "platform/page_context.h"
#include "platform/redis_client.h"
#include "platform/storage_state.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "results/cache_store.h"
#include "segmentation/word_segmentation.h"
#include "web/cache_files.h"
#include "web/failure_text.h"
#include "web/html_text.h"
#include "web/server_log.h"

namespace web {

varnex::EngineFigures EngineFiguresOf(const FrontEndSettings& settings) {
  // A site_engines callback replaces the local figures entirely.
  if (settings.site_engines) return settings.site_engines();
  varnex::EngineFigures figures;
  // kept tells "no statistics are kept" apart from "kept but with no rules yet".
  figures.kept = settings.engine_stats != nullptr;
  if (settings.engine_stats) figures.rules = settings.engine_stats->Summaries();
  if (settings.engine_health) figures.suspended = settings.engine_health->Suspended();
  return figures;
}
namespace {

constexpr char kPageContextProgId[] = "Varnex.Web.PageContext";


bool YoungerThan(const varnex::CacheStamp& stamp, std::chrono::seconds max_age) {
  // A max_age of zero or less turns freshness off: nothing counts as young.
  if (max_age.count() <= 0) return false;
  auto age = std::chrono::system_clock::now() - stamp.written;
  // An entry stamped up to 5 s ahead of this clock still counts. Example: with max_age 60 s, one
  // written 30 s ago is young, while one written 61 s ago or stamped 10 s ahead is not.
  return age >= std::chrono::seconds(0) - std::chrono::seconds(5) && age < max_age;
}

void AddRelated(const std::vector<std::u16string>& keywords, SearchAnswer& answer) {
  for (const auto& keyword : keywords) answer.related.push_back(DecodeCharacterReferences(keyword));
}

// The keyword entry: the related keywords belong to the keyword, whatever
// the Sort; a broken keyword entry costs only them.
std::optional<varnex::CacheEntry> ReadKeywordEntry(varnex::CacheStore& store, const std::u16string& sort,
                                                   const std::u16string& query) {
  try {
    // Read errors are logged and treated as no keyword entry.
    return store.Read(varnex::CacheEntryKind::kKeyword, sort, query);
  } catch (const platform::Error& error) {
    LogLine("keyword cache: " + error.ToString());
    return std::nullopt;
  }
}

void ReadRelated(varnex::CacheStore& store, const std::u16string& sort, const std::u16string& query,
                 SearchAnswer& answer) {
  std::optional<varnex::CacheEntry> entry = ReadKeywordEntry(store, sort, query);
  if (!entry) return;
  try {
    AddRelated(ParseKeywordCache(entry->bytes), answer);
  } catch (const platform::Error& error) {
    LogLine("keyword cache: " + error.ToString());
  }
}

// Fills `answer` from entries already read; false without a result entry.
// A broken keyword entry costs only the related keywords.
bool AnswerFromEntries(const std::optional<varnex::CacheEntry>& result,
                       const std::optional<varnex::CacheEntry>& keyword, SearchAnswer& answer) {
  if (!result) return false;
  answer.found = true;
  answer.results = ToResultItems(ParseResultCache(result->bytes));
  if (keyword) {
    try {
      AddRelated(ParseKeywordCache(keyword->bytes), answer);
    } catch (const platform::Error& error) {
      LogLine("keyword cache: " + error.ToString());
    }
  }
  return true;
}

// Fills `answer` from the cache entries of `sort` and `query`; false when
// they have no result entry of their own. Raises an Error when the result
// entry cannot be read.
bool ReadCachedAnswer(varnex::CacheStore& store, const std::u16string& sort,
                      const std::u16string& query, SearchAnswer& answer) {
  // A pair without cache files of its own has nothing to read.
  if (!varnex::HasOwnCacheFiles(sort, query)) return false;
  // A read error is raised to the caller; only keyword problems are absorbed.
  auto entry = store.Read(varnex::CacheEntryKind::kResult, sort, query);
  if (!entry) return false;
  answer.found = true;
  answer.results = ToResultItems(ParseResultCache(entry->bytes));
  ReadRelated(store, sort, query, answer);
  return true;
}

// Where the cache is kept on a disk, the problem that keeps it from taking
// new files.
std::optional<std::string> CacheStorageProblem(const std::u16string& cache_path) {
  // A Redis cache has no local disk to check.
  if (platform::IsRedisUrl(cache_path)) return std::nullopt;
  return platform::StorageProblem(platform::Utf16ToUtf8(cache_path));
}

std::vector<std::u16string> SplitWords(std::u16string_view text) {
  std::vector<std::u16string> words;
  size_t start = 0;
  // Using <= takes the text after the last space, and empty pieces between doubled spaces are
  // skipped. Example: "a  b" gives "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find(u' ', start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

SearchFrontEnd::SearchFrontEnd(FrontEndSettings settings)
    : settings_(std::move(settings)),
      application_(std::make_shared<platform::ApplicationStore>()) {
  // A Redis server_path selects Redis waiters. Otherwise file waiters are used only with a
  // server_path and no worker, and with neither StartAnswer uses the worker or fails.
  if (platform::IsRedisUrl(settings_.server_path)) {
    waiters_ = std::make_unique<varnex::RedisSearchWaiters>(
        platform::ParseRedisUrl(platform::Utf16ToUtf8(settings_.server_path)),
        [](const std::string& line) { LogLine(line); });
  } else if (settings_.worker == nullptr && !settings_.server_path.empty()) {
    file_waiters_ = std::make_unique<varnex::FileSearchWaiters>(settings_.server_path);
  }
}

SearchFrontEnd::~SearchFrontEnd() {
  // The thread is taken out under the lock and joined outside it, because the refresher takes
  // sorts_mutex_ in its Finish before it ends.
  std::thread refresher;
  {
    platform::MutexLock lock(sorts_mutex_);
    refresher = std::move(sorts_refresher_);
  }
  if (refresher.joinable()) refresher.join();
}

SearchFrontEnd::SortsReading SearchFrontEnd::ReadSorts() {
  SortsReading reading;
  try {
    // A read_sorts callback replaces the database query.
    if (settings_.read_sorts) {
      reading.sorts = settings_.read_sorts();
      return reading;
    }
    auto connection = platform::OpenDatabase(settings_.database);
    auto rows = connection->Query(
        "SELECT DISTINCT Sort FROM Engine WHERE State = 1 ORDER BY Sort", {});
    while (rows->Next()) {
      std::u16string sort = rows->Field("Sort");
      // Empty Sorts are left out of the list.
      if (!sort.empty()) reading.sorts.push_back(std::move(sort));
    }
  } catch (const platform::Error& failure) {
    reading.error = failure;
  } catch (const std::bad_alloc&) {
    // Only bad_alloc escapes ReadSorts; every other failure becomes reading.error.
    throw;  // the process's state, not the catalogue's: nothing to keep
  } catch (const std::exception& failure) {
    reading.error = platform::Error(platform::kDeviceIOError, "catalogue", failure.what());
  }
  return reading;
}

void SearchFrontEnd::RefreshSorts() {
  // Whatever the reading comes to, the flag goes down and the waiters wake;
  // a reading that raises leaves the last one in place, and its time is
  // taken all the same, so that it is not tried again at every request.
  struct Finish {
    SearchFrontEnd& self;
    ~Finish() {
      platform::MutexLock lock(self.sorts_mutex_);
      self.sorts_refreshing_ = false;
      self.sorts_read_ = std::chrono::steady_clock::now();
      self.sorts_refreshed_.SignalAll();
    }
  } finish{*this};
  SortsReading reading = ReadSorts();
  platform::MutexLock lock(sorts_mutex_);
  // A reading with an error still sets sorts_ (empty) together with sorts_error_. EnabledSorts
  // then stops waiting and throws that error until a later reading succeeds.
  sorts_ = std::move(reading.sorts);
  sorts_error_ = std::move(reading.error);
}

void SearchFrontEnd::StartRefresherLocked() {
  sorts_refreshing_ = true;
  try {
    // Assigning to a joinable std::thread would terminate the process, so the ended earlier thread
    // is joined first.
    if (sorts_refresher_.joinable()) sorts_refresher_.join();  // it has ended: refreshing was off
    sorts_refresher_ = std::thread([this] {
      try {
        RefreshSorts();
      } catch (...) {
        // An exception escaping the thread function would terminate the process, so it is logged
        // here instead.
        LogFailure("catalogue", std::current_exception());
      }
    });
  } catch (...) {
    // No thread (std::system_error): the last reading serves on, and the
    // next request after its lifetime tries again.
    sorts_refreshing_ = false;
    // Taking the time now makes the next try wait a full sorts_lifetime.
    sorts_read_ = std::chrono::steady_clock::now();
    LogFailure("catalogue: cannot read it again", std::current_exception());
  }
}

std::vector<std::u16string> SearchFrontEnd::EnabledSorts() {
  platform::MutexLock lock(sorts_mutex_);
  // This is a loop because a reading that threw bad_alloc leaves sorts_ unset, so a woken waiter
  // checks again and may make the reading itself.
  while (!sorts_.has_value()) {
    if (sorts_refreshing_) {
      sorts_refreshed_.Wait(sorts_mutex_);
      continue;
    }
    // The very first reading: this caller makes it, the others wait for it
    // (serve makes it at start, before any request). One that raises
    // leaves nothing behind; the next caller reads again.
    sorts_refreshing_ = true;
    // The mutex is released while reading so that others can wait on sorts_refreshed_;
    // sorts_refreshing_ keeps them from starting a second reading.
    lock.Unlock();
    RefreshSorts();
    lock.Lock();
  }
  // A stale list is still returned to this caller now. Example: with a 60 s lifetime and a reading
  // 61 s old, a refresher starts and the old list is served.
  if (!sorts_refreshing_ &&
      std::chrono::steady_clock::now() - sorts_read_ >= settings_.sorts_lifetime) {
    // A slow database (a login time-out) holds this thread, not a request.
    StartRefresherLocked();
  }
  // Every caller gets the last reading's error until a later reading succeeds.
  if (sorts_error_) throw *sorts_error_;
  return *sorts_;
}

std::optional<SearchAnswer> SearchFrontEnd::FreshAnswer(const std::u16string& sort,
                                                        const std::u16string& query) {
  // The cheap checks come before a store is opened.
  if (settings_.max_age.count() <= 0 || !varnex::HasOwnCacheFiles(sort, query)) return std::nullopt;
  auto store = varnex::OpenCacheStore(settings_.cache_path);
  // The stamp is checked first, so a stale entry is never read in full.
  auto stamp = store->Stamp(varnex::CacheEntryKind::kResult, sort, query);
  if (!stamp || !YoungerThan(*stamp, settings_.max_age)) return std::nullopt;
  SearchAnswer answer;
  answer.sort = sort;
  answer.query = query;
  if (!ReadCachedAnswer(*store, sort, query, answer)) return std::nullopt;
  answer.from_earlier_cache = true;
  return answer;
}

size_t SearchFrontEnd::Backlog() const {
  if (waiters_) return waiters_->Waiting();
  if (file_waiters_) return file_waiters_->Waiting();
  return settings_.worker != nullptr ? settings_.worker->Backlog() : 0;
}

std::optional<std::string> SearchFrontEnd::SharedQueueDown() const {
  // Only the Redis queue has a down state; the other queues report none.
  if (!waiters_) return std::nullopt;
  return waiters_->DownReason();
}

void SearchFrontEnd::StartAnswer(const std::u16string& sort, const std::u16string& query,
                                 std::function<void(varnex::SearchEnd)> done, std::string client) {
  if (waiters_) {
    // Redis waiters take the request as its UTF-8 request line.
    waiters_->Wait(platform::Utf16ToUtf8(varnex::RequestLine(sort, query)), std::move(done));
    return;
  }
  if (file_waiters_) {
    // A cache disk that cannot take the result file fails the search now:
    // the worker beside could only end it as failed.
    if (varnex::HasOwnCacheFiles(sort, query)) {
      if (auto problem = CacheStorageProblem(settings_.cache_path)) {
        // done is called here, before StartAnswer returns.
        done({varnex::SearchEnd::Kind::kFailed, {}, *problem});
        return;
      }
    }
    file_waiters_->Wait(varnex::Request{sort, query}, std::move(done));
    return;
  }
  if (settings_.worker == nullptr) {
    // With no queue at all, every search fails at once.
    done({varnex::SearchEnd::Kind::kFailed, {}, "no search queue is set"});
    return;
  }
  settings_.worker->Submit(varnex::Request{sort, query}, std::move(done), std::move(client));
}

void SearchFrontEnd::Abandon() {
  if (waiters_) waiters_->Abandon();
  if (file_waiters_) file_waiters_->Abandon();
}

std::optional<SearchAnswer> SearchFrontEnd::FreshAnswerOf(
    const std::u16string& sort, const std::u16string& query,
    const std::optional<varnex::CacheEntry>& result, const std::optional<varnex::CacheEntry>& keyword) {
  // Works like FreshAnswer, but on entries the caller has already read.
  if (!LooksUpFresh(sort, query) || !result || !YoungerThan(result->stamp, settings_.max_age)) {
    return std::nullopt;
  }
  SearchAnswer answer;
  answer.sort = sort;
  answer.query = query;
  // The result is known to be present, so the return value is not needed.
  AnswerFromEntries(result, keyword, answer);
  answer.from_earlier_cache = true;
  return answer;
}

bool SearchFrontEnd::LooksUpFresh(const std::u16string& sort, const std::u16string& query) const {
  return settings_.max_age.count() > 0 && varnex::HasOwnCacheFiles(sort, query);
}

bool SearchFrontEnd::WantsEarlierEntry(const std::u16string& sort, const std::u16string& query,
                                       const varnex::SearchEnd& end) {
  using Kind = varnex::SearchEnd::Kind;
  // These ends are answered without reading any earlier entry.
  if (end.kind == Kind::kAbandoned || end.kind == Kind::kUnreachable || end.kind == Kind::kQueueFull) {
    return false;
  }
  // A finished search with result text of its own answers from that text.
  if (end.kind == Kind::kDone && !end.outcome.result_text.empty()) return false;
  return varnex::HasOwnCacheFiles(sort, query);
}

std::optional<SearchReply> SearchFrontEnd::ReplyWithoutEntries(const std::u16string& sort,
                                                               const std::u16string& query,
                                                               const varnex::SearchEnd& end) {
  SearchReply reply;
  reply.answer.sort = sort;
  reply.answer.query = query;
  // A reply is returned only when no cache entries are needed; nullopt sends the caller to the
  // entries.
  if (end.kind == varnex::SearchEnd::Kind::kAbandoned) {
    reply.kind = SearchReply::Kind::kStopping;
    return reply;
  }
  if (end.kind == varnex::SearchEnd::Kind::kUnreachable || end.kind == varnex::SearchEnd::Kind::kQueueFull) {
    LogLine("search: " + end.error);
    reply.kind = end.kind == varnex::SearchEnd::Kind::kQueueFull ? SearchReply::Kind::kQueueFull
                                                                   : SearchReply::Kind::kQueueUnreachable;
    return reply;
  }
  if (end.kind == varnex::SearchEnd::Kind::kDone) reply.answer.engines = end.outcome.engine_outcomes;
  if (end.kind == varnex::SearchEnd::Kind::kDone && !end.outcome.result_text.empty()) {
    reply.answer.found = true;
    // Results come from the outcome's own text, not from a cache file.
    reply.answer.results = ToResultItems(ParseResultLines(end.outcome.result_text));
    AddRelated(ParseKeywordLines(end.outcome.keyword_text), reply.answer);
    return reply;
  }
  return std::nullopt;
}

SearchReply SearchFrontEnd::ReplyFromEntries(const std::u16string& sort, const std::u16string& query,
                                             const varnex::SearchEnd& end,
                                             const std::optional<varnex::CacheEntry>& result,
                                             const std::optional<varnex::CacheEntry>& keyword) {
  if (std::optional<SearchReply> reply = ReplyWithoutEntries(sort, query, end)) return *reply;
  SearchReply reply;
  reply.answer.sort = sort;
  reply.answer.query = query;
  if (end.kind == varnex::SearchEnd::Kind::kDone) reply.answer.engines = end.outcome.engine_outcomes;
  if (end.kind == varnex::SearchEnd::Kind::kFailed) LogLine("search: " + end.error);
  // Nothing new: an earlier search's entry of this very keyword answers, marked as such.
  if (varnex::HasOwnCacheFiles(sort, query) && AnswerFromEntries(result, keyword, reply.answer)) {
    reply.answer.from_earlier_cache = true;
  } else if (end.kind == varnex::SearchEnd::Kind::kFailed) {
    // The failure is reported as an unwritable cache when the disk has a problem now.
    const bool disk = CacheStorageProblem(settings_.cache_path).has_value();
    reply.kind = disk ? SearchReply::Kind::kCacheUnwritable : SearchReply::Kind::kSearchFailed;
  }
  return reply;
}

SearchReply SearchFrontEnd::ReplyFor(const std::u16string& sort, const std::u16string& query,
                                     const varnex::SearchEnd& end) {
  std::optional<varnex::CacheEntry> result, keyword;
  if (WantsEarlierEntry(sort, query, end)) {
    try {
      auto store = varnex::OpenCacheStore(settings_.cache_path);
      result = store->Read(varnex::CacheEntryKind::kResult, sort, query);
      // The keyword entry is read only when a result entry exists; its failure costs only the
      // related keywords.
      if (result) keyword = ReadKeywordEntry(*store, sort, query);
    } catch (const platform::Error& error) {
      LogLine("search: " + error.ToString());
      SearchReply reply;
      reply.answer.sort = sort;
      reply.answer.query = query;
      // A Redis error means the cache cannot be reached; any other error means it cannot be read.
      reply.kind = error.number() == platform::kRedisError ? SearchReply::Kind::kCacheUnreachable
                                                           : SearchReply::Kind::kCacheUnreadable;
      return reply;
    }
  }
  return ReplyFromEntries(sort, query, end, result, keyword);
}

std::shared_ptr<const lexsplit::SegmenterCore> SearchFrontEnd::Segmenter() {
  // The atomic load is the fast path. The mutex and the second load make only one thread build the
  // core.
  if (auto core = segmenter_.load()) return core;
  platform::MutexLock lock(segmenter_mutex_);
  if (auto core = segmenter_.load()) return core;
  // A segmenter configured on this front end's application hands over its
  // core, which every thread then shares.
  lexsplit::WordSegmentation segmenter;
  // The page context uses the application store that this front end holds.
  segmenter.OnStartPage(std::make_shared<platform::PageContext>(kPageContextProgId, application_));
  segmenter.Config(settings_.system_path);
  auto core = segmenter.SharedCore();
  segmenter_.store(core);
  return core;
}

void SearchFrontEnd::PrepareSegmenter() {
  // Builds the core early, so that the first request does not wait for it.
  if (!settings_.system_path.empty()) Segmenter();
}

std::vector<std::u16string> SearchFrontEnd::IndexWords(const std::u16string& query) {
  if (settings_.system_path.empty()) return {};
  // The segmenter's output is split on spaces into index words.
  return SplitWords(Segmenter()->Segment(query));
}

varnex::Test::Explained SearchFrontEnd::RunTest(int32_t engine_id, const std::u16string& keyword) {
  const platform::DatabaseSettings& database = settings_.database;
  varnex::Test test;
  // Each call makes and configures a new Test from the database settings.
  test.Config(database.server, database.user, database.password, database.database);
  return test.Explain(engine_id, keyword);
}

}  // namespace web
