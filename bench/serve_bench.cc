// Load benchmark of `varnex serve`: searches through /api/search against
// three local engines (one fast_engine process, paths /a /b /c) that answer
// after 100 ms, each request with a new keyword so that nothing is cached.
// Each benchmark starts its own engines, catalogue and serve process and
// reports counters; the time column is only the mean of what was measured.
//
//   BM_OneUser/found, /nothing   one keep-alive connection, searches back to
//                                back: p50_ms, p90_ms, above_engine_p50_ms
//                                (p50 minus the engine's own p50, measured
//                                directly in the same run); the _beside forms
//                                with serve --no-worker and a varnex worker
//                                process beside it on the same queue folder
//   BM_Users/N                   N connections on N threads for a fixed time:
//                                searches_per_s, bound_per_s (N / engine
//                                time), ratio, p50_ms, p90_ms,
//                                serve_cpu_ms_per_search
//   BM_RichUsers/N               as BM_Users, on pages nearer to a real
//                                engine's (fast_engine --pages rich): 4 to
//                                8 KB in UTF-8, GBK and Big5, half of each
//                                engine's addresses shared with the others;
//                                an answer counts only when it holds every
//                                engine's items
//   BM_RichMixed/N               as BM_RichUsers with one engine four times
//                                as slow and one that answers 503: an answer
//                                counts when it holds the items of the two
//                                that answer
//   BM_IdleConnections/10000     10,000 silent connections held open while
//                                /static/style.css is fetched on 1,000 fresh
//                                ones: p50_ms, p99_ms
//
// Environment:
//   VARNEX_PROGRAM         the varnex program (default: ../tools/varnex
//                          beside this program's folder)
//   VARNEX_SERVE_OPTIONS   more options for varnex serve, split on spaces
//   VARNEX_BENCH_SEARCHES  searches of BM_OneUser (default 50)
//   VARNEX_BENCH_SECONDS   duration of BM_Users (default 5)
//   VARNEX_BENCH_TIMEOUT_S how long one request may take (default 30)
//
// Failure: a program that does not start skips its benchmark with a message
// (and the end of its log); a request that fails, answers other than 200, or
// whose JSON says the wrong "found" (or, on rich pages, lacks an expected
// engine's item) counts in `errors`. BM_IdleConnections
// stops at its first failed fetch and skips when the descriptor limit is too
// low. Children get SIGTERM when this process dies.
//
// Threads: benchmarks run on the main thread, which alone starts and stops
// the children; BM_Users runs one client thread per connection.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace {

using varnex_bench::Child;
using varnex_bench::Clock;
using varnex_bench::EnvInt;
using varnex_bench::Ms;
using varnex_bench::ProgramFolder;
using varnex_bench::SplitOnSpaces;
using varnex_bench::VarnexProgram;

constexpr int kEngineDelayMs = 100;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

// Raises the soft descriptor limit to the hard one (children inherit it);
// returns the limit now in force.
rlim_t RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// ---- A blocking HTTP/1.1 client ---------------------------------------------

// Closes with a reset, so that thousands of closed connections leave no
// TIME_WAIT behind to use up local ports.
void CloseNow(int fd) {
  linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(fd);
}

