// The module state of Varnex: the variables that every procedure and class of
// the library shares. It sits below search/ and results/, which both read and
// write it; the extraction and ranking cores themselves take their inputs as
// arguments and never look here.
//
// Each thread has its own copy, created empty on the thread's first use and
// kept for the thread's life; all Varnex objects on one thread share it and
// objects on different threads share nothing, so no lock is needed. Reach it
// with State().
#ifndef VARNEX_STATE_MODULE_STATE_H_
#define VARNEX_STATE_MODULE_STATE_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/error.h"
#include "platform/http_request.h"
#include "state/engine_outcome.h"
#include "state/engine_record.h"

namespace varnex {

class WaitableTimer;

// Slots 1..10 serve requests; entry 0 of every per-slot variable is unused.
inline constexpr int kSlotCount = 10;

struct ModuleState {
  // The settings have been given; Search and Agent do nothing while it is 0.
  int32_t Configured = 0;

  // Settings, stored as given by the Config methods.
  std::u16string ServerName;
  std::u16string DBUsername;
  std::u16string DBPassword;
  std::u16string DBName;
  std::u16string CachePath;
  std::u16string ServerPath;

  // The engine catalogue's connection, open only while rules are read; when
  // the last open failed, DatabaseOpenError holds why.
  std::unique_ptr<platform::DatabaseConnection> DatabaseConnection;
  std::optional<platform::Error> DatabaseOpenError;
  // A long-running worker sets this: LoadEngines then keeps the connection
  // open for the next searches of the thread (see LoadEngines).
  bool KeepDatabaseOpen = false;
  platform::DatabaseSettings DatabaseOpenedWith;
  std::chrono::steady_clock::time_point DatabaseOpenedAt{};

  // The search under way.
  int32_t EngineCount = 0;
  int32_t ResultCount = 0;
  int32_t WordCount = 0;
  std::u16string CurrentSort;
  std::u16string CurrentFolder;
  std::u16string CurrentKey;

  // The rules of the search, one per slot 0..10.
  std::array<EngineRecord, kSlotCount + 1> Engine;
  // The HTTP request of each slot, or none.
  std::array<std::unique_ptr<platform::HttpRequest>, kSlotCount + 1> Requests;
  // 1 while the slot's request is outstanding.
  std::array<int32_t, kSlotCount + 1> RequestPending{};
  // When the slot's request was sent, and how its engine did.
  std::array<std::chrono::steady_clock::time_point, kSlotCount + 1> RequestSentAt{};
  std::array<EngineOutcome, kSlotCount + 1> EngineOutcomes;
  // The timer of the wait under way, or none.
  std::shared_ptr<WaitableTimer> WaitTimer;

  // Result lists, indexed 1..ResultCount (entry 0 belongs to no item; in
  // ResultPosition and ResultOrder it is the sort's sentinel and holds 0).
  // They grow as items are appended and are never shrunk: only entries
  // 1..ResultCount of the current search count.
  std::vector<std::u16string> ResultUrl = std::vector<std::u16string>(1);
  std::vector<std::u16string> ResultTitle = std::vector<std::u16string>(1);
  std::vector<std::u16string> ResultContent = std::vector<std::u16string>(1);
  std::vector<std::u16string> ResultEngine = std::vector<std::u16string>(1);
  std::vector<int32_t> ResultPosition = std::vector<int32_t>(1, 0);
  std::vector<int32_t> ResultOrder = std::vector<int32_t>(1, 0);
  std::vector<std::u16string> ResultEngineList = std::vector<std::u16string>(1);

  // Related keywords 1..WordCount, each ending with CR LF.
  std::vector<std::u16string> RelatedWords = std::vector<std::u16string>(1);
};

// The calling thread's module state.
ModuleState& State();

}  // namespace varnex

#endif  // VARNEX_STATE_MODULE_STATE_H_
