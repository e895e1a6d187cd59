/*
 * Writes and reads the file image of a segmenter core. The image is a fixed header, then eight
 * sections on 64-byte boundaries: seven table arrays and one pool of all source texts. An XXH3
 * checksum covers everything from the header's version field to the end. Write lays the sections
 * out in enum order in one zero-filled buffer, fills in the checksum last and replaces the file
 * whole. Open maps the file read-only; Read accepts it only when the header and checksum match,
 * then points spans into the mapping after bounds checks. CoreFor hands out a core that reads
 * those spans and keeps the image alive through shared ownership.
 */
#include "segmentation/core_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/uversion.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <span>
#include <type_traits>

#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "segmentation/built_in_lists.h"

namespace lexsplit {
namespace {

// Raised whenever the tables or their layout change, so that an image of an
// older program is not read.
constexpr uint32_t kFormatVersion = 1;
constexpr char kMagic[8] = {'L', 'X', 'S', 'C', 'O', 'R', 'E', '\0'};
// Stored in the writer's native order; a machine of the other byte order reads it as 0x04030201
// and rejects the image.
constexpr uint32_t kByteOrder = 0x01020304;
// Sections start at multiples of a cache line.
constexpr uint64_t kAlignment = 64;
// An image larger than this is not a core's.
constexpr uint64_t kLargestImage = uint64_t{1} << 32;

// The order is both the index into Header::sections and the order of the sections in the file.
// kTexts must stay last, since Write copies the sections before it from the tables and fills the
// texts separately.
enum Section : size_t {
  kConversions,
  kClasses,
  kStopPairs,
  kLines,
  kFull,
  kPairs,
  kSingleUnits,
  kTexts,
  kSectionCount,
};

struct SectionRecord {
  uint64_t offset;
  uint64_t bytes;
};

struct SourceRecord {
  uint32_t present;
  uint32_t digest_known;
  uint64_t text_offset;  // in units, from the start of the texts
  uint64_t text_units;
  uint64_t digest_size;
  uint64_t digest_low;
  uint64_t digest_high;
};

struct Header {
  char magic[8];
  uint64_t checksum_low;  // of the bytes after the checksum, to the end
  uint64_t checksum_high;
  uint32_t version;
  uint32_t byte_order;
  uint64_t rules;  // RulesDigest() of the program that wrote it
  uint64_t size;   // of the whole file
  SectionRecord sections[kSectionCount];
  SourceRecord sources[kImageSourceCount];
};
// Pins the layout, so that a change of the structs fails to compile instead of misreading images.
// The 48 fixed bytes are 8 of magic, 16 of checksum, 4 + 4 of version and byte order, 8 of rules
// and 8 of size.
static_assert(std::is_trivially_copyable_v<Header> && sizeof(SourceRecord) == 48 &&
              sizeof(Header) == 48 + kSectionCount * 16 + kImageSourceCount * 48);
// The magic and the checksum fields lie before this offset and so are outside the checksum; the
// magic is compared on its own.
constexpr size_t kChecksummedFrom = offsetof(Header, version);

// What else the tables depend on besides the texts: the built-in lists,
// the code page tables of ICU, the layout of the tables.
uint64_t RulesDigest() {
  static const uint64_t digest = [] {
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    auto add = [&](const void* data, size_t size) { XXH3_64bits_update(state, data, size); };
    const uint64_t layout[] = {kFormatVersion, sizeof(SegmenterCore::Conversion),
                               sizeof(ShortWordSet::Line), sizeof(Header)};
    add(layout, sizeof layout);
    // The version string is added with its terminating NUL, so an image written by a program built
    // against another ICU release does not open.
    add(U_ICU_VERSION, sizeof U_ICU_VERSION);
    const BuiltInLists& lists = BuiltInLists::Standard();
    for (const CharacterList* list :
         {lists.StopCharacters, lists.StopWords, lists.Letters, lists.Digits, lists.Numerals,
          lists.Units, lists.Surnames, lists.CompoundSurnames}) {
      const std::u16string_view text = list->text();
      // The length goes in before each text so that list boundaries count: "ab" then "c" digests
      // differently from "a" then "bc".
      const uint64_t size = text.size();
      add(&size, sizeof size);
      add(text.data(), text.size() * sizeof(char16_t));
    }
    const uint64_t result = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return result;
  }();
  return digest;
}

// Rounds up to the next multiple of 64: 100 gives 128, and 128 stays 128.
uint64_t Aligned(uint64_t offset) { return (offset + kAlignment - 1) / kAlignment * kAlignment; }

template <class T>
std::span<const std::byte> BytesOf(std::span<const T> items) {
  return std::as_bytes(items);
}

// The items of a section, when its record lies within the image.
template <class T>
bool SectionItems(const void* address, uint64_t size, const SectionRecord& record,
                  std::span<const T>& items) {
  // Compares bytes with size - offset, which cannot overflow once offset <= size. With size 1000
  // and offset 960, a section of 64 bytes is rejected, since 64 > 40.
  if (record.offset % kAlignment != 0 || record.offset < sizeof(Header) || record.offset > size ||
      record.bytes > size - record.offset || record.bytes % sizeof(T) != 0) {
    return false;
  }
  items = std::span<const T>(
      reinterpret_cast<const T*>(static_cast<const char*>(address) + record.offset),
      record.bytes / sizeof(T));
  return true;
}

bool SameText(const std::shared_ptr<const std::u16string>& text, bool present,
              std::u16string_view image_text) {
  // A source without text matches only a record marked absent; memcmp is skipped for empty texts,
  // whose data pointers may be null.
  if (!text) return !present;
  return present && text->size() == image_text.size() &&
         (image_text.empty() ||
          std::memcmp(text->data(), image_text.data(), image_text.size() * sizeof(char16_t)) == 0);
}

}  // namespace

FileDigest DigestOf(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  return {bytes.size(), hash.low64, hash.high64};
}

std::shared_ptr<const CoreImage> CoreImage::Open(const std::string& path) {
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return nullptr;
  struct stat info;
  // Requiring at least a header's bytes lets Read copy the header without a further size check.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) < sizeof(Header) ||
      static_cast<uint64_t>(info.st_size) > kLargestImage) {
    return nullptr;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  // Populated at once: every page is read by the checksum anyway.
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (address == MAP_FAILED) return nullptr;
  // The constructor is private, hence new instead of make_shared. When Read fails, releasing the
  // pointer runs the destructor, which unmaps the file.
  std::shared_ptr<CoreImage> image(new CoreImage(address, size));
  if (!image->Read()) return nullptr;
  return image;
}

CoreImage::~CoreImage() { ::munmap(const_cast<void*>(address_), size_); }

bool CoreImage::Read() {
  Header header;
  std::memcpy(&header, address_, sizeof header);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kFormatVersion ||
      header.byte_order != kByteOrder || header.size != size_ || header.rules != RulesDigest()) {
    return false;
  }
  const XXH128_hash_t checksum =
      XXH3_128bits(static_cast<const char*>(address_) + kChecksummedFrom, size_ - kChecksummedFrom);
  if (checksum.low64 != header.checksum_low || checksum.high64 != header.checksum_high) {
    return false;
  }
  std::span<const char16_t> texts;
  const SectionRecord* sections = header.sections;
  // Each section must lie inside the file before SegmenterCore::Fits is asked to accept the tables
  // together.
  if (!SectionItems(address_, size_, sections[kConversions], tables_.conversions) ||
      !SectionItems(address_, size_, sections[kClasses], tables_.classes) ||
      !SectionItems(address_, size_, sections[kStopPairs], tables_.stop_pairs) ||
      !SectionItems(address_, size_, sections[kLines], tables_.words.lines) ||
      !SectionItems(address_, size_, sections[kFull], tables_.words.full) ||
      !SectionItems(address_, size_, sections[kPairs], tables_.words.pairs) ||
      !SectionItems(address_, size_, sections[kSingleUnits], tables_.words.single_units) ||
      !SectionItems(address_, size_, sections[kTexts], texts) || !SegmenterCore::Fits(tables_)) {
    return false;
  }
  for (size_t i = 0; i < kImageSourceCount; ++i) {
    const SourceRecord& record = header.sources[i];
    Text& text = texts_[i];
    text.present = record.present != 0;
    text.digest_known = record.digest_known != 0;
    text.digest = {record.digest_size, record.digest_low, record.digest_high};
    if (!text.present) continue;
    // Text offsets and lengths count units from the start of the texts section, checked in the
    // same overflow-free way as the sections.
    if (record.text_offset > texts.size() || record.text_units > texts.size() - record.text_offset) {
      return false;
    }
    text.text = std::u16string_view(texts.data() + record.text_offset, record.text_units);
  }
  return true;
}

