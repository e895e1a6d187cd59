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

[[noreturn]] void ThrowDamaged(const std::string& path) {
  throw platform::Error(platform::kBadFileMode, "QueueWorker",
                        "the progress file " + path +
                            " is damaged; remove it only if every request in the queue "
                            "file may be searched again");
}

}  // namespace

QueueProgress ReadQueueProgress(const std::u16string& path) {
  const std::string file = platform::Utf16ToUtf8(path);
  QueueProgress progress;
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) return progress;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw platform::Error(platform::kPermissionDenied, "QueueWorker",
                          "cannot read the progress file " + file);
  }
  std::string header, key;
  std::getline(in, header);
  if (header != kHeader) ThrowDamaged(file);
  if (!(in >> key >> progress.identity.device >> progress.identity.inode) || key != "file") {
    ThrowDamaged(file);
  }
  if (!(in >> key >> progress.watermark) || key != "watermark") ThrowDamaged(file);
  if (!(in >> key) || key != "done") ThrowDamaged(file);
  for (uint64_t offset; in >> offset;) progress.done.insert(offset);
  if (!in.eof()) ThrowDamaged(file);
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
