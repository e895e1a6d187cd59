// CacheStore: where a search leaves its two cache entries (the result entry
// of a Sort and keyword, the keyword entry of the keyword) and where the
// pages and tools find them. The cache root names the store: a folder holds
// them as files (results/cache_paths.h), a redis:// address as keys of that
// server (CacheKeysOf), with the same bytes either way: UTF-16LE behind the
// byte-order mark FF FE, CR LF line ends.
//
// The folder store writes each file under a temporary name and renames it,
// the result file first; the Redis store writes both keys in one MULTI/EXEC
// with the address's expiry, so a reader never finds a result entry without
// its keyword entry. Age: a file's modification time; a Redis entry's age is
// its address's expiry less what PTTL says is left of it (no key beyond the
// two, and one round trip with the read).
//
// Failures raise a platform::Error: a file that cannot be written or read
// names its path; a Redis server that cannot be reached or refuses raises
// its kRedisError naming HOST:PORT. A missing entry is not an error.
//
// Threads: a store works with its thread's Redis connection: make one on the
// thread that uses it (OpenCacheStore is cheap) and do not share it.
#ifndef VARNEX_RESULTS_CACHE_STORE_H_
#define VARNEX_RESULTS_CACHE_STORE_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnex {

enum class CacheEntryKind { kResult, kKeyword };

// When an entry was written, and what tells two writes of it apart.
struct CacheStamp {
  std::chrono::system_clock::time_point written;
  size_t size = 0;
  // Equal for two looks at one write of the entry, whose `written` are
  // within `slack` of each other (a Redis entry's time is measured from what
  // is left of its expiry, not stored; its version is empty).
  std::string version;
  std::chrono::milliseconds slack{0};
};

// Whether `a` and `b` are looks at the same write of an entry.
bool SameWrite(const CacheStamp& a, const CacheStamp& b);

struct CacheEntry {
  std::string bytes;  // the whole entry, byte-order mark first
  CacheStamp stamp;
};

// The largest entry a reader takes.
inline constexpr size_t kMaxCacheEntryBytes = 1 << 22;

class CacheStore {
 public:
  virtual ~CacheStore() = default;

  // Writes both entries of one search; `folder` and `key` are KeywordFolder
  // and KeywordKey of its keyword. The texts are without byte-order mark.
  virtual void Write(std::u16string_view sort, std::u16string_view folder, std::u16string_view key,
                     std::u16string_view result_text, std::u16string_view keyword_text) = 0;

  // The entry of `sort` (ignored for a keyword entry) and `keyword`, or
  // nullopt when there is none. An entry larger than kMaxCacheEntryBytes
  // raises.
  virtual std::optional<CacheEntry> Read(CacheEntryKind kind, std::u16string_view sort,
                                         std::u16string_view keyword) = 0;

  // The same entry's stamp, without its bytes where the store can.
  virtual std::optional<CacheStamp> Stamp(CacheEntryKind kind, std::u16string_view sort,
                                          std::u16string_view keyword) = 0;

  // Whether a result entry, once there, always has its keyword entry beside
  // it (else the keyword entry follows a moment later).
  virtual bool WritesBothAtOnce() const = 0;

  // The file path or Redis key of the entry, for messages.
  virtual std::string Name(CacheEntryKind kind, std::u16string_view sort,
                           std::u16string_view keyword) const = 0;
};

// The store of the cache root `root`: a Redis server when IsRedisUrl(root),
// else a folder. A malformed Redis address raises its invalid-argument Error.
std::unique_ptr<CacheStore> OpenCacheStore(std::u16string_view root);

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_STORE_H_
