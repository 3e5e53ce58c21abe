// Paths taken apart and put together, the root and bare names included.
#include "platform/posix/files/file_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(FilePathsTest, TakesAPathApartAtItsLastSlash) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    // The edge cases are a file right below the root, whose folder is "/" and not empty, a bare
    // name, which lies in ".", and a path ending in a slash, whose name is empty.
    const Case cases[] = {
        {"/a/b/registry.db", "/a/b", "registry.db"},
        {"/registry.db", "/", "registry.db"},
        {"registry.db", ".", "registry.db"},
        {"a/b", "a", "b"},
        {"/a/", "/a", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.folder, FolderOf(c.path)) << c.path;
        EXPECT_EQ(c.name, NameOf(c.path)) << c.path;
    }
    // Join adds no second slash after the root.
    EXPECT_EQ("/a/b", Join("/a", "b"));
    EXPECT_EQ("/b", Join("/", "b"));
    EXPECT_EQ("./b", Join(".", "b"));
}

}  // namespace
