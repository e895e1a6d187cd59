// CleanText and NormalizeUrl, the text helpers that every field cut out of an
// engine's page passes through. Input: UTF-16LE text.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/utf16le.h"
#include "results/result_extraction.h"

using fuzz::Require;

// The bytes are read as UTF-16LE, so any run of code units, lone surrogates included, reaches both
// helpers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = platform::Utf16LeText(fuzz::BytesOf(data, size));

  const std::u16string clean = varnex::CleanText(text);
  Require(clean.size() <= text.size(), "CleanText never lengthens");
  Require(clean.empty() || (clean.front() != u' ' && clean.back() != u' '),
          "CleanText trims spaces");
  for (char16_t c : clean) {
    // Units 9 to 13 and unit 28 must all be gone from the cleaned text.
    Require(!((c >= 9 && c <= 13) || c == 28), "CleanText drops line breaks and control codes");
  }
  // Only the first '<' needs looking at: any '>' behind a later '<' also lies behind the first
  // one.
  const size_t open = clean.find(u'<');
  Require(open == std::u16string::npos || clean.find(u'>', open) == std::u16string::npos,
          "CleanText leaves no <...> run");
  Require(varnex::CleanText(clean) == clean, "CleanText of clean text changes nothing");

  const std::u16string url = varnex::NormalizeUrl(text);
  Require(url.size() <= text.size(), "NormalizeUrl never lengthens");
  // Only the ASCII capitals A to Z are checked; other letters may keep their case.
  for (char16_t c : url) Require(c < u'A' || c > u'Z', "NormalizeUrl lower-cases");
  return 0;
}
