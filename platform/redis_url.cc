// The Redis address as one string: reading redis://[USER@]HOST:PORT/DB?prefix=&expiry=
// and redis-sentinel://[USER@]HOST:PORT,.../MASTER/DB?..., and writing them back
// (the RedisAddress part of redis_client.h).
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/redis_client.h"

namespace platform {
namespace {

constexpr std::string_view kScheme = "redis://";
constexpr std::string_view kSentinelScheme = "redis-sentinel://";
constexpr std::string_view kClusterScheme = "redis-cluster://";
// The port each sentinel takes when its HOST gives none; plain and cluster hosts take the
// address's own default port instead.
constexpr int kSentinelPort = 26379;
constexpr char kSource[] = "Redis";
constexpr size_t kMaxPrefixBytes = 64;
constexpr long long kMaxDatabase = 9999;
// 10 × 366 × 86,400 = 316,224,000 seconds, the highest expiry ReadQuery accepts.
constexpr long long kMaxExpirySeconds = 10LL * 366 * 86400;  // ten years

// The URL as a message may quote it: a user and password written into it
// become "***".
std::string Redacted(std::string_view url) {
  size_t start = url.starts_with(kScheme)           ? kScheme.size()
                 : url.starts_with(kSentinelScheme) ? kSentinelScheme.size()
                 : url.starts_with(kClusterScheme)  ? kClusterScheme.size()
                                                    : 0;
  // The last "@": a password may hold "/", "?" or "#", and nothing after the
  // host may hold "@".
  size_t at = url.rfind('@');
  // With no user part before the hosts, the URL is quoted unchanged.
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(at));
}

// Every parse failure ends here, and the thrown message quotes the URL only in its redacted form.
[[noreturn]] void Refuse(std::string_view url, const std::string& why) {
  throw Error(kInvalidArgument, kSource, "bad Redis address \"" + Redacted(url) + "\": " + why);
}

// A decimal number of at most 18 digits, or -1.
long long Number(std::string_view digits) {
  // Eighteen digits keep the value under 10^18, below the long long limit of about 9.22 × 10^18,
  // so the loop cannot overflow. Callers catch -1 through their lower bounds.
  if (digits.empty() || digits.size() > 18) return -1;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// Key prefixes may also hold ":", so "app:cache" passes here but not as a user or master name.
bool IsPrefixCharacter(char c) { return IsNameCharacter(c) || c == ':'; }

// A user or master name: letters, digits and "_.-", 1 to 64 bytes.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

// USER@ before the hosts, if written; returns the rest.
std::string_view ReadUser(std::string_view url, std::string_view authority, RedisAddress* address) {
  // The last "@" in the hosts part ends the user. A colon in the user means USER:PASSWORD, which
  // is refused, so a password can come only from the environment.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return authority;
  std::string_view user = authority.substr(0, at);
  if (user.find(':') != std::string_view::npos) {
    Refuse(url, std::string("a password may not be written into the address; set ") +
                    kRedisPasswordVariable + " instead");
  }
  if (!IsPlainName(user)) {
    Refuse(url, "the user name may hold only letters, digits and \"_.-\" (at most 64)");
  }
  address->user = std::string(user);
  return authority.substr(at + 1);
}

RedisEndpoint ReadEndpoint(std::string_view url, std::string_view authority, int default_port) {
  RedisEndpoint endpoint;
  endpoint.port = default_port;
  std::string_view port_text;
  // A bracketed host may hold colons, so its port is looked for only after "]". For example,
  // "[::1]:6380" gives host "::1" and port 6380.
  if (!authority.empty() && authority.front() == '[') {  // [IPv6]
    size_t close = authority.find(']');
    if (close == std::string_view::npos) Refuse(url, "an IPv6 host lacks its \"]\"");
    endpoint.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') Refuse(url, "unexpected text after the host");
      port_text = rest.substr(1);
      if (port_text.empty()) Refuse(url, "the port is empty");
    }
  } else {
    // The first colon splits host from port. An unbracketed IPv6 host such as "::1" therefore
    // leaves an empty host and is refused for having none.
    size_t colon = authority.find(':');
    endpoint.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) Refuse(url, "the port is empty");
    }
  }
  if (endpoint.host.empty()) Refuse(url, "no host");
  for (char c : endpoint.host) {
    // Bytes at or below space, and the characters that separate URL parts and host lists, cannot
    // stand in a host.
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '?' || c == '#' || c == ',' || c == '@') {
      Refuse(url, "the host holds a character a host name cannot have");
    }
  }
  if (!port_text.empty()) {
    long long port = Number(port_text);
    // Number gives -1 for non-digits, so "80a" fails here, and so does "0". When no port text is
    // written, the default port stays.
    if (port < 1 || port > 65535) Refuse(url, "the port is not a number from 1 to 65535");
    endpoint.port = static_cast<int>(port);
  }
  return endpoint;
}

