#include "platform/odbc_failure.h"

#include <cctype>

#include "platform/text.h"

namespace platform {

namespace {

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string OpenFailureCause(const std::vector<OdbcDiagnostic>& records) {
  // Read the records in order of how telling they are: a missing database is
  // also reported as a failed login by SQL Server (4060 comes with 18456).
  bool database_missing = false, login_failed = false, unknown_host = false, refused = false,
       timed_out = false, driver_missing = false;
  for (const OdbcDiagnostic& record : records) {
    std::string message = AsciiLower(record.message);
    const std::string& state = record.state;
    database_missing |= record.native == 4060 || state == "3D000" ||
                        Contains(message, "cannot open database") ||
                        (Contains(message, "database \"") && Contains(message, "does not exist"));
    login_failed |= record.native == 18456 || state == "28000" || state == "28P01" ||
                    Contains(message, "login failed") ||
                    Contains(message, "authentication failed");
    unknown_host |= record.native == 20013 || Contains(message, "unknown host") ||
                    Contains(message, "could not translate host name") ||
                    Contains(message, "name or service not known");
    // FreeTDS reports a refused or unreachable server as 20009.
    refused |= record.native == 20009 || Contains(message, "connection refused");
    timed_out |= state == "HYT00" || record.native == 20003 || Contains(message, "timeout expired") ||
                 Contains(message, "timed out");
    driver_missing |= state == "IM002" || state == "IM003" || Contains(message, "can't open lib");
  }
  if (database_missing) return "database missing";
  if (login_failed) return "login failed";
  if (unknown_host) return "unknown host";
  if (timed_out) return "timed out";
  if (refused) return "connection refused";
  if (driver_missing) return "driver or data source missing";
  return "";
}

std::string DiagnosticText(const std::vector<OdbcDiagnostic>& records, std::string_view secret) {
  std::string text;
  for (const OdbcDiagnostic& record : records) {
    if (!text.empty()) text += "; ";
    text += record.message + " [" + record.state + "]";
  }
  if (text.empty()) text = "the driver gave no reason";
  return Scrub(std::move(text), secret);
}

namespace {

// Passwords shorter than this are not searched for in free text: they match
// inside ordinary words, which garbles the message and shows where the
// password's letters stand. Connection-string attributes are always cut.
constexpr size_t kShortestSecretSearched = 4;

// Replaces the value of every PWD= or PASSWORD= attribute (braced, with "}}"
// for a "}", or up to the next ";") by "***".
std::string CutPasswordAttributes(std::string text) {
  const std::string lower = AsciiLower(text);
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < lower.size(); ++at) {
    size_t name_length = 0;
    if (lower.compare(at, 4, "pwd=") == 0) name_length = 4;
    else if (lower.compare(at, 9, "password=") == 0) name_length = 9;
    if (name_length == 0 || (at > 0 && std::isalnum(static_cast<unsigned char>(lower[at - 1])))) {
      continue;
    }
    size_t value = at + name_length;
    size_t end = value;
    if (end < text.size() && text[end] == '{') {
      for (++end; end < text.size(); ++end) {
        if (text[end] != '}') continue;
        if (end + 1 < text.size() && text[end + 1] == '}') { ++end; continue; }
        ++end;
        break;
      }
    } else {
      while (end < text.size() && text[end] != ';') ++end;
    }
    out.append(text, copied, value - copied);
    out += "***";
    copied = end;
    at = end > 0 ? end - 1 : end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string Scrub(std::string text, std::string_view secret) {
  text = CutPasswordAttributes(std::move(text));
  if (secret.size() < kShortestSecretSearched) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace platform
