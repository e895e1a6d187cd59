#include "segmentation/segmenter_core.h"

#include <algorithm>
#include <stdexcept>

#include "platform/mutex.h"
#include "segmentation/built_in_lists.h"
#include "segmentation/text_parts.h"
#include "segmentation/unit_rules.h"

namespace lexsplit {
namespace {

constexpr size_t kSearchTextLimit = SegmenterCore::kTextLimit;
// The aligned text holds each unit of the fuller text at most once, plus a
// blank on either side of each token of two or more units (at most half the
// units make such tokens).
constexpr size_t kAlignedCapacity = 2 * kSearchTextLimit;
// The index words: units of the text, each once, and a space after each
// word of two units or more.
constexpr size_t kAcceptedCapacity = kSearchTextLimit + kSearchTextLimit / 2;
// The longest dictionary word the analysis asks for.
constexpr size_t kLongestWord = 4;
// The UTF-16 code units.
constexpr size_t kUnits = 65536;

// What the built-in lists and code page 936 say of a unit.
enum Class : uint8_t {
  kStop = 1 << 0,
  kDigit = 1 << 1,
  kLetter = 1 << 2,
  kNumeral = 1 << 3,
  kUnit = 1 << 4,
  kSurname = 1 << 5,
  kDoubleByte = 1 << 6,
};

ShortWordSet::SlotOfUnit SlotsOfUnits() {
  ShortWordSet::SlotOfUnit slots(kUnits);
  for (size_t unit = 0; unit < slots.size(); ++unit) {
    const char16_t initial = static_cast<char16_t>(PinyinInitialOf(static_cast<char16_t>(unit)));
    slots[unit] = static_cast<uint8_t>(
        WordListSlotOf(initial == 0 ? std::u16string_view() : std::u16string_view(&initial, 1)));
  }
  return slots;
}

// The sources as shared pointers of one type, in a fixed order.
std::vector<std::shared_ptr<const void>> Flattened(const SegmenterCore::Sources& sources) {
  std::vector<std::shared_ptr<const void>> flat(sources.word_lists.begin(),
                                                sources.word_lists.end());
  flat.push_back(sources.gb2312);
  flat.push_back(sources.big5_table);
  flat.push_back(sources.big5);
  return flat;
}

ShortWordSet::WordLists ListsOf(const SegmenterCore::Sources& sources) {
  ShortWordSet::WordLists lists;
  for (size_t slot = 0; slot < lists.size(); ++slot) lists[slot] = sources.word_lists[slot].get();
  return lists;
}

}  // namespace

// One Segment call: the fuller text, the words found at each of its places,
// the tokens of the word analysis and the texts of the revision pass, all in
// fixed buffers.
class SegmenterCore::Pass {
 public:
  explicit Pass(const SegmenterCore& core) : core_(core), lists_(BuiltInLists::Standard()) {}

  // The index words of `text`, in the pass's own buffer.
  std::u16string_view Run(std::u16string_view text) {
    const bool chinese = Convert(text.substr(0, kSearchTextLimit));
    if (!chinese) {
      IndexWords(std::u16string_view(fuller_, size_));
    } else {
      FindWords();
      ForEachRun([this](size_t begin, size_t end) { Analyse(begin, end); });
      Align();
      RegroupIntoIndexWords();
    }
    return std::u16string_view(accepted_, accepted_size_);
  }

 private:
  struct Token {
    uint8_t start;  // in fuller_
    uint8_t length;
  };

  bool Is(char16_t unit, uint8_t classes) const {
    return (core_.tables_.classes[unit] & classes) != 0;
  }
  // Whether the unit at `at` of the fuller text is of one of `classes`.
  bool At(size_t at, uint8_t classes) const { return (classes_at_[at] & classes) != 0; }

  // The fuller text: the input cut, lower-cased, filtered, folded and
  // converted. Returns whether it holds a double-byte character.
  bool Convert(std::u16string_view text) {
    uint8_t classes = 0;
    size_ = 0;
    const Conversion* conversions = core_.tables_.conversions.data();
    for (char16_t unit : text) {
      const Conversion conversion = conversions[unit];
      fuller_[size_] = conversion.converted;
      classes_at_[size_] = conversion.classes;
      classes |= conversion.classes;
      size_ += conversion.dropped ? 0 : 1;
    }
    return (classes & kDoubleByte) != 0;
  }

  // Calls `run(begin, end)` for each run of double-byte characters of two
  // or more (a lone character emits nothing).
  template <class Run>
  void ForEachRun(Run run) const {
    for (size_t begin = 0; begin < size_;) {
      if (!At(begin, kDoubleByte)) {
        ++begin;
        continue;
      }
      size_t end = begin + 1;
      while (end < size_ && At(end, kDoubleByte)) ++end;
      if (end - begin >= 2) run(begin, end);
      begin = end;
    }
  }

