// Each test gets a folder of its own for its fixtures; the engine's temporary
// outputs go to the process's temporary folder, where they are counted. What
// a test leaves there is removed when it ends, so that the tests of one
// process never count each other's outputs.
#pragma once

#include "core/temporary_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvik::test {

class EngineTest : public ::testing::Test {
  protected:
    EngineTest() { std::filesystem::create_directories(temp_.path() / "in"); }
    ~EngineTest() override {
        for (const auto& pdf : temp_pdf_paths()) {
            std::error_code ignored;
            std::filesystem::remove(pdf, ignored);
        }
    }

    // A path for a fixture file, outside the counted folder.
    std::filesystem::path input(const std::string& name) const {
        return temp_.path() / "in" / name;
    }
    const std::filesystem::path& temp_folder() const { return temp_.path(); }

    // ".pdf" files directly in the process's temporary folder.
    int temp_pdfs() const { return static_cast<int>(temp_pdf_paths().size()); }

  private:
    static std::vector<std::filesystem::path> temp_pdf_paths() {
        std::vector<std::filesystem::path> pdfs;
        for (const auto& entry : std::filesystem::directory_iterator(process_temp_folder())) {
            if (entry.path().extension() == ".pdf") {
                pdfs.push_back(entry.path());
            }
        }
        return pdfs;
    }

    orvik::testing::TempDir temp_{"orvik-core-"};
};

} // namespace orvik::test
