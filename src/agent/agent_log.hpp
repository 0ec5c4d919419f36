// The logger every part of the agent writes its warnings to.
#pragma once

#include "common/logging.hpp"

namespace orvik {

inline const Logger& agent_log() {
    static const Logger logger("orvik_print.agent");
    return logger;
}

} // namespace orvik
