#include "tests/support/redis_test_cluster.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/error.h"
#include "platform/redis_client.h"
#include "platform/redis_slots.h"
#include "tests/support/loopback_port.h"

namespace varnex_test {
namespace {

using namespace std::chrono_literals;
// Each AwaitTrue call gets this much time of its own; the time is not shared across calls.
constexpr auto kFormWait = 30s;

// Returns the value of a "name:value" line of INFO-style text, e.g. "ok" from
// "cluster_state:ok\r\n". Returns an empty string when the field is absent.
std::string Field(const std::string& info, const std::string& name) {
  size_t at = info.find(name + ":");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  return info.substr(at, info.find_first_of("\r\n", at) - at);
}

// Runs `check` until it is true, or raises after the forming time.
template <typename Check>
void AwaitTrue(const char* what, Check check) {
  // The check always runs at least once. A platform::Error counts as "not yet", and the check is
  // retried every 20 ms until the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + kFormWait;
  for (;;) {
    try {
      if (check()) return;
    } catch (const platform::Error&) {
      // Not ready to answer yet.
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(std::string("the Redis test cluster did not form: ") + what);
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

// Binds a socket and closes it at once, only to learn a free port number for the cluster bus. The
// node timeout is 1000 ms. A replica validity factor of 0 lets a replica take over however long
// its link to the master was down.
RedisServerOptions RedisTestCluster::NodeOptions(int* bus_port_out) {
  // The cluster bus gets a free port of its own (not PORT + 10000).
  int bus_port = 0;
  ::close(BindLoopbackPort(false, &bus_port));
  *bus_port_out = bus_port;
  RedisServerOptions options;
  options.arguments = {"--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf",
                       "--cluster-node-timeout", "1000", "--cluster-port", std::to_string(bus_port),
                       "--cluster-replica-validity-factor", "0"};
  return options;
}

RedisTestCluster::RedisTestCluster() {
  std::vector<int> master_bus(kMasters), replica_bus(kMasters);
  for (int i = 0; i < kMasters; ++i) {
    masters_.push_back(std::make_unique<RedisTestServer>(NodeOptions(&master_bus[i])));
    replicas_.push_back(std::make_unique<RedisTestServer>(NodeOptions(&replica_bus[i])));
  }
  platform::RedisClient first(masters_[0]->Address());
  std::vector<std::string> master_ids;
  for (int i = 0; i < kMasters; ++i) {
    platform::RedisClient master(masters_[i]->Address());
    // Multiplying before dividing makes the ranges meet with no gap and end at kRedisSlots - 1.
    // With 16384 slots and three masters, the ranges would be 0–5460, 5461–10921 and 10922–16383.
    const int from = platform::kRedisSlots * i / kMasters;
    const int to = platform::kRedisSlots * (i + 1) / kMasters - 1;
    master.Command({"CLUSTER", "ADDSLOTSRANGE", std::to_string(from), std::to_string(to)});
    master_ids.push_back(master.Command({"CLUSTER", "MYID"}).text);
  }
  for (int i = 0; i < kMasters; ++i) {
    // The first master needs no MEET to itself; the cluster's gossip then spreads each node's
    // address to the others.
    if (i > 0) {
      first.Command({"CLUSTER", "MEET", "127.0.0.1", std::to_string(masters_[i]->port()),
                     std::to_string(master_bus[i])});
    }
    first.Command({"CLUSTER", "MEET", "127.0.0.1", std::to_string(replicas_[i]->port()),
                   std::to_string(replica_bus[i])});
  }
  for (int i = 0; i < kMasters; ++i) {
    platform::RedisClient replica(replicas_[i]->Address());
    // The replica must know its master before it can follow it.
    AwaitTrue("a replica never met its master", [&] {
      // The command fails with a platform::Error until the replica knows that node id, so
      // AwaitTrue keeps retrying it.
      replica.Command({"CLUSTER", "REPLICATE", master_ids[i]});
      return true;
    });
  }
  for (int i = 0; i < kMasters; ++i) {
    platform::RedisClient master(masters_[i]->Address());
    platform::RedisClient replica(replicas_[i]->Address());
    // For each pair, this first waits for the master to see the whole cluster as ok, then for the
    // replica's link to its master to be up.
    AwaitTrue("the slots are not all served", [&] {
      return Field(master.Command({"CLUSTER", "INFO"}).text, "cluster_state") == "ok";
    });
    AwaitTrue("a replica did not link", [&] {
      return Field(replica.Command({"INFO", "replication"}).text, "master_link_status") == "up";
    });
  }
}

std::string RedisTestCluster::Url(const std::string& prefix) const {
  std::string url = "redis-cluster://127.0.0.1:" + std::to_string(masters_[0]->port());
  if (!prefix.empty()) url += "?prefix=" + prefix;
  return url;
}

// Asks each running node for its role. A master counts only if its own CLUSTER SLOTS view names
// it, by port, as the owner of the key's slot. Nodes that fail to answer are skipped, and the
// result is nullptr when no node claims the slot.
RedisTestServer* RedisTestCluster::ServerOf(const std::string& key) {
  for (int i = 0; i < kMasters; ++i) {
    for (RedisTestServer* node : {masters_[i].get(), replicas_[i].get()}) {
      if (!node->running()) continue;
      try {
        platform::RedisClient client(node->Address());
        const std::string role = client.Command({"ROLE"}).elements.at(0).text;
        if (role != "master") continue;
        platform::RedisReply slots = client.Command({"CLUSTER", "SLOTS"});
        platform::RedisSlotMap map;
        map.Read(slots, "127.0.0.1");
        const platform::RedisEndpoint* owner = map.MasterOf(platform::RedisKeySlot(key));
        if (owner && owner->port == node->port()) return node;
      } catch (const platform::Error&) {
      }
    }
  }
  return nullptr;
}

}  // namespace varnex_test
