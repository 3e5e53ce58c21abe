/*
 * Makes writes to a closed pipe fail with EPIPE instead.
 */
#include <csignal>

#include "platform/win32.h"

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}
