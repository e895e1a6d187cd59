/*
 * Turns database settings into ODBC connection strings. Each value is first checked: NUL is
 * refused in both forms, and "}" is refused in the FreeTDS form. Then every key and value pair
 * goes through OdbcAttribute, which adds braces only where the value needs them. The FreeTDS form
 * also splits the server setting into a host and an optional port before building the string.
 */
#include "platform/odbc_connection_string.h"

#include "platform/error.h"
#include "platform/text.h"

namespace platform {

namespace {

// The source named by every Error raised in this file.
constexpr char kSource[] = "Database";

bool NeedsBraces(std::u16string_view value) {
  // An empty value stays bare, giving "KEY=;".
  if (value.empty()) return false;
  if (value.front() == u' ' || value.back() == u' ') return true;
  return value.find_first_of(u";{}") != std::u16string_view::npos;
}

// Raises for a value no connection string can carry.
void CheckValue(std::u16string_view value, const char* what) {
  if (value.find(u'\0') != std::u16string_view::npos) {
    throw Error(kDatabaseError, kSource,
                std::string("the database ") + what + " holds a NUL character");
  }
}

void CheckFreeTdsValue(std::u16string_view value, const char* what) {
  CheckValue(value, what);
  if (value.find(u'}') != std::u16string_view::npos) {
    throw Error(kDatabaseError, kSource,
                std::string("the database ") + what +
                    " holds a \"}\", which the FreeTDS driver cannot take in a connection string");
  }
}

// The digits of a TCP port, 1 to 65535.
bool IsPort(std::u16string_view text) {
  // Refusing more than five digits up front keeps the running total from overflowing. Leading
  // zeros still pass, so "00080" counts as port 80.
  if (text.empty() || text.size() > 5) return false;
  long port = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    port = port * 10 + (c - u'0');
  }
  return port >= 1 && port <= 65535;
}

}  // namespace

std::u16string OdbcAttribute(std::u16string_view key, std::u16string_view value) {
  std::u16string attribute(key);
  attribute += u'=';
  if (!NeedsBraces(value)) {
    attribute += value;
  } else {
    attribute += u'{';
    // Doubling each "}" keeps it inside the braces. For example, "a}b" becomes "KEY={a}}b};".
    for (char16_t c : value) {
      attribute += c;
      if (c == u'}') attribute += u'}';
    }
    attribute += u'}';
  }
  attribute += u';';
  return attribute;
}

std::u16string DataSourceConnectionString(std::u16string_view data_source,
                                          const DatabaseSettings& settings) {
  CheckValue(data_source, "data source name");
  CheckValue(settings.user, "user");
  CheckValue(settings.password, "password");
  CheckValue(settings.database, "name");
  std::u16string text = OdbcAttribute(u"DSN", data_source);
  // An empty user, password or database adds no attribute at all.
  if (!settings.user.empty()) text += OdbcAttribute(u"UID", settings.user);
  if (!settings.password.empty()) text += OdbcAttribute(u"PWD", settings.password);
  if (!settings.database.empty()) text += OdbcAttribute(u"DATABASE", settings.database);
  return text;
}

std::u16string FreeTdsConnectionString(std::u16string_view driver,
                                       const DatabaseSettings& settings) {
  CheckFreeTdsValue(settings.server, "server name");
  CheckFreeTdsValue(settings.user, "user");
  CheckFreeTdsValue(settings.password, "password");
  CheckFreeTdsValue(settings.database, "name");
  std::u16string_view host = settings.server;
  std::u16string_view port;
  // The split happens at the first comma. "db,1433" gives host "db" and port "1433". Both "db,"
  // and "db,x" raise, because IsPort refuses an empty or non-digit port.
  if (size_t comma = host.find(u','); comma != std::u16string_view::npos) {
    port = host.substr(comma + 1);
    host = host.substr(0, comma);
    if (!IsPort(port)) {
      throw Error(kDatabaseError, kSource,
                  "the server name \"" + Utf16ToUtf8(settings.server) +
                      "\" has no valid port after its comma");
    }
  }
  // A backslash at either end leaves no host or no instance and is refused. "db\inst" passes whole
  // as SERVER.
  if (host.empty() || host.front() == u'\\' || host.back() == u'\\') {
    throw Error(kDatabaseError, kSource,
                "the server name \"" + Utf16ToUtf8(settings.server) + "\" names no host");
  }
  std::u16string text = OdbcAttribute(u"DRIVER", driver);
  text += OdbcAttribute(u"SERVER", host);
  if (!port.empty()) text += OdbcAttribute(u"PORT", port);
  // Unlike the data-source form, UID and PWD are always written, even when empty.
  text += OdbcAttribute(u"UID", settings.user);
  text += OdbcAttribute(u"PWD", settings.password);
  if (!settings.database.empty()) text += OdbcAttribute(u"DATABASE", settings.database);
  text += OdbcAttribute(u"TDS_Version", u"7.4");
  return text;
}

}  // namespace platform