void ReadDatabase(std::string_view url, std::string_view database, RedisAddress* address) {
  // An empty path keeps the address's default database.
  if (database.empty()) return;
  long long number = Number(database);
  if (number < 0 || number > kMaxDatabase) {
    Refuse(url, "the database is not a number from 0 to " + std::to_string(kMaxDatabase));
  }
  address->database = static_cast<int>(number);
}

// HOST:PORT,HOST:PORT,... with `default_port` where a port is not given.
std::vector<RedisEndpoint> ReadEndpoints(std::string_view url, std::string_view hosts, int default_port) {
  std::vector<RedisEndpoint> endpoints;
  while (true) {
    // Each comma-separated piece is read on its own. An empty piece, as in "a,,b" or after a
    // trailing comma, is refused for having no host.
    size_t comma = hosts.find(',');
    endpoints.push_back(ReadEndpoint(url, hosts.substr(0, comma), default_port));
    if (comma == std::string_view::npos) break;
    hosts = hosts.substr(comma + 1);
  }
  return endpoints;
}

// HOST:PORT,HOST:PORT/MASTER[/DB] of a redis-sentinel:// address.
void ReadSentinels(std::string_view url, std::string_view hosts, std::string_view path,
                   RedisAddress* address) {
  address->sentinels = ReadEndpoints(url, hosts, kSentinelPort);
  // The path "cache/2" gives master "cache" and database 2. "cache/" keeps the default database,
  // because ReadDatabase ignores empty text.
  size_t slash = path.find('/');
  std::string_view master = path.substr(0, slash);
  if (master.empty()) Refuse(url, "no master name after the sentinels (.../MASTER[/DB])");
  if (!IsPlainName(master)) {
    Refuse(url, "the master name may hold only letters, digits and \"_.-\" (at most 64)");
  }
  address->master_name = std::string(master);
  if (slash != std::string_view::npos) ReadDatabase(url, path.substr(slash + 1), address);
}

void ReadQuery(std::string_view url, std::string_view query, RedisAddress* address) {
  bool seen_prefix = false, seen_expiry = false;
  // Pairs are split at "&" and then at their first "=". An empty pair, as from "&&", has no "="
  // and is refused; a trailing "&" just ends the loop.
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) Refuse(url, "a parameter without \"=\"");
    std::string_view name = pair.substr(0, equals), value = pair.substr(equals + 1);
    if (name == "prefix") {
      // Each parameter may appear only once, so a later value can never replace an earlier one
      // unnoticed.
      if (seen_prefix) Refuse(url, "the prefix is given twice");
      seen_prefix = true;
      if (value.size() > kMaxPrefixBytes) Refuse(url, "the key prefix is longer than 64 bytes");
      for (char c : value) {
        if (!IsPrefixCharacter(c)) {
          Refuse(url, "the key prefix may hold only letters, digits and \":_.-\"");
        }
      }
      address->key_prefix = std::string(value);
    } else if (name == "expiry") {
      if (seen_expiry) Refuse(url, "the expiry is given twice");
      seen_expiry = true;
      long long seconds = Number(value);
      // Zero, negative numbers and non-digits (-1 from Number) all fail the lower bound.
      if (seconds < 1 || seconds > kMaxExpirySeconds) {
        Refuse(url, "the expiry is not a number of seconds from 1 to ten years");
      }
      address->cache_expiry = std::chrono::seconds(seconds);
    } else {
      Refuse(url, "unknown parameter \"" + std::string(name) + "\" (known: prefix, expiry)");
    }
  }
}

}  // namespace

std::string RedisEndpoint::ToString() const {
  // A host with a colon is an IPv6 literal and gets brackets. Host "::1" with port 6379 becomes
  // "[::1]:6379", the form ReadEndpoint reads back.
  std::string host_text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return host_text + ":" + std::to_string(port);
}

