// Each test gets a folder of its own for its fixtures; the engine's temporary
// outputs go to the process's temporary folder, where they are counted.
#pragma once

#include "core/temporary_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvik::test {

class EngineTest : public ::testing::Test {
  protected:
    EngineTest() { std::filesystem::create_directories(temp_.path() / "in"); }

    // A path for a fixture file, outside the counted folder.
    std::filesystem::path input(const std::string& name) const {
        return temp_.path() / "in" / name;
    }
    const std::filesystem::path& temp_folder() const { return temp_.path(); }

    // ".pdf" files directly in the process's temporary folder.
    int temp_pdfs() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(process_temp_folder())) {
            count += entry.path().extension() == ".pdf" ? 1 : 0;
        }
        return count;
    }

  private:
    orvik::testing::TempDir temp_{"orvik-core-"};
};

} // namespace orvik::test