// A connected socket to 127.0.0.1:port, or -1. Connect, send and receive
// give up after VARNEX_BENCH_TIMEOUT_S.
int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{EnvInt("VARNEX_BENCH_TIMEOUT_S", 30), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Reply {
  int status = 0;
  std::string body;
};

// One keep-alive connection; it connects on first use and again after a
// failure or a "Connection: close".
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends GET target and reads the whole reply (Content-Length or chunked).
  bool Get(const std::string& target, Reply* reply) {
    if (fd_ < 0 && (fd_ = ConnectTo(port_)) < 0) return false;
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    bool ok = send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size()) &&
              ReadReply(reply);
    if (!ok) Close();
    return ok;
  }

  void Close() {
    if (fd_ >= 0) CloseNow(fd_);
    fd_ = -1;
    buffer_.clear();
  }

 private:
  bool Fill() {
    char chunk[16384];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  // The position of `text` in the buffer at or after `from`, reading as needed.
  size_t Find(std::string_view text, size_t from) {
    for (;;) {
      size_t at = buffer_.find(text, from);
      if (at != std::string::npos || !Fill()) return at;
    }
  }

  bool Need(size_t size) {
    while (buffer_.size() < size) {
      if (!Fill()) return false;
    }
    return true;
  }

  bool ReadReply(Reply* reply) {
    size_t end = Find("\r\n\r\n", 0);
    if (end == std::string::npos || !buffer_.starts_with("HTTP/1.")) return false;
    std::string head = buffer_.substr(0, end + 2);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply->status = std::atoi(head.c_str() + head.find(' ') + 1);
    reply->body.clear();
    size_t at = end + 4;
    std::string length = Header(head, "content-length");
    if (!length.empty()) {
      size_t size = std::strtoul(length.c_str(), nullptr, 10);
      if (!Need(at + size)) return false;
      reply->body.assign(buffer_, at, size);
      at += size;
    } else if (Header(head, "transfer-encoding").find("chunked") != std::string::npos) {
      for (;;) {
        size_t line_end = Find("\r\n", at);
        if (line_end == std::string::npos) return false;
        size_t size = std::strtoul(buffer_.c_str() + at, nullptr, 16);
        at = line_end + 2;
        if (size == 0) break;
        if (!Need(at + size + 2)) return false;
        reply->body.append(buffer_, at, size);
        at += size + 2;
      }
      for (;;) {  // trailers up to the empty line
        size_t line_end = Find("\r\n", at);
        if (line_end == std::string::npos) return false;
        bool empty = line_end == at;
        at = line_end + 2;
        if (empty) break;
      }
    } else if (reply->status != 204 && reply->status != 304) {
      return false;  // a body up to the close: not used by these servers
    }
    buffer_.erase(0, at);
    if (Header(head, "connection") == "close") Close();
    return true;
  }

  // The value of header `name` (lower case) in a lower-cased head; "" if absent.
  static std::string Header(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    size_t end = head.find("\r\n", at);
    while (at < end && head[at] == ' ') ++at;
    while (end > at && head[end - 1] == ' ') --end;
    return head.substr(at, end - at);
  }

  const int port_;
  int fd_ = -1;
  std::string buffer_;
};

// ---- The stand: engines, catalogue, serve ----------------------------------

// Fresh for each benchmark: a fast_engine, a catalogue with three rules of
// Sort "web" on its paths /a /b /c, and varnex serve on it. Throws
// std::runtime_error when a program does not start.
// What the stand's engines serve: plain pages on /a /b /c, rich ones on
// those three paths, or rich ones with a slow engine and a failing one.
enum class Pages { kPlain, kRich, kRichMixed };

// The first path segments of the stand's three engines, and their charsets.
struct EnginePath {
  const char* segment;
  const char* charset;
};
const std::vector<EnginePath>& EnginePaths(Pages pages) {
  static const std::vector<EnginePath> plain = {{"a", "utf-8"}, {"b", "utf-8"}, {"c", "utf-8"}};
  static const std::vector<EnginePath> rich = {{"a", "utf-8"}, {"b", "gb2312"}, {"c", "big5"}};
  static const std::vector<EnginePath> mixed = {{"a", "utf-8"}, {"bslow", "gb2312"}, {"cfail", "big5"}};
  return pages == Pages::kPlain ? plain : pages == Pages::kRich ? rich : mixed;
}

