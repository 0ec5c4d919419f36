// Each test gets its own temporary folder, which TMPDIR points at, so the
// engine's temporary outputs can be counted. Fixtures go to a subfolder.
#pragma once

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

    // ".pdf" files directly in the temporary folder.
    int temp_pdfs() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
            count += entry.path().extension() == ".pdf" ? 1 : 0;
        }
        return count;
    }

  private:
    // Declared in this order: the folder is made under the previous TMPDIR,
    // and TMPDIR is restored before the folder goes.
    orvik::testing::TempDir temp_{"orvik-core-"};
    orvik::testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
};

} // namespace orvik::test