namespace {

std::string EndpointList(const std::vector<RedisEndpoint>& endpoints) {
  std::string list;
  for (const RedisEndpoint& endpoint : endpoints) {
    if (!list.empty()) list += ",";
    list += endpoint.ToString();
  }
  return list;
}

}  // namespace

std::string RedisAddress::ToString() const {
  // Gives a readable form for messages, not a URL, and leaves out the user, prefix and expiry. The
  // cluster form also leaves out the database, which ParseRedisUrl holds at 0.
  const std::string database_text = "/" + std::to_string(database);
  if (!sentinels.empty()) {
    return master_name + " via sentinels " + EndpointList(sentinels) + database_text;
  }
  if (!cluster_nodes.empty()) return "cluster " + EndpointList(cluster_nodes);
  return RedisEndpoint{host, port}.ToString() + database_text;
}

std::string RedisAddress::ToUrl() const {
  // Always writes the prefix and expiry and never a password, in the layout ParseRedisUrl reads;
  // the password is taken from the environment again.
  const std::string user_text = user.empty() ? "" : user + "@";
  const std::string query = "?prefix=" + key_prefix + "&expiry=" + std::to_string(cache_expiry.count());
  if (!sentinels.empty()) {
    return std::string(kSentinelScheme) + user_text + EndpointList(sentinels) + "/" + master_name +
           "/" + std::to_string(database) + query;
  }
  if (!cluster_nodes.empty()) return std::string(kClusterScheme) + user_text + EndpointList(cluster_nodes) + query;
  return std::string(kScheme) + user_text + RedisEndpoint{host, port}.ToString() + "/" +
         std::to_string(database) + query;
}

bool IsRedisUrl(std::string_view text) {
  return text.starts_with(kScheme) || text.starts_with(kSentinelScheme) || text.starts_with(kClusterScheme);
}

bool IsRedisUrl(std::u16string_view text) {
  // Compares code unit by code unit against the ASCII schemes, so the UTF-16 text needs no
  // conversion. Text shorter than a scheme cannot match it.
  for (std::string_view scheme : {kScheme, kSentinelScheme, kClusterScheme}) {
    if (text.size() < scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size() && same; ++i) {
      same = text[i] == static_cast<char16_t>(scheme[i]);
    }
    if (same) return true;
  }
  return false;
}

RedisAddress ParseRedisUrl(std::string_view url) {
  if (!IsRedisUrl(url)) Refuse(url, "it begins with none of redis://, redis-sentinel://, redis-cluster://");
  const bool sentinel = url.starts_with(kSentinelScheme);
  const bool cluster = url.starts_with(kClusterScheme);
  RedisAddress address;
  std::string_view rest = url.substr(sentinel ? kSentinelScheme.size()
                                     : cluster ? kClusterScheme.size()
                                               : kScheme.size());
  // A "#" anywhere after the scheme is refused before any splitting, since it would otherwise end
  // up inside a host, path or parameter.
  if (rest.find('#') != std::string_view::npos) Refuse(url, "a fragment (\"#\") has no meaning");
  size_t question = rest.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  rest = rest.substr(0, question);
  size_t slash = rest.find('/');
  std::string_view hosts = ReadUser(url, rest.substr(0, slash), &address);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (sentinel) {
    ReadSentinels(url, hosts, path, &address);
  } else if (cluster) {
    // Cluster seed nodes take the address's default port. Only database 0 is accepted, so an empty
    // path or "/0" passes and "/1" is refused.
    address.cluster_nodes = ReadEndpoints(url, hosts, address.port);
    ReadDatabase(url, path, &address);
    if (address.database != 0) Refuse(url, "a Redis Cluster has database 0 only");
  } else {
    // A plain address takes a single host, so a comma-separated list fails the host-character
    // check.
    RedisEndpoint server = ReadEndpoint(url, hosts, address.port);
    address.host = server.host;
    address.port = server.port;
    ReadDatabase(url, path, &address);
  }
  // The query is read after the hosts and path, so an error in those is reported before any error
  // in the parameters.
  ReadQuery(url, query, &address);
  // Each password is set only when its variable exists; otherwise it keeps its default.
  if (const char* password = std::getenv(kRedisPasswordVariable)) address.password = password;
  if (const char* password = std::getenv(kRedisSentinelPasswordVariable)) {
    address.sentinel_password = password;
  }
  return address;
}

}  // namespace platform
