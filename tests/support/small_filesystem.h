// SmallFilesystem: a memory file system of a few hundred kilobytes mounted
// on a fresh folder for one test, to make a disk full or read-only for real.
// Mounting needs the right to mount (root in the test machines); where it is
// missing, mounted() is false and the test skips. Unmounted when the object
// goes away. Header-only; one thread.
#ifndef VARNEX_TESTS_SUPPORT_SMALL_FILESYSTEM_H_
#define VARNEX_TESTS_SUPPORT_SMALL_FILESYSTEM_H_

#include <sys/mount.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace varnex_test {

class SmallFilesystem {
 public:
  explicit SmallFilesystem(size_t bytes = 512 * 1024) : size_option_("size=" + std::to_string(bytes)) {
    mounted_ = ::mount("varnex-test", folder_.path().c_str(), "tmpfs", 0, size_option_.c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  std::string Join(const std::string& name) const { return folder_.Join(name); }
  const std::filesystem::path& path() const { return folder_.path(); }

  // Makes the file system read-only, or writable again.
  bool SetReadOnly(bool read_only) {
    const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    return ::mount("varnex-test", folder_.path().c_str(), "tmpfs", flags, size_option_.c_str()) == 0;
  }

  // Fills the free space with one file (a single block may stay free),
  // or frees it again.
  void Fill() {
    std::ofstream filler(Join("filler"), std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
    filler.close();
    std::ofstream tail(Join("filler-tail"), std::ios::binary);
    while (tail.put('x')) tail.flush();
  }
  void Free() {
    std::error_code ignored;
    std::filesystem::remove(Join("filler"), ignored);
    std::filesystem::remove(Join("filler-tail"), ignored);
  }

 private:
  TempDir folder_;
  std::string size_option_;
  bool mounted_ = false;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_SMALL_FILESYSTEM_H_
