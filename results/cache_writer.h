// Writing the result and keyword cache files at the end of a search.
//
// WriteCache ranks the collected items and writes, under the cache root
// CachePath, the result cache file of CurrentSort and the keyword (see
// results/cache_paths.h) and the keyword's related-keyword cache file. Both are
// UTF-16LE text with the byte-order mark and CR LF line ends. Each file
// appears under its final name only with its whole content: it is written
// under a temporary name in the same folder and then renamed over any older
// file, so a reader polling for it never sees it half-written. Nothing waits
// for the disk (platform::Durability::kUnsynced): a cache file is rebuilt by
// the next search of its keyword, so a power cut loses nothing that a sync
// would have saved, and the syncs were most of a search's time on the disk.
// A write that fails (a full disk, a read-only file system) raises an Error
// naming the file and the system's reason and leaves no temporary file.
// A CachePath that is a redis:// address writes the same bytes as the two
// keys of that server instead, in one transaction that sets their expiry
// (results/cache_store.h); a server that cannot be reached raises its
// kRedisError.
//
// Works on the calling thread's module state (State()); call it only on the
// thread that ran the search. Different threads may write different keys at
// the same time; two writers of the same file leave one whole file behind.
#ifndef VARNEX_RESULTS_CACHE_WRITER_H_
#define VARNEX_RESULTS_CACHE_WRITER_H_

#include <string>

namespace varnex {

// The text of the result cache file of the search under way: one line per
// item in ranked order, "title{k}content{k}url{k}engine list" and CR LF.
// Call it only after BuildEngineLists.
std::u16string RankedResultText();

// The text of the keyword cache file: the related keywords, each with CR LF.
std::u16string RelatedKeywordText();

// Writes `result_text` and `keyword_text` as the two cache files of the
// search under way, as WriteCache does.
void WriteCacheFiles(const std::u16string& result_text, const std::u16string& keyword_text);

// Writes both cache files of the search under way; call it only when
// ResultCount > 0 and after BuildEngineLists. A CurrentSort holding "/" or
// "\" writes nothing and raises nothing. A missing last folder level is
// created; a missing cache root or data/keyword subfolder raises an Error
// naming the path. A failure while the keyword file is written leaves the
// finished result file in place.
void WriteCache();

}  // namespace varnex

#endif  // VARNEX_RESULTS_CACHE_WRITER_H_
