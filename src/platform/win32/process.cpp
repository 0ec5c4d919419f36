// Windows children: CreateProcessW without a shell, inside a job object that
// kills the whole tree when it is terminated or its handle closes.
#include "platform/process.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace orvik::platform {

namespace {

// Reads the thread's last error, so it has to follow the failing call before another Windows call
// replaces the code.
[[noreturn]] void throw_last_error(const std::string& what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Converts in two passes: the first only measures, the second writes. The explicit length keeps a
// terminator out of the count, so the two bytes of "é" give a size of 1. Empty input returns early
// because MultiByteToWideChar reports a length of 0 as an error. MB_ERR_INVALID_CHARS makes
// malformed bytes fail and not turn into replacement characters.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) {
        throw std::invalid_argument("argument is not valid UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), size);
    return wide;
}

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back
// unchanged.
void append_quoted(std::wstring& command_line, const std::wstring& argument) {
    if (!command_line.empty()) {
        command_line.push_back(L' ');
    }
    // An empty argument has to be quoted as well, or it would vanish from the command line and
    // shift those after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        command_line += argument;
        return;
    }
    command_line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote, so they are counted until the next
        // character is known. One backslash and a quote become three backslashes and a quote: two
        // stand for the backslash, the third escapes the quote. Before any other character the
        // count is written unchanged.
        if (c == L'"') {
            command_line.append(backslashes * 2 + 1, L'\\');
        } else {
            command_line.append(backslashes, L'\\');
        }
        backslashes = 0;
        command_line.push_back(c);
    }
    command_line.append(backslashes * 2, L'\\');
    command_line.push_back(L'"');
}

std::wstring upper(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return text;
}

// Expects the name in upper case already and raises the prefixes to match. Searching backwards
// from position 0 tests the start of the name only. An empty prefix matches every name and so
// withholds all inherited variables.
bool is_withheld(const std::wstring& upper_name, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
        if (upper_name.rfind(upper(widen(prefix)), 0) == 0) {
            return true;
        }
    }
    return false;
}

// An environment block: the inherited variables without the withheld ones,
// with the overrides applied, sorted by name without regard to case,
// double-NUL terminated.
std::wstring environment_block(const ProcessOptions& options) {
    std::map<std::wstring, std::wstring> variables; // upper-case name -> "Name=value"
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        // The entries lie one after another, each with its own NUL; an empty entry marks the end.
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring text(entry);
            // Entries such as "=C:=C:\\dir" start with '=' and keep it in the name.
            const auto equals = text.find(L'=', 1);
            std::wstring name = upper(text.substr(0, equals));
            if (!is_withheld(name, options.withheld_variable_prefixes)) {
                variables[std::move(name)] = text;
            }
        }
        FreeEnvironmentStringsW(inherited);
    }
    // Overrides are applied after the filter and are not checked against the withheld prefixes, so
    // a withheld variable can be set deliberately. The upper-case key makes an override of PATH
    // replace an inherited Path instead of adding a second entry.
    for (const auto& [name, value] : options.environment) {
        const auto wide_name = widen(name);
        variables[upper(wide_name)] = wide_name + L"=" + widen(value);
    }
    std::wstring block;
    // The map's order supplies the sorting. The entries A=1 and B=2 become A=1, NUL, B=2, NUL, and
    // the NUL pushed after the loop closes the block.
    for (const auto& [key, entry] : variables) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Closes one handle exactly once and can be moved but not copied. Null and INVALID_HANDLE_VALUE
// both count as empty, because CreateJobObjectW reports failure with the first and CreateFileW
// with the second.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept {
        return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }
    void reset() noexcept {
        if (*this) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

OwnedHandle inheritable_null_device(DWORD access) {
    // The TRUE makes the handle inheritable, which a handle must be before it may appear in the
    // list given to HandleListAttribute.
    SECURITY_ATTRIBUTES security{sizeof(security), nullptr, TRUE};
    OwnedHandle handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        throw_last_error("cannot open the null device");
    }
    return handle;
}

