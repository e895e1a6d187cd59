// The engine catalogue as rule authors change it: list, read, add, change
// and remove rows of table Engine over one database connection, SQLite or
// ODBC alike. Every value travels as a query parameter; column names come
// only from the fixed list of authoring/engine_rule.h.
//
// Adding and importing check each rule first (authoring/rule_checks.h) and
// write nothing when one fails; an import is one transaction. Database
// errors are raised as they come. A store uses its connection on the thread
// that opened it.
#ifndef VARNEX_AUTHORING_RULE_STORE_H_
#define VARNEX_AUTHORING_RULE_STORE_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "authoring/engine_rule.h"
#include "platform/database.h"

namespace varnex {

class RuleStore {
 public:
  explicit RuleStore(platform::DatabaseConnection& connection) : connection_(connection) {}

  // Every rule, in ascending ID order.
  std::vector<EngineRule> List();

  // The rule with `id`; nullopt when there is none.
  std::optional<EngineRule> Find(int32_t id);

  // The rule with `id`; an invalid-argument Error naming it when there is
  // none.
  EngineRule Get(int32_t id);

  // Adds `rule` after checking it; without `rule.ID` (0) it takes the
  // next free ID (one more than the highest). An ID in use is an error.
  // Returns the ID.
  int32_t Add(EngineRule rule);

  // Sets `column` (not ID) of rule `id` to `value`, after checking what the
  // change concerns. Raises when there is no such rule or column.
  void Set(int32_t id, std::string_view column, std::u16string_view value);

  // Removes rule `id`; raises when there is none.
  void Remove(int32_t id);

  // Adds `rules` in one transaction, each checked first; a rule without an
  // ID (0) takes the next free one. A rule whose ID is in use replaces the
  // row when `replace` is set and is an error otherwise. Returns how many
  // rows were added and how many replaced.
  struct Imported {
    int added = 0;
    int replaced = 0;
  };
  Imported Import(std::vector<EngineRule> rules, bool replace);

 private:
  int32_t NextId();
  void Insert(const EngineRule& rule);
  void Update(const EngineRule& rule);

  platform::DatabaseConnection& connection_;
};

}  // namespace varnex

#endif  // VARNEX_AUTHORING_RULE_STORE_H_
