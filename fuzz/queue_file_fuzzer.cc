// The queue worker's reading of the request queue: ReadQueueLines over a
// queue file holding the input, ParseRequestLine over each line read, and
// ReadQueueProgress over a progress file holding the same bytes.
//
// Input: the bytes of the file. Besides the sanitizers, it checks that the
// lines tile the file, that reading on from a line's offset gives the rest,
// and that each request read is queued again as the same line.
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "frontends/queue_progress.h"
#include "frontends/request_line.h"
#include "fuzz/fuzz_support.h"
#include "platform/error.h"
#include "platform/line_format.h"
#include "platform/queue_file.h"
#include "platform/text.h"

namespace {

using fuzz::Require;

bool SameLines(const platform::QueueLine& a, const platform::QueueLine& b) {
  return a.offset == b.offset && a.end == b.end && a.text == b.text;
}

void CheckRequest(const std::u16string& line) {
  std::optional<varnex::Request> request = varnex::ParseRequestLine(line);
  if (!request) {
    Require(line.find(platform::kFieldSeparator) == std::u16string::npos ||
                line.find_first_of(u"\r\n") != std::u16string::npos,
            "a line refused holds no \"{k}\" or holds a line break");
    return;
  }
  Require(request->sort.find(platform::kFieldSeparator) == std::u16string::npos,
          "a Sort read holds no \"{k}\"");
  if (request->keyword.empty()) return;  // refused when queued
  Require(varnex::RequestLine(request->sort, request->keyword) == line,
          "a request read is queued again as the same line");

  // Appended to a queue of its own, it reads back as the one line.
  static const std::string own_queue = fuzz::ScratchFolder() + "/own.dat";
  ::unlink(own_queue.c_str());
  platform::AppendQueueLine(own_queue, line);
  platform::QueueContents own = platform::ReadQueueLines(own_queue, {}, 0);
  Require(own.lines.size() == 1 && own.lines[0].text == line,
          "an appended line reads back whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string queue = fuzz::ScratchFolder() + "/keyword.dat";
  static const std::string progress = fuzz::ScratchFolder() + "/keyword.dat.progress";
  const std::string_view bytes = fuzz::BytesOf(data, size);
  fuzz::WriteWholeFile(queue, bytes);
  fuzz::WriteWholeFile(progress, bytes);

  // A damaged progress file reads as nothing, never as an error.
  (void)varnex::ReadQueueProgress(platform::Utf8ToUtf16(progress));

  const platform::QueueContents contents = platform::ReadQueueLines(queue, {}, 0);
  switch (contents.damage) {
    case platform::QueueDamage::kNone:
      break;
    case platform::QueueDamage::kNoByteOrderMark:
      Require(size >= 2 && bytes.substr(0, 2) != "\xFF\xFE",
              "a file is refused for its mark only when it lacks it");
      return 0;
    case platform::QueueDamage::kOddLength:
      Require(size % 2 != 0, "only an odd file is refused as odd");
      Require(contents.end < size && (contents.lines.empty() || contents.lines.back().end == contents.end),
              "the damage of an odd file is where its whole lines end");
      return 0;
    case platform::QueueDamage::kSymbolicLink:
      Require(false, "a file written in place is no symbolic link");
      return 0;
    case platform::QueueDamage::kLineTooLong:
      Require(size - contents.end > platform::kMaxQueueLineBytes, "only a long line is refused");
      return 0;
  }
  Require(contents.exists && !contents.offset_reset, "the file is read from its start");
  uint64_t at = size < 2 ? 0 : 2;
  for (const platform::QueueLine& line : contents.lines) {
    Require(line.offset == at && line.end == at + 2 * (line.text.size() + 2),
            "each line begins where the one before ended and ends behind its CR LF");
    Require(line.text.find(u"\r\n") == std::u16string::npos, "no line holds a CR LF");
    at = line.end;
    CheckRequest(line.text);
  }
  Require(contents.end == at && at <= size, "the end read is the end of the last whole line");

  // Once the file is moved aside, everything is read, the last line too.
  const platform::QueueContents all = platform::ReadQueueLines(queue, {}, 0, /*final=*/true);
  Require(all.lines.size() >= contents.lines.size() && all.end == all.size,
          "a final read reaches the file's end");

  // Reading on from a line's offset gives that line and those behind it.
  if (!contents.lines.empty()) {
    const size_t from = contents.lines.size() / 2;
    platform::QueueContents rest =
        platform::ReadQueueLines(queue, contents.identity, contents.lines[from].offset);
    Require(!rest.offset_reset && rest.lines.size() == contents.lines.size() - from,
            "reading on from a line's offset gives the lines from there");
    for (size_t i = 0; i < rest.lines.size(); ++i) {
      Require(SameLines(rest.lines[i], contents.lines[from + i]), "the same lines");
    }
  }
  return 0;
}
