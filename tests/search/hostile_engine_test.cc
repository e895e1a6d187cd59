// Engines that misbehave on purpose: bodies far too large (plain or as a
// compression bomb), bytes trickled one a second, endless headers, redirect
// loops, redirects to a server inside, connections cut or reset half-way
// through the body, an HTTPS engine whose certificate nobody vouches for, and
// pages with byte sequences that are not valid in their charset. Each one
// costs a search only its own items: the other engines' items arrive whole
// and the search keeps to its wait budget.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation.h"
#include "platform/http_request.h"
#include "platform/text.h"
#include "search/concurrent_fetch.h"
#include "search/search.h"
#include "search/waiting.h"
#include "state/module_state.h"
#include "tests/support/local_engine.h"
#include "tests/support/loopback_port.h"
#include "tests/support/raw_engine.h"
#include "tests/support/rule_database.h"
#include "tests/support/temp_dir.h"

namespace varnex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using varnex_test::PageRule;
using varnex_test::RawConnection;
using varnex_test::RawEngine;
using varnex_test::ResultPage;

// A search that spends its whole wait budget takes at least this long, as
// every wait lasts at least its time; a search that ends sooner was not held
// by a slot that had to be given up.
constexpr auto kBudget = std::chrono::milliseconds(kWaitBudget * kWaitMilliseconds);

// A page full of items of the hostile engine, so that a page taken for
// whole by mistake shows in the results.
const std::string kHostilePage = ResultPage({{"http://hostile.example/1", "hostile", "one"},
                                             {"http://hostile.example/2", "hostile", "two"}});

std::string ResponseHead(const std::string& fields) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n" + fields + "\r\n";
}

// `bytes` compressed in the gzip format.
std::string Gzip(const std::string& bytes, size_t repeat) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out;
  char buffer[1 << 16];
  for (size_t i = 0; i < repeat; ++i) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    const int flush = i + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

// Conversations of RawEngine.

// Sends a page of exactly `size` bytes with its Content-Length.
RawEngine::Conversation BodyOfSize(size_t size) {
  return [size](RawConnection& c) {
    c.ReadRequestHead();
    c.Send(ResponseHead("Content-Length: " + std::to_string(size) + "\r\n"));
    const std::string block(1 << 16, 'x');
    for (size_t left = size; left > 0; left -= std::min(left, block.size())) {
      if (!c.Send(std::string_view(block).substr(0, std::min(left, block.size())))) return;
    }
  };
}

// Sends page bytes without end, until the client goes away.
void EndlessBody(RawConnection& c) {
  c.ReadRequestHead();
  c.Send(ResponseHead(""));
  const std::string block(1 << 16, 'x');
  while (c.Send(block)) {
  }
}

// 64 MiB of page once inflated, 64 KiB or so on the wire.
RawEngine::Conversation CompressionBomb() {
  auto bomb = std::make_shared<std::string>(Gzip(std::string(1 << 20, ' '), 64));
  return [bomb](RawConnection& c) {
    c.ReadRequestHead();
    c.Send(ResponseHead("Content-Encoding: gzip\r\nContent-Length: " +
                        std::to_string(bomb->size()) + "\r\n"));
    c.Send(*bomb);
  };
}

void EndlessHeaders(RawConnection& c) {
  c.ReadRequestHead();
  c.Send("HTTP/1.1 200 OK\r\n");
  const std::string field = "X-Padding: " + std::string(1000, 'p') + "\r\n";
  while (c.Send(field)) {
  }
}

// Half of the page promised by Content-Length, then a reset or a close.
RawEngine::Conversation CutBody(bool reset) {
  return [reset](RawConnection& c) {
    c.ReadRequestHead();
    c.Send(ResponseHead("Content-Length: " + std::to_string(2 * kHostilePage.size()) + "\r\n") +
           kHostilePage);
    if (reset) c.Reset();
  };
}

// A chunked page whose closing chunk never comes.
void CutChunkedBody(RawConnection& c) {
  c.ReadRequestHead();
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", kHostilePage.size());
  c.Send(ResponseHead("Transfer-Encoding: chunked\r\n") + size + kHostilePage + "\r\n");
}

// A byte a second while the client listens; `hung_up` is set when it leaves.
RawEngine::Conversation Trickle(std::shared_ptr<std::promise<void>> hung_up) {
  return [hung_up](RawConnection& c) {
    c.ReadRequestHead();
    const std::string response = ResponseHead("") + kHostilePage;
    for (char byte : response) {
      if (!c.Send(std::string(1, byte)) || !c.Pause(1s)) break;
    }
    hung_up->set_value();
  };
}

