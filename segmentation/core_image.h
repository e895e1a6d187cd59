// CoreImage: the segmenter core written once as a file beside the dictionary
// ("segmentercore.img" in the folder "dictionary"), which later processes
// map read-only instead of building the core again.
//
// The image holds the core's tables and the texts of the 25 data files the
// core was built from (the 23 word lists, the GB2312 and the Big5 table), each
// with the digest of the file's bytes. A load that reads a file whose bytes
// have the recorded size and digest takes the text from the image instead of
// decoding it; a core is taken from the image only when every text it is for
// equals the image's text, unit for unit. So a stale image is never trusted.
// An image that is missing, truncated or corrupt (header, sizes or offsets
// out of bounds, checksum mismatch) or made by another format or with other
// built-in rules does not open. Write replaces the file whole (a temporary
// file renamed over it), so readers see the old image or the new one; the
// mapping of an opened image stays valid when the file is replaced, but a
// file cut short in place by someone else would fault its readers.
//
// An opened image is immutable and may be shared by any number of threads.
#ifndef LEXSPLIT_SEGMENTATION_CORE_IMAGE_H_
#define LEXSPLIT_SEGMENTATION_CORE_IMAGE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "segmentation/segmenter_core.h"

namespace lexsplit {

// The image's file name in the folder "dictionary".
inline constexpr char kCoreImageFileName[] = "segmentercore.img";

// The data files an image covers: 0 to 22 the word lists by slot, then the
// two character tables.
inline constexpr size_t kGb2312Source = kWordListCount;
inline constexpr size_t kBig5Source = kWordListCount + 1;
inline constexpr size_t kImageSourceCount = kWordListCount + 2;

// The digest of a data file's bytes.
struct FileDigest {
  uint64_t size = 0;
  uint64_t low = 0, high = 0;
  bool operator==(const FileDigest&) const = default;
};
FileDigest DigestOf(std::string_view bytes);

// What a core was built from, for its image: each file's text (null: the
// file took no part) and the digest of the bytes it was decoded from (none
// when the text did not come from the file in this process).
struct ImageSource {
  std::shared_ptr<const std::u16string> text;
  std::optional<FileDigest> digest;
};
using ImageSources = std::array<ImageSource, kImageSourceCount>;

class CoreImage : public std::enable_shared_from_this<CoreImage> {
 public:
  // The image at `path`, mapped; null when there is none that opens (see
  // above). Never raises.
  static std::shared_ptr<const CoreImage> Open(const std::string& path);

  // Writes the image of `core`, built from `sources`, to `path`. Returns
  // false when it cannot be written (a read-only folder, a full disk);
  // nothing is left behind then and an existing image stays.
  static bool Write(const std::string& path, const SegmenterCore& core,
                    const ImageSources& sources);

  CoreImage(const CoreImage&) = delete;
  CoreImage& operator=(const CoreImage&) = delete;
  ~CoreImage();

  // The text of data file `source` (an index above) when the file's bytes
  // have `digest`; the view lives as long as the image.
  std::optional<std::u16string_view> TextOf(size_t source, const FileDigest& digest) const;

  // A core for `sources` that reads the image's tables (and keeps the image
  // mapped), when the image was built from the same texts; else null.
  std::shared_ptr<const SegmenterCore> CoreFor(const SegmenterCore::Sources& sources) const;

  // The bytes of the image.
  size_t Size() const { return size_; }

 private:
  CoreImage(const void* address, size_t size) : address_(address), size_(size) {}
  // Checks the mapped bytes and finds the tables and texts in them.
  bool Read();

  const void* address_;
  size_t size_;
  SegmenterCore::Tables tables_{};
  struct Text {
    bool present = false;
    bool digest_known = false;
    FileDigest digest;
    std::u16string_view text;
  };
  std::array<Text, kImageSourceCount> texts_{};
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_CORE_IMAGE_H_
