// The three ways spooling and following can end other than success. The job
// manager turns each into a job status; they carry only the user's message.
#pragma once

#include <stdexcept>
#include <string>

namespace orvik {

// The user cancelled the job; the spooler job, if any, was asked to cancel.
class PrintCancelled : public std::runtime_error {
  public:
    explicit PrintCancelled(const std::string& message) : std::runtime_error(message) {}
};

// The document reached the spooler, but whether it printed cannot be known.
class SpoolMonitoringUnavailable : public std::runtime_error {
  public:
    explicit SpoolMonitoringUnavailable(const std::string& message) : std::runtime_error(message) {}
};

// The spooler accepted the document but reports a problem that needs a person.
class SpoolNeedsAttention : public std::runtime_error {
  public:
    explicit SpoolNeedsAttention(const std::string& message) : std::runtime_error(message) {}
};

} // namespace orvik

namespace orvik {

// The agent is shutting down while the job is being handled: the handling
// stops where a cancel would, and nothing is recorded (see CancelSignal).
class WorkAbandoned : public std::runtime_error {
  public:
    WorkAbandoned() : std::runtime_error("the agent is shutting down") {}
};

} // namespace orvik
