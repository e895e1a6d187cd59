// The concurrent fetch of a search: one asynchronous HTTP GET per loaded rule,
// each in a slot of its own, all in flight at once. When a slot's request has
// ended, its completion handler (the class Thread1 … Thread10 of the slot)
// runs HandleStateChange, which hands a complete status-200 page, decoded by
// the rule's charset, to ExtractResults and settles the slot.
//
// Everything here works on the calling thread's module state (State()); the
// handlers run on that thread only while the wait (search/waiting.h) drives
// its transfers, one at a time. DecodeBody is pure and thread-safe.
#ifndef VARNEX_SEARCH_CONCURRENT_FETCH_H_
#define VARNEX_SEARCH_CONCURRENT_FETCH_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace varnex {

// The User-Agent sent when a rule gives no header of its own.
inline constexpr char16_t kDefaultUserAgent[] = u"Mozilla/4.0 (compatible; MSIE 6.0 Windows NT 5.1)";

// A fresh request object, not pending, for each slot 1..EngineCount; the
// slots above hold none. A request still under way in any slot is aborted.
void CreateRequests();

// Starts the request of `slot` (1..10) to `url` and returns at once; the slot
// is pending until its handler has run. The rule's HeaderName/HeaderValue is
// sent when both are non-empty, the default User-Agent otherwise (never both).
// Raises nothing for a request that cannot be made: the slot is then not
// pending. A slot outside 1..10 raises a subscript error.
void SendRequest(int32_t slot, const std::u16string& url);

// The completion step of `slot`: nothing unless the slot's request has ended.
// Then a status-200 body is decoded by the rule's Charset and extracted, and
// the slot stops being pending, whatever the outcome; a decoding or extraction
// error is raised after that (items appended before it stay).
void HandleStateChange(int32_t slot);

// Drops the request objects of every slot, aborting any still under way, so
// that no late response reaches a later search.
void ReleaseRequests();

// The response body bytes as text, decoded by the charset name ("utf-8",
// "gb2312", "big5", "iso-8859-1", or any other name the converter knows,
// without regard to case). An empty or unknown name raises an Error; an
// ill-formed byte sequence becomes U+FFFD.
std::u16string DecodeBody(std::string_view Body, std::u16string_view Charset);

}  // namespace varnex

#endif  // VARNEX_SEARCH_CONCURRENT_FETCH_H_
