// A paired agent whose job manager runs against the scripted printing
// interface, with helpers to submit jobs over HTTP and to wait for a job to
// reach a status.
#pragma once

#include "doubles/scripted_printing.hpp"
#include "support/agent_session.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace orvik::testing {

inline constexpr const char* OFFICE_PRINTER = "Office";
inline constexpr const char* LABEL_PRINTER = "Labels";

struct QueueOptions {
    // Following after spooling gives up after this long (the shortest wait
    // is one second).
    double spool_timeout = 30.0;
    OfficeConverter converter = {};
};

class QueueSession {
  public:
    // Two capable printers, "Office" (the default) and "Labels".
    explicit QueueSession(QueueOptions options = {});
    ~QueueSession();

    ScriptedPrinting& printing() { return *printing_; }
    AgentSession& agent() { return *agent_; }
    JobStore& store() { return agent_->store(); }
    std::filesystem::path spool_dir() const { return agent_->data_dir() / "spool"; }

    // A ready preparation of a PDF of `pages` pages; returns its id.
    std::string ready_preparation(int pages = 1, const Json& settings = Json::object());
    // POST /api/jobs in the JSON form for one preparation; returns the job id.
    std::string submit(const std::string& preparation_id, const std::string& printer,
                       const Json& settings = nullptr);
    // POST /api/jobs in the multipart form with one file; returns the job id.
    std::string submit_file(const std::string& filename, const std::string& bytes,
                            const std::string& printer, const Json& settings = Json::object());

    // GET /api/jobs/{job_id}: the public job.
    Json job(const std::string& job_id);
    // Polls the job until its status is one of `statuses`; fails the test
    // and returns the last reading after 30 seconds.
    Json wait_for_status(const std::string& job_id, const std::set<std::string>& statuses);
    // POST /api/jobs/{job_id}/<action>.
    Reply control(const std::string& job_id, const std::string& action);

  private:
    std::unique_ptr<ScriptedPrinting> printing_;
    std::unique_ptr<AgentSession> agent_;
};

} // namespace orvik::testing
