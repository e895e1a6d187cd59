// The engine figures and suspensions that the workers of a site share
// through Redis, so that every web node shows the whole site's engines and a
// suspension decided by one worker holds for all. Cheap: each process sends
// one pipeline a second, whatever the number of searches.
//
// Keys, all with the hash tag {engines} (one Redis Cluster slot):
//   PREFIX{engines}:workers             a set of the ids of the workers that report
//   PREFIX{engines}:report:ID           a worker's engine summaries (engine_summary_codec.h),
//                                       replaced every second, gone 10 s after its last report
//   PREFIX{engines}:suspended:ENGINE    an engine's suspension (by name, as EngineHealth
//                                       has it); expires when its pause is over; holds the
//                                       Unix time in ms it ends
//   PREFIX{engines}:suspensions         a set of the engine names that may be suspended
//
// A worker's figures count from its start; a worker that stops drops out of
// the sums 10 s later. A Redis fault is remembered (Down says why) and tried
// again at the next tick; nothing is raised. Both classes run a thread of
// their own, started by the constructor and ended by the destructor.
#ifndef VARNEX_FRONTENDS_SITE_ENGINES_H_
#define VARNEX_FRONTENDS_SITE_ENGINES_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/redis_client.h"
#include "search/engine_health.h"
#include "search/engine_stats.h"

namespace varnex {

inline constexpr std::chrono::milliseconds kSiteEngineTick{1000};
inline constexpr std::chrono::milliseconds kSiteEngineReportLife{10000};

struct SiteEngineKeys {
  explicit SiteEngineKeys(std::string_view prefix);
  std::string workers;
  std::string suspensions;
  std::string report_prefix;
  std::string suspended_prefix;
  std::string Report(std::string_view id) const { return report_prefix + std::string(id); }
  std::string Suspended(std::u16string_view engine) const;
};

// A ticking thread with its Redis client and what its last tick met.
class SiteEngineTicker {
 public:
  SiteEngineTicker(const SiteEngineTicker&) = delete;
  SiteEngineTicker& operator=(const SiteEngineTicker&) = delete;

  // Why the last exchange with Redis failed; none when it succeeded (or
  // none has ended yet).
  std::optional<std::string> Down() const;
  // Whether an exchange has ended, well or not.
  bool Ticked() const;

 protected:
  SiteEngineTicker(const std::string& redis_url);
  ~SiteEngineTicker();
  // Starts the thread, which calls Tick every kSiteEngineTick; Stop ends it
  // (the derived class's destructor calls it first).
  void Start();
  void Stop();
  virtual void Tick(platform::RedisClient& client) = 0;

  const platform::RedisAddress address_;
  const SiteEngineKeys keys_;

 private:
  void Loop();

  platform::RedisClient client_;
  mutable platform::Mutex mutex_;
  platform::CondVar wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool ticked_ GUARDED_BY(mutex_) = false;
  std::optional<std::string> down_ GUARDED_BY(mutex_);
  std::thread thread_;
};

// A worker's side: reports `stats` every second, shares the suspensions
// begun and ended in `health` (either may be null) and brings in those of
// the other workers.
class SiteEngineReporter final : public SiteEngineTicker {
 public:
  SiteEngineReporter(const std::string& redis_url, std::shared_ptr<EngineStats> stats,
                     std::shared_ptr<EngineHealth> health);
  ~SiteEngineReporter();

 private:
  void Tick(platform::RedisClient& client) override;

  const std::string id_;
  const std::shared_ptr<EngineStats> stats_;
  const std::shared_ptr<EngineHealth> health_;
  // Engines whose suspension could not be shared yet, for the next tick.
  std::map<std::u16string, std::chrono::milliseconds> unsent_;
};

// A web node's side: the site's figures, merged from every worker's report,
// and the suspensions, read each second; Figures returns the latest at once
// (a Redis that cannot be reached leaves the last ones).
class SiteEngineView final : public SiteEngineTicker {
 public:
  explicit SiteEngineView(const std::string& redis_url);
  ~SiteEngineView();

  EngineFigures Figures() const;

 private:
  void Tick(platform::RedisClient& client) override;

  mutable platform::Mutex figures_mutex_;
  EngineFigures figures_ GUARDED_BY(figures_mutex_);
};

}  // namespace varnex

#endif  // VARNEX_FRONTENDS_SITE_ENGINES_H_
