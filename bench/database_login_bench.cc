// Logins per 1,000 catalogue reads on PostgreSQL: the engine catalogue read
// as a search reads it (LoadEngines), with the connection closed after each
// read (a search on its own) or kept by the thread (the queue worker's
// searches). Logins are counted in the log of the server that
// scripts/postgres-test-server started (eval its env output first); without
// one the benchmarks report an error and measure nothing.
//
//   build/bench/database_login_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "platform/database.h"
#include "platform/text.h"
#include "search/engine_catalogue.h"
#include "state/module_state.h"
#include "tests/support/postgres_server.h"

namespace {

void CreateRules(const platform::DatabaseSettings& settings) {
  auto connection = platform::OpenDatabase(settings);
  connection->Query("CREATE TABLE Engine (ID integer PRIMARY KEY, Sort varchar(50), State integer, "
                    "Engine text, URL text, Charset text, HeaderName text, HeaderValue text, "
                    "ZeroHTML text, CycBorder text, URLStart text, URLEnd text, TitleStart text, "
                    "TitleEnd text, ContentStart text, ContentEnd text, WordStart text, "
                    "WordEnd text, Remark text)",
                    {})
      ->Next();
  for (int id = 1; id <= 4; ++id) {
    connection->Query("INSERT INTO Engine (ID, Sort, State, Engine, URL, Charset) VALUES "
                      "(CAST(? AS integer), 'news', 1, ?, 'http://127.0.0.1/?q=[keyword]', 'utf-8')",
                      {platform::DecimalText(id), u"engine " + platform::DecimalText(id)})
        ->Next();
  }
}

void BM_CatalogueReads(benchmark::State& bench) {
  std::optional<varnex_test::PostgresServer> server = varnex_test::FindPostgresServer();
  if (!server || server->log.empty()) {
    bench.SkipWithError(varnex_test::kNoPostgresServer);
    return;
  }
  varnex_test::ScratchDatabase database(*server);
  CreateRules(database.settings());
  varnex::ModuleState& state = varnex::State();
  const platform::DatabaseSettings settings = database.settings();
  state.ServerName = settings.server;
  state.DBUsername = settings.user;
  state.DBPassword = settings.password;
  state.DBName = settings.database;
  state.KeepDatabaseOpen = bench.range(0) != 0;

  const int before = varnex_test::Logins(*server, database.name());
  int64_t reads = 0;
  for (auto _ : bench) {
    state.EngineCount = 0;
    varnex::LoadEngines(u"news");
    if (state.EngineCount != 3) {
      bench.SkipWithError("the catalogue read did not give three rules");
      break;
    }
    ++reads;
  }
  varnex::CloseEngineDatabase();
  state.EngineCount = 0;
  state.KeepDatabaseOpen = false;
  const int logins = varnex_test::Logins(*server, database.name()) - before;
  bench.counters["reads"] = static_cast<double>(reads);
  bench.counters["logins"] = logins;
  bench.counters["logins_per_1000"] = reads > 0 ? 1000.0 * logins / reads : 0.0;
}
// Argument: 1 when the thread keeps its connection between reads.
BENCHMARK(BM_CatalogueReads)->ArgName("kept")->Arg(0)->Arg(1)->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
