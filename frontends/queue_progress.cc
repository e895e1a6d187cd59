#include "frontends/queue_progress.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace varnex {
namespace {

// The first line of a progress file; the format is plain text:
//   varnex-queue-progress 1
//   file DEVICE INODE
//   watermark OFFSET
//   done OFFSET OFFSET ...
constexpr char kHeader[] = "varnex-queue-progress 1";

// Offsets of a queue file are even: its lines are whole code units behind a
// two-byte mark.
bool IsLineOffset(uint64_t offset) { return offset >= 2 && offset % 2 == 0; }

}  // namespace

std::optional<QueueProgress> ReadQueueProgress(const std::u16string& path) {
  const std::string file = platform::Utf16ToUtf8(path);
  QueueProgress progress;
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, ignored);
  // A link in its place is damage: it is never followed.
  if (std::filesystem::is_symlink(status)) return std::nullopt;
  if (!std::filesystem::exists(status)) return progress;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw platform::Error(platform::kPermissionDenied, "QueueWorker",
                          "cannot read the progress file " + file);
  }
  std::string header, key;
  std::getline(in, header);
  if (header != kHeader) return std::nullopt;
  if (!(in >> key >> progress.identity.device >> progress.identity.inode) || key != "file") {
    return std::nullopt;
  }
  if (!(in >> key >> progress.watermark) || key != "watermark") return std::nullopt;
  if (progress.watermark != 0 && !IsLineOffset(progress.watermark)) return std::nullopt;
  if (!(in >> key) || key != "done") return std::nullopt;
  for (uint64_t offset; in >> offset;) {
    if (!IsLineOffset(offset) || offset < progress.watermark) return std::nullopt;
    progress.done.insert(offset);
  }
  if (!in.eof()) return std::nullopt;
  return progress;
}

void WriteQueueProgress(const std::u16string& path, const QueueProgress& progress) {
  std::ostringstream out;
  out << kHeader << "\nfile " << progress.identity.device << ' ' << progress.identity.inode
      << "\nwatermark " << progress.watermark << "\ndone";
  for (uint64_t offset : progress.done) out << ' ' << offset;
  out << '\n';
  platform::WriteFileAtomically(path, out.str());
}

}  // namespace varnex
