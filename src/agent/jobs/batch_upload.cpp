/*
 * Takes in the uploaded files of a batch, one part at a time, and keeps or discards their folders
 * together. open() finishes the previous part, records the new one in files_ and returns a sink
 * bound to its index; each piece given to the sink goes through write(), which counts it, checks
 * the limits and passes it to the one shared writer, current_. A sink is therefore good only until
 * the next open(). finish() must follow the last part, since closing is what reports its remaining
 * write errors. Without keep(), the destructor removes every recorded folder.
 */
#include "agent/jobs/batch_upload.hpp"
#include "agent/disk_full_refusal.hpp"

#include "agent/http/http_error.hpp"
#include "agent/http/request.hpp"
#include "common/errors.hpp"
#include "common/random.hpp"
#include "config/settings.hpp"
#include "platform/file_paths.hpp"
#include "services/documents/document_manager.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvik::jobs_api {

namespace fs = std::filesystem;

namespace {

// A manifest is form text, so it holds fewer than this many items (each
// takes a value and a separator); file parts beyond it can only end in the
// refusal of a manifest that does not match the files, and are not written.
constexpr std::size_t MAX_DESCRIBABLE_FILES = http::MAX_FORM_TEXT_BYTES / 2;

// The default code is evaluated at each call, so a caller that passes none must call this right
// after the failed operation, before anything else can change errno.
[[noreturn]] void throw_write_failure(const fs::path& path,
                                      std::error_code code = {errno, std::generic_category()}) {
    if (is_disk_full(code)) {
        refuse_full_disk();
    }
    throw std::system_error(code, "Could not write the uploaded file " + path.string());
}

// The job folder of one file part, new; a full disk is refused as such.
void create_job_folder(const fs::path& spool_dir, const fs::path& folder) {
    try {
        fs::create_directories(spool_dir);
        // An existing folder makes create_directory return false instead of throwing, so it needs
        // its own check to keep two uploads out of one folder.
        if (!fs::create_directory(folder)) {
            throw std::runtime_error("Job folder exists already: " + folder.string());
        }
    } catch (const fs::filesystem_error& error) {
        if (is_disk_full(error.code())) {
            refuse_full_disk();
        }
        throw;
    }
}

} // namespace

BatchUpload::BatchUpload(fs::path spool_dir) : spool_dir_(std::move(spool_dir)) {}

BatchUpload::~BatchUpload() {
    // The writer has a file inside the last folder, so it is given up before any folder is
    // removed.
    current_.reset();
    if (kept_) {
        return;
    }
    for (const ReceivedFile& file : files_) {
        try {
            remove_folder_inside(spool_dir_, file.folder);
        } catch (...) {
            // Removal never fails the request; the folder is left behind.
        }
    }
}

http::PieceSink BatchUpload::open(const http::FormPart& part) {
    close_current();
    if (limit_crossed_ || files_.size() >= MAX_DESCRIBABLE_FILES) {
        return {};
    }
    ReceivedFile file;
    file.part_filename = part.filename;
    file.job_id = new_uuid4();
    file.folder = spool_dir_ / file.job_id;
    file.path = file.folder / "upload";
    create_job_folder(spool_dir_, file.folder);
    // Recorded after the folder was made, so a failed creation never leads the destructor to
    // remove a folder this batch did not make, and before the file is opened, so a failed opening
    // still gets its folder removed.
    files_.push_back(file);
    std::FILE* opened = platform::open_file(file.path, "wb");
    if (opened == nullptr) {
        throw_write_failure(file.path);
    }
    current_ = std::make_unique<BackgroundFileWriter>(opened);
    const std::size_t index = files_.size() - 1;
    // Captures the index, not a reference, because a later push_back may move the elements of
    // files_.
    return [this, index](std::string& piece) { write(index, piece); };
}

void BatchUpload::write(std::size_t index, std::string& piece) {
    if (limit_crossed_) {
        return;
    }
    ReceivedFile& file = files_[index];
    const auto length = static_cast<std::int64_t>(piece.size());
    file.bytes += length;
    batch_total_ += length;
    // A count equal to a limit still passes: with a limit of 100, 90 + 10 is written and 90 + 11
    // is not. When one piece crosses both limits, the file limit is the one recorded.
    if (file.bytes > config::MAX_FILE_BYTES) {
        file.limit = LimitCrossed::file;
    } else if (batch_total_ > config::MAX_BATCH_BYTES) {
        file.limit = LimitCrossed::batch;
    }
    if (file.limit != LimitCrossed::none) {
        limit_crossed_ = true;
        current_.reset();
        return;
    }
    try {
        current_->write(piece);
    } catch (const std::system_error& error) {
        throw_write_failure(file.path, error.code());
    }
}

void BatchUpload::close_current() {
    if (!current_) {
        return;
    }
    // Moved out first, so current_ is already empty if finish() throws and the same writer is
    // never finished twice.
    const std::unique_ptr<BackgroundFileWriter> closing = std::move(current_);
    try {
        closing->finish();
    } catch (const std::system_error& error) {
        throw_write_failure(files_.back().path, error.code());
    }
}

void BatchUpload::finish() {
    close_current();
}

const ReceivedFile& BatchUpload::settle(std::size_t index, const std::string& extension) {
    ReceivedFile& file = files_.at(index);
    const fs::path source = file.folder / ("source" + extension);
    // `extension` brings its own dot: ".pdf" gives "source.pdf". The path is updated only after
    // the rename, so a failed rename leaves it naming the existing file.
    fs::rename(file.path, source);
    file.path = source;
    return file;
}

} // namespace orvik::jobs_api
