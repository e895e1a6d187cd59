/*
 * Turns a search end into a length-prefixed text message and back. EncodeSearchEnd writes the
 * magic line and then fields through AddField, nesting each engine's outcome as its own field list
 * inside one "outcomes" field. DecodeSearchEnd checks the magic, collects the top-level fields
 * through ReadFields into a map of views into the input, and builds the result from the names it
 * knows. Only request and a known kind are required; absent fields leave defaults.
 */
#include "frontends/search_end_codec.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/text.h"
#include "state/engine_outcome.h"

namespace varnex {
namespace {

constexpr std::string_view kMagic = "varnex-search-end 1\n";

constexpr std::pair<SearchEnd::Kind, std::string_view> kKindNames[] = {
    {SearchEnd::Kind::kDone, "done"},
    {SearchEnd::Kind::kFailed, "failed"},
    {SearchEnd::Kind::kAbandoned, "abandoned"},
    {SearchEnd::Kind::kUnreachable, "unreachable"},
    {SearchEnd::Kind::kQueueFull, "full"},
};

// Length prefixing lets a value hold newlines or spaces: AddField(out, "kind", "done") appends
// "kind 4\ndone\n".
void AddField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.push_back(' ');
  out.append(std::to_string(value.size()));
  out.push_back('\n');
  out.append(value);
  out.push_back('\n');
}

// A kind not in the table is written as "failed", so every message still carries a kind the reader
// accepts.
std::string_view KindName(SearchEnd::Kind kind) {
  for (const auto& [known, name] : kKindNames) {
    if (known == kind) return name;
  }
  return "failed";
}

std::optional<SearchEnd::Kind> KindNamed(std::string_view name) {
  for (const auto& [kind, known] : kKindNames) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

// Calls `field(name, value)` for each "NAME LENGTH\nVALUE\n" field in
// order; false when the bytes do not parse.
template <typename Field>
bool ForEachField(std::string_view bytes, Field field) {
  // Example "kind 4\ndone\n": the head is "kind 4" and the length is 4; once the head is dropped,
  // byte 4 of "done\n" must be the newline. The name ends at the first space, so a name cannot
  // hold one.
  while (!bytes.empty()) {
    const size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return false;
    const std::string_view head = bytes.substr(0, line_end);
    const size_t space = head.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    uint64_t length = 0;
    const std::string_view digits = head.substr(space + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // The length must be all digits and fit uint64_t; any other form fails the whole parse rather
    // than skipping one field.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return false;
    bytes.remove_prefix(line_end + 1);
    // Comparing the length with what remains first keeps the index in range, even for a huge
    // stated length.
    if (length >= bytes.size() || bytes[length] != '\n') return false;
    field(head.substr(0, space), bytes.substr(0, length));
    bytes.remove_prefix(length + 1);
  }
  return true;
}

// Reads the fields into `fields` (a repeated name keeps its last value).
bool ReadFields(std::string_view bytes, std::map<std::string, std::string_view>& fields) {
  return ForEachField(bytes, [&fields](std::string_view name, std::string_view value) {
    // The values are views into bytes, so the map is usable only while those bytes live.
    fields[std::string(name)] = value;
  });
}

template <typename Number>
Number NumberOf(std::string_view text) {
  Number number{};
  // A missing or unparsable number stays zero, because from_chars leaves its target untouched on
  // failure.
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// Each engine's outcome as one "engine" field holding fields of its own.
std::string EncodeEngineOutcomes(const std::vector<EngineOutcome>& outcomes) {
  std::string out;
  for (const EngineOutcome& outcome : outcomes) {
    std::string fields;
    AddField(fields, "name", platform::Utf16ToUtf8(outcome.name));
    AddField(fields, "answered", outcome.answered ? "1" : "0");
    AddField(fields, "ms", std::to_string(outcome.ms));
    AddField(fields, "items", std::to_string(outcome.items));
    AddField(fields, "failure", EngineFailureName(outcome.failure));
    // Status 0 is not written; the reader gives 0 when the field is absent, so the value
    // round-trips.
    if (outcome.status != 0) AddField(fields, "status", std::to_string(outcome.status));
    if (outcome.suspended_until) {
      const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
          outcome.suspended_until->time_since_epoch());
      // The suspension time travels as whole milliseconds since the system clock epoch; finer
      // parts are cut off by duration_cast.
      AddField(fields, "until", std::to_string(since_epoch.count()));
    }
    AddField(out, "engine", fields);
  }
  return out;
}

// The outcomes that parse; an engine field that does not is left out.
std::vector<EngineOutcome> DecodeEngineOutcomes(std::string_view bytes) {
  std::vector<EngineOutcome> outcomes;
  // ForEachField's result is not checked here, so engines parsed before a malformed field are
  // kept.
  ForEachField(bytes, [&outcomes](std::string_view name, std::string_view value) {
    if (name != "engine") return;
    std::map<std::string, std::string_view> fields;
    if (!ReadFields(value, fields)) return;
    EngineOutcome outcome;
    // operator[] yields an empty view for an absent field, so a missing name or number decodes as
    // empty or zero.
    outcome.name = platform::Utf8ToUtf16(fields["name"]);
    outcome.answered = fields["answered"] == "1";
    outcome.ms = NumberOf<int32_t>(fields["ms"]);
    outcome.items = NumberOf<int32_t>(fields["items"]);
    outcome.failure = EngineFailureNamed(fields["failure"]);
    outcome.status = NumberOf<int32_t>(fields["status"]);
    if (auto until = fields.find("until"); until != fields.end()) {
      outcome.suspended_until = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::milliseconds(NumberOf<int64_t>(until->second))));
    }
    outcomes.push_back(std::move(outcome));
  });
  return outcomes;
}

}  // namespace

