/*
 * Simulates the process facility in memory, so tests can script each outcome. A process added here
 * is found by matching(), which gives every live process with the target's image a fresh handle;
 * stop() and path() reach the process again through that handle. The handle table ties these calls
 * together: a handle is valid from matching() until close(), and any use outside that span throws
 * logic_error.
 */
#include "update/fake_agent_processes.hpp"

#include <stdexcept>

namespace orvik::testing {

int FakeAgentProcesses::add(const std::string& image) {
    const int id = next_id_++;
    processes_[id] = FakeProcess{image, true, image, false};
    return id;
}

std::vector<platform::ProcessHandle> FakeAgentProcesses::matching(const std::string& target) {
    ++matching_calls;
    if (fail_matching) {
        fail_matching();
    }
    std::vector<platform::ProcessHandle> handles;
    for (auto& [id, process] : processes_) {
        if (process.alive && process.image == target) {
            const platform::ProcessHandle handle{next_handle_++};
            open_[handle] = id;
            // Taken at identification, so a test that alters image_at_stop afterwards makes stop()
            // meet a different program.
            process.image_at_stop = process.image;
            handles.push_back(handle);
        }
    }
    return handles;
}

FakeProcess& FakeAgentProcesses::held(platform::ProcessHandle handle) {
    const auto found = open_.find(handle);
    if (found == open_.end()) {
        throw std::logic_error("handle used after close or never handed out");
    }
    return processes_.at(found->second);
}

void FakeAgentProcesses::stop(platform::ProcessHandle handle, const std::string& target) {
    FakeProcess& process = held(handle);
    const int id = open_.at(handle);
    // Recorded ahead of every outcome, so calls that find a dead process or throw are counted too.
    stop_calls.push_back(id);
    if (!process.alive) {
        return;
    }
    if (process.image_at_stop != target) {
        throw platform::ProcessStopError(platform::PROCESS_IDENTITY_CHANGED);
    }
    if (process.ignores_stop) {
        throw platform::ProcessStopError(platform::AGENT_DID_NOT_STOP);
    }
    process.alive = false;
    terminated.push_back(id);
}

void FakeAgentProcesses::close(const std::vector<platform::ProcessHandle>& handles) {
    for (const platform::ProcessHandle handle : handles) {
        open_.erase(handle);
    }
}

bool FakeAgentProcesses::unlocked(const std::string& target) {
    if (file_held_elsewhere) {
        return false;
    }
    for (const auto& [id, process] : processes_) {
        if (process.alive && process.image == target) {
            return false;
        }
    }
    return true;
}

std::string FakeAgentProcesses::path(platform::ProcessHandle handle) {
    return held(handle).image_at_stop;
}

} // namespace orvik::testing
