// Moved to tests/support; see support/document_fixtures.hpp.
#pragma once
#include "support/document_fixtures.hpp"
