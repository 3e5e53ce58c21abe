// A fresh registry store in a temporary folder for each test, and helpers for
// tests that drive the stand-in through the platform's functions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "test_folders.h"

/// Points VESK_REGISTRY at registry.db in a new temporary folder (readable by
/// everyone, so that a test may read it as another user) and closes the
/// stand-in's store before and after the test, so no test touches the user's
/// real store or another test's.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /// Opens (or with `create`, creates) `path` below `parent`; fails the test
    /// when that does not succeed.
    HKEY Key(HKEY parent, const char* path, bool create = true);
    /// Writes a REG_SZ value holding `text` and its terminating zero.
    void SetText(HKEY key, const char* name, const std::string& text);
    /// The data of a value, or "<code N>" when the query fails.
    std::string Data(HKEY key, const char* name);
    /// The subkey names of `key`, walked by index.
    std::vector<std::string> Subkeys(HKEY key) { return Names(key, false); }
    /// The value names of `key`, walked by index.
    std::vector<std::string> ValueNames(HKEY key) { return Names(key, true); }
    /// The result of opening `path` below `parent`; the key is closed again.
    static LONG OpenResult(HKEY parent, const char* path);

    std::string folder;  ///< the temporary folder
    std::string store;   ///< the store's path in it

  private:
    /// The names of the values, or else the subkeys, of `key`, walked by index.
    static std::vector<std::string> Names(HKEY key, bool values);

    std::string savedStore;
    bool hadStore = false;
};

/// Runs `body` in a child process and returns its exit status (or -1 when it did
/// not exit normally). Close the stand-in's store before: a connection must not
/// cross a fork.
int RunInChild(const std::function<int()>& body);

/// As RunInChild, under another user: when running as root, the child drops
/// to uid and gid 65534 first; otherwise it stays who it is, and the test
/// relies on file modes instead.
int RunAsOtherUser(const std::function<int()>& body);
