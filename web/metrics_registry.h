// A small registry of metrics written in the Prometheus text exposition
// format, version 0.0.4: counters, gauges and histograms with fixed buckets,
// grouped in families by name and told apart by their label values.
//
// Updates are lock-free (relaxed atomics), for the hot path of the server:
// a caller finds its child once (Family::With, which takes the family's
// lock) and keeps the reference, which stays valid as long as the registry.
// A family holds at most `max_children` children; label values beyond that
// all count under one child whose values are "other", so a family cannot
// grow without bound whatever the values. Render reads each value once; a
// histogram's count is the sum of the buckets it read, so "+Inf" and
// "_count" always agree. Names that the format does not allow raise an
// Error (kInvalidArgument) when the family is added.
//
// Thread-safe: every member may be called from any number of threads.
#ifndef VARNEX_WEB_METRICS_REGISTRY_H_
#define VARNEX_WEB_METRICS_REGISTRY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

namespace web {

class Counter {
 public:
  void Add(uint64_t amount = 1) { value_.fetch_add(amount, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  void Add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Observations counted in buckets by fixed upper bounds (ascending; "+Inf"
// is implied), with their sum.
class Histogram {
 public:
  explicit Histogram(std::span<const double> bounds);

  void Observe(double value);

  struct Reading {
    std::vector<uint64_t> cumulative;  // one per bound, then "+Inf"
    double sum = 0;
  };
  Reading Read() const;
  std::span<const double> bounds() const { return bounds_; }

 private:
  const std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // bounds_.size() + 1
  std::atomic<double> sum_{0};
};

// The part of a family that the registry renders.
class FamilyBase {
 public:
  virtual ~FamilyBase() = default;
  virtual void Render(std::string& out) const = 0;
};

// The children of one metric name, one per set of label values.
template <class Metric>
class Family final : public FamilyBase {
 public:
  // The child of `values` (one a label name, in order), made on first use.
  Metric& With(std::initializer_list<std::string_view> values);
  void Render(std::string& out) const override;

 private:
  friend class MetricsRegistry;
  Family(std::string name, std::string help, std::vector<std::string> labels,
         std::vector<double> bounds, size_t max_children);

  std::unique_ptr<Metric> Make() const;

  const std::string name_;
  const std::string help_;
  const std::vector<std::string> labels_;
  const std::vector<double> bounds_;  // histograms only
  const size_t max_children_;
  mutable platform::Mutex mutex_;
  std::map<std::vector<std::string>, std::unique_ptr<Metric>> children_ GUARDED_BY(mutex_);
};

class MetricsRegistry {
 public:
  MetricsRegistry() = default;
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  static constexpr size_t kDefaultMaxChildren = 1000;

  Family<Counter>& AddCounter(std::string name, std::string help, std::vector<std::string> labels = {},
                              size_t max_children = kDefaultMaxChildren);
  Family<Gauge>& AddGauge(std::string name, std::string help, std::vector<std::string> labels = {},
                          size_t max_children = kDefaultMaxChildren);
  Family<Histogram>& AddHistogram(std::string name, std::string help, std::vector<double> bounds,
                                  std::vector<std::string> labels = {},
                                  size_t max_children = kDefaultMaxChildren);

  // `hook` runs at the start of every Render: for gauges that are read from
  // elsewhere when asked for.
  void OnRender(std::function<void()> hook);

  // `writer` appends families of its own to every Render, after the
  // registry's: for series written from figures kept elsewhere. Their names
  // must not be the registry's.
  void AddWriter(std::function<void(std::string& out)> writer);

  // Every family in the order added, as the exposition format's text.
  std::string Render() const;

 private:
  void CheckNew(const std::string& name, const std::vector<std::string>& labels, bool histogram)
      REQUIRES(mutex_);
  template <class Metric>
  Family<Metric>& AddFamily(std::string name, std::string help, std::vector<std::string> labels,
                            std::vector<double> bounds, size_t max_children);

  mutable platform::Mutex mutex_;
  std::vector<std::unique_ptr<FamilyBase>> families_ GUARDED_BY(mutex_);
  std::vector<std::string> names_ GUARDED_BY(mutex_);
  std::vector<std::function<void()>> hooks_ GUARDED_BY(mutex_);
  std::vector<std::function<void(std::string&)>> writers_ GUARDED_BY(mutex_);
};

// The Content-Type of the exposition.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace web

#endif  // VARNEX_WEB_METRICS_REGISTRY_H_
