// Windows has no broken-pipe signal: a write into a pipe whose reader has gone
// simply fails.
#include "platform/process_setup.h"

void IgnoreBrokenPipes() {}
