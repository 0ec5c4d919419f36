// The files of one multipart job submission while they arrive. Each file
// part is copied into a new job folder inside the spool folder, piece by
// piece; for every piece its length is added to the file's count and to the
// batch total, and the per-file limit (MAX_FILE_BYTES), then the per-batch
// limit (MAX_BATCH_BYTES), is checked before the piece is written. The piece
// that crosses a limit is not written, nor is anything after it: the batch
// is refused at that file at the latest.
//
// The BatchUpload owns every folder it created and removes them all when it
// is destroyed, unless keep() was called.
#pragma once

#include "agent/http/multipart.hpp"
#include "common/background_file_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvik::jobs_api {

enum class LimitCrossed { none, file, batch };

struct ReceivedFile {
    std::string part_filename; // as the part carried it, "" when none
    std::string job_id;
    std::filesystem::path folder;
    std::filesystem::path path; // where its bytes are
    std::int64_t bytes = 0;     // counted, the crossing piece included
    LimitCrossed limit = LimitCrossed::none;
};

class BatchUpload {
  public:
    explicit BatchUpload(std::filesystem::path spool_dir);
    ~BatchUpload();
    BatchUpload(const BatchUpload&) = delete;
    BatchUpload& operator=(const BatchUpload&) = delete;

    // Starts the next file part (an opener for Request::read_form): makes its
    // job folder and returns the sink of its bytes, or an empty sink once a
    // limit was crossed. Closes the previous part's file.
    http::PieceSink open(const http::FormPart& part);
    // Closes the last file; throws when its bytes could not be written.
    void finish();

    // The file parts that were received, in order. Parts after a crossed
    // limit, and parts beyond what any manifest can describe, are not.
    const std::vector<ReceivedFile>& files() const noexcept { return files_; }
    // Renames the index-th file to "source" + extension inside its folder.
    const ReceivedFile& settle(std::size_t index, const std::string& extension);
    // The folders now belong to the jobs written for them.
    void keep() noexcept { kept_ = true; }

  private:
    void write(std::size_t index, std::string& piece);
    void close_current();

    std::filesystem::path spool_dir_;
    std::vector<ReceivedFile> files_;
    // The file part being received, written while the next pieces arrive.
    std::unique_ptr<BackgroundFileWriter> current_;
    std::int64_t batch_total_ = 0;
    bool limit_crossed_ = false;
    bool kept_ = false;
};

} // namespace orvik::jobs_api
