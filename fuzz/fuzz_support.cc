/*
 * Helpers the fuzz targets share: input bytes as a view, fields split at U+FFFF, a check that
 * aborts, and a scratch folder made once per process and removed at exit. WriteWholeFile writes
 * into that folder, and MakeSegmenterFolder uses both to lay out numbered system folders of
 * code-page-936 data files.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/code_page.h"
#include "platform/file_descriptor.h"
#include "platform/pinyin_ranges.h"
#include "platform/text.h"

namespace fuzz {
namespace {

// Scratch files are written anew on every run: on a memory file system,
// when there is one and TMPDIR names no other place, that costs no disk I/O.
std::filesystem::path ScratchParent() {
  // /dev/shm is taken only when TMPDIR is unset and the folder is writable; otherwise the
  // library's temporary directory is used, which honours TMPDIR.
  if (std::getenv("TMPDIR") == nullptr && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

std::string MakeScratchFolder() {
  std::string pattern = (ScratchParent() / "varnex-fuzz-XXXXXX").string();
  // mkdtemp rewrites the six X's in place, which is why the edited pattern is returned.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("varnex fuzz: cannot make a scratch folder");
    std::abort();
  }
  return pattern;
}

}  // namespace

std::string_view BytesOf(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

std::vector<std::u16string> SplitFields(std::u16string_view text, size_t count) {
  std::vector<std::u16string> fields;
  fields.reserve(count);
  while (fields.size() + 1 < count) {
    size_t end = text.find(kFieldSeparator);
    if (end == std::u16string_view::npos) break;
    fields.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  fields.emplace_back(text);
  fields.resize(count);
  return fields;
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "varnex fuzz: check failed: %s\n", what);
  std::abort();
}

const std::string& ScratchFolder() {
  // The heap string is never deleted, so the exit handler registered here can still read it
  // through ScratchFolder().
  static const std::string* folder = [] {
    auto* made = new std::string(MakeScratchFolder());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  const platform::FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Require(fd.valid(), "the scratch file can be opened");
  size_t done = 0;
  // write may take fewer bytes than asked, so it repeats until all are written; a return of zero
  // or less stops the run.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    Require(n > 0, "the scratch file can be written");
    done += static_cast<size_t>(n);
  }
}

namespace {

// Each MakeSegmenterFolder call gets a new folder: system1, system2, and so on.
int segmenter_folders = 0;

void WriteDataFile(const std::string& folder, const std::string& name, const char16_t* text) {
  std::string bytes = platform::EncodeCodePage(text, platform::CodePage::k936) + "\r\n";
  const std::string padding = platform::EncodeCodePage(u"～～～～～～～～,\r\n", platform::CodePage::k936);
  while (bytes.size() <= 1000) bytes += padding;
  WriteWholeFile(folder + "/" + name, bytes);
}

}  // namespace

std::u16string MakeSegmenterFolder(std::span<const WordListEntries> entries,
                                   const char16_t* big5_table, const char16_t* gb2312_table) {
  const std::string system = ScratchFolder() + "/system" + std::to_string(++segmenter_folders);
  const std::string dictionary = system + "/dictionary";
  std::error_code error;
  std::filesystem::create_directories(dictionary, error);
  Require(!error, "the dictionary folder can be made");
  for (const char* letter = platform::kPinyinLetters; *letter != '\0'; ++letter) {
    const char16_t* words = u"";
    // The last entry for a letter wins; letters with no entry get an empty, padded list.
    for (const auto& entry : entries) {
      if (entry.letter == *letter) words = entry.words;
    }
    WriteDataFile(dictionary, std::string("wordlist") + *letter + ".qwd", words);
  }
  WriteDataFile(dictionary, "characterbig5.qcd", big5_table);
  WriteDataFile(dictionary, "charactergb2312.qcd", gb2312_table);
  return platform::Utf8ToUtf16(system);
}

}  // namespace fuzz
