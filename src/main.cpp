/*
 * Repairs the standard streams first, then runs either the update role or the agent role.
 */
#include "agent/program.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
    orvik::platform::repair_standard_streams();
    if (orvik::wants_update_role(argc, argv)) {
        return orvik::run_update_role(argc, argv);
    }
    return orvik::run_agent_role();
}
