// Scratch folders of a fuzz target: the system's temporary folder (TMPDIR is
// pointed at it, so the engine's leftovers can be seen) and, beside it, the
// input file.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/temporary_files.hpp"

namespace orvik::fuzz {

struct Scratch {
    std::filesystem::path temp;
    std::filesystem::path input;
};

// Made once per process, under a folder named by `target` and the process id.
inline const Scratch& scratch(const char* target, const char* input_name) {
    static const Scratch folders = [&] {
        const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                           (std::string(target) + "-" + std::to_string(getpid()));
        Scratch made{root / "tmp", root / "in" / input_name};
        std::filesystem::create_directories(made.temp);
        std::filesystem::create_directories(made.input.parent_path());
        setenv("TMPDIR", made.temp.c_str(), 1);
        return made;
    }();
    return folders;
}

// True when nothing was left behind: the scratch temporary folder holds only
// this process's own temporary folder, and that folder only its owner lock.
inline bool no_temporaries_left(const Scratch& folders) {
    const std::filesystem::path& own = process_temp_folder();
    for (const auto& entry : std::filesystem::directory_iterator(folders.temp)) {
        if (entry.path() != own) {
            return false;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(own)) {
        if (entry.path().filename() != ".owner") {
            return false;
        }
    }
    return true;
}

} // namespace orvik::fuzz