std::optional<std::u16string_view> CoreImage::TextOf(size_t source,
                                                     const FileDigest& digest) const {
  const Text& text = texts_.at(source);
  // A text written without a known digest is never handed out, since no file's bytes can be
  // matched to it.
  if (!text.present || !text.digest_known || text.digest != digest) return std::nullopt;
  return text.text;
}

std::shared_ptr<const SegmenterCore> CoreImage::CoreFor(
    const SegmenterCore::Sources& sources) const {
  for (size_t slot = 0; slot < kWordListCount; ++slot) {
    // Every word list slot, then both character tables, must match the image unit for unit; the
    // first difference yields null.
    if (!SameText(sources.word_lists[slot], texts_[slot].present, texts_[slot].text)) {
      return nullptr;
    }
  }
  if (!SameText(sources.gb2312, texts_[kGb2312Source].present, texts_[kGb2312Source].text) ||
      !SameText(sources.big5_table, texts_[kBig5Source].present, texts_[kBig5Source].text)) {
    return nullptr;
  }
  // shared_from_this works only because Open owns every image through a shared_ptr; the core's
  // copy keeps the mapping alive as long as the core lives.
  return std::make_shared<const SegmenterCore>(sources, tables_, shared_from_this());
}

bool CoreImage::Write(const std::string& path, const SegmenterCore& core,
                      const ImageSources& sources) {
  try {
    const SegmenterCore::Tables& tables = core.tables();
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kFormatVersion;
    header.byte_order = kByteOrder;
    header.rules = RulesDigest();

    // Texts are packed back to back in source order without padding: sources of 10 and 5 units get
    // offsets 0 and 10 and a pool of 15 units. Absent sources keep the zeroed record of Header{}.
    uint64_t text_units = 0;
    for (size_t i = 0; i < kImageSourceCount; ++i) {
      const ImageSource& source = sources[i];
      SourceRecord& record = header.sources[i];
      if (!source.text) continue;
      record.present = 1;
      record.text_offset = text_units;
      record.text_units = source.text->size();
      text_units += source.text->size();
      if (source.digest) {
        record.digest_known = 1;
        record.digest_size = source.digest->size;
        record.digest_low = source.digest->low;
        record.digest_high = source.digest->high;
      }
    }
    // The texts entry stays empty; its size comes from text_units instead.
    const std::span<const std::byte> contents[kSectionCount] = {
        BytesOf(tables.conversions), BytesOf(tables.classes),     BytesOf(tables.stop_pairs),
        BytesOf(tables.words.lines), BytesOf(tables.words.full),  BytesOf(tables.words.pairs),
        BytesOf(tables.words.single_units), {},
    };
    uint64_t end = sizeof(Header);
    // Each section starts at the previous end, rounded up: a previous end of 1000 puts a 100-byte
    // section at 1024 and moves the end to 1124.
    for (size_t section = 0; section < kSectionCount; ++section) {
      const uint64_t bytes =
          section == kTexts ? text_units * sizeof(char16_t) : contents[section].size();
      header.sections[section] = {Aligned(end), bytes};
      end = Aligned(end) + bytes;
    }
    header.size = end;

    // Zero-filled, so the padding between sections is the same on every write and hashes the same.
    std::string image(end, '\0');
    for (size_t section = 0; section < kTexts; ++section) {
      std::memcpy(image.data() + header.sections[section].offset, contents[section].data(),
                  contents[section].size());
    }
    for (size_t i = 0; i < kImageSourceCount; ++i) {
      if (!sources[i].text || sources[i].text->empty()) continue;
      std::memcpy(image.data() + header.sections[kTexts].offset +
                      header.sources[i].text_offset * sizeof(char16_t),
                  sources[i].text->data(), sources[i].text->size() * sizeof(char16_t));
    }
    // The header goes in with a zero checksum first, so its fields from version on are hashed as
    // written. Afterwards only the first kChecksummedFrom bytes (magic and checksum) are
    // rewritten, and the hash does not cover them.
    std::memcpy(image.data(), &header, sizeof header);
    const XXH128_hash_t checksum =
        XXH3_128bits(image.data() + kChecksummedFrom, image.size() - kChecksummedFrom);
    header.checksum_low = checksum.low64;
    header.checksum_high = checksum.high64;
    std::memcpy(image.data(), &header, kChecksummedFrom);
    // Not synced: an image that a power cut leaves empty or damaged fails its
    // checks and is built again.
    platform::WriteFileAtomically(platform::Utf8ToUtf16(path), image,
                                  platform::Durability::kUnsynced);
    return true;
  } catch (const std::exception&) {
    return false;  // the image is a shortcut: without it the core is built
  }
}

}  // namespace lexsplit