OwnedHandle inheritable_appending_file(const std::filesystem::path& file) {
    SECURITY_ATTRIBUTES security{sizeof(security), nullptr, TRUE};
    // Append access without general write access sends each write to the current end of the file.
    // OPEN_ALWAYS creates a missing file and keeps the content of an existing one, so successive
    // children add to the same file.
    OwnedHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        throw_last_error("cannot open the output file of a child process");
    }
    return handle;
}

// Our own standard handle may not be inheritable, and it must stay open after the start. A
// duplicate solves both, since it can be closed freely. A process without a usable standard handle
// gives its child the null device.
OwnedHandle inheritable_copy_of(DWORD standard_handle) {
    const HANDLE source = GetStdHandle(standard_handle);
    HANDLE copy = nullptr;
    if (source == nullptr || source == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return inheritable_null_device(GENERIC_WRITE);
    }
    return OwnedHandle(copy);
}

// Restricts inheritance to exactly the listed handles.
class HandleListAttribute {
  public:
    explicit HandleListAttribute(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        // This call is expected to fail; it only reports how many bytes the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            throw_last_error("InitializeProcThreadAttributeList");
        }
        // The list stores a pointer to the handle array and not a copy. That is why handles_ is a
        // member that lives as long as the list, and why the object can be neither copied nor
        // moved.
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            // A constructor that throws does not run its own destructor, so the initialised list
            // is deleted here.
            DeleteProcThreadAttributeList(list_);
            throw_last_error("UpdateProcThreadAttribute");
        }
    }
    ~HandleListAttribute() { DeleteProcThreadAttributeList(list_); }
    HandleListAttribute(const HandleListAttribute&) = delete;
    HandleListAttribute& operator=(const HandleListAttribute&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Compares the text from the last dot on, without regard to case: run.Cmd gives .CMD and matches,
// while a program without a dot does not.
bool runs_through_the_command_interpreter(const std::wstring& program) {
    const auto dot = program.find_last_of(L'.');
    if (dot == std::wstring::npos) {
        return false;
    }
    const auto extension = upper(program.substr(dot));
    return extension == L".BAT" || extension == L".CMD";
}

} // namespace

struct ChildProcess::Handle {
    OwnedHandle process;
    OwnedHandle job; // killing on close: the tree cannot outlive its owner
    DWORD pid = 0;
    // Also serves as the mark that the child has ended: once it is set, wait_for and kill_tree no
    // longer touch the process.
    std::optional<ProcessExit> exit;

    void record_exit() {
        DWORD code = 0;
        ProcessExit ended;
        if (GetExitCodeProcess(process.get(), &code)) {
            ended.exit_code = static_cast<int>(code);
        }
        // Stored even when the code could not be read, so that the child still counts as ended.
        exit = ended;
    }
};

