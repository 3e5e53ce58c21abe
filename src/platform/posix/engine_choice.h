// The engine of the run: chosen once from the environment, from a table of
// the engines there are, opened on first use and kept until it is closed; and
// the lock that serialises the registry functions around it.
#pragma once

#include <mutex>

#include "platform/posix/registry_engine.h"

/// Serialises the registry functions of this process; the choice of the
/// engine and the handles are used with it held.
std::mutex& RegistryLock();

/// The engine that the environment chooses for this run, whether or not it is
/// open: read from the environment on the first call and kept until
/// CloseRegistryEngine. Used with RegistryLock held.
CRegistryEngine& ChosenEngine();

/// The chosen engine, opened unless it is open. Returns 0 with `engine`, or
/// the code of the failure; a failure is not remembered, the next call tries
/// to open the same engine again. Used with RegistryLock held.
LONG OpenRegistryEngine(CRegistryEngine*& engine);

/// Whether a value name is longer than the registry of this run accepts
/// (null, the default value's name, is not), counted as the chosen engine
/// counts names. Used with RegistryLock held.
bool ValueNameTooLong(const char* name);

/// Closes the engine, forgets the choice and every handle; the next call
/// chooses and opens an engine anew from the environment. For tests that
/// move from one registry to another; call it with no registry function
/// running.
void CloseRegistryEngine();
