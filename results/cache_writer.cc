#include "results/cache_writer.h"

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/line_format.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "results/ranking.h"
#include "state/module_state.h"

namespace varnex {
namespace {

using platform::kFieldSeparator;
using platform::kLineEnd;

// The cache root's data or keyword folder must be there already: only the
// keyword's own folder below it is created.
void RequireFolder(std::u16string_view folder) {
  if (!platform::FolderExists(folder)) {
    throw platform::Error(platform::kPathNotFound, "WriteCache",
                          "Path not found: the cache folder " + platform::Utf16ToUtf8(folder) +
                              " does not exist");
  }
}

// The data (keyword) folder of `folder`, which is that folder, "/" and the
// keyword's folder name (possibly empty).
std::u16string_view BaseFolder(std::u16string_view folder, std::u16string_view keyword_folder) {
  return folder.substr(0, folder.size() - keyword_folder.size() - 1);
}

void PrepareFolder(std::u16string_view folder) {
  if (!platform::FolderExists(folder)) platform::CreateFolder(folder);
}

}  // namespace

std::u16string RankedResultText() {
  const ModuleState& state = State();
  std::u16string lines;
  for (int32_t k : RankingWalk()) {
    const size_t i = static_cast<size_t>(k);
    lines += state.ResultTitle[i];
    lines += kFieldSeparator;
    lines += state.ResultContent[i];
    lines += kFieldSeparator;
    lines += state.ResultUrl[i];
    lines += kFieldSeparator;
    lines += state.ResultEngineList[i];
    lines += kLineEnd;
  }
  return lines;
}

std::u16string RelatedKeywordText() {
  const ModuleState& state = State();
  std::u16string lines;
  for (int32_t i = 1; i <= state.WordCount; ++i) lines += state.RelatedWords[static_cast<size_t>(i)];
  return lines;
}

void WriteCache() { WriteCacheFiles(RankedResultText(), RelatedKeywordText()); }

void WriteCacheFiles(const std::u16string& result_text, const std::u16string& keyword_text) {
  ModuleState& state = State();
  // A separator in the Sort would place the file outside its folder.
  if (state.CurrentSort.find_first_of(u"/\\") != std::u16string::npos) return;

  const CachePaths paths = CachePathsOf(state.CachePath, state.CurrentSort, state.CurrentFolder, state.CurrentKey);
  // Both base folders are checked before anything is written, so that a
  // cache root without them leaves no result file without its keyword file.
  RequireFolder(BaseFolder(paths.result_folder, state.CurrentFolder));
  RequireFolder(BaseFolder(paths.keyword_folder, state.CurrentFolder));

  PrepareFolder(paths.result_folder);
  platform::WriteUnicodeTextFile(paths.result_file, result_text, platform::Durability::kUnsynced);

  PrepareFolder(paths.keyword_folder);
  platform::WriteUnicodeTextFile(paths.keyword_file, keyword_text, platform::Durability::kUnsynced);
}

}  // namespace varnex
