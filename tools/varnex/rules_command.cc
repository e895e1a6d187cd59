// varnex rules: the engine catalogue for its authors, without SQL.
//
//   list | show ID | add [--id N] [--from FILE] [COLUMN VALUE]... |
//   set ID COLUMN VALUE | enable ID | disable ID | remove ID |
//   export | import [--replace] FILE
//   suggest (--page FILE | --url URL) --keyword K [--charset C]
//           [--empty-page FILE [--empty-keyword K2]]
//
// Rules travel as JSON objects whose keys are the column names of table
// Engine (export writes one a line; add --from and import read them). The
// checks of authoring/rule_checks.h guard add, set and import; the
// suggester (authoring/marker_suggestion.h) reads a result page.
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/engine_rule.h"
#include "authoring/marker_suggestion.h"
#include "authoring/rule_store.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/text.h"
#include "results/page_extraction.h"
#include "search/rule_request.h"
#include "tools/command_line.h"
#include "tools/varnex/commands.h"
#include "tools/varnex/database_options.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// This is the source name of the errors raised in this file, apart from the usage errors.
constexpr char kSource[] = "varnex rules";

constexpr Option kRulesOptions[] = {
    {"--id", "N", "add: the new rule's ID (default: one more than the highest)"},
    {"--from", "FILE", "add: start from the JSON object in FILE (as suggest or export writes it)"},
    {"--replace", "", "import: replace the rules whose IDs are in use (default: refuse)"},
    {"--page", "FILE", "suggest: the engine's result page, a file in the rule's charset"},
    {"--url", "URL",
     "suggest: fetch the result page from URL ([keyword] is replaced as in a rule)"},
    {"--keyword", "K", "suggest: the keyword the page was asked for"},
    {"--charset", "C",
     "suggest: the rule's charset (utf-8, gb2312, big5, iso-8859-1; default utf-8)"},
    {"--empty-page", "FILE", "suggest: a page of the engine that found nothing, for ZeroHTML"},
    {"--empty-keyword", "K", "suggest: the keyword the --empty-page was asked for, when not K"},
};

// Every action parses against the database options and the rules options together, so an option
// that belongs to another action is not rejected by the parser.
std::vector<Option> RulesOptions() { return JoinOptions({kDatabaseOptions, kRulesOptions}); }

// The full int32 range is accepted, negative IDs included; the only ID refused is 0, and only when
// --id gives it in Add.
int32_t RuleId(const std::string& text) {
  return ParseInteger("ID", text, std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max());
}

// The file is read in binary, so the page is decoded later from its raw bytes in its charset. An
// empty file gives an empty string, and in.bad() catches a read that fails after the open
// succeeded.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw platform::Error(platform::kFileNotFound, kSource, "cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw platform::Error(platform::kDeviceIOError, kSource, "cannot read " + path);
  return bytes.str();
}

// There is one key per column in RuleColumns order, which ordered_json keeps. ID and State become
// JSON numbers and every other column becomes UTF-8 text, so export lines always have the same key
// order.
Json RuleToJson(const varnex::EngineRule& rule) {
  Json json = Json::object();
  for (const varnex::RuleColumn& column : varnex::RuleColumns()) {
    if (column.kind == varnex::RuleColumn::kId) {
      json[std::string(column.name)] = rule.ID;
    } else if (column.kind == varnex::RuleColumn::kState) {
      json[std::string(column.name)] = rule.State;
    } else {
      json[std::string(column.name)] = Utf16ToUtf8(varnex::ColumnText(rule, column));
    }
  }
  return json;
}