class Stand {
 public:
  // `options` go to varnex serve before those of VARNEX_SERVE_OPTIONS; with
  // `worker_beside`, serve runs with --no-worker and a worker process of
  // its own works the queue folder.
  explicit Stand(const std::vector<std::string>& options = {}, Pages pages = Pages::kPlain,
                 bool worker_beside = false) {
    RaiseFileLimit();
    std::filesystem::create_directories(dir_.path() / "cache");
    std::filesystem::create_directories(dir_.path() / "server");
    engine_.emplace(std::vector<std::string>{(ProgramFolder() / "fast_engine").string(), "--port", "0",
                                             "--delay-ms", std::to_string(kEngineDelayMs),
                                             "--threads", "2", "--pages",
                                             pages == Pages::kPlain ? "plain" : "rich"},
                    dir_.Join("engine.log"));
    engine_port_ = std::stoi(engine_->WaitForLine("port "));
    // The slowest engine that answers sets the bound.
    engine_p50_ms_ = MeasureEngine(pages == Pages::kRichMixed ? "bslow" : "a");

    varnex_test::RuleDatabase rules(dir_.Join("rules.db"));
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
      const EnginePath& path = EnginePaths(pages)[i];
      std::string url = "http://127.0.0.1:" + std::to_string(engine_port_) + "/" + path.segment +
                        "/search?q=[keyword]";
      rules.Add(varnex_test::PageRule(i + 1, "web", names[i], url, path.charset));
    }

    std::vector<std::string> args = {VarnexProgram(), "serve", "--db", rules.path(),
                                     "--cache", dir_.Join("cache"), "--server-path",
                                     dir_.Join("server"), "--listen", "127.0.0.1:0",
                                     // Every client is 127.0.0.1 and every request a new search.
                                     "--search-limit", "0", "--max-client-connections", "0"};
    args.insert(args.end(), options.begin(), options.end());
    for (std::string& option : SplitOnSpaces(std::getenv("VARNEX_SERVE_OPTIONS"))) args.push_back(option);
    if (worker_beside) {
      args.push_back("--no-worker");
      worker_.emplace(std::vector<std::string>{VarnexProgram(), "worker", "--db", rules.path(), "--cache",
                                               dir_.Join("cache"), "--server-path", dir_.Join("server")},
                      dir_.Join("worker.log"));
    }
    serve_.emplace(args, dir_.Join("serve.log"));
    std::string address = serve_->WaitForLine("listening on http://127.0.0.1:");
    serve_port_ = std::stoi(address);
  }

  int serve_port() const { return serve_port_; }
  Child& serve() { return *serve_; }
  // The engine's own answer time (the slowest one that answers), the median
  // of direct requests.
  double engine_p50_ms() const { return engine_p50_ms_; }

 private:
  double MeasureEngine(const std::string& segment) {
    Connection connection(engine_port_);
    Reply reply;
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
      auto start = Clock::now();
      if (!connection.Get("/" + segment + "/search?q=probe" + std::to_string(i), &reply) ||
          reply.status != 200) {
        throw std::runtime_error("fast_engine does not answer");
      }
      times.push_back(Ms(Clock::now() - start));
    }
    return Percentile(times, 0.5);
  }

  varnex_test::TempDir dir_;
  std::optional<Child> engine_, worker_, serve_;  // serve_ stops first
  int engine_port_ = 0, serve_port_ = 0;
  double engine_p50_ms_ = 0;
};

