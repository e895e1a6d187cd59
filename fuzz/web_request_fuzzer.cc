// The web front end's reading of a search request: the query string as the
// HTTP server parses it, the parameters "sort" and "q" taken from it as the
// server takes them, TrimQuery and CheckSearchRequest, and the headers it
// reads (Accept-Language through ChooseLanguage, Authorization through
// BearerToken).
//
// Input: bytes, up to three lines: the query string, the Accept-Language
// header, the Authorization header. Besides the sanitizers, it checks that a
// request the checks accept can be queued and read back as the same request,
// places its cache files inside the cache root, and that the address of its
// search page gives the same parameters back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frontends/request_line.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "results/cache_paths.h"
#include "web/admin_access.h"
#include "web/http_message.h"
#include "web/language.h"
#include "web/request_checks.h"
#include "web/search_page.h"

namespace {

using fuzz::Require;

std::string_view TakeLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// The parameters of `query_string`, as the server's request holds them.
web::HttpRequest RequestOf(std::string_view query_string) {
  web::HttpRequest request;
  web::ParseUrlEncoded(query_string, request.params);
  return request;
}

std::u16string Param(const web::HttpRequest& request, const char* name) {
  return platform::Utf8ToUtf16(request.Param(name));
}

void CheckAccepted(const std::u16string& sort, const std::u16string& query) {
  // Queued as one line that reads back as the same request.
  const std::u16string line = varnex::RequestLine(sort, query);
  std::optional<varnex::Request> read = varnex::ParseRequestLine(line);
  Require(read && read->sort == sort && read->keyword == query,
          "an accepted request reads back from its queue line");

  // Both cache files lie in a folder of their own kind under the root.
  const varnex::CachePaths paths = varnex::CachePathsFor(u"/cache", sort, query);
  for (const std::u16string* file : {&paths.result_file, &paths.keyword_file}) {
    const std::u16string_view kind = file == &paths.result_file ? u"/cache/data/" : u"/cache/keyword/";
    Require(file->starts_with(kind) && file->ends_with(u".cah"), "a cache file lies under its root");
    std::u16string_view rest = std::u16string_view(*file).substr(kind.size());
    for (size_t end = 0; end != std::u16string_view::npos; rest.remove_prefix(end + 1)) {
      end = rest.find(u'/');
      Require(rest.substr(0, end) != u"..", "a cache path never climbs out of its folder");
      if (end == std::u16string_view::npos) break;
    }
  }

  // The page's own address for the search gives the same parameters.
  const std::string address = web::SearchAddress(sort, query);
  Require(address.starts_with("/search?"), "a search address");
  const web::HttpRequest again = RequestOf(std::string_view(address).substr(8));
  Require(Param(again, "sort") == sort && Param(again, "q") == query,
          "the search address gives the request back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::BytesOf(data, size);
  const std::string_view query_string = TakeLine(rest);
  const std::string_view accept_language = TakeLine(rest);
  const std::string_view authorization = TakeLine(rest);

  const web::HttpRequest request = RequestOf(query_string);
  const std::u16string query = web::TrimQuery(Param(request, "q"));
  const std::u16string sort = Param(request, "sort");
  Require(web::TrimQuery(query) == query, "TrimQuery of a trimmed query changes nothing");
  const web::RequestProblem problem = web::CheckSearchRequest(sort, query);
  Require((problem == web::RequestProblem::kNone) == web::DescribeProblem(problem).empty(),
          "every problem is described");
  if (problem == web::RequestProblem::kNone) CheckAccepted(sort, query);

  const web::Language language = web::ChooseLanguage(accept_language);
  Require(!web::ProblemText(language, problem).empty() || problem == web::RequestProblem::kNone,
          "every problem has a text in the page's language");
  const std::string token = web::BearerToken(authorization);
  Require(token.empty() || (token.front() != ' ' && token.back() != ' '), "a token is trimmed");
  Require(web::TokensEqual(token, "s3cret-token") == (token == "s3cret-token"),
          "TokensEqual compares");
  return 0;
}
