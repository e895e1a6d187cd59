/*
 * Keeps metric families and writes them as Prometheus text. A Histogram puts each observation in
 * one atomic bucket, and reading turns the buckets into running totals. A Family maps each vector
 * of label values to one child and folds values beyond its cap into a single "other" child. The
 * registry checks each new name under its lock, owns every family, and renders under that same
 * lock: hooks first, then families in the order added, then writers.
 */
#include "web/metrics_registry.h"

#include <algorithm>
#include <cmath>

#include "platform/error.h"
#include "web/prometheus_text.h"

namespace web {
namespace {

constexpr char kSource[] = "MetricsRegistry";
constexpr char kOtherValue[] = "other";

// Every refusal is a platform::Error of kind kInvalidArgument with source kSource.
[[noreturn]] void Refuse(const std::string& message) {
  throw platform::Error(platform::kInvalidArgument, kSource, message);
}

// name{a="1",b="2"} or name{a="1",le="0.5"} with `extra` label last.
void AppendSeries(std::string& out, std::string_view name, std::string_view suffix,
                  const std::vector<std::string>& labels, const std::vector<std::string>& values,
                  std::string_view extra_label = {}, std::string_view extra_value = {}) {
  out += name;
  out += suffix;
  // Without labels the line is just "name " with the sample after the space.
  if (labels.empty() && extra_label.empty()) {
    out += ' ';
    return;
  }
  out += '{';
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ',';
    out += labels[i];
    out += "=\"";
    // Label values are escaped. Label names are appended as they are because CheckNew admits only
    // valid names.
    AppendLabelValue(out, values[i]);
    out += '"';
  }
  if (!extra_label.empty()) {
    if (!labels.empty()) out += ',';
    out += extra_label;
    out += "=\"";
    // The extra value is appended unescaped; here it is only a number written by AppendSampleValue
    // or "+Inf". Example: http_requests_bucket{code="200",le="0.5"} .
    out += extra_value;
    out += '"';
  }
  out += "} ";
}


// These overloads are picked by the static pointer type alone; Render passes a null pointer of its
// Metric type only to choose one.
std::string_view TypeName(const Counter*) { return "counter"; }
std::string_view TypeName(const Gauge*) { return "gauge"; }
std::string_view TypeName(const Histogram*) { return "histogram"; }

void AppendSamples(std::string& out, std::string_view name, const std::vector<std::string>& labels,
                   const std::vector<std::string>& values, const Counter& counter) {
  AppendSeries(out, name, "", labels, values);
  AppendSampleValue(out, counter.Value());
  out += '\n';
}

void AppendSamples(std::string& out, std::string_view name, const std::vector<std::string>& labels,
                   const std::vector<std::string>& values, const Gauge& gauge) {
  AppendSeries(out, name, "", labels, values);
  AppendSampleValue(out, gauge.Value());
  out += '\n';
}

void AppendSamples(std::string& out, std::string_view name, const std::vector<std::string>& labels,
                   const std::vector<std::string>& values, const Histogram& histogram) {
  // The histogram is read once, so the "+Inf" bucket and "_count" both come from the same last
  // cumulative value. Bounds {0.1, 0.5} give bucket lines le="0.1", le="0.5" and le="+Inf", then
  // _sum and _count.
  const Histogram::Reading reading = histogram.Read();
  const std::span<const double> bounds = histogram.bounds();
  for (size_t i = 0; i <= bounds.size(); ++i) {
    std::string bound;
    if (i < bounds.size()) {
      AppendSampleValue(bound, bounds[i]);
    } else {
      bound = "+Inf";
    }
    AppendSeries(out, name, "_bucket", labels, values, "le", bound);
    AppendSampleValue(out, reading.cumulative[i]);
    out += '\n';
  }
  AppendSeries(out, name, "_sum", labels, values);
  AppendSampleValue(out, reading.sum);
  out += '\n';
  AppendSeries(out, name, "_count", labels, values);
  AppendSampleValue(out, reading.cumulative.back());
  out += '\n';
}

}  // namespace

// There is one more bucket than there are bounds, for "+Inf", and the counters start at zero.
Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()),
      buckets_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {}

// With bounds {1, 5}, 5 lands in index 1 (le="5") and 5.1 lands in index 2 ("+Inf").
void Histogram::Observe(double value) {
  // The first bound not below the value: "le" is inclusive.
  const size_t bucket =
      static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  // The bucket and the sum are separate atomics, so a concurrent Read may see one updated without
  // the other.
  sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Reading Histogram::Read() const {
  Reading reading;
  reading.cumulative.reserve(bounds_.size() + 1);
  uint64_t total = 0;
  // Entry i is the number of observations at or below bounds[i]; the last entry is the total.
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    total += buckets_[i].load(std::memory_order_relaxed);
    reading.cumulative.push_back(total);
  }
  reading.sum = sum_.load(std::memory_order_relaxed);
  return reading;
}

// max_children is raised to 1 at least; at 1, every set of values goes to the "other" child.
template <class Metric>
Family<Metric>::Family(std::string name, std::string help, std::vector<std::string> labels,
                       std::vector<double> bounds, size_t max_children)
    : name_(std::move(name)),
      help_(std::move(help)),
      labels_(std::move(labels)),
      bounds_(std::move(bounds)),
      max_children_(std::max<size_t>(1, max_children)) {}