std::string Dump(const Json& json, int indent = -1) {
  // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing. Indent -1 gives a
  // single line (export, suggest), and show passes 2.
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Sets the columns of `rule` that `json` names; `where` names the input in
// errors.
void ApplyJson(varnex::EngineRule& rule, const Json& json, const std::string& where) {
  if (!json.is_object())
    throw platform::Error(platform::kInvalidArgument, kSource, where + ": not a JSON object");
  for (const auto& [key, value] : json.items()) {
    std::optional<varnex::RuleColumn> column = varnex::FindRuleColumn(key);
    // Comparing column->name to key refuses any key that FindRuleColumn matches without being the
    // exact column name. JSON keys must be spelled exactly, while Add's command-line pairs take
    // whatever FindRuleColumn accepts.
    if (!column || column->name != key) {
      throw platform::Error(platform::kInvalidArgument, kSource,
                            where + ": \"" + key + "\" is not a column of the table Engine");
    }
    std::string text;
    // A string is used as it stands, and an integer becomes decimal text: {"State": 1} sets "1". A
    // null leaves text empty, so {"URL": null} still sets URL to empty text.
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number_integer()) {
      text = std::to_string(value.get<int64_t>());
    } else if (!value.is_null()) {
      throw platform::Error(
          platform::kInvalidArgument, kSource,
          where + ": the value of \"" + key + "\" is neither text nor a whole number");
    }
    try {
      varnex::SetColumn(rule, *column, Utf8ToUtf16(text));
    } catch (const platform::Error& error) {
      // SetColumn's error is raised again with `where` in front, so an import failure names the
      // file and line, for example rules.json:7.
      throw platform::Error(platform::kInvalidArgument, kSource,
                            where + ": " + error.description());
    }
  }
}

Json ParseJson(const std::string& text, const std::string& where) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    throw platform::Error(platform::kInvalidArgument, kSource,
                          where + ": not JSON (" + error.what() + ")");
  }
}

// Only State 1 reads as enabled; 0, 2 or -1 all print "disabled".
std::string StateText(int32_t state) { return state == 1 ? "enabled" : "disabled"; }

int List(varnex::RuleStore& store) {
  std::printf("ID\tState\tSort\tEngine\tURL\n");
  for (const varnex::EngineRule& rule : store.List()) {
    std::printf("%d\t%s\t%s\t%s\t%s\n", rule.ID, StateText(rule.State).c_str(),
                Utf16ToUtf8(rule.Sort).c_str(), Utf16ToUtf8(rule.record.Engine).c_str(),
                Utf16ToUtf8(rule.record.URL).c_str());
  }
  return 0;
}

int Add(varnex::RuleStore& store, const CommandLine& line) {
  const auto& args = line.positional();
  // positional()[0] is "add", so complete pairs make the count odd: "add URL x" has 3 values, and
  // "add URL" has 2 and is refused.
  if (args.size() % 2 != 1) UsageError("add takes COLUMN VALUE pairs; see varnex rules --help");
  varnex::EngineRule rule;
  // --from is applied before the pairs, so a COLUMN VALUE on the command line overrides the file's
  // value.
  if (auto from = line.Value("--from")) ApplyJson(rule, ParseJson(ReadFile(*from), *from), *from);
  // Clearing ID and State after --from makes an exported rule come back as a new, disabled rule.
  // ID 0 leaves the choice of ID to store.Add, whose result is printed.
  rule.ID = 0;
  rule.State = 0;  // tested first, then enabled
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    std::optional<varnex::RuleColumn> column = varnex::FindRuleColumn(args[i]);
    if (!column) UsageError("\"" + args[i] + "\" is not a column of the table Engine");
    varnex::SetColumn(rule, *column, Utf8ToUtf16(args[i + 1]));
  }
  // --id wins over any ID pair on the command line.
  if (auto id = line.Value("--id")) rule.ID = RuleId(*id);
  // After the assignment above, an ID of 0 with --id present can only mean --id 0 was given.
  if (rule.ID == 0 && line.Value("--id")) UsageError("--id must not be 0");
  const int32_t id = store.Add(rule);
  std::printf("added rule %d (%s; varnex rules enable %d turns it on)\n", id,
              StateText(rule.State).c_str(), id);
  return 0;
}

