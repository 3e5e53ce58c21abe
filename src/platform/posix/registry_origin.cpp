// The registry functions of this build are the stand-in's, over its store.
#include "platform/registry_origin.h"

const bool kStandInRegistry = true;
