// What the application needs from the print queue's job manager: start its
// threads once the server listens, stop them at shutdown, wake the
// dispatcher after a submission.
#pragma once

namespace orvik {

class JobManagerSlot {
  public:
    virtual ~JobManagerSlot() = default;
    // Starts the threads and returns at once.
    virtual void start() = 0;
    // Ends the threads.
    virtual void stop() = 0;
    // Wakes the dispatcher.
    virtual void notify() = 0;
};

// Stands in the `manager` slot until the print queue exists: nothing is ever
// dispatched or printed.
class NoJobManagerYet final : public JobManagerSlot {
  public:
    void start() override {}
    void stop() override {}
    void notify() override {}
};

} // namespace orvik