  // The dictionary words that start at every place of every run, found
  // for all places at once.
  void FindWords() {
    std::fill(reach_, reach_ + size_, 0);
    ForEachRun([this](size_t begin, size_t end) {
      for (size_t at = begin; at + 1 < end; ++at) {
        reach_[at] = static_cast<uint8_t>(std::min(kLongestWord, end - at));
      }
    });
    core_.words_.FindWords(fuller_, reach_, size_, words_);
  }

  // The word analysis of the run [begin, end): the same rules, in the same
  // order, as the published step, with positions counted from 0.
  void Analyse(size_t begin, size_t end) {
    const char16_t* w = fuller_ + begin;
    const size_t size = end - begin;
    auto is = [&](size_t p, uint8_t classes) { return At(begin + p, classes); };
    auto stop = [&](size_t p) { return p >= size || is(p, kStop); };
    auto word = [&](size_t p, size_t n) { return (words_[begin + p] >> n & 1) != 0; };
    for (size_t s = 0; s < size;) {
      size_t advance = 0;  // 0 while nothing is emitted at this position
      auto emit = [&](size_t length, size_t taken) {
        tokens_[token_count_++] = {static_cast<uint8_t>(begin + s), static_cast<uint8_t>(length)};
        advance = taken;
      };
      for (size_t n = std::min(kLongestWord, size - s); n >= 1 && advance == 0; --n) {
        if (n == 4) {
          if (word(s, 4)) emit(4, 4);
        } else if (n == 3) {
          if (!word(s, 3)) continue;
          // Give way to a word that starts at the candidate's last character.
          if (s + 4 <= size && word(s + 2, 2)) {
            emit(2, 2);
          } else {
            emit(3, 3);
          }
        } else if (n == 2) {
          if (lists_.CompoundSurnames->Contains(std::u16string_view(w + s, 2))) {
            // The two characters after it may be one (at the end of the run).
            bool after_is_word = s + 4 <= size ? word(s + 2, 2) : core_.words_.HoldsUnit(w[s + 2]);
            if (!stop(s + 1) && !stop(s + 2) && !after_is_word) {
              emit(std::min<size_t>(4, size - s), 4);
            }
          } else if (word(s, 2)) {
            emit(2, 2);
          }
        } else if (is(s, kNumeral)) {
          size_t k = s + 1;
          while (k < size && is(k, kNumeral)) ++k;
          // Past the end of the run the empty string counts as a unit.
          if (k >= size || is(k, kUnit)) {
            size_t length = std::min(k - s + 1, size - s);
            emit(length, length);
          }
        } else if (!is(s, kSurname)) {
          emit(1, 1);
        } else if (!stop(s + 1) && !stop(s + 2) && !word(s + 1, 2)) {
          emit(3, 3);
        }
      }
      s += advance == 0 ? 1 : advance;
    }
  }

  // The unit at `at` of the fuller text as the revision pass carries it
  // over: a stop character becomes a blank.
  char16_t KeptAt(size_t at) const { return At(at, kStop) ? u' ' : fuller_[at]; }

