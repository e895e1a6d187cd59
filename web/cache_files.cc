#include "web/cache_files.h"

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

// The lines of `text`, each without its CR LF; a last line without one counts.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  while (!text.empty()) {
    size_t end = text.find(kLineEnd);
    if (end == std::u16string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + kLineEnd.size());
  }
  return lines;
}

std::vector<std::u16string_view> Split(std::u16string_view text, std::u16string_view separator) {
  std::vector<std::u16string_view> parts;
  for (;;) {
    size_t at = text.find(separator);
    if (at == std::u16string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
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
  hit.name = std::u16string(piece.substr(0, space));
  hit.position = static_cast<int32_t>(position);
  return true;
}

}  // namespace

std::vector<EngineHit> ParseEngineList(std::u16string_view list) {
  std::vector<EngineHit> hits;
  if (list.empty()) return hits;
  std::u16string pending;  // pieces of a name that held a comma
  bool have_pending = false;
  for (std::u16string_view piece : Split(list, u",")) {
    std::u16string whole = have_pending ? pending + u"," + std::u16string(piece)
                                        : std::u16string(piece);
    EngineHit hit;
    if (ParseHit(whole, hit)) {
      hits.push_back(std::move(hit));
      have_pending = false;
    } else {
      pending = std::move(whole);
      have_pending = true;
    }
  }
  if (have_pending && !pending.empty()) hits.push_back({pending, 0});
  return hits;
}

std::vector<CachedItem> ParseResultCache(std::string_view bytes) {
  return ParseResultLines(DecodeUnicodeText(bytes, "the result cache file"));
}

std::vector<CachedItem> ParseResultLines(std::u16string_view text) {
  std::vector<CachedItem> items;
  for (std::u16string_view line : SplitLines(text)) {
    std::vector<std::u16string_view> fields = Split(line, kFieldSeparator);
    if (fields.size() < 4) continue;
    CachedItem item;
    item.title = std::u16string(fields.front());
    for (size_t i = 1; i + 2 < fields.size(); ++i) {
      if (i > 1) item.content += kFieldSeparator;
      item.content += fields[i];
    }
    item.url = std::u16string(fields[fields.size() - 2]);
    item.engines = ParseEngineList(fields.back());
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::u16string> ParseKeywordCache(std::string_view bytes) {
  return ParseKeywordLines(DecodeUnicodeText(bytes, "the keyword cache file"));
}

std::vector<std::u16string> ParseKeywordLines(std::u16string_view text) {
  std::vector<std::u16string> keywords;
  for (std::u16string_view line : SplitLines(text)) {
    if (!line.empty()) keywords.emplace_back(line);
  }
  return keywords;
}

std::optional<std::string> ReadCacheFile(const std::string& path, size_t max_bytes) {
  std::optional<varnex::CacheEntry> entry = varnex::ReadCacheEntryFile(path, max_bytes);
  if (!entry) return std::nullopt;
  return std::move(entry->bytes);
}

}  // namespace web
