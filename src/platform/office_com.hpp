// Conversion to PDF by Microsoft Word, Excel or PowerPoint through COM
// automation. Where COM is absent every call answers nullopt.
#pragma once

#include <filesystem>
#include <optional>

namespace orvik::platform {

enum class OfficeApplication { word, excel, powerpoint };

// Opens `input_path` in the application, saves it as PDF to `output_path`,
// closes it and quits. Returns `output_path` when that file exists afterwards,
// nullopt on any failure. Never throws.
std::optional<std::filesystem::path>
convert_with_office_com(OfficeApplication application, const std::filesystem::path& input_path,
                        const std::filesystem::path& output_path);

} // namespace orvik::platform