std::unique_ptr<Stand> StartStand(benchmark::State& state,
                                  const std::vector<std::string>& options = {},
                                  Pages pages = Pages::kPlain, bool worker_beside = false) {
  try {
    return std::make_unique<Stand>(options, pages, worker_beside);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

// A keyword never asked before; "none..." finds nothing.
std::string NewKeyword(bool found) {
  static std::atomic<int> counter{0};
  return (found ? "key" : "none") + std::to_string(++counter);
}

std::string SearchTarget(const std::string& keyword) { return "/api/search?sort=web&q=" + keyword; }
std::string SearchTarget(bool found) { return SearchTarget(NewKeyword(found)); }

bool Answered(bool sent, const Reply& reply, bool found) {
  return sent && reply.status == 200 &&
         reply.body.find(found ? "\"found\":true" : "\"found\":false") != std::string::npos;
}

// Whether a found answer to `keyword` holds every item of the engines on
// `segments` (rich pages): their own five addresses each, and the five
// they share.
bool HoldsItems(const Reply& reply, const std::string& keyword,
                const std::vector<std::string>& segments) {
  if (!Answered(true, reply, true)) return false;
  std::vector<std::string> owners = segments;
  owners.push_back("shared");
  for (const std::string& owner : owners) {
    const int first = owner == "shared" ? 1 : 6;
    for (int k = first; k < first + 5; ++k) {
      const std::string url = "\"link\":\"http://www.example.com/" + owner + "/" + keyword + "/" +
                              std::to_string(k) + "\"";
      if (reply.body.find(url) == std::string::npos) return false;
    }
  }
  return true;
}

// The segments of the engines whose items a rich answer must hold.
std::vector<std::string> AnsweringSegments(Pages pages) {
  std::vector<std::string> segments;
  for (const EnginePath& path : EnginePaths(pages)) {
    if (!std::string_view(path.segment).ends_with("fail")) segments.push_back(path.segment);
  }
  return segments;
}

// ---- Benchmarks --------------------------------------------------------------

void BM_OneUser(benchmark::State& state, bool found, bool worker_beside) {
  std::unique_ptr<Stand> stand = StartStand(state, {}, Pages::kPlain, worker_beside);
  if (!stand) return;
  Connection connection(stand->serve_port());
  Reply reply;
  connection.Get(SearchTarget(found), &reply);  // the first search opens the catalogue
  std::vector<double> times;
  int errors = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bool sent = connection.Get(SearchTarget(found), &reply);
    double ms = Ms(Clock::now() - start);
    state.SetIterationTime(ms / 1e3);
    if (Answered(sent, reply, found)) {
      times.push_back(ms);
    } else {
      ++errors;
    }
  }
  double p50 = Percentile(times, 0.5);
  state.counters["p50_ms"] = p50;
  state.counters["p90_ms"] = Percentile(times, 0.9);
  state.counters["engine_p50_ms"] = stand->engine_p50_ms();
  state.counters["above_engine_p50_ms"] = p50 - stand->engine_p50_ms();
  state.counters["errors"] = errors;
}
BENCHMARK_CAPTURE(BM_OneUser, found, true, false)
    ->Iterations(EnvInt("VARNEX_BENCH_SEARCHES", 50))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneUser, nothing, false, false)
    ->Iterations(EnvInt("VARNEX_BENCH_SEARCHES", 50))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneUser, found_beside, true, true)
    ->Iterations(EnvInt("VARNEX_BENCH_SEARCHES", 50))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneUser, nothing_beside, false, true)
    ->Iterations(EnvInt("VARNEX_BENCH_SEARCHES", 50))->UseManualTime()->Unit(benchmark::kMillisecond);