std::string EncodeSearchEnd(const SearchEndMessage& message) {
  const SearchEnd& end = message.end;
  std::string out(kMagic);
  AddField(out, "request", message.request_line);
  AddField(out, "kind", KindName(end.kind));
  if (!end.error.empty()) AddField(out, "error", end.error);
  AddField(out, "engines", std::to_string(end.outcome.engines));
  AddField(out, "cached", end.outcome.cached ? "1" : "0");
  AddField(out, "result", platform::Utf16ToUtf8(end.outcome.result_text));
  AddField(out, "keyword", platform::Utf16ToUtf8(end.outcome.keyword_text));
  if (!end.outcome.engine_outcomes.empty()) {
    AddField(out, "outcomes", EncodeEngineOutcomes(end.outcome.engine_outcomes));
  }
  return out;
}

std::optional<SearchEndMessage> DecodeSearchEnd(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  std::map<std::string, std::string_view> fields;
  // A single malformed field rejects the whole message; unknown names are never looked up, so they
  // are ignored.
  if (!ReadFields(bytes.substr(kMagic.size()), fields)) return std::nullopt;
  auto request = fields.find("request");
  auto kind_field = fields.find("kind");
  if (request == fields.end() || kind_field == fields.end()) return std::nullopt;
  std::optional<SearchEnd::Kind> kind = KindNamed(kind_field->second);
  if (!kind) return std::nullopt;

  SearchEndMessage message;
  message.request_line = std::string(request->second);
  message.end.kind = *kind;
  auto text = [&fields](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : std::string(it->second);
  };
  message.end.error = text("error");
  const std::string engines = text("engines");
  // A missing or unparsable count leaves engines as the outcome was constructed.
  std::from_chars(engines.data(), engines.data() + engines.size(), message.end.outcome.engines);
  message.end.outcome.cached = text("cached") == "1";
  message.end.outcome.result_text = platform::Utf8ToUtf16(text("result"));
  message.end.outcome.keyword_text = platform::Utf8ToUtf16(text("keyword"));
  message.end.outcome.engine_outcomes = DecodeEngineOutcomes(text("outcomes"));
  return message;
}

}  // namespace varnex
