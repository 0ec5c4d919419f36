/*
 * Runs a separate cupsd in a temporary folder, with a test backend in place of printers, and
 * points libcups at it. The constructor builds the folder tree and configuration, starts the
 * scheduler through a watchdog, and sets the server for this process only once it answers. Queues
 * are then managed with the CUPS command-line tools and jobs printed through libcups. Tests follow
 * a job's progress through libcups, the backend's output files and the scheduler's access log. The
 * scheduler is stopped before the folder is removed.
 */
#include "support/private_cups.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvik::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto READY_TIMEOUT = 20s;
constexpr auto TOOL_TIMEOUT = 30s;
constexpr auto STOP_TIMEOUT = 10s;
constexpr std::size_t LOG_TAIL_LINES = 40;
constexpr const char* BACKEND_NAME = "orvik-test";
// sun_path holds 108 bytes on Linux, the terminating NUL included.
constexpr std::size_t UNIX_SOCKET_PATH_LIMIT = 108;
// Where the system keeps what cupsd runs (cups-exec, filters).
const fs::path SYSTEM_SERVER_BIN = "/usr/lib/cups";

fs::path fixtures() {
    return fs::path(ORVIK_SOURCE_DIR) / "tests" / "fixtures" / "cups";
}

// `name` on PATH or in the system folders where Debian installs cupsd and
// lpadmin.
std::optional<fs::path> find_program(const std::string& name) {
    // PATH comes first, so a program found there wins over the fixed folders. Empty entries are
    // dropped: "/opt/bin::/usr/bin" gives /opt/bin and /usr/bin, followed by the four system
    // folders.
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream entries(path);
        for (std::string entry; std::getline(entries, entry, ':');) {
            if (!entry.empty()) {
                folders.emplace_back(entry);
            }
        }
    }
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        folders.emplace_back(folder);
    }
    for (const fs::path& folder : folders) {
        std::error_code error;
        const fs::path candidate = folder / name;
        const auto status = fs::status(candidate, error);
        // status() follows symbolic links, so a linked program is judged by its target. Only the
        // owner's execute bit is tested, not whether the current user may run the file.
        if (!error && fs::is_regular_file(status) &&
            (status.permissions() & fs::perms::owner_exec) != fs::perms::none) {
            return candidate;
        }
    }
    return std::nullopt;
}

fs::path require_program(const std::string& name) {
    if (auto program = find_program(name)) {
        return *program;
    }
    throw std::runtime_error(name + " is not installed");
}

// The effective user id from /proc; nullopt where there is no such file.
std::optional<long> effective_user_id() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0) {
            // The line lists the real id before the effective one: "Uid: 1000 0 0 0" gives 0.
            // Dropping four characters removes "Uid:", and the stream skips the whitespace between
            // the fields.
            std::istringstream fields(line.substr(4));
            long real = -1;
            long effective = -1;
            fields >> real >> effective;
            return effective;
        }
    }
    return std::nullopt;
}

// cupsd refuses folders and programs that others may write to.
void make_folder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    out.close();
    fs::permissions(file, fs::perms(0644));
}

// Links every entry of a system folder into ours.
void link_entries(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // When the folder cannot be opened, the error overload gives an empty range, so nothing is
    // linked and nothing is thrown here.
    for (const auto& entry : fs::directory_iterator(from, error)) {
        fs::create_symlink(entry.path(), to / entry.path().filename());
    }
}

bool answers(const fs::path& socket) {
    // libcups takes a host that begins with a slash as a Unix socket path, so the port plays no
    // part. The 1000 is a connect timeout in milliseconds, which keeps one attempt from using up
    // the caller's deadline.
    http_t* http = httpConnect2(socket.c_str(), ippPort(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 1000, nullptr);
    if (http == nullptr) {
        return false;
    }
    // cupsDoRequest frees the request itself, so only the response is deleted here. Any IPP
    // response counts, an error status included: a scheduler without queues has no default to
    // report, yet it is up.
    ipp_t* response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
    const bool answered = response != nullptr;
    ippDelete(response);
    httpClose(http);
    return answered;
}

} // namespace

