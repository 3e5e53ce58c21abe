// The registry functions of this build are the stand-in's, over the engine of the run.
#include "platform/registry_origin.h"

const bool kStandInRegistry = true;
