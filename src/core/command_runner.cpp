/*
 * Three entry points that differ only in the gate checked first; each runs its job inside a Work,
 * which raises the depth so nested calls see Running.
 */
#include "core/command_runner.h"

namespace ondrel {

bool CommandRunner::Run(const std::function<void()>& command) {
    if (Running()) return false;
    Work work(*this);
    command();
    return true;
}

bool CommandRunner::RunWhenIdle(const std::function<void()>& job) {
    if (!Idle()) return false;
    Work work(*this);
    job();
    return true;
}

bool CommandRunner::RunBetweenCommands(const std::function<void()>& job) {
    if (Running()) return false;
    Work work(*this);
    job();
    return true;
}

}  // namespace ondrel
