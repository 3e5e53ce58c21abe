// The environment variables that choose where this run's registry is.
#pragma once

/// The environment variable `name`, or null when it is unset or empty.
const char* NonEmptyEnvironment(const char* name);
