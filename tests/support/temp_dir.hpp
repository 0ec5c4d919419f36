// Test helpers for the file system and the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::testing {

// A freshly created, uniquely named folder under the system's temporary
// folder, removed with everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "orvik-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) one environment variable for the life of
// the guard and restores the previous value afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void apply(const std::optional<std::string>& value) const;
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace orvik::testing
