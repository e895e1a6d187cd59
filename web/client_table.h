// ClientTable: a little state per client, for a bounded number of clients;
// the one table behind the admin login throttle, the search limit and the
// per-client connection cap. A client is an IPv4 address, or the /64
// network of an IPv6 one (a host is usually given a whole /64): ClientKey.
//
// An entry is loose (pushed out when room is needed, least recently used
// first) or held until a time point (a throttled client, a client with
// connections open): a held entry is pushed out only once its hold has ended,
// so that no number of other addresses can make the table forget it. When
// every entry is held past now, Use gives no entry: the caller then goes on
// without one (and must stay safe so, e.g. by a limit for all clients).
//
// Raises nothing but std::bad_alloc. Not thread-safe: its owner locks.
#ifndef VARNEX_WEB_CLIENT_TABLE_H_
#define VARNEX_WEB_CLIENT_TABLE_H_

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace web {

// The key that `address` is counted under: the address itself for IPv4
// (also when written as an IPv4-mapped IPv6 address), its network
// "2001:0db8:0001:0002::/64" for IPv6, and the text as given when it is
// neither.
std::string ClientKey(std::string_view address);

template <class Value>
class ClientTable {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ClientTable(size_t capacity) : capacity_(capacity) {}

  // The entry of `key`, or null; its place in the order stays.
  Value* Find(const std::string& key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second.entry->value;
  }

  // The entry of `key`, made (loose, Value{}) when missing, now the most
  // recently used of its kind. Null when there is no room for a new one.
  Value* Use(const std::string& key, Clock::time_point now) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      Place& place = found->second;
      List& list = place.held ? held_ : loose_;
      list.splice(list.end(), list, place.entry);
      return &place.entry->value;
    }
    if (capacity_ == 0) return nullptr;
    if (index_.size() >= capacity_ && !PushOut(now)) return nullptr;
    loose_.push_back(Entry{key, Clock::time_point{}, Value{}});
    index_.emplace(key, Place{std::prev(loose_.end()), false});
    return &loose_.back().value;
  }

  // Holds the entry of `key` (if any) until `until`; it becomes the most
  // recently used held entry.
  void Hold(const std::string& key, Clock::time_point until) {
    auto found = index_.find(key);
    if (found == index_.end()) return;
    Place& place = found->second;
    held_.splice(held_.end(), place.held ? held_ : loose_, place.entry);
    place.entry->hold_until = until;
    place.held = true;
  }

  // Makes the entry of `key` loose again.
  void Release(const std::string& key) {
    auto found = index_.find(key);
    if (found == index_.end() || !found->second.held) return;
    loose_.splice(loose_.end(), held_, found->second.entry);
    found->second.held = false;
  }

  void Erase(const std::string& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return;
    (found->second.held ? held_ : loose_).erase(found->second.entry);
    index_.erase(found);
  }

  // Erases loose entries, least recently used first, while `done` says so
  // of their values.
  template <class Predicate>
  void EraseOldestLooseWhile(Predicate done) {
    while (!loose_.empty() && done(loose_.front().value)) {
      index_.erase(loose_.front().key);
      loose_.pop_front();
    }
  }

  size_t size() const { return index_.size(); }

 private:
  struct Entry {
    std::string key;
    Clock::time_point hold_until;
    Value value;
  };
  using List = std::list<Entry>;
  struct Place {
    typename List::iterator entry;
    bool held;
  };

  // Makes room for one entry: the least recently used loose one goes, or
  // else the least recently held one whose hold has ended.
  bool PushOut(Clock::time_point now) {
    List& from = !loose_.empty() ? loose_ : held_;
    if (from.empty() || (&from == &held_ && from.front().hold_until > now)) return false;
    index_.erase(from.front().key);
    from.pop_front();
    return true;
  }

  const size_t capacity_;
  List loose_;
  List held_;
  std::unordered_map<std::string, Place> index_;
};

}  // namespace web

#endif  // VARNEX_WEB_CLIENT_TABLE_H_