  // Whether the `size` units at `a` and `b` are the same; for a few units.
  static bool SameUnits(const char16_t* a, const char16_t* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  // The aligned text of the revision pass, its blanks not yet folded: each
  // token in its first place from where the last one ended, with a blank on
  // either side when it has two units or more.
  void Align() {
    size_t length = 0;
    size_t pos = 0;
    for (size_t t = 0; t < token_count_; ++t) {
      const char16_t* token = fuller_ + tokens_[t].start;
      const size_t size = tokens_[t].length;
      // The token's own place ends the search: tokens do not overlap, and
      // each is found no later than where it stands.
      for (; pos + size > size_ || !SameUnits(token, fuller_ + pos, size); ++pos) {
        aligned_[length++] = KeptAt(pos);
      }
      if (size >= 2) {
        aligned_[length++] = u' ';
        for (size_t i = 0; i < size; ++i) aligned_[length++] = token[i];
        aligned_[length++] = u' ';
      } else {
        aligned_[length++] = KeptAt(pos);
      }
      pos += size;
    }
    for (; pos < size_; ++pos) aligned_[length++] = KeptAt(pos);
    aligned_size_ = length;
  }

  // Regrouping of the aligned text and the index-word filter in one pass.
  // The published steps fold the blanks of the aligned text, split it at
  // spaces into pieces, write each piece (or its runs of digits and of
  // letters) between blanks, fold the blanks again and split at spaces into
  // words. Folding turns every run of two or more blanks into one space and
  // leaves a lone blank as it is; so a piece is what lies between runs of
  // blanks that hold a space or are two long, and a word of the regrouped
  // text is bounded by spaces, a lone blank at its end joining them.
  void RegroupIntoIndexWords() {
    static_assert(kAlignedCapacity < 1024, "folding splits no run of blanks into pieces");
    accepted_size_ = 0;
    accepted_units_ = 0;
    const char16_t* text = aligned_;
    const size_t size = aligned_size_;
    for (size_t begin = 0; begin < size;) {
      // The piece [begin, end).
      size_t end = begin;
      while (end < size) {
        if (!IsBlank(text[end])) {
          ++end;
          continue;
        }
        if (text[end] != u' ' && (end + 1 >= size || !IsBlank(text[end + 1]))) {
          ++end;  // a lone blank inside the piece
          continue;
        }
        break;
      }
      if (end > begin) RegroupPiece(text + begin, end - begin);
      begin = end;
      while (begin < size && IsBlank(text[begin])) ++begin;
    }
  }

  // One piece of the aligned text: whole when it has two or three units,
  // else its runs of digits (with the unit after them) and of letters as
  // words of their own, and the units between them with stop characters as
  // blanks.
  void RegroupPiece(const char16_t* w, size_t size) {
    if (size == 2 || size == 3) {
      AcceptWithin(w, size);
      return;
    }
    size_t other = 0;  // where the units outside runs start
    for (size_t p = 0; p < size;) {
      size_t k = p + 1;
      bool run = true;
      if (Is(w[p], kDigit)) {
        while (k < size && Is(w[k], kDigit)) ++k;
        if (k < size && Is(w[k], kUnit)) ++k;  // the unit of the number
      } else if (Is(w[p], kLetter)) {
        while (k < size && Is(w[k], kLetter)) ++k;
      } else if (Is(w[p], kStop)) {
        run = false;  // a blank
      } else {
        p = k;
        continue;
      }
      AcceptWithin(w + other, p - other);
      if (run) Accept(w + p, k - p);
      other = p = k;
    }
    AcceptWithin(w + other, size - other);
  }

  // Units between spaces of the regrouped text that hold no space and no
  // two blanks together: a lone blank at either end joins the spaces.
  void AcceptWithin(const char16_t* w, size_t size) {
    if (size != 0 && IsBlank(w[0])) ++w, --size;
    if (size != 0 && IsBlank(w[size - 1])) --size;
    Accept(w, size);
  }

  // The index-word filter of one word: a word of two units or more that is
  // in no word accepted before, and no stop word, is accepted.
  void Accept(const char16_t* w, size_t size) {
    if (size <= 1) return;
    const std::u16string_view word(w, size);
    // Bit u % 64 for every unit u accepted: a word with a unit whose bit is
    // clear is in no accepted word, and needs no search.
    uint64_t units = 0;
    for (char16_t unit : word) units |= uint64_t{1} << (unit % 64);
    if ((units & ~accepted_units_) == 0 &&
        std::u16string_view(accepted_, accepted_size_).find(word) != std::u16string_view::npos) {
      return;
    }
    if (core_.MayBeStopWord(word) && lists_.StopWords->Contains(word)) return;
    if (accepted_size_ != 0) accepted_[accepted_size_++] = u' ';
    for (char16_t unit : word) accepted_[accepted_size_++] = unit;
    accepted_units_ |= units;
  }

  // The index-word filter of a text split at spaces, as the published step
  // does it for a text without Chinese characters.
  void IndexWords(std::u16string_view text) {
    accepted_size_ = 0;
    accepted_units_ = 0;
    ForEachPart(text, u' ', [&](std::u16string_view word) { Accept(word.data(), word.size()); });
  }

  const SegmenterCore& core_;
  const BuiltInLists& lists_;
  char16_t fuller_[kSearchTextLimit];
  uint8_t classes_at_[kSearchTextLimit];  // the Class bits of each unit of fuller_
  size_t size_ = 0;
  uint8_t reach_[kSearchTextLimit];  // the units from here that may make a word
  uint8_t words_[kSearchTextLimit];  // bit n: the n units from here are a word
  Token tokens_[kSearchTextLimit];
  size_t token_count_ = 0;
  char16_t aligned_[kAlignedCapacity];
  size_t aligned_size_ = 0;
  char16_t accepted_[kAcceptedCapacity];
  size_t accepted_size_ = 0;
  uint64_t accepted_units_ = 0;
};

SegmenterCore::SegmenterCore(Sources sources)
    : conversions_(kUnits),
      classes_(kUnits),
      stop_pairs_(kAscii * kAscii / 64, 0),
      words_(ListsOf(sources), SlotsOfUnits()) {
  for (const auto& source : Flattened(sources)) sources_.push_back({source.get(), source});
  tables_ = {conversions_, classes_, stop_pairs_, words_.tables()};
  const BuiltInLists& lists = BuiltInLists::Standard();
  for (char16_t first = 0; first < kAscii; ++first) {
    for (char16_t second = 0; second < kAscii; ++second) {
      const char16_t pair[] = {first, second};
      if (lists.StopWords->Contains(std::u16string_view(pair, 2))) {
        const size_t bit = first * kAscii + second;
        stop_pairs_[bit / 64] |= uint64_t{1} << (bit % 64);
      }
    }
  }
  for (size_t i = 0; i < classes_.size(); ++i) {
    const char16_t unit = static_cast<char16_t>(i);
    classes_[i] = static_cast<uint8_t>(
        (lists.StopCharacters->Contains(unit) ? kStop : 0) |
        (lists.Digits->Contains(unit) ? kDigit : 0) | (lists.Letters->Contains(unit) ? kLetter : 0) |
        (lists.Numerals->Contains(unit) ? kNumeral : 0) | (lists.Units->Contains(unit) ? kUnit : 0) |
        (lists.Surnames->Contains(unit) ? kSurname : 0) | (IsDoubleByte(unit) ? kDoubleByte : 0));
  }
  for (size_t i = 0; i < conversions_.size(); ++i) {
    Conversion& conversion = conversions_[i];
    char16_t converted = FullWidthFolded(FilteredUnit(LowerAsciiLetter(static_cast<char16_t>(i))));
    conversion.dropped = false;
    if (IsDoubleByte(converted)) {
      auto simplified = SimplifiedUnit(converted, sources.big5.get(), sources.gb2312.get());
      if (simplified) {
        converted = *simplified;
      } else {
        conversion.dropped = true;
      }
    }
    conversion.converted = converted;
    conversion.classes = conversion.dropped ? 0 : classes_[converted];
  }
}

SegmenterCore::SegmenterCore(Sources sources, const Tables& tables,
                             std::shared_ptr<const void> keeper)
    : keeper_(std::move(keeper)), tables_(tables), words_(tables.words) {
  if (!Fits(tables)) throw std::invalid_argument("the tables are not a segmenter core's");
  for (const auto& source : Flattened(sources)) sources_.push_back({source.get(), source});
}

bool SegmenterCore::Fits(const Tables& tables) {
  return tables.conversions.size() == kUnits && tables.classes.size() == kUnits &&
         tables.stop_pairs.size() == kAscii * kAscii / 64 && ShortWordSet::Fits(tables.words);
}

bool SegmenterCore::MayBeStopWord(std::u16string_view word) const {
  for (size_t i = 0; i + 1 < word.size(); ++i) {
    const char16_t first = word[i];
    const char16_t second = word[i + 1];
    if (first >= kAscii || second >= kAscii) continue;
    const size_t pair = first * kAscii + second;
    if ((tables_.stop_pairs[pair / 64] >> (pair % 64) & 1) == 0) return false;
  }
  return true;
}

bool SegmenterCore::BuiltFrom(const Sources& sources) const {
  const auto flat = Flattened(sources);
  for (size_t i = 0; i < flat.size(); ++i) {
    // A live source at the same address is the same object.
    if (flat[i].get() != sources_[i].address || (flat[i] && sources_[i].held.expired())) {
      return false;
    }
  }
  return true;
}

bool SegmenterCore::Orphaned() const {
  return std::any_of(sources_.begin(), sources_.end(), [](const Source& source) {
    return source.address != nullptr && source.held.expired();
  });
}

std::shared_ptr<const SegmenterCore> SegmenterCore::For(const Sources& sources,
                                                        const Maker& make) {
  // The cores whose texts live; never destroyed. Building under the lock
  // makes segmenters that configure at once wait for one core.
  static platform::Mutex& mutex = *new platform::Mutex;
  static auto* const cores PT_GUARDED_BY(mutex) =
      new std::vector<std::shared_ptr<const SegmenterCore>>;
  platform::MutexLock lock(mutex);
  std::erase_if(*cores, [](const auto& core) { return core->Orphaned(); });
  for (const auto& core : *cores) {
    if (core->BuiltFrom(sources)) return core;
  }
  auto core = make ? make(sources) : std::make_shared<const SegmenterCore>(sources);
  cores->push_back(core);
  return core;
}

std::u16string SegmenterCore::Segment(std::u16string_view text) const {
  std::u16string words;
  Segment(text, words);
  return words;
}

void SegmenterCore::Segment(std::u16string_view text, std::u16string& words) const {
  if (text.empty()) {
    words.clear();
    return;
  }
  words.assign(Pass(*this).Run(text));
}

size_t SegmenterCore::MemoryBytes() const {
  return sizeof(*this) + sources_.capacity() * sizeof(Source) +
         tables_.conversions.size_bytes() + tables_.classes.size_bytes() +
         tables_.stop_pairs.size_bytes() + words_.MemoryBytes() - sizeof(words_);
}

}  // namespace lexsplit
