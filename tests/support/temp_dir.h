// TempDir: a fresh folder under the system's temporary folder (or another
// one) for one test, removed with everything in it when the object goes
// away. Header-only.
#ifndef VARNEX_TESTS_SUPPORT_TEMP_DIR_H_
#define VARNEX_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace varnex_test {

class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  // A fresh folder in `parent`.
  explicit TempDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "varnex-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("TempDir: mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as a string.
  std::string Join(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_TEMP_DIR_H_
