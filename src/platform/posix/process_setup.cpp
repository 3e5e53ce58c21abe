// A write into a pipe whose reader has gone raises SIGPIPE, which ends the
// process unless it is ignored.
#include "platform/process_setup.h"

#include <csignal>

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}
