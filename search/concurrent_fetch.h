// The concurrent fetch of a search: one asynchronous HTTP GET per loaded rule,
// each in a slot of its own, all in flight at once. When a slot's request has
// ended, its completion handler (the class Thread1 … Thread10 of the slot)
// runs HandleStateChange, which hands a complete status-200 page, decoded by
// the rule's charset, to ExtractResults and settles the slot.
//
// Each slot's EngineOutcome records how its engine did: SendRequest starts
// it (a request that cannot be made counts as failed, "other"), the handler
// finishes it from the transfer's own failure kind and status, the decoding
// and the extraction, and the wait marks a slot it gives up as timed out.
//
// Everything here works on the calling thread's module state (State()); the
// handlers run on that thread only while the wait (search/waiting.h) drives
// its transfers, one at a time. How a rule's request is made and its page
// decoded is search/rule_request.h.
#ifndef VARNEX_SEARCH_CONCURRENT_FETCH_H_
#define VARNEX_SEARCH_CONCURRENT_FETCH_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "search/rule_request.h"

namespace varnex {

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

// Milliseconds from `start` to now.
int32_t MillisecondsSince(std::chrono::steady_clock::time_point start);

// Drops the request objects of every slot, aborting any still under way, so
// that no late response reaches a later search.
void ReleaseRequests();

}  // namespace varnex

#endif  // VARNEX_SEARCH_CONCURRENT_FETCH_H_