namespace test_device {

std::string printing() {
    // cupsd picks the backend program by the URI's scheme, so the scheme must equal the file name
    // under bin/backend. Both come from BACKEND_NAME.
    return std::string(BACKEND_NAME) + ":/print";
}

std::string slow(int seconds) {
    return std::string(BACKEND_NAME) + ":/slow/" + std::to_string(seconds);
}

std::string stopping(const std::string& reason) {
    return std::string(BACKEND_NAME) + ":/stop/" + reason;
}

std::string stop_message(const std::string& reason) {
    return "The printer reports " + reason;
}

} // namespace test_device

std::optional<std::string> PrivateCups::unavailable_reason() {
    for (const char* program : {"cupsd", "lpadmin", "cupsdisable", "sh"}) {
        if (!find_program(program)) {
            return std::string(program) +
                   " is not installed (Debian packages cups-daemon and cups-client)";
        }
    }
    // An unknown user id counts as 0, so a system without /proc/self/status is not turned away
    // here.
    if (effective_user_id().value_or(0) != 0) {
        return std::string("the private CUPS scheduler needs root: cupsd runs the test backend "
                           "and its queues only when started as root");
    }
    return std::nullopt;
}

PrivateCups::PrivateCups() : root_("orvik-cups-"), socket_(root_.path() / "cups.sock") {
    // size() leaves out the terminating NUL, hence >= and not >: a path of 107 characters fits,
    // one of 108 does not.
    if (socket_.string().size() >= UNIX_SOCKET_PATH_LIMIT) {
        throw std::runtime_error("the scheduler's socket path " + socket_.string() +
                                 " is too long for a Unix socket; use a shorter TMPDIR");
    }
    // Processes running as lp need to pass through the root folder to reach anything below it.
    fs::permissions(root_.path(), fs::perms(0755));
    // "bin" on its own, before its folders: created as their parent it would
    // take the process's umask, which the agent makes 077, and CUPS's
    // filters, run as lp, could not reach their programs.
    for (const char* folder : {"conf", "spool", "cache", "state", "log", "output", "bin",
                               "bin/backend", "bin/filter", "bin/daemon", "bin/notifier"}) {
        make_folder(root_.path() / folder);
    }
    // cupsd starts its filters and backends through daemon/cups-exec.
    for (const char* folder : {"daemon", "filter", "notifier"}) {
        link_entries(SYSTEM_SERVER_BIN / folder, root_.path() / "bin" / folder);
    }
    // Mode 0700: cupsd runs a backend that others cannot read as root.
    const fs::path backend = root_.path() / "bin" / "backend" / BACKEND_NAME;
    fs::copy_file(fixtures() / "orvik-test-backend", backend);
    fs::permissions(backend, fs::perms(0700));
    write_configuration();

    // Through a watchdog that stops cupsd when this process ends, even when
    // it is killed.
    cupsd_ = std::make_unique<platform::ChildProcess>(platform::ChildProcess::start(
        {require_program("sh").string(), (fixtures() / "run-cupsd").string(),
         require_program("cupsd").string(), root_.path().string()}));
    try {
        wait_until_ready();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the scheduler is
        // stopped here. The exception already carries the end of the error log, which is about to
        // go with the folder.
        stop();
        throw;
    }
    server_env_.emplace("CUPS_SERVER", socket_.string());
    // libcups keeps the server name per thread, so this call covers the calling thread only. Other
    // threads that use libcups look to the CUPS_SERVER variable.
    cupsSetServer(socket_.c_str());
}

PrivateCups::~PrivateCups() {
    stop();
    // The variable goes before libcups is told to forget its server, so that the default it works
    // out next does not come from this scheduler's socket.
    server_env_.reset();
    cupsSetServer(nullptr);
}