void RunUsers(benchmark::State& state, Pages pages) {
  const int users = static_cast<int>(state.range(0));
  std::unique_ptr<Stand> stand = StartStand(state, {}, pages);
  if (!stand) return;
  const std::vector<std::string> segments = AnsweringSegments(pages);
  {
    Connection connection(stand->serve_port());
    Reply reply;
    connection.Get(SearchTarget(true), &reply);
  }
  std::vector<std::vector<double>> times(users);
  std::atomic<int> errors{0};
  double elapsed_s = 0, cpu_ms = 0;
  for (auto _ : state) {
    double cpu_before = stand->serve().CpuMs();
    auto start = Clock::now();
    auto deadline = start + std::chrono::seconds(EnvInt("VARNEX_BENCH_SECONDS", 5));
    std::vector<std::thread> threads;
    for (int i = 0; i < users; ++i) {
      threads.emplace_back([&, i] {
        Connection connection(stand->serve_port());
        Reply reply;
        while (Clock::now() < deadline) {
          const std::string keyword = NewKeyword(true);
          auto sent_at = Clock::now();
          bool sent = connection.Get(SearchTarget(keyword), &reply);
          if (pages == Pages::kPlain ? Answered(sent, reply, true)
                                     : sent && HoldsItems(reply, keyword, segments)) {
            times[i].push_back(Ms(Clock::now() - sent_at));
          } else {
            ++errors;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    elapsed_s = Ms(Clock::now() - start) / 1e3;
    cpu_ms = stand->serve().CpuMs() - cpu_before;
    state.SetIterationTime(elapsed_s);
  }
  std::vector<double> all;
  for (const std::vector<double>& some : times) all.insert(all.end(), some.begin(), some.end());
  double searches_per_s = static_cast<double>(all.size()) / elapsed_s;
  double bound_per_s = users / (stand->engine_p50_ms() / 1e3);
  state.counters["searches_per_s"] = searches_per_s;
  state.counters["bound_per_s"] = bound_per_s;
  state.counters["ratio"] = searches_per_s / bound_per_s;
  state.counters["p50_ms"] = Percentile(all, 0.5);
  state.counters["p90_ms"] = Percentile(all, 0.9);
  state.counters["serve_cpu_ms_per_search"] = all.empty() ? 0 : cpu_ms / static_cast<double>(all.size());
  state.counters["errors"] = errors.load();
}

void BM_Users(benchmark::State& state) { RunUsers(state, Pages::kPlain); }
BENCHMARK(BM_Users)->Arg(32)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_RichUsers(benchmark::State& state) { RunUsers(state, Pages::kRich); }
BENCHMARK(BM_RichUsers)->Arg(32)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_RichMixed(benchmark::State& state) { RunUsers(state, Pages::kRichMixed); }
BENCHMARK(BM_RichMixed)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleConnections(benchmark::State& state) {
  const int idle = static_cast<int>(state.range(0));
  const int fetches = 1000;
  rlim_t limit = RaiseFileLimit();
  if (limit < static_cast<rlim_t>(idle) + 1024) {
    state.SkipWithError(("the descriptor limit is " + std::to_string(limit) + "; " +
                         std::to_string(idle) + " idle connections need " +
                         std::to_string(idle + 1024) + " (ulimit -Hn)").c_str());
    return;
  }
  // Room for them all, and no idle time-out while they are opened.
  std::unique_ptr<Stand> stand = StartStand(
      state, {"--max-connections", std::to_string(idle + 100), "--idle-timeout", "600"});
  if (!stand) return;
  std::vector<int> silent;
  std::vector<double> times;
  int errors = 0;
  for (auto _ : state) {
    while (static_cast<int>(silent.size()) < idle) {
      int fd = ConnectTo(stand->serve_port());
      if (fd < 0) break;
      silent.push_back(fd);
    }
    if (static_cast<int>(silent.size()) < idle) {
      state.SkipWithError(("only " + std::to_string(silent.size()) + " connections opened: " +
                           std::strerror(errno)).c_str());
      break;
    }
    auto start = Clock::now();
    for (int i = 0; i < fetches; ++i) {
      Connection fresh(stand->serve_port());
      Reply reply;
      auto sent_at = Clock::now();
      if (!fresh.Get("/static/style.css", &reply) || reply.status != 200) {
        ++errors;  // a server that cannot answer one will not answer the rest soon
        break;
      }
      times.push_back(Ms(Clock::now() - sent_at));
    }
    state.SetIterationTime(Ms(Clock::now() - start) / 1e3);
  }
  for (int fd : silent) CloseNow(fd);
  if (times.empty() && !state.error_occurred()) {
    state.SkipWithError(("no answer to /static/style.css within " +
                         std::to_string(EnvInt("VARNEX_BENCH_TIMEOUT_S", 30)) + " s beside " +
                         std::to_string(idle) + " idle connections").c_str());
    return;
  }
  state.counters["p50_ms"] = Percentile(times, 0.5);
  state.counters["p99_ms"] = Percentile(times, 0.99);
  state.counters["answered"] = static_cast<double>(times.size());
  state.counters["errors"] = errors;
}
BENCHMARK(BM_IdleConnections)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
