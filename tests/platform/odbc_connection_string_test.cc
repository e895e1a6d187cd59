/*
 * Tests the building of ODBC connection strings and the reading of driver diagnostics. Generated
 * strings are parsed back by ParseConnectionString, a separate reader written to ODBC's rules, so
 * the tests check the attributes a driver would actually see rather than the exact text. The
 * FreeTDS builder must refuse values it would misread and must never echo the password in the
 * error. The failure helpers map diagnostic records to a short cause and mask the password in the
 * text.
 */
#include "platform/odbc_connection_string.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "platform/error.h"
#include "platform/odbc_failure.h"
#include "platform/text.h"

namespace platform {
namespace {

using Attributes = std::map<std::string, std::string>;

// Reads a connection string by ODBC's rules, as the driver manager does:
// KEY=value pairs split by ";", a value in braces runs to the "}" that is not
// doubled, and "}}" inside it stands for "}". A key seen twice is an error.
Attributes ParseConnectionString(std::u16string_view text16) {
  // Parsing runs on UTF-8 bytes; every delimiter is ASCII, and no byte of a multibyte UTF-8
  // sequence can match it.
  std::string text = Utf16ToUtf8(text16);
  Attributes attributes;
  size_t at = 0;
  while (at < text.size()) {
    size_t equals = text.find('=', at);
    if (equals == std::string::npos) throw std::runtime_error("no '=' after " + text.substr(at));
    // Keys are lower-cased, so "PWD" and "pwd" count as the same key for the duplicate check and
    // match the lower-case expected maps.
    std::string key = AsciiLower(text.substr(at, equals - at));
    std::string value;
    at = equals + 1;
    // A value is braced only when '{' comes directly after the '='.
    if (at < text.size() && text[at] == '{') {
      ++at;
      for (;;) {
        if (at >= text.size()) throw std::runtime_error("unclosed brace");
        if (text[at] == '}') {
          // Inside braces "}}" yields one '}' and reading goes on; for example "{a}}b}" reads as
          // a}b.
          if (at + 1 < text.size() && text[at + 1] == '}') {
            value += '}';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        value += text[at++];
      }
      // After the closing brace only ';' or the end of the text may follow.
      if (at < text.size() && text[at] != ';') throw std::runtime_error("text after a brace");
    } else {
      // Only the first '=' separates the key, so "PWD=a=b" gives key pwd and value "a=b".
      size_t end = text.find(';', at);
      if (end == std::string::npos) end = text.size();
      value = text.substr(at, end - at);
      at = end;
    }
    // Skips the separator; a trailing ';' simply ends the loop.
    if (at < text.size()) ++at;  // the ';'
    // emplace refuses an existing key, so an injected second UID or PWD is caught here.
    if (!attributes.emplace(key, value).second) throw std::runtime_error("second " + key);
  }
  return attributes;
}

TEST(OdbcConnectionStringTest, ValuesAreBracedOnlyWhereTheyNeedIt) {
  struct Case {
    std::u16string value;
    std::u16string attribute;
  } cases[] = {
      {u"plain_name", u"PWD=plain_name;"},
      {u"", u"PWD=;"},
      {u"a=b", u"PWD=a=b;"},
      {u"中文", u"PWD=中文;"},
      {u"a;b", u"PWD={a;b};"},
      {u"a}b", u"PWD={a}}b};"},
      {u"{a", u"PWD={{a};"},
      {u" a", u"PWD={ a};"},
      {u"a ", u"PWD={a };"},
      {u"}};", u"PWD={}}}};};"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OdbcAttribute(u"PWD", c.value), c.attribute) << Utf16ToUtf8(c.value);
  }
}

// No value can end early or add an attribute of its own: read back by
// ODBC's rules, each string has exactly its own attributes, unaltered.
TEST(OdbcConnectionStringTest, NoPasswordOrNameAddsAnAttribute) {
  // Each value tries to end its attribute early or add one of its own.
  const std::u16string hostile[] = {
      u"a;UID=sa",           u"x};DATABASE=master;",  u"}", u"{", u"}}", u"{x}",
      u"=;{};", u" spaced ", u"pw};DRIVER={/tmp/evil.so}", u"中;文}",
  };
  for (const std::u16string& value : hostile) {
    SCOPED_TRACE(Utf16ToUtf8(value));
    Attributes attributes =
        ParseConnectionString(DataSourceConnectionString(u"pg", {u"odbc:pg", value, value, value}));
    Attributes expected = {{"dsn", "pg"},
                           {"uid", Utf16ToUtf8(value)},
                           {"pwd", Utf16ToUtf8(value)},
                           {"database", Utf16ToUtf8(value)}};
    EXPECT_EQ(attributes, expected);
  }
}

TEST(OdbcConnectionStringTest, DataSourceTakesOnlyTheSettingsGiven) {
  // Empty settings produce no attribute at all.
  EXPECT_EQ(DataSourceConnectionString(u"rules", {u"odbc:rules", u"", u"", u""}), u"DSN=rules;");
  EXPECT_EQ(DataSourceConnectionString(u"rules", {u"odbc:rules", u"web", u"", u"catalogue"}),
            u"DSN=rules;UID=web;DATABASE=catalogue;");
  EXPECT_EQ(DataSourceConnectionString(u"my rules", {u"odbc:my rules", u"", u"p;w", u""}),
            u"DSN=my rules;PWD={p;w};");
}

TEST(OdbcConnectionStringTest, FreeTdsFormOfEachServerName) {
  struct Case {
    std::u16string server;
    Attributes host;  // SERVER and PORT
  } cases[] = {
      {u"db.example", {{"server", "db.example"}}},
      {u"10.1.2.3,1500", {{"server", "10.1.2.3"}, {"port", "1500"}}},
      {u"db.example\\SQLEXPRESS", {{"server", "db.example\\SQLEXPRESS"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.server));
    // "host,port" is split into SERVER and PORT, while a backslash instance name stays inside
    // SERVER.
    Attributes attributes = ParseConnectionString(
        FreeTdsConnectionString(u"FreeTDS", {c.server, u"web", u"se;cr=et{", u"Search"}));
    Attributes expected = c.host;
    // insert adds the attributes common to all three servers; TDS_Version reads back as the
    // lower-case key tds_version.
    expected.insert({{"driver", "FreeTDS"},
                     {"uid", "web"},
                     {"pwd", "se;cr=et{"},
                     {"database", "Search"},
                     {"tds_version", "7.4"}});
    EXPECT_EQ(attributes, expected);
  }
  // The raw text fixes the order of attributes and shows that only the value needing it is braced.
  EXPECT_EQ(FreeTdsConnectionString(u"/usr/lib/odbc/libtdsodbc.so", {u"h", u"sa", u"p;w", u""}),
            u"DRIVER=/usr/lib/odbc/libtdsodbc.so;SERVER=h;UID=sa;PWD={p;w};TDS_Version=7.4;");
}

// FreeTDS 1.3 would end a braced value at "};" and keep "}}" doubled, so a
// "}" is refused before anything is sent; the error names the setting only.
TEST(OdbcConnectionStringTest, FreeTdsRefusesWhatItWouldMisread) {
  struct Case {
    DatabaseSettings settings;
    std::string named;
  } cases[] = {
      {{u"h", u"sa", u"pw};UID=admin", u"db"}, "password"},
      {{u"h", u"s}a", u"pw", u"db"}, "user"},
      {{u"h", u"sa", u"pw", u"d}b"}, "database name"},
      {{u"h}", u"sa", u"pw", u"db"}, "server name"},
      {{u"h", u"sa", std::u16string(u"p\0w", 3), u"db"}, "password holds a NUL"},
      {{u"h,", u"sa", u"pw", u"db"}, "no valid port"},
      {{u"h,99999", u"sa", u"pw", u"db"}, "no valid port"},
      {{u"h,1433x", u"sa", u"pw", u"db"}, "no valid port"},
      {{u",1433", u"sa", u"pw", u"db"}, "names no host"},
      {{u"\\inst", u"sa", u"pw", u"db"}, "names no host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    try {
      FreeTdsConnectionString(u"FreeTDS", c.settings);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kDatabaseError);
      EXPECT_NE(error.description().find(c.named), std::string::npos) << error.description();
      // Every password here except the NUL case contains "pw", so this shows the rejected value is
      // not quoted in the message.
      EXPECT_EQ(error.description().find("pw"), std::string::npos) << error.description();
    }
  }
}

// Where records name several causes, the more specific one wins: an unknown host over a generic
// failure, a missing database over the failed login it brings. An unrecognized record or no record
// at all gives "".
TEST(OdbcFailureTest, CauseOfAFailedOpen) {
  struct Case {
    std::vector<OdbcDiagnostic> records;
    std::string cause;
  } cases[] = {
      // FreeTDS
      {{{"08S01", 20009, "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist"},
        {"08001", 0, "[FreeTDS][SQL Server]Unable to connect to data source"}},
       "connection refused"},
      {{{"08001", 0, "[FreeTDS][SQL Server]Unable to connect to data source"},
        {"01000", 20013, "[FreeTDS][SQL Server]Unknown host machine name."}},
       "unknown host"},
      {{{"HYT00", 0, "[FreeTDS][SQL Server]Timeout expired"}}, "timed out"},
      {{{"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'web'."}}, "login failed"},
      {{{"42000", 4060, "[FreeTDS][SQL Server]Cannot open database \"Search\" requested by the login. The login failed."},
        {"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'web'."}},
       "database missing"},
      // psqlODBC
      {{{"08001", 101, "connection to server at \"127.0.0.1\", port 1 failed: Connection refused"}},
       "connection refused"},
      {{{"08001", 101, "connection to server at \"127.0.0.1\", port 5 failed: FATAL:  password authentication failed for user \"web\""}},
       "login failed"},
      {{{"08001", 101, "connection to server at \"127.0.0.1\", port 5 failed: FATAL:  database \"x\" does not exist"}},
       "database missing"},
      {{{"08001", 101, "could not translate host name \"nohost\" to address: Name or service not known"}},
       "unknown host"},
      {{{"08001", 101, "connection to server at \"127.0.0.1\", port 5 failed: timeout expired"}},
       "timed out"},
      // the driver manager
      {{{"IM002", 0, "[unixODBC][Driver Manager]Data source name not found and no default driver specified"}},
       "driver or data source missing"},
      {{{"HY000", 7, "something else"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenFailureCause(c.records), c.cause)
        << (c.records.empty() ? "" : c.records.front().message);
  }
}

TEST(OdbcFailureTest, DiagnosticTextCutsOutTheSecret) {
  std::vector<OdbcDiagnostic> records = {{"28000", 1, "bad password s3cret for s3cret"},
                                         {"08001", 0, "no login"}};
  // Each occurrence becomes "***", and each record is followed by its SQLSTATE in brackets, with
  // records joined by "; ".
  EXPECT_EQ(DiagnosticText(records, "s3cret"),
            "bad password *** for *** [28000]; no login [08001]");
  EXPECT_EQ(DiagnosticText(records, ""),
            "bad password s3cret for s3cret [28000]; no login [08001]");
  EXPECT_EQ(DiagnosticText({}, "x"), "the driver gave no reason");
  // Matches do not overlap: "abababab" holds two, and each becomes three asterisks.
  EXPECT_EQ(Scrub("abababab", "abab"), "******");
  EXPECT_EQ(Scrub("a****a", "****"), "a***a");  // the mask holds the secret: no endless loop
  // A short password is not searched for in free text, where it would garble
  // words and show where its letters stand; attributes are cut whatever it is.
  EXPECT_EQ(Scrub("database \"x\" does not exist", "x"), "database \"x\" does not exist");
  // A braced PWD value is cut whole, with its doubled brace and its ';', even though the password
  // does not match the text as written.
  EXPECT_EQ(Scrub("DSN=d;PWD={a;}}b};UID=u", "a;}b"), "DSN=d;PWD=***;UID=u");
  EXPECT_EQ(Scrub("Password=xy;Server=h", "xy"), "Password=***;Server=h");
  // Attribute masking also applies to an empty value under an empty password.
  EXPECT_EQ(Scrub("uid=u;pwd=", ""), "uid=u;pwd=***");
}

}  // namespace
}  // namespace platform
