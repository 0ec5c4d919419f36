// Helpers of the conversion and process tests: a private temporary folder and
// checks on processes started by the code under test.
#pragma once

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace orvik::testing {

// A private temporary folder; `folder / "name"` is a path inside it.
class ScratchFolder : public TempDir {
  public:
    ScratchFolder() : TempDir("orvik-conversion-") {}
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

inline std::filesystem::path test_script(const std::string& name) {
    return std::filesystem::path(ORVIK_SOURCE_DIR) / "tests" / "conversion" / "scripts" / name;
}

inline std::filesystem::path office_fixture(const std::string& name) {
    return std::filesystem::path(ORVIK_SOURCE_DIR) / "tests" / "fixtures" / "office" / name;
}

// Waits (bounded) for a file that another process writes.
inline bool eventually_exists(const std::filesystem::path& path) {
    for (int i = 0; i < 2000; ++i) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// True when no process `pid` runs any more (gone, or a zombie waiting to be reaped).
inline bool process_is_gone(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return true;
    }
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
           line[close + 2] == 'X';
}

// Waits (bounded) for a killed process to disappear: SIGKILL is asynchronous.
inline bool eventually_gone(long pid) {
    for (int i = 0; i < 2000; ++i) {
        if (process_is_gone(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace orvik::testing