template <class Metric>
std::unique_ptr<Metric> Family<Metric>::Make() const {
  if constexpr (std::is_same_v<Metric, Histogram>) {
    return std::make_unique<Histogram>(bounds_);
  } else {
    return std::make_unique<Metric>();
  }
}

template <class Metric>
Metric& Family<Metric>::With(std::initializer_list<std::string_view> values) {
  // The count is checked before locking; a mismatch throws and adds nothing.
  if (values.size() != labels_.size()) {
    Refuse(name_ + " takes " + std::to_string(labels_.size()) + " label values, not " +
           std::to_string(values.size()));
  }
  std::vector<std::string> key(values.begin(), values.end());
  platform::MutexLock lock(mutex_);
  auto found = children_.find(key);
  if (found != children_.end()) return *found->second;
  // The last place is kept for the child of every value beyond the cap.
  if (children_.size() + 1 >= max_children_) key.assign(labels_.size(), kOtherValue);
  std::unique_ptr<Metric>& child = children_[key];
  // The "other" child may already exist, and a caller passing "other" shares it.
  if (!child) child = Make();
  return *child;
}

template <class Metric>
void Family<Metric>::Render(std::string& out) const {
  // The head uses only const members, so it is written before the lock is taken.
  AppendFamilyHead(out, name_, help_, TypeName(static_cast<const Metric*>(nullptr)));
  platform::MutexLock lock(mutex_);
  for (const auto& [values, metric] : children_) AppendSamples(out, name_, labels_, values, *metric);
}

// Only these three metric types are instantiated, since the template members are defined here.
template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

// "le" is refused for histograms because their bucket lines add it. The name is recorded only
// after every check passes.
void MetricsRegistry::CheckNew(const std::string& name, const std::vector<std::string>& labels,
                               bool histogram) {
  if (!IsMetricName(name)) Refuse("\"" + name + "\" is not a metric name");
  if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
    Refuse("the metric " + name + " exists already");
  }
  for (const auto& label : labels) {
    if (!IsLabelName(label) || (histogram && label == "le")) {
      Refuse("\"" + label + "\" is not a label name of " + name);
    }
  }
  names_.push_back(name);
}

template <class Metric>
Family<Metric>& MetricsRegistry::AddFamily(std::string name, std::string help, std::vector<std::string> labels,
                                           std::vector<double> bounds, size_t max_children) {
  platform::MutexLock lock(mutex_);
  CheckNew(name, labels, std::is_same_v<Metric, Histogram>);
  // new is used because Family's constructor is private and reachable only through the friend
  // class. The returned reference stays valid because the family lives on the heap and families_
  // only holds its pointer.
  auto* family = new Family<Metric>(std::move(name), std::move(help), std::move(labels), std::move(bounds),
                                    max_children);
  families_.emplace_back(family);
  return *family;
}

Family<Counter>& MetricsRegistry::AddCounter(std::string name, std::string help,
                                             std::vector<std::string> labels, size_t max_children) {
  return AddFamily<Counter>(std::move(name), std::move(help), std::move(labels), {}, max_children);
}

Family<Gauge>& MetricsRegistry::AddGauge(std::string name, std::string help,
                                         std::vector<std::string> labels, size_t max_children) {
  return AddFamily<Gauge>(std::move(name), std::move(help), std::move(labels), {}, max_children);
}

Family<Histogram>& MetricsRegistry::AddHistogram(std::string name, std::string help,
                                                 std::vector<double> bounds,
                                                 std::vector<std::string> labels,
                                                 size_t max_children) {
  // Sorted and without equal neighbours means strictly ascending, so {0.1, 0.1} is refused, as are
  // NaN and infinities.
  if (bounds.empty() || !std::is_sorted(bounds.begin(), bounds.end()) ||
      std::adjacent_find(bounds.begin(), bounds.end()) != bounds.end() ||
      std::any_of(bounds.begin(), bounds.end(), [](double b) { return !std::isfinite(b); })) {
    Refuse("the buckets of " + name + " must be finite and ascending");
  }
  return AddFamily<Histogram>(std::move(name), std::move(help), std::move(labels), std::move(bounds),
                              max_children);
}

void MetricsRegistry::OnRender(std::function<void()> hook) {
  platform::MutexLock lock(mutex_);
  hooks_.push_back(std::move(hook));
}

void MetricsRegistry::AddWriter(std::function<void(std::string& out)> writer) {
  platform::MutexLock lock(mutex_);
  writers_.push_back(std::move(writer));
}

// Hooks and writers run while the registry's lock is held. Hooks run first so the gauges they set
// appear in the same text.
std::string MetricsRegistry::Render() const {
  platform::MutexLock lock(mutex_);
  for (const auto& hook : hooks_) hook();
  std::string out;
  out.reserve(8192);
  for (const auto& family : families_) family->Render(out);
  for (const auto& writer : writers_) writer(out);
  return out;
}

}  // namespace web
