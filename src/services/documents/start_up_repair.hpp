// What a start repairs before the agent serves: work that an ended process
// (killed, crashed, powered off) left half done. Nothing can be working on
// any of it at that moment. Print jobs are the job manager's own recovery.
#pragma once

#include <filesystem>

namespace orvik {

class JobStore;

// Recorded for a document whose analysis never ended.
inline constexpr const char* INTERRUPTED_ANALYSIS = "توقف تحليل المستند قبل اكتماله؛ أعد رفع الملف";
// Recorded for a preparation that never ended.
inline constexpr const char* INTERRUPTED_PREPARATION =
    "توقف تجهيز المستند قبل اكتماله؛ أعد المحاولة";

// In this order: documents still "analyzing" and preparations still
// "preparing" become "failed" with the messages above, and the folders of
// those preparations are removed; folders under data_dir/"documents" that no
// document record owns are removed; every file in data_dir/"spool"/"exports"
// (merges whose download never ended) is removed; the temporary folders of
// ended processes are removed (see process_temp_folder). Failures are logged and
// never stop the start.
void repair_after_interruption(JobStore& store, const std::filesystem::path& data_dir);

} // namespace orvik