// A TLS key and a certificate for 127.0.0.1 signed with that key alone, so
// that nobody vouches for it, written as PEM files.
struct SelfSignedCertificate {
  std::string certificate_file;
  std::string key_file;

  explicit SelfSignedCertificate(const varnex_test::TempDir& dir)
      : certificate_file(dir.Join("engine.crt")), key_file(dir.Join("engine.key")) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) throw std::runtime_error("cannot make a key or certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
      throw std::runtime_error("cannot sign the certificate");
    }
    Write(certificate_file, [&](FILE* f) { return PEM_write_X509(f, certificate.get()); });
    Write(key_file, [&](FILE* f) {
      return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }

  template <class Writer>
  static void Write(const std::string& path, Writer write) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file || write(file.get()) != 1) throw std::runtime_error("cannot write " + path);
  }
};

// An HTTPS engine on 127.0.0.1 with a self-signed certificate.
class UntrustedHttpsEngine {
 public:
  explicit UntrustedHttpsEngine(const varnex_test::TempDir& dir)
      : certificate_(dir), server_(certificate_.certificate_file.c_str(), certificate_.key_file.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("the HTTPS server cannot use its certificate");
    server_.Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kHostilePage, "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);  // so that stop() reaches it
  }
  ~UntrustedHttpsEngine() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  SelfSignedCertificate certificate_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// What one request to `url` ends with.
struct Ending {
  int32_t status = 0;
  size_t body_size = 0;
  std::string failure;
};

Ending Fetch(const std::string& url) {
  platform::HttpRequest request;
  bool ended = false;
  request.Open("GET", platform::Utf8ToUtf16(url), true);
  request.SetCompletionHandler([&] { ended = true; });
  request.Send();
  const auto end = Clock::now() + 20s;
  while (!ended && Clock::now() < end) platform::DispatchTransfers(100ms);
  EXPECT_TRUE(ended) << url;
  return {request.Status(), request.ResponseBody().size(), request.FailureText()};
}

class HostileEngineTest : public ::testing::Test {
 protected:
  HostileEngineTest() : rules_(dir_.Join("rules.db")), cache_(dir_.path() / "cache") {
    std::filesystem::create_directories(cache_ / "data");
    std::filesystem::create_directories(cache_ / "keyword");
    // The good engines answer a little later, while the hostile one is busy.
    good_.Serve("/a", {.body = ResultPage({{"http://a.example/1", "good", "A"}}), .delay = 100ms});
    good_.Serve("/b", {.body = ResultPage({{"http://b.example/1", "good", "B"}}), .delay = 100ms});
  }

  // Runs a search of a Sort of its own whose engines are A, the hostile
  // one at `url` and B, in this order; returns how long it took.
  Clock::duration SearchBeside(const std::string& url, const std::string& charset = "utf-8") {
    const std::string sort = "sort" + std::to_string(++sorts_);
    const int64_t id = sorts_ * 10;
    rules_.Add(PageRule(id + 1, sort, "A", good_.Url("/a"), "utf-8"));
    rules_.Add(PageRule(id + 2, sort, "hostile", url, charset));
    rules_.Add(PageRule(id + 3, sort, "B", good_.Url("/b"), "utf-8"));
    auto search = platform::CreateObject("Varnex.Search");
    search->Invoke("Config", {u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()),
                              platform::Utf8ToUtf16(cache_.string())});
    const auto start = Clock::now();
    search->Invoke("Search", {platform::Utf8ToUtf16(sort), u"中国"});
    return Clock::now() - start;
  }

  // As SearchBeside, through the in-process call with `options`, the
  // hostile rule changed by `adjust`; returns how each engine did.
  std::vector<EngineOutcome> OutcomesBeside(const std::string& url, const std::string& charset,
                                            const SearchOptions& options = {},
                                            const std::function<void(varnex_test::RuleRow&)>& adjust = nullptr) {
    const std::string sort = "sort" + std::to_string(++sorts_);
    const int64_t id = sorts_ * 10;
    varnex_test::RuleRow hostile = PageRule(id + 2, sort, "hostile", url, charset);
    if (adjust) adjust(hostile);
    rules_.Add(PageRule(id + 1, sort, "A", good_.Url("/a"), "utf-8"));
    rules_.Add(hostile);
    rules_.Add(PageRule(id + 3, sort, "B", good_.Url("/b"), "utf-8"));
    Search search;
    search.Config(u"sqlite", u"", u"", platform::Utf8ToUtf16(rules_.path()), platform::Utf8ToUtf16(cache_.string()));
    return search.Find(platform::Utf8ToUtf16(sort), u"中国", options).engine_outcomes;
  }