void PrivateCups::write_configuration() const {
    const fs::path& root = root_.path();
    std::ostringstream scheduler;
    // MaxLogSize 0 turns log rotation off; wait_until_documents_answered() counts lines from the
    // start of the access log and would lose some to a rotated file. The private-value settings
    // hide no job attributes from other users, so tests can read them whoever owns the job.
    scheduler << "Listen " << socket_.string() << "\n"
              << "Browsing Off\n"
              << "DefaultShared No\n"
              << "WebInterface No\n"
              << "LogLevel info\n"
              << "MaxLogSize 0\n"
              << "DefaultAuthType None\n"
              << "<Policy default>\n"
              << "  JobPrivateAccess all\n"
              << "  JobPrivateValues none\n"
              << "  SubscriptionPrivateAccess all\n"
              << "  SubscriptionPrivateValues none\n"
              << "  <Limit All>\n"
              << "    Order deny,allow\n"
              << "  </Limit>\n"
              << "</Policy>\n";
    write_text(root / "cupsd.conf", scheduler.str());

    std::ostringstream files;
    // These paths lie under the root, which keeps the scheduler apart from a system cupsd's spool
    // and state. The folder names must match those made in the constructor, and the methods that
    // read output and logs rely on "output" and "log".
    files << "ServerRoot " << (root / "conf").string() << "\n"
          << "RequestRoot " << (root / "spool").string() << "\n"
          << "CacheDir " << (root / "cache").string() << "\n"
          << "StateDir " << (root / "state").string() << "\n"
          << "ServerBin " << (root / "bin").string() << "\n"
          << "ErrorLog " << (root / "log" / "error_log").string() << "\n"
          << "AccessLog " << (root / "log" / "access_log").string() << "\n"
          << "PageLog " << (root / "log" / "page_log").string() << "\n"
          << "Printcap " << (root / "state" / "printcap").string() << "\n"
          << "FileDevice Yes\n"
          // SetEnv belongs here: cupsd ignores it in cupsd.conf.
          << "SetEnv ORVIK_TEST_OUTPUT " << (root / "output").string() << "\n";
    write_text(root / "cups-files.conf", files.str());
}

void PrivateCups::wait_until_ready() {
    const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
    while (!answers(socket_)) {
        // Looking for an early exit on each round reports a bad configuration at once, with its
        // log, instead of after the full 20 seconds.
        if (cupsd_->wait_for(0ms)) {
            throw std::runtime_error("cupsd ended before it answered:\n" + log_tail());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("cupsd did not answer on " + socket_.string() + ":\n" +
                                     log_tail());
        }
        std::this_thread::sleep_for(20ms);
    }
}

void PrivateCups::run_tool(const std::vector<std::string>& arguments) const {
    platform::ProcessOptions options;
    // The tool gets the socket in its own environment because this does not depend on what the
    // process has set.
    options.environment["CUPS_SERVER"] = socket_.string();
    std::vector<std::string> command = arguments;
    // The full path is needed since find_program() also looks in folders such as /usr/sbin that
    // may not be on PATH. The error text below keeps the short name.
    command.front() = require_program(arguments.front()).string();
    const platform::ProcessRun run = platform::run_process(command, TOOL_TIMEOUT, options);
    // The exit is looked at only after checking that there is one; a timeout, a missing exit and a
    // non-zero code are all failures.
    if (run.timed_out || !run.exit || run.exit->exit_code != 0) {
        std::string text;
        for (const std::string& argument : arguments) {
            text += argument + " ";
        }
        throw std::runtime_error(text + "failed:\n" + log_tail());
    }
}

void PrivateCups::add_standard_queues() {
    add_queue({COLOUR_QUEUE, "orvik-colour.ppd", test_device::printing(), {}});
    add_queue({SIMPLEX_QUEUE, "orvik-simplex.ppd", test_device::printing(), {}});
    add_queue({GREY_QUEUE,
               "orvik-grey.ppd",
               test_device::printing(),
               {"orientation-requested-default=4"}});
    // The reason becomes part of the device URI, here "orvik-test:/stop/media-empty-error", so one
    // backend can serve queues that behave differently.
    add_queue(
        {PAPER_OUT_QUEUE, "orvik-colour.ppd", test_device::stopping("media-empty-error"), {}});
    add_queue({SLOW_QUEUE, "orvik-colour.ppd", test_device::slow(SLOW_SECONDS), {}});
}

void PrivateCups::add_queue(const QueueOptions& queue) {
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, while before
    // -p lpadmin reads it as a request for encryption.
    std::vector<std::string> command = {"lpadmin",  "-p",
                                        queue.name, "-E",
                                        "-v",       queue.device_uri,
                                        "-P",       (fixtures() / queue.ppd).string()};
    for (const std::string& option : queue.options) {
        command.push_back("-o");
        command.push_back(option);
    }
    run_tool(command);
}

void PrivateCups::set_default(const std::string& queue) {
    run_tool({"lpadmin", "-d", queue});
}

void PrivateCups::disable(const std::string& queue) {
    run_tool({"cupsdisable", queue});
}

