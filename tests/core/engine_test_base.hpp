// Each test gets its own temporary folder, which TMPDIR points at, so the
// engine's temporary outputs can be counted. Fixtures go to a subfolder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

namespace orvik::test {

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const char* previous = std::getenv("TMPDIR");
        if (previous != nullptr) {
            previous_tmpdir_ = previous;
        }
        temp_ = std::filesystem::temp_directory_path() /
                ("orvik-core-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(temp_);
        std::filesystem::create_directories(temp_ / "in");
        ::setenv("TMPDIR", temp_.c_str(), 1);
    }

    void TearDown() override {
        if (previous_tmpdir_) {
            ::setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        std::error_code ignored;
        std::filesystem::remove_all(temp_, ignored);
    }

    // A path for a fixture file, outside the counted folder.
    std::filesystem::path input(const std::string& name) const { return temp_ / "in" / name; }
    const std::filesystem::path& temp_folder() const { return temp_; }

    // ".pdf" files directly in the temporary folder.
    int temp_pdfs() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temp_)) {
            count += entry.path().extension() == ".pdf" ? 1 : 0;
        }
        return count;
    }

  private:
    std::filesystem::path temp_;
    std::optional<std::string> previous_tmpdir_;
};

} // namespace orvik::test
