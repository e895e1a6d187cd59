/*
 * Suggester carries a single run. The constructor parses the page once into a PageStructure and
 * fills ZeroHTML. Run then calls GroupLinks, FindItems, FindItemMarkers and FindKeywordMarkers in
 * that order, and each reads the element-index vectors the previous step filled (results_,
 * related_, items_, regions_). Every trial copies suggestion_.markers, changes marker fields and
 * runs the full extraction through a private sink; the first trial whose cut equals seen_items is
 * kept. trials_ caps the work across all content plans. Keyword markers are searched on top of the
 * item markers, and only when a related group exists.
 */
#include "authoring/marker_suggestion.h"

#include <algorithm>
#include <map>

#include "authoring/page_structure.h"
#include "platform/error.h"
#include "results/page_extraction.h"
#include "results/page_fields.h"

namespace varnex {
namespace {

// The longest marker tried: a long start marker leaves less of the
// 255-character window to its field.
constexpr size_t kMaxMarker = 40;
// Candidates tried per marker.
constexpr size_t kCandidates = 4;
// Sets of markers run through the extraction at most, so that a page that
// no set reads costs a second or so, not minutes.
constexpr int kMaxTrials = 5000;

using Range = std::pair<size_t, size_t>;  // [first, second) in the page

// Ranges are half-open; a range whose ends are equal gives empty text.
std::u16string_view Cut(std::u16string_view page, Range range) {
  return page.substr(range.first, range.second - range.first);
}

// The longest text that begins (`at_end` false) or ends (true) every range.
std::u16string CommonRun(std::u16string_view page, const std::vector<Range>& ranges, bool at_end) {
  // With no ranges the run is empty. The first range is the reference, and each later range can
  // only shorten `length`.
  if (ranges.empty()) return {};
  std::u16string_view first = Cut(page, ranges[0]);
  size_t length = first.size();
  for (const Range& range : ranges) {
    std::u16string_view text = Cut(page, range);
    size_t n = 0;
    while (
        n < length && n < text.size() &&
        (at_end ? text[text.size() - 1 - n] == first[first.size() - 1 - n] : text[n] == first[n])) {
      ++n;
    }
    // Example with at_end false: "<li><a" and "<li><b" agree on five characters, so `length` drops
    // from 6 to 5 and the run is "<li><".
    length = n;
  }
  return std::u16string(at_end ? first.substr(first.size() - length) : first.substr(0, length));
}

std::u16string CommonSuffix(std::u16string_view page, const std::vector<Range>& ranges) {
  return CommonRun(page, ranges, true);
}

std::u16string CommonPrefix(std::u16string_view page, const std::vector<Range>& ranges) {
  return CommonRun(page, ranges, false);
}

void AddCandidate(std::vector<std::u16string>& candidates, std::u16string candidate) {
  // Drops empty text and anything longer than kMaxMarker (40). A duplicate keeps its first place,
  // so the list stays in insertion order.
  if (candidate.empty() || candidate.size() > kMaxMarker) return;
  if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
    candidates.push_back(std::move(candidate));
  }
}

// Start markers from the text that stands before a field in every item:
// tails of it that begin at a tag, longest first, then those that begin at
// a quote or after a blank.
std::vector<std::u16string> StartCandidates(const std::u16string& before) {
  // Because `i` rises, earlier positions give longer tails, which is why each list runs longest
  // first. A '<' that follows a blank goes only into at_tag. AddCandidate drops tails over 40
  // characters, so only the last 40 characters of `before` can yield candidates.
  std::vector<std::u16string> at_tag, other;
  for (size_t i = 0; i < before.size(); ++i) {
    const char16_t c = before[i];
    if (c == u'<') {
      AddCandidate(at_tag, before.substr(i));
    } else if (c == u'"' || c == u'\'' ||
               (i > 0 && (before[i - 1] == u' ' || before[i - 1] == u'\n'))) {
      AddCandidate(other, before.substr(i));
    }
  }
  std::vector<std::u16string> candidates;
  // Tag tails go in first, and the cap of kCandidates (4) applies to the merged list. With three
  // tag tails, for example, at most one other tail gets in.
  for (auto* list : {&at_tag, &other}) {
    for (auto& candidate : *list) {
      if (candidates.size() < kCandidates) AddCandidate(candidates, candidate);
    }
  }
  return candidates;
}

// End markers from the text that follows a field in every item: heads of it
// that end behind a tag or before a blank, the first tag first.
std::vector<std::u16string> EndCandidates(const std::u16string& after) {
  std::vector<std::u16string> by_tag, by_blank;
  // Looks only at the first 40 characters. by_tag keeps up to three heads that end at '>',
  // shortest first. by_blank keeps up to two heads that stop before a blank, and skips i == 0
  // because that head would be empty.
  for (size_t i = 0; i < after.size() && i < kMaxMarker; ++i) {
    if (after[i] == u'>' && by_tag.size() < 3) AddCandidate(by_tag, after.substr(0, i + 1));
    if ((after[i] == u' ' || after[i] == u'\n') && i > 0 && by_blank.size() < 2) {
      AddCandidate(by_blank, after.substr(0, i));
    }
  }
  std::vector<std::u16string> candidates = by_tag;
  for (auto& candidate : by_blank) AddCandidate(candidates, candidate);
  // The single first character and the whole text (when it fits in 40) are fallbacks; they survive
  // the cut to four only when the tag and blank heads left room.
  if (!after.empty()) AddCandidate(candidates, after.substr(0, 1));
  if (after.size() <= kMaxMarker) AddCandidate(candidates, after);
  if (candidates.size() > kCandidates) candidates.resize(kCandidates);
  return candidates;
}

// A case-blind prefix test, lowering ASCII letters only.
bool IsAbsoluteLink(std::u16string_view href) {
  auto starts = [&](std::u16string_view scheme) {
    if (href.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char16_t c = href[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts(u"http://") || starts(u"https://");
}

struct Link {
  // An index into structure_.elements.
  int element;
  std::u16string text;  // cleaned
};

class Suggester {
 public:
  // ZeroHTML is set before any link work, so it is returned even when Run fails. Every trial rule
  // starts from these markers, so each trial carries it too.
  Suggester(std::u16string_view page, std::u16string_view keyword, std::u16string_view empty_page,
            std::u16string_view empty_keyword)
      : page_(page), keyword_(keyword), structure_(ReadPageStructure(page)) {
    suggestion_.markers.ZeroHTML = SuggestZeroHtml(page, keyword, empty_page, empty_keyword);
  }

  MarkerSuggestion Run() {
    GroupLinks();
    // With fewer than two result links, found stays false and markers hold ZeroHTML alone.
    if (results_.size() < 2) {
      suggestion_.note =
          "no group of two or more links that look like results was found on the page";
      return suggestion_;
    }
    FindItems();
    for (size_t i = 0; i < results_.size(); ++i) {
      const PageElement& a = Element(results_[i]);
      // Cuts compares extraction output with these: the normalized href and the cleaned link text.
      // Content stays empty until a matching trial copies in what it cut.
      suggestion_.seen_items.push_back({NormalizeUrl(Cut(page_, {a.href_start, a.href_end})),
                                        CleanText(Cut(page_, {a.tag_end, a.close})), u""});
    }
    // On failure, markers still hold only ZeroHTML, because suggestion_.markers changes only when
    // a trial matches.
    if (!FindItemMarkers()) return suggestion_;
    suggestion_.found = true;
    // Runs only after the item markers are found. If it finds nothing, WordStart and WordEnd stay
    // empty and `found` stays true.
    FindKeywordMarkers();
    return suggestion_;
  }

 private:
  const PageElement& Element(int index) const { return structure_.elements[index]; }

  // The result links and the related-keyword links, each in page order.
  void GroupLinks() {
    std::map<std::u16string, std::vector<Link>> groups;
    for (int i = 0; i < static_cast<int>(structure_.elements.size()); ++i) {
      const PageElement& e = Element(i);
      // Skips anything that is not an <a>, and any link with no href or an empty one.
      if (e.name != u"a" || !e.has_href || e.href_end == e.href_start) continue;
      std::u16string text = CleanText(Cut(page_, {e.tag_end, e.close}));
      if (text.empty() || HoldsAngleBracket(text)) continue;
      // Three elements form the key: the link and its two nearest ancestors. Links within a group
      // stay in page order because `i` rises.
      groups[ElementSignature(structure_, i, 2)].push_back({i, std::move(text)});
    }
    auto holds_keyword = [&](const Link& link) {
      return !keyword_.empty() && link.text.find(keyword_) != std::u16string::npos;
    };
    double best = 0;
    const std::vector<Link>* chosen = nullptr;
    for (const auto& [signature, links] : groups) {
      if (links.size() < 2) continue;
      double score = 0;
      for (const Link& link : links) {
        const PageElement& e = Element(link.element);
        // Each link adds 2 for an http(s) href, 1 for holding the keyword, 0.5 flat, and up to 0.5
        // for text length (capped at 40/80). Ten absolute links of 20 characters that hold the
        // keyword score 10 × (2 + 1 + 0.5 + 0.25) = 37.5. Size therefore counts, and with strict
        // '>' a tie keeps the group whose signature sorts first.
        score += (IsAbsoluteLink(Cut(page_, {e.href_start, e.href_end})) ? 2 : 0) +
                 (holds_keyword(link) ? 1 : 0) + 0.5 + std::min<double>(link.text.size(), 40) / 80;
      }
      if (score > best) {
        best = score;
        chosen = &links;
      }
    }
    // If no group has two links, results_ stays empty and Run reports failure.
    if (chosen == nullptr) return;
    for (const Link& link : *chosen) results_.push_back(link.element);
    // The related keywords: the other group, behind the first result, with
    // the most links that hold the keyword (two at least).
    size_t most = 1;
    const std::vector<Link>* related = nullptr;
    for (const auto& [signature, links] : groups) {
      // A group qualifies only if it is not the result group, has at least two links and begins
      // after the first result link. Starting `most` at 1 requires at least two keyword-holding
      // links.
      if (&links == chosen || links.size() < 2 || links.front().element < results_.front())
        continue;
      const size_t holding = std::count_if(links.begin(), links.end(), holds_keyword);
      if (holding > most) {
        most = holding;
        related = &links;
      }
    }
    if (related != nullptr) {
      for (const Link& link : *related) related_.push_back(link.element);
    }
  }

  bool Contains(const PageElement& outer, int element) const {
    // True when the element's start lies in [outer.start, outer.end).
    return Element(element).start >= outer.start && Element(element).start < outer.end;
  }

  // Each result's item: the outermost element around its link that holds no
  // other result link; its region runs to the next item, or for the last
  // one to the end of the element around them all.
  void FindItems() {
    for (size_t i = 0; i < results_.size(); ++i) {
      int item = results_[i];
      // Climbs from the link until an ancestor also holds the previous or next result link, or the
      // root is passed. Only the two neighbouring results are checked.
      for (int parent = Element(item).parent; parent >= 0; parent = Element(parent).parent) {
        const PageElement& p = Element(parent);
        if ((i > 0 && Contains(p, results_[i - 1])) ||
            (i + 1 < results_.size() && Contains(p, results_[i + 1]))) {
          break;
        }
        item = parent;
      }
      items_.push_back(item);
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      const PageElement& item = Element(items_[i]);
      size_t end;
      if (i + 1 < items_.size()) {
        end = Element(items_[i + 1]).start;
      } else {
        // The last item's region runs to its parent's closing tag, or to the page's end when the
        // item has no parent.
        end = item.parent >= 0 ? Element(item.parent).close : page_.size();
      }
      // The region never ends before the item's own element does.
      regions_.push_back({item.start, std::max(end, item.end)});
    }
  }

  std::vector<std::u16string> BorderCandidates() {
    std::vector<Range> heads;
    for (size_t i = 0; i < items_.size(); ++i) {
      // Each head runs from an item's start to its result link's start.
      heads.push_back({Element(items_[i]).start, Element(results_[i]).start});
    }
    const std::u16string common = CommonPrefix(page_, heads);
    std::vector<std::u16string> candidates;
    for (const std::u16string& candidate : EndCandidates(common)) {
      // Candidates shorter than three characters are not tried as borders.
      if (candidate.size() < 3) continue;
      // The border must begin the first item and every other one, and stand
      // nowhere else before the last.
      std::vector<size_t> at;
      // Collects every occurrence up to the start of the last region.
      for (size_t p = page_.find(candidate);
           p != std::u16string_view::npos && p <= regions_.back().first;
           p = page_.find(candidate, p + 1)) {
        at.push_back(p);
      }
      // Only fits when the occurrences match the items one to one, each inside its item and before
      // its link. Six hits for five items, for example, reject the candidate.
      bool fits = at.size() == items_.size();
      for (size_t i = 0; fits && i < at.size(); ++i)
        fits = at[i] >= regions_[i].first && at[i] < Element(results_[i]).start;
      if (fits) candidates.push_back(candidate);
    }
    return candidates;
  }

  // The ranges before and after each result's summary, by the mode tried:
  // the segment every item has under the same tag, or all text behind the
  // title up to the item's end.
  struct ContentPlan {
    // One before/after range per item that has the summary; `exact` makes Cuts also compare each
    // content with `expected`, the cleaned segment text.
    std::vector<Range> before, after;
    bool exact = false;
    std::vector<std::u16string> expected;
  };

  std::vector<ContentPlan> ContentPlans() {
    std::vector<ContentPlan> plans;
    std::vector<std::vector<TextSegment>> segments;
    std::map<std::u16string, std::pair<size_t, size_t>> openers;  // items holding it, text length
    for (size_t i = 0; i < items_.size(); ++i) {
      const PageElement& a = Element(results_[i]);
      // The text runs between the end of the result link and the region's end.
      segments.push_back(TextSegments(page_, a.close, regions_[i].second));
      std::map<std::u16string, bool> seen;
      for (const TextSegment& segment : segments.back()) {
        // Skips segments opened by an <a> ("a." + class). `seen` counts each opener once per item,
        // using its first segment only.
        if (segment.opener.starts_with(u"a.") || seen[segment.opener]) continue;
        seen[segment.opener] = true;
        // first: how many items have this opener. second: the summed SummaryWeight of their first
        // such segments.
        openers[segment.opener].first++;
        openers[segment.opener].second +=
            SummaryWeight(CleanText(Cut(page_, {segment.start, segment.end})));
      }
    }
    // The summary: the tag under which the items hold the most text.
    std::u16string best, best_everywhere;
    size_t most = 0, most_everywhere = 0;
    // `best` is the heaviest opener anywhere; `best_everywhere` is the heaviest among openers that
    // every item has. With strict '>', a tie keeps the opener that sorts first.
    for (const auto& [opener, counts] : openers) {
      if (counts.second > most) {
        most = counts.second;
        best = opener;
      }
      if (counts.first == items_.size() && counts.second > most_everywhere) {
        most_everywhere = counts.second;
        best_everywhere = opener;
      }
    }
    auto segment_plan = [&](const std::u16string& opener) {
      ContentPlan plan;
      plan.exact = true;
      for (size_t i = 0; i < items_.size(); ++i) {
        for (const TextSegment& segment : segments[i]) {
          // Uses each item's first segment under the opener; an item without one adds no ranges.
          if (segment.opener != opener) continue;
          plan.before.push_back({Element(results_[i]).close, segment.start});
          plan.after.push_back({segment.end, regions_[i].second});
          plan.expected.push_back(CleanText(Cut(page_, {segment.start, segment.end})));
          break;
        }
      }
      return plan;
    };
    // Plans are tried in order. When the heaviest opener is in every item, its segment plan goes
    // first and then the rest plan. Otherwise the rest plan goes first, followed by the everywhere
    // plan if there is one.
    const bool summaries_everywhere = !best.empty() && best == best_everywhere;
    if (summaries_everywhere) plans.push_back(segment_plan(best));
    // All text behind the title, up to the end of the item's element.
    ContentPlan rest;
    for (size_t i = 0; i < items_.size(); ++i) {
      const PageElement& item = Element(items_[i]);
      // Uses the item's own closing tag when it lies behind the link's; otherwise (the item is the
      // link itself) it uses the region's end.
      const size_t close =
          item.close > Element(results_[i]).close ? item.close : regions_[i].second;
      // An empty range, so the common suffix is empty and the only content start tried is "". The
      // after range takes at most 40 characters past `close`.
      rest.before.push_back({Element(results_[i]).close, Element(results_[i]).close});
      rest.after.push_back({close, std::min(close + kMaxMarker, page_.size())});
    }
    plans.push_back(rest);
    if (!summaries_everywhere && !best_everywhere.empty())
      plans.push_back(segment_plan(best_everywhere));
    return plans;
  }

  // How much a text looks like a summary: its length, more when it holds
  // the keyword, and nothing for an address shown under a title (its
  // longest word holds most of it, with a "." or "/" and no punctuation of
  // prose).
  size_t SummaryWeight(const std::u16string& text) const {
    size_t longest_start = 0, longest = 0;
    for (size_t start = 0; start < text.size();) {
      // Words are split at single spaces, so two spaces make an empty word. The min turns npos
      // into the text's end.
      size_t end = std::min(text.find(u' ', start), text.size());
      if (end - start > longest) {
        longest = end - start;
        longest_start = start;
      }
      start = end + 1;
    }
    const std::u16string_view word = std::u16string_view(text).substr(longest_start, longest);
    // "foo.bar/baz" is one 11-character word (110 ≥ 66), so it weighs 0. In "see foo.bar for more"
    // the longest word, 7 of 20 characters (70 < 120), is too short, so the text weighs 20.
    const bool address_like = longest * 10 >= text.size() * 6 &&
                              word.find_first_of(u"./") != std::u16string::npos &&
                              word.find_first_of(u"，。、；：！？") == std::u16string::npos;
    if (address_like) return 0;
    return text.size() +
           (!keyword_.empty() && text.find(keyword_) != std::u16string::npos ? 20 : 0);
  }

  // Runs the extraction core with `rule`; the items it cuts.
  std::vector<SuggestedItem> Extract(const EngineRecord& rule,
                                     std::vector<std::u16string>* keywords = nullptr) {
    // Collects the items in order; keywords are passed on only when the caller supplied a vector.
    struct Sink : ExtractionSink {
      std::vector<SuggestedItem> items;
      std::vector<std::u16string>* keywords = nullptr;
      void Item(std::u16string url, std::u16string title, std::u16string content) override {
        items.push_back({std::move(url), std::move(title), std::move(content)});
      }
      void Keyword(std::u16string word) override {
        if (keywords != nullptr) keywords->push_back(std::move(word));
      }
    } sink;
    sink.keywords = keywords;
    // A platform::Error from the extraction counts as no items, so with two or more seen items the
    // trial fails Cuts. Other exceptions are not caught here.
    try {
      ExtractPage(rule, page_, sink);
    } catch (const platform::Error&) {
      return {};
    }
    return sink.items;
  }

  bool Cuts(const std::vector<SuggestedItem>& cut, const ContentPlan& plan) const {
    // Counts, URLs and titles must match in page order; content is compared only for exact plans.
    if (cut.size() != suggestion_.seen_items.size()) return false;
    for (size_t i = 0; i < cut.size(); ++i) {
      const SuggestedItem& seen = suggestion_.seen_items[i];
      if (cut[i].url != seen.url || cut[i].title != seen.title) return false;
      if (plan.exact && cut[i].content != plan.expected[i]) return false;
    }
    return true;
  }

  static bool EndInsideStart(const std::u16string& start, const std::u16string& end) {
    // Pairs whose end marker occurs inside a non-empty start marker are not tried.
    return !start.empty() && start.find(end) != std::u16string::npos;
  }

  bool FindItemMarkers() {
    const std::vector<std::u16string> borders = BorderCandidates();
    if (borders.empty()) {
      suggestion_.note = "no text begins every result item and stands nowhere else among them";
      return false;
    }
    std::vector<Range> before_url, after_url, before_title, after_title;
    for (size_t i = 0; i < items_.size(); ++i) {
      const PageElement& a = Element(results_[i]);
      // The URL lies between the region start and the href; the title's start marker comes from
      // the rest of the opening tag behind the href, and its end marker from the text after </a>.
      before_url.push_back({regions_[i].first, a.href_start});
      after_url.push_back({a.href_end, a.tag_end});
      before_title.push_back({a.href_end, a.tag_end});
      after_title.push_back({a.close, regions_[i].second});
    }
    const auto url_starts = StartCandidates(CommonSuffix(page_, before_url));
    const auto url_ends = EndCandidates(CommonPrefix(page_, after_url));
    const auto title_starts = StartCandidates(CommonSuffix(page_, before_title));
    const auto title_ends = EndCandidates(CommonPrefix(page_, after_title));
    const std::vector<ContentPlan> plans = ContentPlans();

    // A copy, so failed trials never touch suggestion_.markers.
    EngineRecord rule = suggestion_.markers;
    for (const ContentPlan& plan : plans) {
      std::vector<std::u16string> content_starts =
          StartCandidates(CommonSuffix(page_, plan.before));
      // The empty start is tried last for each plan.
      content_starts.push_back(u"");  // the content then begins where the title's end marker does
      const auto content_ends = EndCandidates(CommonPrefix(page_, plan.after));
      // Nesting sets the preference: plan, then border, then URL, title and content markers, so
      // earlier candidates (tag-based, longer start tails) win. With four candidates per list and
      // five content starts, one border can give 4^5 × 5 = 5120 sets.
      for (const auto& border : borders) {
        rule.CycBorder = border;
        for (const auto& us : url_starts) {
          for (const auto& ue : url_ends) {
            if (EndInsideStart(us, ue)) continue;
            for (const auto& ts : title_starts) {
              for (const auto& te : title_ends) {
                if (EndInsideStart(ts, te)) continue;
                for (const auto& cs : content_starts) {
                  for (const auto& ce : content_ends) {
                    // A content end that begins with the border is not tried.
                    if (EndInsideStart(cs, ce) || ce.starts_with(border)) continue;
                    rule.URLStart = us;
                    rule.URLEnd = ue;
                    rule.TitleStart = ts;
                    rule.TitleEnd = te;
                    rule.ContentStart = cs;
                    rule.ContentEnd = ce;
                    // trials_ counts across all plans and borders; once it passes 5000, the whole
                    // search stops with this note.
                    if (++trials_ > kMaxTrials) {
                      suggestion_.note =
                          "no set of markers among the first " + std::to_string(kMaxTrials) +
                          " tried cuts every result link with its title and a summary";
                      return false;
                    }
                    std::vector<SuggestedItem> cut = Extract(rule);
                    if (!Cuts(cut, plan)) continue;
                    suggestion_.markers = rule;
                    // Copies what the winning rule cut as content, so callers see the summaries it
                    // reads.
                    for (size_t i = 0; i < cut.size(); ++i)
                      suggestion_.seen_items[i].content = cut[i].content;
                    suggestion_.note = plan.exact
                                           ? "each item's summary is the text under the same tag"
                                           : "the summary is all text behind each item's title";
                    return true;
                  }
                }
              }
            }
          }
        }
      }
    }
    suggestion_.note = "no set of markers cuts every result link with its title and a summary";
    return false;
  }

  void FindKeywordMarkers() {
    if (related_.empty()) return;
    std::vector<Range> before, after;
    for (int link : related_) {
      const PageElement& a = Element(link);
      // Each side takes up to 40 characters before the link's start and after its close, clamped
      // to the page.
      before.push_back({a.start >= kMaxMarker ? a.start - kMaxMarker : 0, a.start});
      after.push_back({a.close, std::min(a.close + kMaxMarker, page_.size())});
      suggestion_.seen_keywords.push_back(CleanText(Cut(page_, {a.tag_end, a.close})));
    }
    std::vector<std::u16string> expected = suggestion_.seen_keywords;
    // Trimmed to kMaxWordTries entries before the comparison below.
    if (expected.size() > static_cast<size_t>(kMaxWordTries)) expected.resize(kMaxWordTries);
    std::vector<std::u16string> starts;
    for (auto& candidate : StartCandidates(CommonSuffix(page_, before))) {
      // Only start markers that begin with a tag are tried.
      if (candidate.starts_with(u"<")) starts.push_back(candidate);
    }
    const auto ends = EndCandidates(CommonPrefix(page_, after));
    EngineRecord rule = suggestion_.markers;
    for (const auto& ws : starts) {
      for (const auto& we : ends) {
        if (EndInsideStart(ws, we)) continue;
        rule.WordStart = ws;
        rule.WordEnd = we;
        std::vector<std::u16string> keywords;
        Extract(rule, &keywords);
        // The keyword list must equal `expected` exactly and in order; the items are ignored. The
        // first matching pair wins. If none matches, WordStart and WordEnd stay empty.
        if (keywords != expected) continue;
        suggestion_.markers = rule;
        return;
      }
    }
  }

  std::u16string_view page_;
  std::u16string_view keyword_;
  PageStructure structure_;
  MarkerSuggestion suggestion_;
  std::vector<int> results_;  // the result links
  std::vector<int> related_;  // the related-keyword links
  std::vector<int> items_;    // the element of each result's item
  // For each item, [item start, next item's start or the enclosing close).
  std::vector<Range> regions_;
  int trials_ = 0;
};

}  // namespace

std::u16string SuggestZeroHtml(std::u16string_view page, std::u16string_view keyword,
                               std::u16string_view empty_page, std::u16string_view empty_keyword) {
  std::u16string best;
  // Without an empty page, only the comment fallback below is used.
  if (!empty_page.empty()) {
    // The texts of the empty page, cut where the keyword or a quotation mark
    // stands (such a page quotes what it was asked for); the longest piece
    // outside quotation marks that the result page lacks.
    constexpr std::u16string_view kQuotes = u"\"'“”‘’「」『』";
    for (const TextSegment& segment : TextSegments(empty_page, 0, empty_page.size())) {
      // Skips text that follows a <title> tag.
      if (segment.opener == u"title.") continue;  // the window's title, not the page
      const std::u16string text =
          CleanText(empty_page.substr(segment.start, segment.end - segment.start));
      size_t from = 0;
      bool quoted = false;
      // Each pass cuts at the nearest quotation mark or keyword occurrence; `cut` is how much to
      // step over (1 for a mark). `<=` lets an empty last piece through.
      while (from <= text.size()) {
        size_t at = text.find_first_of(kQuotes, from);
        size_t cut = 1;
        for (std::u16string_view asked : {keyword, empty_keyword}) {
          const size_t word = asked.empty() ? std::u16string::npos : text.find(asked, from);
          if (word != std::u16string::npos && (at == std::u16string::npos || word < at)) {
            at = word;
            cut = asked.size();
          }
        }
        std::u16string piece =
            text.substr(from, at == std::u16string::npos ? std::u16string::npos : at - from);
        // With keyword "abc", `No results for "abc" found` gives "No results for" (0–14), then
        // empty pieces at the keyword and the closing mark, then "found". A keyword cut never
        // flips `quoted`.
        const bool inside_quotes = quoted && at != std::u16string::npos && cut == 1;
        while (!piece.empty() && piece.back() == u' ') piece.pop_back();
        while (!piece.empty() && piece.front() == u' ') piece.erase(0, 1);
        // Trimmed to 40 characters before the checks, so the checks test the trimmed piece.
        if (piece.size() > kMaxMarker) piece.resize(kMaxMarker);
        // A piece needs at least two characters, must be strictly longer than the best so far (so
        // the earliest wins a tie), must be absent from the result page and must appear verbatim
        // in the raw empty page.
        if (!inside_quotes && piece.size() >= 2 && piece.size() > best.size() &&
            page.find(piece) == std::u16string_view::npos &&
            empty_page.find(piece) != std::u16string_view::npos) {
          best = piece;
        }
        if (at == std::u16string::npos) break;
        if (cut == 1) quoted = !quoted;
        from = at + cut;
      }
    }
  }
  if (best.empty()) {
    best = u"<!-- no-results marker: not known -->";
    while (page.find(best) != std::u16string_view::npos) best.insert(best.size() - 4, u"!");
  }
  return best;
}

MarkerSuggestion SuggestMarkers(std::u16string_view page, std::u16string_view keyword,
                                std::u16string_view empty_page, std::u16string_view empty_keyword) {
  // A new Suggester per call, so calls share no state.
  return Suggester(page, keyword, empty_page, empty_keyword).Run();
}

}  // namespace varnex