  // The engines of the collected items, sorted.
  static std::vector<std::u16string> CollectedEngines() {
    std::vector<std::u16string> engines;
    for (int32_t k = 1; k <= State().ResultCount; ++k) engines.push_back(State().ResultEngine[k]);
    std::sort(engines.begin(), engines.end());
    return engines;
  }

  // Checks what every search beside a hostile engine must give.
  void ExpectOnlyTheGoodItems(const std::string& name) {
    EXPECT_EQ(CollectedEngines(), (std::vector<std::u16string>{u"A", u"B"})) << name;
    for (int32_t slot = 1; slot <= 3; ++slot) EXPECT_EQ(State().RequestPending[slot], 0) << name;
    const std::string sort = "sort" + std::to_string(sorts_);
    EXPECT_TRUE(std::filesystem::exists(cache_ / "data" / "z" / (sort + "_D6D0B9FA.cah"))) << name;
  }

  varnex_test::TempDir dir_;
  varnex_test::RuleDatabase rules_;
  std::filesystem::path cache_;
  varnex_test::LocalEngine good_;
  int sorts_ = 0;
};

// A body is taken up to the cap and not a byte further, however it arrives;
// the request then fails at once and keeps nothing of it.
TEST_F(HostileEngineTest, BodiesAreCutAtTheCap) {
  RawEngine at_cap(BodyOfSize(platform::kMaxResponseBodyBytes));
  RawEngine over_cap(BodyOfSize(platform::kMaxResponseBodyBytes + 1));
  RawEngine endless(EndlessBody);
  RawEngine bomb(CompressionBomb());

  Ending ending = Fetch(at_cap.Url("/"));
  EXPECT_EQ(ending.status, 200);
  EXPECT_EQ(ending.body_size, platform::kMaxResponseBodyBytes);
  EXPECT_EQ(ending.failure, "");

  const std::string too_large =
      "larger than " + std::to_string(platform::kMaxResponseBodyBytes) + " bytes";
  for (const RawEngine* engine : {&over_cap, &endless, &bomb}) {
    ending = Fetch(engine->Url("/"));
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.body_size, 0u);
    EXPECT_THAT(ending.failure, HasSubstr(too_large));
  }
  // The endless body stopped soon after the cap: what the server got rid of
  // beyond it fits in the socket buffers.
  EXPECT_LT(endless.bytes_sent(), 8 * platform::kMaxResponseBodyBytes);
}

// Pages that end badly count as failed and end their slot at once: the
// search does not spend its budget on them, and nothing of them is taken.
TEST_F(HostileEngineTest, FailedPagesCostOnlyTheirOwnItems) {
  RawEngine endless(EndlessBody);
  RawEngine bomb(CompressionBomb());
  RawEngine headers(EndlessHeaders);
  RawEngine reset(CutBody(/*reset=*/true));
  RawEngine closed(CutBody(/*reset=*/false));
  RawEngine chunked(CutChunkedBody);
  varnex_test::LocalEngine loop;
  loop.Serve("/loop", {.status = 302, .location = "/loop"});
  // An engine that sends the search to a server inside, full of items.
  varnex_test::LocalEngine inside;
  inside.Serve("/admin", {.body = kHostilePage});
  varnex_test::LocalEngine pointing_inside;
  pointing_inside.Serve("/", {.status = 302, .location = inside.Url("/admin")});
  UntrustedHttpsEngine https(dir_);

  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"endless body", endless.Url("/")},
      {"compression bomb", bomb.Url("/")},
      {"endless headers", headers.Url("/")},
      {"reset half-way through the body", reset.Url("/")},
      {"closed half-way through the body", closed.Url("/")},
      {"chunked body without its last chunk", chunked.Url("/")},
      {"redirect loop", loop.Url("/loop")},
      {"redirect to an internal address", pointing_inside.Url("/")},
      {"untrusted certificate", https.Url("/")},
  };
  for (const Case& c : cases) {
    auto elapsed = SearchBeside(c.url);
    EXPECT_LT(elapsed, kBudget) << c.name;
    ExpectOnlyTheGoodItems(c.name);
  }
  // The loop was followed ten times, then given up; the server inside was
  // never asked.
  EXPECT_EQ(loop.Requests().size(), 11u);
  EXPECT_TRUE(inside.Requests().empty());
}

// Verification stays on: the self-signed certificate is refused as such,
// though the server itself works.
TEST_F(HostileEngineTest, UntrustedCertificateIsRefused) {
  UntrustedHttpsEngine https(dir_);
  Ending ending = Fetch(https.Url("/"));
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.body_size, 0u);
  EXPECT_THAT(ending.failure, HasSubstr("certificate"));

  httplib::SSLClient client("127.0.0.1", https.port());
  client.enable_server_certificate_verification(false);
  auto response = client.Get("/");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

