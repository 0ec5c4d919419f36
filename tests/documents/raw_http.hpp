// Moved to tests/support; see support/raw_http.hpp.
#pragma once
#include "support/raw_http.hpp"
