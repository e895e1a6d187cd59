/*
 * Maps each column of table Engine to where an EngineRule keeps it, and reads or writes one column
 * of a rule as UTF-16 text through that mapping. kColumns is the single list that RuleColumns,
 * MarkerColumns and FindRuleColumn hand out. ColumnText and SetColumn switch on a column's kind:
 * they reach the fifteen record columns through a member pointer and convert ID and State between
 * decimal text and int32_t.
 */
#include "authoring/engine_rule.h"

#include <charconv>

#include "platform/error.h"
#include "platform/text.h"

namespace varnex {
namespace {

// The order is load-bearing: MarkerColumns takes the last ten entries, so ZeroHTML to WordEnd must
// stay at the end. Only kText entries carry a member pointer; the others leave it null.
constexpr RuleColumn kColumns[] = {
    {"ID", RuleColumn::kId},
    {"Sort", RuleColumn::kSort},
    {"State", RuleColumn::kState},
    {"Engine", RuleColumn::kText, &EngineRecord::Engine},
    {"URL", RuleColumn::kText, &EngineRecord::URL},
    {"Charset", RuleColumn::kText, &EngineRecord::Charset},
    {"HeaderName", RuleColumn::kText, &EngineRecord::HeaderName},
    {"HeaderValue", RuleColumn::kText, &EngineRecord::HeaderValue},
    {"ZeroHTML", RuleColumn::kText, &EngineRecord::ZeroHTML},
    {"CycBorder", RuleColumn::kText, &EngineRecord::CycBorder},
    {"URLStart", RuleColumn::kText, &EngineRecord::URLStart},
    {"URLEnd", RuleColumn::kText, &EngineRecord::URLEnd},
    {"TitleStart", RuleColumn::kText, &EngineRecord::TitleStart},
    {"TitleEnd", RuleColumn::kText, &EngineRecord::TitleEnd},
    {"ContentStart", RuleColumn::kText, &EngineRecord::ContentStart},
    {"ContentEnd", RuleColumn::kText, &EngineRecord::ContentEnd},
    {"WordStart", RuleColumn::kText, &EngineRecord::WordStart},
    {"WordEnd", RuleColumn::kText, &EngineRecord::WordEnd},
};

// Goes through UTF-8 and std::from_chars, which takes a leading '-' but no '+' and no blanks.
// Empty text, a value outside int32_t, or trailing characters all throw. For example, "12a" stops
// `end` one character short of the text's end.
int32_t ParseWholeNumber(const RuleColumn& column, std::u16string_view value) {
  const std::string text = platform::Utf16ToUtf8(value);
  int32_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw platform::Error(
        platform::kInvalidArgument, "Engine rule",
        std::string(column.name) + " must be a whole number, not \"" + text + "\"");
  }
  return number;
}

}  // namespace

std::span<const RuleColumn> RuleColumns() { return kColumns; }

std::span<const RuleColumn> MarkerColumns() {
  // Of the eighteen entries, last(10) spans index 8 (ZeroHTML) through 17 (WordEnd).
  return std::span<const RuleColumn>(kColumns).last(10);
}

std::optional<RuleColumn> FindRuleColumn(std::string_view name) {
  // A linear scan that returns a copy of the first case-blind match; the names are distinct, so at
  // most one entry can match.
  for (const RuleColumn& column : kColumns) {
    if (platform::EqualsIgnoreAsciiCase(column.name, name)) return column;
  }
  return std::nullopt;
}

std::u16string ColumnText(const EngineRule& rule, const RuleColumn& column) {
  switch (column.kind) {
    case RuleColumn::kId: return platform::DecimalText(rule.ID);
    case RuleColumn::kSort: return rule.Sort;
    case RuleColumn::kState: return platform::DecimalText(rule.State);
    case RuleColumn::kText: break;
  }
  // Only kText reaches this line, and its member pointer picks the record field to copy out.
  return rule.record.*column.text;
}

void SetColumn(EngineRule& rule, const RuleColumn& column, std::u16string_view value) {
  switch (column.kind) {
    case RuleColumn::kId: rule.ID = ParseWholeNumber(column, value); return;
    // Assigning the view copies the text into the rule.
    case RuleColumn::kSort: rule.Sort = value; return;
    case RuleColumn::kState: rule.State = ParseWholeNumber(column, value); return;
    case RuleColumn::kText: rule.record.*column.text = value; return;
  }
}

}  // namespace varnex
