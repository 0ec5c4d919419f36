// The JSON form in which a job leaves the agent. File paths never appear in it.
#pragma once

#include "common/json.hpp"

namespace orvik {

// The job record without `source_path` and `prepared_path`, followed by
// `source_available` and `document_available`: whether each removed path was
// set and names an existing regular file, looked at now.
Json public_job(const Json& record);

} // namespace orvik