// An engine that trickles a byte a second (its answer would take four
// minutes) holds its slot only until the budget is spent; then its transfer
// is dropped.
TEST_F(HostileEngineTest, TricklingEngineIsGivenUpWhenTheBudgetIsSpent) {
  auto hung_up = std::make_shared<std::promise<void>>();
  std::future<void> left = hung_up->get_future();
  RawEngine trickle(Trickle(hung_up));
  auto elapsed = SearchBeside(trickle.Url("/"));
  EXPECT_GE(elapsed, kBudget);
  // The budget counts waits, which last longer on a busy machine; the
  // trickle alone would take four minutes.
  EXPECT_LT(elapsed, 60s);
  ExpectOnlyTheGoodItems("trickle");
  EXPECT_EQ(left.wait_for(10s), std::future_status::ready) << "the transfer was not dropped";
}

// Byte sequences that are not valid in a page's charset become U+FFFD; the
// text around them stays as it was.
TEST_F(HostileEngineTest, InvalidBytesDecodeWithReplacement) {
  struct Case {
    const char* charset;
    std::string bytes;
  };
  // "<" and ">" are no trail byte in the double-byte charsets, so each bad
  // sequence ends where the next marker begins. (The code pages behind
  // gb2312 and big5 give the single bytes 80 and FF characters of their own.)
  const Case cases[] = {
      {"utf-8", "\x80"},             {"utf-8", "\xC3"},
      {"utf-8", "\xC0\xAF"},         {"utf-8", "\xED\xA0\x80"},
      {"utf-8", "\xF4\x90\x80\x80"}, {"utf-8", "\xFF\xFE"},
      {"gb2312", "\x81"},            {"gb2312", "\xA1\x7F"},
      {"gb2312", "\xFE\xFF"},        {"big5", "\xA4"},
      {"big5", "\x81"},              {"big5", "\xA4\x7F"},
  };
  for (const Case& c : cases) {
    const std::u16string text = DecodeBody("ok<" + c.bytes + ">ok", platform::Utf8ToUtf16(c.charset));
    SCOPED_TRACE(std::string(c.charset) + " " + platform::Utf16ToUtf8(text));
    ASSERT_GE(text.size(), 7u);
    EXPECT_EQ(text.substr(0, 3), u"ok<");
    EXPECT_EQ(text.substr(text.size() - 3), u">ok");
    EXPECT_NE(text.find(u'\uFFFD'), std::u16string::npos);
    // The same sequence at the very end of the page.
    EXPECT_NE(DecodeBody("ok" + c.bytes, platform::Utf8ToUtf16(c.charset)).find(u'\uFFFD'),
              std::u16string::npos);
  }
  // Every byte is a character of ISO-8859-1.
  std::string all_bytes;
  for (int byte = 0; byte < 256; ++byte) all_bytes += static_cast<char>(byte);
  const std::u16string latin = DecodeBody(all_bytes, u"iso-8859-1");
  ASSERT_EQ(latin.size(), 256u);
  for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(latin[byte], static_cast<char16_t>(byte));
}

// A search over pages with bad bytes in their items writes those items with
// U+FFFD in place of the bad bytes.
TEST_F(HostileEngineTest, PagesWithInvalidBytesGiveTheirItems) {
  varnex_test::LocalEngine engine;
  struct Case {
    const char* charset;
    std::string bad;
  };
  // Each bad byte is followed by a space, which ends it in every charset.
  const Case cases[] = {{"utf-8", "\xC3 "}, {"gb2312", "\x81 "}, {"big5", "\xA4 "}};
  for (const Case& c : cases) {
    std::string page = varnex_test::EncodePage(
        ResultPage({{"http://bad.example/1", "title BAD", "content BAD"}}), c.charset);
    for (size_t at; (at = page.find("BAD")) != std::string::npos;) page.replace(at, 3, c.bad);
    engine.Serve(std::string("/") + c.charset, {.body = page});
    SearchBeside(engine.Url(std::string("/") + c.charset), c.charset);
    ASSERT_EQ(State().ResultCount, 3) << c.charset;
    bool found = false;
    for (int32_t k = 1; k <= State().ResultCount; ++k) {
      if (State().ResultEngine[k] != u"hostile") continue;
      found = true;
      EXPECT_EQ(State().ResultTitle[k].substr(0, 6), u"title ") << c.charset;
      EXPECT_NE(State().ResultTitle[k].find(u'\uFFFD'), std::u16string::npos) << c.charset;
      EXPECT_NE(State().ResultContent[k].find(u'\uFFFD'), std::u16string::npos) << c.charset;
    }
    EXPECT_TRUE(found) << c.charset;
  }
}