int Import(varnex::RuleStore& store, const std::string& path, bool replace) {
  std::istringstream lines(ReadFile(path));
  std::vector<varnex::EngineRule> rules;
  int number = 0;
  // number counts every line, blank ones too, so `where` matches the line in the file.
  for (std::string text; std::getline(lines, text);) {
    ++number;
    // Lines of only spaces, tabs or CR are skipped; a CRLF line ending stays in the text handed to
    // the JSON parser.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string where = path + ":" + std::to_string(number);
    varnex::EngineRule rule;
    ApplyJson(rule, ParseJson(text, where), where);
    rules.push_back(std::move(rule));
  }
  // Every line is parsed and checked before store.Import runs, so one bad line stops the import
  // before any rule changes.
  const varnex::RuleStore::Imported imported = store.Import(std::move(rules), replace);
  std::printf("imported %d rules: %d added, %d replaced\n", imported.added + imported.replaced,
              imported.added, imported.replaced);
  return 0;
}

// The items `markers` cut out of `page`, as the tester lists them.
void ShowItems(const varnex::EngineRecord& markers, std::u16string_view page) {
  // Printer numbers and counts the items and related keywords as ExtractPage reports them. It
  // writes to stderr, so stdout carries only the JSON markers.
  struct Printer : varnex::ExtractionSink {
    int items = 0, words = 0;
    void Item(std::u16string url, std::u16string title, std::u16string content) override {
      std::fprintf(stderr, "item %d: %s\n  %s\n  %s\n", ++items, Utf16ToUtf8(title).c_str(),
                   Utf16ToUtf8(content).c_str(), Utf16ToUtf8(url).c_str());
    }
    void Keyword(std::u16string word) override {
      std::fprintf(stderr, "related keyword %d: %s\n", ++words, Utf16ToUtf8(word).c_str());
    }
  } printer;
  varnex::ExtractPage(markers, page, printer);
  std::fprintf(stderr, "%d items, %d related keywords\n", printer.items, printer.words);
}

int Suggest(const CommandLine& line) {
  auto keyword = line.Value("--keyword");
  if (!keyword || keyword->empty())
    UsageError("suggest needs --keyword K, the keyword the page was asked for");
  // Equal presence means both or neither was given, and suggest needs exactly one of the two.
  if (line.Value("--page").has_value() == line.Value("--url").has_value()) {
    UsageError("suggest reads one page: give --page FILE or --url URL");
  }
  varnex::EngineRecord rule;
  // The charset, utf-8 by default, decodes both page files and is part of the rule used for
  // fetching.
  rule.Charset = Utf8ToUtf16(line.ValueOr("--charset", "utf-8"));
  const std::u16string word = Utf8ToUtf16(*keyword);
  std::u16string page;
  if (auto file = line.Value("--page")) {
    page = varnex::DecodeBody(ReadFile(*file), rule.Charset);
  } else {
    // The rule used for fetching holds only URL and Charset; RuleUrl puts the keyword into
    // [keyword] as a real rule would.
    rule.URL = Utf8ToUtf16(*line.Value("--url"));
    varnex::EngineOutcome outcome;
    std::string failure;
    page = varnex::FetchRulePage(rule, varnex::RuleUrl(rule, word), std::chrono::seconds(30),
                                 outcome, failure);
    if (!outcome.answered) {
      std::string why(varnex::EngineFailureName(outcome.failure));
      // The HTTP status is added only when it is nonzero; for example "<failure name> 404:
      // <text>".
      if (outcome.status != 0) why += " " + std::to_string(outcome.status);
      if (!failure.empty()) why += ": " + failure;
      throw platform::Error(platform::kInvalidArgument, kSource,
                            "the page could not be fetched (" + why + ")");
    }
  }
  // Without --empty-page, the empty page stays an empty string.
  std::u16string empty_page;
  if (auto file = line.Value("--empty-page"))
    empty_page = varnex::DecodeBody(ReadFile(*file), rule.Charset);

  // Without --empty-keyword, an empty keyword is passed on.
  const varnex::MarkerSuggestion suggestion = varnex::SuggestMarkers(
      page, word, empty_page, Utf8ToUtf16(line.ValueOr("--empty-keyword", "")));
  Json json = Json::object();
  for (const varnex::RuleColumn& column : varnex::MarkerColumns()) {
    // column.text is a pointer to a member, choosing each marker field of the suggested record.
    json[std::string(column.name)] = Utf16ToUtf8(suggestion.markers.*column.text);
  }
  std::printf("%s\n", Dump(json).c_str());
  // The flush puts the JSON ahead of the note on stderr when both streams share a terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", suggestion.found ? "markers found" : "no working markers",
               suggestion.note.c_str());
  // The JSON is still printed when no working markers were found; only the exit status (1) and the
  // missing item list show it.
  if (!suggestion.found) return 1;
  ShowItems(suggestion.markers, page);
  return 0;
}

