#include "web/cache_files.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"
#include "platform/line_format.h"
#include "platform/utf16le.h"
#include "results/cache_folder_store.h"

namespace web {
namespace {

using platform::kFieldSeparator;
using platform::kLineEnd;

// The text behind the byte-order mark; a trailing odd byte is dropped.
std::u16string DecodeUnicodeText(std::string_view bytes, const char* what) {
  if (!platform::StartsWithUtf16LeByteOrderMark(bytes)) {
    throw platform::Error(platform::kInvalidArgument, "CacheFile",
                          std::string(what) + " is not UTF-16LE text with a byte-order mark");
  }
  return platform::Utf16LeText(bytes.substr(platform::kUtf16LeByteOrderMark.size()));
}

// Calls `visit` with each line of `text`, without its CR LF; a last line
// without one counts.
template <typename Visit>
void ForEachLine(std::u16string_view text, Visit visit) {
  while (!text.empty()) {
    size_t end = text.find(kLineEnd);
    if (end == std::u16string_view::npos) {
      visit(text);
      return;
    }
    visit(text.substr(0, end));
    text.remove_prefix(end + kLineEnd.size());
  }
}

// "name 12" -> name and 12; false when the piece does not end with a space
// and a decimal position.
bool ParseHit(std::u16string_view piece, EngineHit& hit) {
  size_t space = piece.rfind(u' ');
  if (space == std::u16string_view::npos || space + 1 == piece.size()) return false;
  int64_t position = 0;
  for (char16_t c : piece.substr(space + 1)) {
    if (c < u'0' || c > u'9') return false;
    position = position * 10 + (c - u'0');
    if (position > INT32_MAX) return false;
  }
  hit.name.assign(piece.substr(0, space));
  hit.position = static_cast<int32_t>(position);
  return true;
}

}  // namespace

std::vector<EngineHit> ParseEngineList(std::u16string_view list) {
  std::vector<EngineHit> hits;
  if (list.empty()) return hits;
  hits.reserve(std::count(list.begin(), list.end(), u',') + 1);
  // A piece without a position is part of a name that held a comma: the
  // next piece is read together with it, from `start` on.
  size_t start = 0;
  size_t piece_from = 0;
  bool pending = false;
  for (;;) {
    size_t piece_end = std::min(list.find(u',', piece_from), list.size());
    EngineHit hit;
    pending = !ParseHit(list.substr(start, piece_end - start), hit);
    if (!pending) {
      hits.push_back(std::move(hit));
      start = piece_end + 1;
    }
    if (piece_end == list.size()) break;
    piece_from = piece_end + 1;
  }
  if (pending && start < list.size()) hits.push_back({std::u16string(list.substr(start)), 0});
  return hits;
}

std::vector<CachedItem> ParseResultCache(std::string_view bytes) {
  return ParseResultLines(DecodeUnicodeText(bytes, "the result cache file"));
}

std::vector<CachedItem> ParseResultLines(std::u16string_view text) {
  std::vector<CachedItem> items;
  items.reserve(std::count(text.begin(), text.end(), u'\n') + 1);
  ForEachLine(text, [&items](std::u16string_view line) {
    // The first field is the title, the last two the URL and the engine
    // list; the content is everything between, separators and all.
    size_t title_end = line.find(kFieldSeparator);
    size_t list_at = line.rfind(kFieldSeparator);
    if (title_end == std::u16string_view::npos || list_at == title_end) return;
    size_t url_at = line.rfind(kFieldSeparator, list_at - 1);
    // Fewer than four fields.
    if (url_at == std::u16string_view::npos || url_at == title_end) return;
    size_t content_at = title_end + kFieldSeparator.size();
    CachedItem& item = items.emplace_back();
    item.title.assign(line.substr(0, title_end));
    item.content.assign(line.substr(content_at, url_at - content_at));
    size_t url_from = url_at + kFieldSeparator.size();
    item.url.assign(line.substr(url_from, list_at - url_from));
    item.engines = ParseEngineList(line.substr(list_at + kFieldSeparator.size()));
  });
  return items;
}

std::vector<std::u16string> ParseKeywordCache(std::string_view bytes) {
  return ParseKeywordLines(DecodeUnicodeText(bytes, "the keyword cache file"));
}

std::vector<std::u16string> ParseKeywordLines(std::u16string_view text) {
  std::vector<std::u16string> keywords;
  ForEachLine(text, [&keywords](std::u16string_view line) {
    if (!line.empty()) keywords.emplace_back(line);
  });
  return keywords;
}

std::optional<std::string> ReadCacheFile(const std::string& path, size_t max_bytes) {
  std::optional<varnex::CacheEntry> entry = varnex::ReadCacheEntryFile(path, max_bytes);
  if (!entry) return std::nullopt;
  return std::move(entry->bytes);
}

}  // namespace web