// Every engine of a search gets its outcome, told from the real failure:
// the transfer's own error, the status, the decoding and the extraction.
// The good engines beside the hostile one answer whatever it does.
TEST_F(HostileEngineTest, EachEngineFailureIsNamedByItsKind) {
  RawEngine over_cap(BodyOfSize(platform::kMaxResponseBodyBytes + 1));
  UntrustedHttpsEngine https(dir_);
  varnex_test::ClosedPort nobody;
  varnex_test::LocalEngine engine;
  engine.Serve("/page", {.body = kHostilePage});
  engine.Serve("/unavailable", {.body = "busy", .status = 503});
  engine.Serve("/loop", {.status = 302, .location = "/loop"});
  engine.Serve("/silent", {.never_answers = true});
  SearchOptions limited;
  limited.engine_timeout = 300ms;
  const auto no_title_end = [](varnex_test::RuleRow& rule) { rule.TitleEnd = ""; };

  struct Case {
    const char* name;
    std::string url;
    std::string charset;
    SearchOptions options;
    std::function<void(varnex_test::RuleRow&)> adjust;
    EngineFailure failure;
    int32_t status;
  };
  const Case cases[] = {
      {"answers", engine.Url("/page"), "utf-8", {}, nullptr, EngineFailure::kNone, 0},
      {"status 503", engine.Url("/unavailable"), "utf-8", {}, nullptr, EngineFailure::kHttpStatus, 503},
      {"nobody listens", nobody.Url(), "utf-8", {}, nullptr, EngineFailure::kRefused, 0},
      {"untrusted certificate", https.Url("/"), "utf-8", {}, nullptr, EngineFailure::kTls, 0},
      {"body over the cap", over_cap.Url("/"), "utf-8", {}, nullptr, EngineFailure::kTooLarge, 0},
      {"unknown charset", engine.Url("/page"), "no-such-charset", {}, nullptr, EngineFailure::kUndecodable, 0},
      {"markers that cannot cut", engine.Url("/page"), "utf-8", {}, no_title_end, EngineFailure::kMarkers, 0},
      {"never answers", engine.Url("/silent"), "utf-8", limited, nullptr, EngineFailure::kTimeout, 0},
      {"redirect loop", engine.Url("/loop"), "utf-8", {}, nullptr, EngineFailure::kOther, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<EngineOutcome> outcomes = OutcomesBeside(c.url, c.charset, c.options, c.adjust);
    ASSERT_EQ(outcomes.size(), 3u);
    for (size_t i : {0u, 2u}) {
      EXPECT_TRUE(outcomes[i].answered);
      EXPECT_EQ(outcomes[i].items, 1);
      EXPECT_EQ(outcomes[i].failure, EngineFailure::kNone);
    }
    EXPECT_EQ(outcomes[0].name, u"A");
    EXPECT_EQ(outcomes[2].name, u"B");
    const EngineOutcome& hostile = outcomes[1];
    EXPECT_EQ(hostile.name, u"hostile");
    EXPECT_EQ(hostile.failure, c.failure);
    EXPECT_EQ(hostile.answered, c.failure == EngineFailure::kNone);
    EXPECT_EQ(hostile.status, c.status);
    EXPECT_EQ(hostile.items, c.failure == EngineFailure::kNone ? 2 : 0);
    EXPECT_FALSE(hostile.suspended_until);
  }
}

// An engine that never answers costs a search with an engine time limit only
// that limit: the search ends once the others have answered and the silent
// one's time is up, far inside the whole wait.
TEST_F(HostileEngineTest, EngineTimeLimitEndsTheSearchEarly) {
  varnex_test::LocalEngine silent;
  silent.Serve("/", {.never_answers = true});
  SearchOptions options;
  // Long enough for the good engines in a sanitizer build, well inside the
  // whole wait.
  options.engine_timeout = 1500ms;
  const auto start = Clock::now();
  const std::vector<EngineOutcome> outcomes = OutcomesBeside(silent.Url("/"), "utf-8", options);
  const auto elapsed = Clock::now() - start;
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].answered);
  EXPECT_TRUE(outcomes[2].answered);
  EXPECT_EQ(outcomes[1].failure, EngineFailure::kTimeout);
  EXPECT_GE(outcomes[1].ms, 1500);
  ExpectOnlyTheGoodItems("silent");
  EXPECT_LT(elapsed, kBudget);  // only to catch a search that waited it all out
}

}  // namespace
}  // namespace varnex
