// Agent processes on Windows: EnumProcesses, each candidate opened with
// SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE and
// kept open from identification to termination, images read with
// QueryFullProcessImageNameW, TerminateProcess, and an exclusive CreateFileW
// as the lock test.
#include "platform/agent_processes.hpp"
#include "platform/win32/utf16.hpp"

#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orvik::platform {

namespace {

namespace fs = std::filesystem;

// These three rights must be asked for together, since the one handle opened in matching() later
// serves the image query, the wait and the termination. A process that refuses any of them cannot
// be opened and is skipped.
constexpr DWORD PROCESS_ACCESS = 0x100000 | 0x1000 | 0x1; // 1052673
// The longest path Windows handles is 32767 characters, and one more holds the terminator.
constexpr DWORD IMAGE_PATH_CHARACTERS = 32768;
constexpr DWORD STOP_WAIT_MILLISECONDS = 10000;
constexpr const wchar_t* AGENT_EXECUTABLE_NAME = L"orvikprintagent.exe";

std::system_error system_failure(DWORD code, const std::string& what) {
    return std::system_error(static_cast<int>(code), std::system_category(), what);
}

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted: L"é" is one unit and gives size 2. Empty text returns early because the
// API treats a length of 0 as an error.
std::string narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

// Sole owner of one Windows handle. A move leaves null behind, so the moved-from object closes
// nothing and the handle is closed once.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const noexcept { return handle_; }
    // Both values mean failure: OpenProcess reports it as null, CreateFileW as
    // INVALID_HANDLE_VALUE.
    bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

// The final path of the longest existing prefix of `absolute`, with the
// rest appended unchanged.
std::wstring resolved(const fs::path& absolute) {
    fs::path existing = absolute;
    fs::path rest;
    for (;;) {
        // Access 0 asks for metadata only and all sharing is allowed, so a file in use can still
        // be opened. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
        const Handle file(CreateFileW(existing.wstring().c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file.valid()) {
            std::wstring final_path(IMAGE_PATH_CHARACTERS, L'\0');
            const DWORD length =
                GetFinalPathNameByHandleW(file.get(), final_path.data(), IMAGE_PATH_CHARACTERS,
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            // On success the length excludes the terminator; when the buffer is too small it is
            // the size needed, which fails the upper bound. Either failure falls back to the
            // unresolved absolute path.
            if (length > 0 && length < IMAGE_PATH_CHARACTERS) {
                final_path.resize(length);
                // The UNC form must be tested first because it also starts with the shorter
                // prefix. "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\x" becomes
                // "C:\x".
                if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
                    final_path = L"\\\\" + final_path.substr(8);
                } else if (final_path.rfind(L"\\\\?\\", 0) == 0) {
                    final_path = final_path.substr(4);
                }
                return rest.empty() ? final_path : (fs::path(final_path) / rest).wstring();
            }
            break;
        }
        // Only the root is left, so there is no parent to try; without this stop the loop would
        // repeat the root forever.
        if (!existing.has_relative_path()) {
            break;
        }
        rest = existing.filename() / rest;
        existing = existing.parent_path();
    }
    return absolute.wstring();
}

std::wstring last_component(const std::wstring& canonical) {
    const std::size_t slash = canonical.find_last_of(L'\\');
    return slash == std::wstring::npos ? canonical : canonical.substr(slash + 1);
}

// A process handle is signalled once the process has ended; the timeout of 0 makes this a poll
// that never blocks.
bool has_ended(const Handle& process) {
    return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

// `size` goes in as the buffer's capacity and comes back as the length without the terminator. The
// result passes through canonical_path so that it compares byte for byte with a target in the same
// form. matching() swallows the lookup error, while stop() and path() let it through.
std::string image_of(const Handle& process) {
    std::wstring image(IMAGE_PATH_CHARACTERS, L'\0');
    DWORD size = IMAGE_PATH_CHARACTERS;
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) {
        throw ProcessLookupError(GetLastError(), CANNOT_IDENTIFY_PROCESS);
    }
    image.resize(size);
    return canonical_path(fs::path(image));
}

std::vector<DWORD> running_pids() {
    std::vector<DWORD> pids(1024);
    for (;;) {
        DWORD used = 0;
        const DWORD offered = static_cast<DWORD>(pids.size() * sizeof(DWORD));
        if (!EnumProcesses(pids.data(), offered, &used)) {
            throw system_failure(GetLastError(), "EnumProcesses");
        }
        // EnumProcesses does not say when the buffer was too small, so a completely filled one
        // counts as possibly cut off. With 1024 entries 4096 bytes are offered; if 4096 are used,
        // the list is read again with room for 2048.
        if (used < offered) {
            pids.resize(used / sizeof(DWORD));
            return pids;
        }
        pids.resize(pids.size() * 2);
    }
}

// Hands out numbers in place of Windows handles. matching() opens and registers processes, stop()
// and path() look them up, and close() releases them. An open handle keeps referring to the same
// process even after it ends, so a reused process id cannot redirect a later stop().
class WindowsProcesses final : public AgentProcesses {
  public:
    // `target` must already be in canonical_path form, as the comparison is exact. This process
    // itself and id 0, the idle process, are left out. Candidates are registered only after the
    // whole scan, so an exception during it closes them and leaves the table unchanged.
    std::vector<ProcessHandle> matching(const std::string& target) override {
        const DWORD self = GetCurrentProcessId();
        std::vector<Handle> found;
        for (const DWORD pid : running_pids()) {
            if (pid == 0 || pid == self) {
                continue;
            }
            Handle process(OpenProcess(PROCESS_ACCESS, FALSE, pid));
            if (!process.valid()) {
                continue;
            }
            try {
                if (image_of(process) == target) {
                    found.push_back(std::move(process));
                }
            } catch (const ProcessLookupError&) {
                // Access denied or already exited.
            }
        }
        std::vector<ProcessHandle> handles;
        for (Handle& process : found) {
            const ProcessHandle handle{next_handle_++};
            processes_.emplace(handle, std::move(process));
            handles.push_back(handle);
        }
        return handles;
    }

    void stop(ProcessHandle process, const std::string& target) override {
        const Handle& handle = handle_of(process);
        // Checked before the image is read, so that an agent that has already ended counts as
        // stopped.
        if (has_ended(handle)) {
            return;
        }
        if (image_of(handle) != target) {
            throw ProcessStopError(PROCESS_IDENTITY_CHANGED);
        }
        if (!TerminateProcess(handle.get(), 0)) {
            throw system_failure(GetLastError(), "TerminateProcess");
        }
        // TerminateProcess only starts the termination and returns at once, so the end is awaited
        // here, for up to 10 seconds.
        if (WaitForSingleObject(handle.get(), STOP_WAIT_MILLISECONDS) != WAIT_OBJECT_0) {
            throw ProcessStopError(AGENT_DID_NOT_STOP);
        }
    }

    // Erasing an entry closes its Windows handle without ending the process. Numbers not in the
    // table are ignored.
    void close(const std::vector<ProcessHandle>& processes) override {
        for (const ProcessHandle process : processes) {
            processes_.erase(process);
        }
    }

    bool unlocked(const std::string& target) override {
        const std::wstring path = win32::to_utf16(target);
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        // Share mode 0 requests exclusive use. The handle closes again on return, so the test
        // itself leaves no lock behind.
        const Handle file(
            CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file.valid()) {
            throw system_failure(GetLastError(), "CreateFileW");
        }
        return true;
    }

    std::string path(ProcessHandle process) override { return image_of(handle_of(process)); }

  private:
    // The reference stays valid while other entries come and go, but not after close() for this
    // number.
    const Handle& handle_of(ProcessHandle process) const {
        const auto found = processes_.find(process);
        if (found == processes_.end()) {
            throw std::invalid_argument("unknown process handle");
        }
        return found->second;
    }

    std::map<ProcessHandle, Handle> processes_;
    // Counts up and is never reset, so a closed number is not given out again and handle_of
    // rejects it.
    std::uint64_t next_handle_ = 1;
};

} // namespace

std::unique_ptr<AgentProcesses> make_agent_processes() {
    return std::make_unique<WindowsProcesses>();
}

// Makes paths comparable as plain strings: absolute, links resolved where the path exists, lower
// case, backslashes, UTF-8. An existing C:/Tools/App.exe that involves no link gives
// "c:\tools\app.exe".
std::string canonical_path(const fs::path& path) {
    if (path.empty()) {
        return {};
    }
    std::wstring text = resolved(fs::absolute(path));
    if (!text.empty()) {
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    }
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return narrow(text);
}

// Needs canonical_path output: the name is compared in lower case and split at backslashes only.
bool is_agent_executable(const std::string& canonical) {
    return last_component(win32::to_utf16(canonical)) == AGENT_EXECUTABLE_NAME;
}

} // namespace orvik::platform
