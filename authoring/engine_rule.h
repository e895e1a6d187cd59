// A whole row of table Engine as rule authors handle it: the ID, Sort and
// State that a search selects by, and the fifteen text columns of the
// EngineRecord. The columns are named here once, in table order, so that the
// catalogue editor, its checks, and the export and import all agree on them.
//
// Plain values and constant tables: thread-safe.
#ifndef VARNEX_AUTHORING_ENGINE_RULE_H_
#define VARNEX_AUTHORING_ENGINE_RULE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "state/engine_record.h"

namespace varnex {

struct EngineRule {
  int32_t ID = 0;
  std::u16string Sort;
  int32_t State = 0;
  EngineRecord record;
};

// One column of table Engine: its name as the table spells it, and where a
// rule holds it (`text` for the fifteen text columns; ID and State are the
// integer columns, Sort the one text column outside the record).
struct RuleColumn {
  std::string_view name;
  enum Kind { kId, kSort, kState, kText } kind;
  std::u16string EngineRecord::*text = nullptr;
};

// The eighteen columns, in table order: ID, Sort, State, Engine, URL, ...,
// WordEnd.
std::span<const RuleColumn> RuleColumns();

// The ten marker columns, ZeroHTML to WordEnd: what reads a result page.
std::span<const RuleColumn> MarkerColumns();

// The column named `name`, matched without regard to ASCII case; nullopt for
// a name that is not a column.
std::optional<RuleColumn> FindRuleColumn(std::string_view name);

// The value of `column` in `rule` as text (ID and State in decimal).
std::u16string ColumnText(const EngineRule& rule, const RuleColumn& column);

// Sets `column` of `rule` to `value`; an integer column takes a whole
// number in decimal and raises an invalid-argument Error otherwise.
void SetColumn(EngineRule& rule, const RuleColumn& column, std::u16string_view value);

}  // namespace varnex

#endif  // VARNEX_AUTHORING_ENGINE_RULE_H_
