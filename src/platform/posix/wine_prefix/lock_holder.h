// Who holds a wineserver's lock: a wineserver, or another vesk that will be
// done in a moment.
#pragma once

#include <sys/types.h>

/// What the holder of the lock is taken for.
enum class LockHolder {
    kServer,  ///< a wineserver, or anything that is not a vesk
    kVesk,    ///< another run of this program
};

/// Tells, as far as /proc shows it, what the process `pid` is: a command
/// name that begins with "wineserver" is a server; the same executable or
/// command name as this process's is another vesk; anything else, and a
/// process out of sight (pid 0: the holder is in another pid namespace),
/// counts as a server, since only a vesk is sure to let go soon.
LockHolder IdentifyLockHolder(pid_t pid);
