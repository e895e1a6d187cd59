/*
 * Reads and writes rows of table Engine through one connection, turning each row into an
 * EngineRule column by column with RuleColumns, SetColumn and ColumnText. Statements are built
 * from that column list with "?" marks, and every value, integers included, is passed as text; ID
 * and state columns get a CAST mark. Add, Set, Remove and Import open a Transaction and commit
 * only after their last statement, so an Error raised before that (a failed check, a missing rule,
 * an ID in use) never reaches the commit.
 */
#include "authoring/rule_store.h"

#include <limits>
#include <string>

#include "authoring/rule_checks.h"
#include "platform/error.h"
#include "platform/text.h"

namespace varnex {
namespace {

constexpr char kSource[] = "Engine catalogue";

// Integer parameters are bound as text, so the statements cast them: the
// same text then runs on SQLite, PostgreSQL and SQL Server.
constexpr char kById[] = " WHERE ID = CAST(? AS INTEGER)";

// Used for the kId and kState columns, whose text values the statement must turn into integers.
std::string IntegerMark() { return "CAST(? AS INTEGER)"; }

EngineRule ReadRule(const platform::RecordSet& row) {
  EngineRule rule;
  for (const RuleColumn& column : RuleColumns()) SetColumn(rule, column, row.Field(column.name));
  return rule;
}

// Being noreturn lets Get dereference the optional right after calling it.
[[noreturn]] void NoSuchRule(int32_t id) {
  throw platform::Error(platform::kInvalidArgument, kSource,
                        "no engine rule has the ID " + std::to_string(id));
}

}  // namespace

std::vector<EngineRule> RuleStore::List() {
  std::vector<EngineRule> rules;
  auto rows = connection_.Query("SELECT * FROM Engine ORDER BY ID", {});
  while (rows->Next()) rules.push_back(ReadRule(*rows));
  return rules;
}

// The ID goes as decimal text into kById's cast. Only the first row is read; no row gives nullopt.
std::optional<EngineRule> RuleStore::Find(int32_t id) {
  auto rows =
      connection_.Query(std::string("SELECT * FROM Engine") + kById, {platform::DecimalText(id)});
  if (!rows->Next()) return std::nullopt;
  return ReadRule(*rows);
}

EngineRule RuleStore::Get(int32_t id) {
  std::optional<EngineRule> rule = Find(id);
  if (!rule) NoSuchRule(id);
  return *rule;
}

// No row or an empty LastID gives 1. The text is parsed by SetColumn through the first listed
// column, which is what fills parsed.ID here. Examples: highest 41 gives 42; highest 0 or -3 gives
// 1; the int32 maximum raises an overflow Error instead of wrapping.
int32_t RuleStore::NextId() {
  auto rows = connection_.Query("SELECT MAX(ID) AS LastID FROM Engine", {});
  if (!rows->Next()) return 1;
  const std::u16string last = rows->Field("LastID");
  if (last.empty()) return 1;
  EngineRule parsed;
  SetColumn(parsed, RuleColumns()[0], last);
  if (parsed.ID == std::numeric_limits<int32_t>::max()) {
    throw platform::Error(platform::kOverflow, kSource, "no ID is free above the highest one");
  }
  return parsed.ID < 1 ? 1 : parsed.ID + 1;
}

// Names, marks and values are built in the same column order, so each mark meets its value.
void RuleStore::Insert(const EngineRule& rule) {
  std::string names, marks;
  std::vector<std::u16string> values;
  for (const RuleColumn& column : RuleColumns()) {
    names += names.empty() ? "" : ", ";
    names += column.name;
    marks += marks.empty() ? "" : ", ";
    const bool integer = column.kind == RuleColumn::kId || column.kind == RuleColumn::kState;
    marks += integer ? IntegerMark() : "?";
    values.push_back(ColumnText(rule, column));
  }
  connection_.Query("INSERT INTO Engine (" + names + ") VALUES (" + marks + ")", values)->Next();
}

// Every column but ID is assigned; the ID value is pushed last, for the mark in kById's WHERE.
void RuleStore::Update(const EngineRule& rule) {
  std::string assignments;
  std::vector<std::u16string> values;
  for (const RuleColumn& column : RuleColumns()) {
    if (column.kind == RuleColumn::kId) continue;
    assignments += assignments.empty() ? "" : ", ";
    assignments += std::string(column.name) + " = " +
                   (column.kind == RuleColumn::kState ? IntegerMark() : "?");
    values.push_back(ColumnText(rule, column));
  }
  values.push_back(platform::DecimalText(rule.ID));
  connection_.Query("UPDATE Engine SET " + assignments + kById, values)->Next();
}

// The check runs before the transaction opens, so a failing rule leads to no statement at all. ID
// 0 asks NextId for one inside the same transaction as the insert.
int32_t RuleStore::Add(EngineRule rule) {
  CheckRule(rule);
  platform::Transaction transaction(connection_);
  if (rule.ID == 0) {
    rule.ID = NextId();
  } else if (Find(rule.ID)) {
    throw platform::Error(platform::kInvalidArgument, kSource,
                          "the ID " + std::to_string(rule.ID) + " is in use already");
  }
  Insert(rule);
  transaction.Commit();
  return rule.ID;
}

// The statement uses column->name from the fixed list, not the caller's text. Example: Set(7,
// "ZeroHTML", "") reads rule 7, empties ZeroHTML, and CheckRule raises the ZeroHTML problem before
// any UPDATE is sent.
void RuleStore::Set(int32_t id, std::string_view column_name, std::u16string_view value) {
  std::optional<RuleColumn> column = FindRuleColumn(column_name);
  if (!column) {
    throw platform::Error(platform::kInvalidArgument, kSource,
                          "the table Engine has no column \"" + std::string(column_name) + "\"");
  }
  if (column->kind == RuleColumn::kId) {
    throw platform::Error(platform::kInvalidArgument, kSource,
                          "the ID of a rule is not changed; export, edit and import it instead");
  }
  platform::Transaction transaction(connection_);
  EngineRule rule = Get(id);
  SetColumn(rule, *column, value);
  CheckRule(rule, column->name);
  const std::string mark = column->kind == RuleColumn::kState ? IntegerMark() : "?";
  connection_
      .Query("UPDATE Engine SET " + std::string(column->name) + " = " + mark + kById,
             {ColumnText(rule, *column), platform::DecimalText(id)})
      ->Next();
  transaction.Commit();
}

// Get raises for a missing rule before the DELETE is sent.
void RuleStore::Remove(int32_t id) {
  platform::Transaction transaction(connection_);
  Get(id);
  connection_.Query(std::string("DELETE FROM Engine") + kById, {platform::DecimalText(id)})->Next();
  transaction.Commit();
}

// Every rule is checked before the transaction, so one bad rule imports none. Rules with ID 0 call
// NextId one at a time, each after the rows already inserted here, so two of them over a highest
// ID of 10 get 11 and 12. A repeated ID inside `rules` finds the row its first copy inserted.
RuleStore::Imported RuleStore::Import(std::vector<EngineRule> rules, bool replace) {
  for (const EngineRule& rule : rules) CheckRule(rule);
  Imported imported;
  platform::Transaction transaction(connection_);
  for (EngineRule& rule : rules) {
    if (rule.ID == 0) {
      rule.ID = NextId();
    } else if (Find(rule.ID)) {
      if (!replace) {
        throw platform::Error(
            platform::kInvalidArgument, kSource,
            "the ID " + std::to_string(rule.ID) +
                " is in use already (--replace replaces such rules); nothing was imported");
      }
      Update(rule);
      ++imported.replaced;
      continue;
    }
    Insert(rule);
    ++imported.added;
  }
  transaction.Commit();
  return imported;
}

}  // namespace varnex
