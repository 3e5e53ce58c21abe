// Where the registry functions of this build come from. The build picks the
// file behind it: posix/registry_origin.cpp or windows/registry_origin.cpp.
#pragma once

/// Whether the registry functions are the stand-in's rather than the
/// platform's: for tests that know where the two answer differently.
extern const bool kStandInRegistry;
