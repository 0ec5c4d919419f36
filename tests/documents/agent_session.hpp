// Moved to tests/support; see support/agent_session.hpp.
#pragma once
#include "support/agent_session.hpp"
