// RedisTestCluster: a Redis Cluster of one test's own on 127.0.0.1: three
// masters sharing the 16,384 slots, each with one replica, node time-out
// 1 s; stopped when the object goes away.
//
//   varnex_test::RedisTestCluster cluster;
//   platform::RedisClient client(platform::ParseRedisUrl(cluster.Url()));
//
// The constructor raises std::runtime_error when the cluster does not come
// up (every slot served, every replica linked) within its time. Use an
// object on one thread.
#ifndef VARNEX_TESTS_SUPPORT_REDIS_TEST_CLUSTER_H_
#define VARNEX_TESTS_SUPPORT_REDIS_TEST_CLUSTER_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/support/redis_test_server.h"

namespace varnex_test {

class RedisTestCluster {
 public:
  static constexpr int kMasters = 3;

  RedisTestCluster();

  // redis-cluster://127.0.0.1:PORT with the first master's port, and
  // "?prefix=PREFIX" when given.
  std::string Url(const std::string& prefix = "") const;
  // The masters as started (index 0..2) and their replicas.
  RedisTestServer& master(int index) { return *masters_[index]; }
  RedisTestServer& replica(int index) { return *replicas_[index]; }
  // The started master (or promoted replica) that serves `key` now.
  RedisTestServer* ServerOf(const std::string& key);

 private:
  // A node's options; its cluster bus port goes to `*bus_port`.
  static RedisServerOptions NodeOptions(int* bus_port);

  std::vector<std::unique_ptr<RedisTestServer>> masters_;
  std::vector<std::unique_ptr<RedisTestServer>> replicas_;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_REDIS_TEST_CLUSTER_H_
