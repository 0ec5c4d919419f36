// A process facility of the tests' own: scripted processes with an image,
// stopped or ended on command, and a record of what the caller did.
#pragma once

#include "platform/agent_processes.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvik::testing {

struct FakeProcess {
    std::string image;
    bool alive = true;
    // What path() and stop() read once the process has been identified.
    std::string image_at_stop;
    bool ignores_stop = false;
};

class FakeAgentProcesses : public platform::AgentProcesses {
  public:
    // Returns the process id.
    int add(const std::string& image);
    FakeProcess& process(int id) { return processes_.at(id); }
    // The file stays busy after every process has ended.
    bool file_held_elsewhere = false;
    std::function<void()> fail_matching;

    // --- Observations ----------------------------------------------------
    int matching_calls = 0;
    std::vector<int> stop_calls; // process ids in call order
    std::vector<int> terminated; // processes this facility ended
    std::size_t open_handles() const { return open_.size(); }

    std::vector<platform::ProcessHandle> matching(const std::string& target) override;
    void stop(platform::ProcessHandle process, const std::string& target) override;
    void close(const std::vector<platform::ProcessHandle>& processes) override;
    bool unlocked(const std::string& target) override;
    std::string path(platform::ProcessHandle process) override;

  private:
    FakeProcess& held(platform::ProcessHandle handle);

    std::map<int, FakeProcess> processes_;
    std::map<platform::ProcessHandle, int> open_;
    int next_id_ = 100;
    std::uint64_t next_handle_ = 1;
};

} // namespace orvik::testing
