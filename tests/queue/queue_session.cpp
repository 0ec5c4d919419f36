/*
 * Builds an agent around a scripted printing double and turns the tests' steps into HTTP requests
 * to it. The double is set up first, with its printers and default, and the agent is created last
 * because its job manager starts working with it. Submitting returns a job id, which the other
 * helpers use to read, await or control that job. The tests steer the double directly while the
 * manager's threads use it, so it must outlive the agent.
 */
#include "queue/queue_session.hpp"

#include "support/document_fixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvik::testing {

QueueSession::QueueSession(QueueOptions options) : printing_(std::make_unique<ScriptedPrinting>()) {
    printing_->add_printer(OFFICE_PRINTER, capable_printer(OFFICE_PRINTER));
    printing_->add_printer(LABEL_PRINTER, capable_printer(LABEL_PRINTER));
    printing_->set_default_printer(OFFICE_PRINTER);

    JobManagerOptions manager;
    // Short polling intervals keep the tests quick, as many of them wait for a change of status.
    manager.poll_interval = 0.05;
    manager.spool_poll_interval = 0.02;
    manager.spool_timeout = options.spool_timeout;
    manager.converter = std::move(options.converter);
    SessionPrinting printing;
    printing.start_manager = true;
    // The lambda holds a plain pointer to the double, not this. Ownership stays with printing_, so
    // the pointer is good for as long as that member is.
    printing.setup.modules = [double_ = printing_.get()]() -> platform::WindowsPrinting& {
        return *double_;
    };
    printing.setup.manager_options = manager;
    agent_ = std::make_unique<AgentSession>(std::move(printing));
}

QueueSession::~QueueSession() {
    // Declaration order would give the same result; the explicit reset keeps it if the members are
    // ever reordered.
    agent_.reset(); // the job manager ends its threads before the double goes
}

std::string QueueSession::ready_preparation(int pages, const Json& settings) {
    const Json document = agent_->ready_document("report.pdf", PdfShape{.pages = pages});
    const Json preparation = agent_->ready_preparation(document.value("id", ""), settings);
    return preparation.value("id", "");
}

std::string QueueSession::submit(const std::string& preparation_id, const std::string& printer,
                                 const Json& settings) {
    Json item{{"preparation_id", preparation_id}, {"printer_name", printer}};
    // Null means that the request has no settings key at all, which differs from sending an empty
    // object.
    if (!settings.is_null()) {
        item["settings"] = settings;
    }
    const Reply reply = agent_->post_json("/api/jobs", Json::array({item}));
    // A fatal ASSERT cannot be used in a function that returns a value, so a wrong status is
    // recorded and the code goes on to read the reply.
    EXPECT_EQ(reply.status, 202) << reply.body;
    return reply.json()["jobs"][0].value("id", "");
}

std::string QueueSession::submit_file(const std::string& filename, const std::string& bytes,
                                      const std::string& printer, const Json& settings) {
    const Json manifest = Json::array({Json{{"printer_name", printer}, {"settings", settings}}});
    // The manifest is a list with one entry for the one file sent.
    const MultipartBody body({
        {"manifest", std::nullopt, manifest.dump(), std::nullopt, {}, std::nullopt},
        {"files", filename, bytes, std::nullopt, {}, std::nullopt},
    });
    const Reply reply = agent_->upload(body, "/api/jobs");
    EXPECT_EQ(reply.status, 202) << reply.body;
    return reply.json()["jobs"][0].value("id", "");
}

Json QueueSession::job(const std::string& job_id) {
    const Reply reply = agent_->get("/api/jobs/" + job_id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().value("job", Json::object());
}

Json QueueSession::wait_for_status(const std::string& job_id,
                                   const std::set<std::string>& statuses) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Json current = job(job_id);
    // A reply without a status reads as an empty string, so polling goes on until the deadline.
    // The job is read before the clock is checked, so one already in a wanted status returns at
    // once.
    while (!statuses.contains(current.value("status", ""))) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "job " << job_id
                          << " never reached the status; last: " << current.dump();
            return current;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        current = job(job_id);
    }
    return current;
}

// The status is left unchecked because several tests expect a refusal with 409.
Reply QueueSession::control(const std::string& job_id, const std::string& action) {
    return agent_->post_raw("/api/jobs/" + job_id + "/" + action, "");
}

} // namespace orvik::testing