// Only builds the path, for example "output/job-7.pwg" for job 7; the file need not exist yet.
fs::path PrivateCups::output_of(int job_id) const {
    return root_.path() / "output" / ("job-" + std::to_string(job_id) + ".pwg");
}

int PrivateCups::print_through_filters(const std::string& queue, const fs::path& file,
                                       int dpi) const {
    cups_option_t* options = nullptr;
    const std::string resolution = std::to_string(dpi) + "dpi";
    // cupsAddOption allocates the array and returns its new length, and both are needed to free it
    // after printing. A dpi of 300 becomes the option value "300dpi".
    const int count = cupsAddOption("Resolution", resolution.c_str(), 0, &options);
    const int job_id =
        cupsPrintFile(queue.c_str(), file.c_str(), file.filename().c_str(), count, options);
    cupsFreeOptions(count, options);
    // cupsPrintFile reports failure as 0; the max keeps any negative value out too, so callers
    // have one failure value to test.
    return std::max(job_id, 0);
}

namespace {

bool job_completed(const std::string& queue, int job_id) {
    cups_job_t* jobs = nullptr;
    // The 0 asks for the jobs of all users, not just the caller's. On error the count is negative,
    // the loop does not run and the job is reported as not completed.
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_COMPLETED);
    bool completed = false;
    for (int index = 0; index < count; ++index) {
        // CUPS's "completed" list also holds cancelled and aborted jobs, so the state is checked
        // as well. A cancelled job therefore keeps wait_until_completed() waiting until its limit.
        completed =
            completed || (jobs[index].id == job_id && jobs[index].state == IPP_JSTATE_COMPLETED);
    }
    cupsFreeJobs(count, jobs);
    return completed;
}

} // namespace

bool PrivateCups::wait_until_completed(const std::string& queue, int job_id,
                                       std::chrono::milliseconds limit,
                                       std::chrono::milliseconds poll) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The job is checked before the clock, so a limit of zero still makes one check. The wait can
    // overrun the limit by about one poll interval plus the time of a query.
    while (!job_completed(queue, job_id)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

bool PrivateCups::wait_until_backend_started(int job_id) const {
    const fs::path done = output_of(job_id);
    // For job 7 this is "job-7.part" beside "job-7.pwg". Looking for both names matters because a
    // fast job may have passed from the first to the second between two polls.
    const fs::path started = fs::path(done).replace_extension(".part");
    // 6000 rounds of 10 ms give at least 60 seconds before giving up.
    for (int attempt = 0; attempt < 6000; ++attempt) {
        if (fs::exists(started) || fs::exists(done)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool PrivateCups::wait_until_documents_answered(std::size_t count) const {
    for (int attempt = 0; attempt < 6000; ++attempt) {
        // The log is reopened and counted afresh each round, so the count is a total since the
        // scheduler started, not per job. After two documents, a test waiting for one more must
        // ask for 3. Lines count whatever status they record.
        std::ifstream log(root_.path() / "log" / "access_log");
        std::size_t answered = 0;
        for (std::string line; std::getline(log, line);) {
            answered += line.find(" Send-Document ") != std::string::npos ? 1 : 0;
        }
        if (answered >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string PrivateCups::log_tail() const {
    std::ifstream log(root_.path() / "log" / "error_log");
    std::deque<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        lines.push_back(std::move(line));
        if (lines.size() > LOG_TAIL_LINES) {
            lines.pop_front();
        }
    }
    std::string tail;
    for (const std::string& line : lines) {
        tail += line + "\n";
    }
    return tail;
}

void PrivateCups::stop() {
    // cupsd_ is empty after a first stop, so calling again does nothing.
    if (!cupsd_) {
        return;
    }
    // SIGTERM makes the watchdog stop cupsd the same way, which lets cupsd
    // stop its jobs' processes: they live in process groups of their own and
    // would outlive a killed scheduler.
    if (const auto shell = find_program("sh")) {
        // The shell's own kill: no procps needed.
        platform::run_process({shell->string(), "-c", "kill -TERM " + std::to_string(cupsd_->id())},
                              TOOL_TIMEOUT);
        // Gives the watchdog up to 10 seconds to finish its orderly shutdown before the process
        // object is destroyed.
        cupsd_->wait_for(STOP_TIMEOUT);
    }
    cupsd_.reset();
}

} // namespace orvik::testing
