/*
 * Stores each search end as a file named by the SHA-1 of its request line, in a folder beside the
 * queue file. It reads one back together with its modification time, and deletes files older than
 * kSearchEndFileLife.
 */
#include "frontends/search_end_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "frontends/request_line.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace varnex {

std::string SearchEndFolder(std::u16string_view server_path) {
  // Example: server path "/srv" gives "/srv/keyword.dat.ends".
  return platform::Utf16ToUtf8(QueueFilePath(server_path)) + ".ends";
}

std::string SearchEndFileName(std::string_view request_line) {
  boost::uuids::detail::sha1 sha1;
  sha1.process_bytes(request_line.data(), request_line.size());
  boost::uuids::detail::sha1::digest_type digest;
  sha1.get_digest(digest);
  std::string name;
  for (unsigned int word : digest) {
    char hex[9];
    // Each digest word becomes eight zero-padded lowercase hex digits; hex holds those eight plus
    // the terminator.
    std::snprintf(hex, sizeof hex, "%08x", word);
    name += hex;
  }
  return name;
}

void WriteSearchEndFile(const std::string& folder, const SearchEndMessage& message) {
  const std::u16string folder16 = platform::Utf8ToUtf16(folder);
  if (!platform::FolderExists(folder16)) platform::CreateFolder(folder16);
  platform::WriteFileAtomically(
      platform::Utf8ToUtf16(folder + "/" + SearchEndFileName(message.request_line)),
      EncodeSearchEnd(message), platform::Durability::kUnsynced);
}

std::optional<SearchEndFile> ReadSearchEndFile(const std::string& path) {
  platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status;
  // fstat on the open descriptor gives the time of the very file being read, even if a newer one
  // is renamed in meanwhile.
  if (!file.valid() || ::fstat(file.get(), &status) != 0) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (ssize_t count; (count = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
    if (count < 0) {
      // An interrupted read is retried; any other read error gives nothing.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
  std::optional<SearchEndMessage> message = DecodeSearchEnd(bytes);
  if (!message) return std::nullopt;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return SearchEndFile{std::move(*message), written};
}

void RemoveOldSearchEndFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code entry_error;
    const auto written = entry.last_write_time(entry_error);
    // Errors go into error codes, so a missing folder, or a file removed meanwhile, is skipped
    // rather than thrown.
    if (!entry_error && now - written > kSearchEndFileLife) fs::remove(entry.path(), entry_error);
  }
}

}  // namespace varnex
