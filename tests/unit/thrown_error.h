// A test helper that catches the CWindowsError an action throws.
#pragma once

#include <gtest/gtest.h>

#include "registry/windows_error.h"

/// Runs `action` and returns the CWindowsError it throws; fails the test if none.
template <typename Action>
CWindowsError Thrown(Action action) {
    try {
        action();
    } catch (const CWindowsError& error) {
        return error;
    }
    ADD_FAILURE() << "no CWindowsError thrown";
    return CWindowsError(0, "");
}