// Prepares everything that can fail before the child exists: command line, environment, job and
// standard handles. Then it creates the child suspended, puts it into the job and lets it run.
// Errors throw, and the local owners close whatever was opened by then.
ChildProcess ChildProcess::start(const std::vector<std::string>& arguments,
                                 const ProcessOptions& options) {
    if (arguments.empty() || arguments.front().empty()) {
        throw std::invalid_argument("a program to start is required");
    }
    const auto program = widen(arguments.front());
    // CreateProcessW hands batch files to cmd.exe, which would reinterpret the
    // arguments.
    if (runs_through_the_command_interpreter(program)) {
        throw std::invalid_argument("batch files cannot be started without a shell");
    }
    std::wstring command_line;
    // The program name is included, as the child expects it as its first argument.
    for (const auto& argument : arguments) {
        append_quoted(command_line, widen(argument));
    }
    auto environment = environment_block(options);
    std::wstring working_directory;
    if (options.working_directory) {
        working_directory = options.working_directory->wstring();
    }

    auto handle = std::make_unique<Handle>();
    handle->job = OwnedHandle(CreateJobObjectW(nullptr, nullptr));
    if (!handle->job) {
        throw_last_error("CreateJobObjectW");
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(handle->job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
        throw_last_error("SetInformationJobObject");
    }

    auto input = inheritable_null_device(GENERIC_READ);
    // An output file takes precedence over discard_output. In both cases error stays empty and the
    // child's error stream shares the output handle below; only with neither option does the child
    // get copies of our own two streams.
    auto output = options.output_file      ? inheritable_appending_file(*options.output_file)
                  : options.discard_output ? inheritable_null_device(GENERIC_WRITE)
                                           : inheritable_copy_of(STD_OUTPUT_HANDLE);
    auto error = options.discard_output || options.output_file
                     ? OwnedHandle()
                     : inheritable_copy_of(STD_ERROR_HANDLE);
    std::vector<HANDLE> inherited{input.get(), output.get()};
    if (error) {
        inherited.push_back(error.get());
    }
    const HandleListAttribute attribute(inherited);

    STARTUPINFOEXW startup{};
    // The size of the extended structure is what lets Windows find the attribute list behind the
    // basic part.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error ? error.get() : output.get();
    startup.lpAttributeList = attribute.get();

    PROCESS_INFORMATION info{};
    // Suspended until it is inside the job, so that nothing it starts escapes.
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                        EXTENDED_STARTUPINFO_PRESENT;
    // The program is passed separately, so Windows neither guesses where its name ends in the
    // command line nor searches the path for it. The command line must be writable, because
    // CreateProcessW may modify it. Inheritance has to be TRUE for the handle list to work at all.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(),
                        working_directory.empty() ? nullptr : working_directory.c_str(),
                        &startup.StartupInfo, &info)) {
        throw_last_error("cannot start " + arguments.front());
    }
    handle->process = OwnedHandle(info.hProcess);
    // Needed only for ResumeThread; closing it on return does not affect the running thread.
    const OwnedHandle thread(info.hThread);
    handle->pid = info.dwProcessId;
    if (!AssignProcessToJobObject(handle->job.get(), info.hProcess)) {
        // Saved first, since the clean-up calls may replace it. The child is not in the job yet,
        // so closing the job would not end it and it would stay suspended; it has to be terminated
        // directly.
        const auto code = GetLastError();
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
        throw std::system_error(static_cast<int>(code), std::system_category(),
                                "AssignProcessToJobObject");
    }
    ResumeThread(thread.get());
    return ChildProcess(std::move(handle));
}

ChildProcess::ChildProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The old child is ended before its handle is replaced, so assigning over a running child
        // stops its whole tree.
        kill_tree();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill_tree();
}

// Waits at most the given time and returns nullopt if the child is still running, or if this
// object was moved from. The timeout is clamped: -5 becomes 0 and merely polls, and very long
// waits stop at 0xFFFFFFFE. After the end is seen, later calls return the stored result.
std::optional<ProcessExit> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (!handle_) {
        return std::nullopt;
    }
    if (handle_->exit) {
        return handle_->exit;
    }
    // INFINITE is 0xFFFFFFFF; stay below it.
    const auto limit = static_cast<DWORD>(
        std::clamp<long long>(timeout.count(), 0, static_cast<long long>(INFINITE) - 1));
    if (WaitForSingleObject(handle_->process.get(), limit) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    // The child has ended by now, so terminating the job afterwards cannot change its exit code.
    handle_->record_exit();
    // Whatever the child left running goes with it.
    TerminateJobObject(handle_->job.get(), 1);
    return handle_->exit;
}

void ChildProcess::kill_tree() noexcept {
    if (!handle_ || handle_->exit) {
        return;
    }
    TerminateJobObject(handle_->job.get(), 1);
    // Termination is only initiated by the call above, so the end is awaited, but for no more than
    // five seconds because destructors come through here.
    WaitForSingleObject(handle_->process.get(), 5000);
    handle_->record_exit();
}

// A process without a console has no request to end on its own.
void ChildProcess::request_stop(StopRequest) noexcept {
    kill_tree();
}

long ChildProcess::id() const noexcept {
    // Gives -1 after a move; the id remains available after the child has ended, when Windows may
    // already have reused it.
    return handle_ ? static_cast<long>(handle_->pid) : -1;
}

} // namespace orvik::platform
