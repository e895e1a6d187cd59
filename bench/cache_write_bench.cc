// What the disk syncs of a cache write cost: WriteFileAtomically of a file
// the size of a result cache file (50 items, about 16 KB of UTF-16), over
// and over under 64 names in one folder, with each Durability. Run it on the
// disk that holds the cache, not on a memory file system:
//
//   VARNEX_BENCH_FOLDER=/var/tmp build/bench/cache_write_bench
//
//   BM_Write/synced     fsync of the file, rename, fsync of the folder
//   BM_Write/unsynced   rename only
//   BM_FileSyncOnly     fsync of the file and rename, no folder sync: what
//                       a middle way would cost
//   BM_SearchCache/folder  a search's two cache entries through the cache
//                          store into a folder (unsynced files, as searches
//                          write them)
//   BM_SearchCache/redis   the same into a redis-server of its own on
//                          127.0.0.1 (one MULTI/EXEC; skipped without
//                          redis-server)
//
// Failure: a write that raises skips the benchmark with the Error's text.
// Threads: one, the benchmark's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "results/cache_store.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kNames = 64;
constexpr size_t kFileBytes = 16 * 1024;

std::filesystem::path BenchParent() {
  const char* folder = std::getenv("VARNEX_BENCH_FOLDER");
  return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path("/var/tmp");
}

std::u16string NameOf(const varnex_test::TempDir& folder, int64_t i) {
  return platform::Utf8ToUtf16(folder.Join("web_" + std::to_string(i % kNames) + ".cah"));
}

void BM_Write(benchmark::State& state, platform::Durability durability) {
  varnex_test::TempDir folder(BenchParent());
  const std::string bytes(kFileBytes, 'x');
  int64_t i = 0;
  for (auto _ : state) {
    try {
      platform::WriteFileAtomically(NameOf(folder, i++), bytes, durability);
    } catch (const platform::Error& error) {
      state.SkipWithError(error.ToString().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Write, synced, platform::Durability::kSynced)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Write, unsynced, platform::Durability::kUnsynced)->Unit(benchmark::kMicrosecond);

// The file's own fsync without the folder's, by hand: not a mode of
// WriteFileAtomically, measured to show where the time goes.
void BM_FileSyncOnly(benchmark::State& state) {
  varnex_test::TempDir folder(BenchParent());
  const std::string bytes(kFileBytes, 'x');
  int64_t i = 0;
  for (auto _ : state) {
    const std::string target = platform::Utf16ToUtf8(NameOf(folder, i++));
    const std::string temporary = target + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
      state.SkipWithError("write failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileSyncOnly)->Unit(benchmark::kMicrosecond);

// A search's cache write as the search makes it: a result text the size of a
// result file and a few related keywords, under kNames keywords in turn.
void BM_SearchCache(benchmark::State& state, bool redis) {
  varnex_test::TempDir folder(BenchParent());
  std::unique_ptr<varnex_test::RedisTestServer> server;
  std::u16string root;
  if (redis) {
    if (auto why = varnex_test::RedisServerMissing()) {
      state.SkipWithError(why->c_str());
      return;
    }
    server = std::make_unique<varnex_test::RedisTestServer>();
    root = platform::Utf8ToUtf16(server->Url());
  } else {
    std::filesystem::create_directories(folder.path() / "data");
    std::filesystem::create_directories(folder.path() / "keyword");
    root = platform::Utf8ToUtf16(folder.path().string());
  }
  const std::u16string result(kFileBytes / 2, u'x');
  const std::u16string words = u"one\r\ntwo\r\nthree\r\n";
  int64_t i = 0;
  for (auto _ : state) {
    try {
      const std::u16string key = platform::Utf8ToUtf16(std::to_string(1000 + i++ % kNames));
      varnex::OpenCacheStore(root)->Write(u"web", u"z", key, result, words);
    } catch (const platform::Error& error) {
      state.SkipWithError(error.ToString().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_SearchCache, folder, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchCache, redis, true)->Unit(benchmark::kMicrosecond);

}  // namespace