int RunRules(const std::vector<std::string>& args) {
  const CommandLine line = kRulesCommand.Parse(args);
  const auto& positional = line.positional();
  if (positional.empty()) UsageError("usage: " + kRulesCommand.Usage());
  const std::string& action = positional[0];
  // suggest is handled before a database is opened, so it needs no database options.
  if (action == "suggest") {
    line.ExpectPositional(1, 1, kRulesCommand.Usage());
    return Suggest(line);
  }
  const platform::DatabaseSettings settings = DatabaseSettingsFrom(line);
  std::unique_ptr<platform::DatabaseConnection> connection =
      platform::OpenDatabaseForChanges(settings);
  varnex::RuleStore store(*connection);
  // one_id requires exactly the action and one ID.
  auto one_id = [&] {
    line.ExpectPositional(2, 2, kRulesCommand.Usage());
    return RuleId(positional[1]);
  };
  if (action == "list") {
    line.ExpectPositional(1, 1, kRulesCommand.Usage());
    return List(store);
  }
  if (action == "show") {
    std::printf("%s\n", Dump(RuleToJson(store.Get(one_id())), 2).c_str());
    return 0;
  }
  if (action == "add") return Add(store, line);
  if (action == "set") {
    line.ExpectPositional(4, 4, kRulesCommand.Usage());
    const int32_t id = RuleId(positional[1]);
    store.Set(id, positional[2], Utf8ToUtf16(positional[3]));
    std::printf("rule %d: %s set\n", id, positional[2].c_str());
    return 0;
  }
  if (action == "enable" || action == "disable") {
    const int32_t id = one_id();
    // enable and disable go through Set on the column State, the same path as "set ID State 1" or
    // "set ID State 0".
    store.Set(id, "State", action == "enable" ? u"1" : u"0");
    // "%sd" turns the action into "enabled" or "disabled".
    std::printf("rule %d %sd\n", id, action.c_str());
    return 0;
  }
  if (action == "remove") {
    const int32_t id = one_id();
    store.Remove(id);
    std::printf("rule %d removed\n", id);
    return 0;
  }
  if (action == "export") {
    line.ExpectPositional(1, 1, kRulesCommand.Usage());
    // Each rule is one JSON line, which Import reads back line by line.
    for (const varnex::EngineRule& rule : store.List())
      std::printf("%s\n", Dump(RuleToJson(rule)).c_str());
    return 0;
  }
  if (action == "import") {
    line.ExpectPositional(2, 2, kRulesCommand.Usage());
    return Import(store, positional[1], line.Has("--replace"));
  }
  UsageError("unknown rules action \"" + action + "\"; see varnex rules --help");
}

}  // namespace

const Command kRulesCommand = {
    "rules",
    "DATABASE (list | show ID | add [--id N] [--from FILE] [COLUMN VALUE]... | set ID COLUMN VALUE "
    "|\n"
    "      enable ID | disable ID | remove ID | export | import [--replace] FILE)\n"
    "      varnex rules suggest (--page FILE | --url URL) --keyword K [--charset C]\n"
    "        [--empty-page FILE [--empty-keyword K2]]",
    "list and change the engine rules (DATABASE as for varnex test; rules travel as JSON lines\n"
    "      keyed by the columns of table Engine), or suggest the markers that read a result page",
    RulesOptions, RunRules};

}  // namespace tools
