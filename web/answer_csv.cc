/*
 * Serializes a search answer to CSV: a header row, then one row per result in answer order. Every
 * cell goes through AppendCsvField, which first defuses formula-starting text and then quotes the
 * cell when needed.
 */
#include "web/answer_csv.h"

#include "platform/text.h"

namespace web {
namespace {

bool StartsFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
    default: return false;
  }
}

void AppendRow(std::string& csv, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) csv += ',';
    first = false;
    AppendCsvField(csv, field);
  }
  csv += "\r\n";
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view text) {
  std::string cell;
  // The apostrophe is added before the quoting test, so it ends up inside the quotes: -1,2 becomes
  // '-1,2 wrapped in double quotes.
  if (StartsFormula(text)) cell += '\'';
  cell += text;
  // Only a comma, quote, CR or LF forces quoting. A cell that starts with CR gets the apostrophe
  // and is then quoted as well, because it still holds CR.
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string AnswerToCsv(const SearchAnswer& answer) {
  std::string csv;
  AppendRow(csv, {"rank", "title", "summary", "url", "link", "engines"});
  // The rank is counted here from 1 in answer order, not read from the item; an item without a
  // link gets an empty cell.
  int rank = 0;
  for (const ResultItem& item : answer.results) {
    std::string engines;
    for (const EngineHit& hit : item.engines) {
      if (!engines.empty()) engines += ", ";
      engines += platform::Utf16ToUtf8(hit.name) + " " + std::to_string(hit.position);
    }
    const std::string link = item.link ? platform::Utf16ToUtf8(*item.link) : "";
    AppendRow(csv, {std::to_string(++rank), platform::Utf16ToUtf8(item.title),
                    platform::Utf16ToUtf8(item.content), platform::Utf16ToUtf8(item.url), link, engines});
  }
  return csv;
}

}  // namespace web
