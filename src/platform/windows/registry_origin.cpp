// The registry functions of this build are the platform's own.
#include "platform/registry_origin.h"

const bool kStandInRegistry = false;
