/*
 * Gives each test a store of its own: SetUp saves VESK_REGISTRY, points it into a new temporary
 * folder and closes the engine, and TearDown closes it again, removes the folder and restores the
 * variable. In between, the helpers drive the registry functions and turn errors into test
 * failures or readable text. The process helpers fork and hand the child's result back as an exit
 * status, which keeps 8 bits: 5 comes back as 5, but 1009 would come back as 241.
 */
#include "store_fixture.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "key_names.h"
#include "platform/posix/engine_choice.h"

void StoreTest::SetUp() {
    const char* saved = std::getenv("VESK_REGISTRY");
    hadStore = saved != nullptr;
    // Copied, since the setenv below may invalidate the pointer from getenv.
    savedStore = hadStore ? saved : "";
    folder = MakeTestFolder("vesk-store-test");
    ASSERT_NE("", folder) << std::strerror(errno);
    chmod(folder.c_str(), 0755);
    store = folder + "/registry.db";
    setenv("VESK_REGISTRY", store.c_str(), 1);
    CloseRegistryEngine();
}

void StoreTest::TearDown() {
    CloseRegistryEngine();
    RemoveTree(folder);
    if (hadStore) {
        setenv("VESK_REGISTRY", savedStore.c_str(), 1);
    } else {
        unsetenv("VESK_REGISTRY");
    }
}

HKEY StoreTest::Key(HKEY parent, const char* path, bool create) {
    HKEY key = nullptr;
    const LONG result =
        create ? RegCreateKeyA(parent, path, &key) : RegOpenKeyA(parent, path, &key);
    EXPECT_EQ(ERROR_SUCCESS, result) << "opening " << path;
    return key;
}

void StoreTest::SetText(HKEY key, const char* name, const std::string& text) {
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)))
        << "setting " << name;
}

std::string StoreTest::Data(HKEY key, const char* name) {
    BYTE data[4096];
    DWORD size = sizeof(data);
    DWORD type = 0;
    const LONG result = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    if (result != ERROR_SUCCESS) {
        return "<code " + std::to_string(result) + ">";
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    // One closing zero of a REG_SZ is dropped, so the 6 bytes SetText writes for "first" read back
    // as "first"; other types keep every byte.
    if (type == REG_SZ && !text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> StoreTest::Names(HKEY key, bool values) {
    std::vector<std::string> names;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, ReadKeyNames(key, values, names));
    return names;
}

LONG StoreTest::OpenResult(HKEY parent, const char* path) {
    HKEY key = nullptr;
    const LONG result = RegOpenKeyA(parent, path, &key);
    RegCloseKey(key);
    return result;
}

int RunInChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers that the child inherited from the test process.
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int RunAsOtherUser(const std::function<int()>& body) {
    return RunInChild([&] {
        // Groups and gid go first: once setuid has given up root, the other two calls would be
        // refused.
        if (RunningAsRoot() &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            return 100;
        }
        return body();
    });
}
