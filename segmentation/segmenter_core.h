// SegmenterCore: the WordSegmentation pipeline of a configured segmenter as
// one immutable object. Built once from the loaded word lists and character
// tables, Segment(text) gives exactly the index words that the published
// steps give one after another (lower-casing, punctuation filter, full-width
// folding, traditional-to-simplified conversion, word analysis, revision pass,
// index-word filter), with the built-in lists that a page's segmenter holds.
// It works on small buffers of its own and allocates only its result (and
// nothing at all when it writes into a string that has room).
//
// A core is built from the texts, or reads tables built earlier by another
// process and kept in the core's image beside the dictionary (see
// core_image.h).
//
// Segment never fails. Every member is const: one core may serve any number
// of threads at once. For() shares one core among all segmenters that hold
// the same loaded texts (the objects of one web application).
#ifndef LEXSPLIT_SEGMENTATION_SEGMENTER_CORE_H_
#define LEXSPLIT_SEGMENTATION_SEGMENTER_CORE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "segmentation/character_positions.h"
#include "segmentation/short_word_set.h"

namespace lexsplit {

class SegmenterCore {
 public:
  // The units of a text that count: Segment reads no more.
  static constexpr size_t kTextLimit = 25;

  // The loaded data a core is built from: the texts of the 23 word lists and
  // the GB2312 table, and the Big5 table with its positions; null for what
  // is not loaded.
  struct Sources {
    std::array<std::shared_ptr<const std::u16string>, kWordListCount> word_lists;
    std::shared_ptr<const std::u16string> gb2312;
    std::shared_ptr<const std::u16string> big5_table;
    std::shared_ptr<const CharacterPositions> big5;
  };

  // What becomes of an input unit: lower-casing, filtering, full-width
  // folding and conversion give `converted`, with the Class bits `classes`,
  // unless the conversion leaves the unit out. One load a unit.
  struct Conversion {
    char16_t converted;
    uint8_t classes;
    bool dropped;
  };
  // The tables a core reads, as built.
  struct Tables {
    std::span<const Conversion> conversions;  // one a unit
    std::span<const uint8_t> classes;         // the Class bits of each unit
    std::span<const uint64_t> stop_pairs;     // bit a * 128 + b: the ASCII pair a b is in a stop word
    ShortWordSet::Tables words;
  };

  // Makes the core for sources that no shared core was built from; called
  // under For's lock.
  using Maker = std::function<std::shared_ptr<const SegmenterCore>(const Sources&)>;

  // A core for `sources`: the one already built from the same texts, else
  // the one `make` gives (by default a core built here). A core is kept for
  // reuse as long as the texts it was built from live (in an application
  // store, say), so that every page of an application shares one.
  static std::shared_ptr<const SegmenterCore> For(const Sources& sources,
                                                  const Maker& make = nullptr);

  // Builds the core for `sources`.
  explicit SegmenterCore(Sources sources);
  // A core for `sources` that reads `tables`, built for the same texts
  // earlier; `keeper` keeps them alive. Tables that do not pass Fits raise
  // std::invalid_argument.
  SegmenterCore(Sources sources, const Tables& tables, std::shared_ptr<const void> keeper);
  SegmenterCore(const SegmenterCore&) = delete;
  SegmenterCore& operator=(const SegmenterCore&) = delete;

  // The index words of `text`, separated by single spaces.
  std::u16string Segment(std::u16string_view text) const;
  // The same words in `words`, which they replace; its storage is reused,
  // so a caller that segments many texts with one string allocates only
  // while the string grows.
  void Segment(std::u16string_view text, std::u16string& words) const;

  // The bytes the core holds besides the texts it was built from.
  size_t MemoryBytes() const;
  // Whether the core reads the tables of an image rather than its own.
  bool Mapped() const { return keeper_ != nullptr; }
  // The tables, to be written into an image.
  const Tables& tables() const { return tables_; }
  // Whether the tables have the sizes of a core's.
  static bool Fits(const Tables& tables);

  // Whether the core was built from `sources`, all still alive.
  bool BuiltFrom(const Sources& sources) const;
  // Whether a text the core was built from has gone.
  bool Orphaned() const;

 private:
  class Pass;  // the state of one Segment call

  // Whether `word` may be a stop word: false when two adjacent ASCII units
  // of it stand together in no stop word, which spares the search of the
  // list for most words of Latin letters.
  bool MayBeStopWord(std::u16string_view word) const;

  // What the core was built from, not kept alive by it.
  struct Source {
    const void* address;  // null for a missing text
    std::weak_ptr<const void> held;
  };
  std::vector<Source> sources_;
  static constexpr char16_t kAscii = 128;
  // The tables of a core built here; empty for a core that reads tables
  // kept by `keeper_`.
  std::vector<Conversion> conversions_;
  std::vector<uint8_t> classes_;
  std::vector<uint64_t> stop_pairs_;
  std::shared_ptr<const void> keeper_;
  Tables tables_;
  ShortWordSet words_;
};

}  // namespace lexsplit

#endif  // LEXSPLIT_SEGMENTATION_SEGMENTER_CORE_H_
