// The stand-in's module and version functions, as the running test program
// sees them: its own file carries the build's version text, no other does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/version_banner.h"
#include "platform/win32.h"
#include "stream_capture.h"
#include "version.h"

namespace {

/// The version that the build generated, as the banner writes it: the four
/// numbers, each after a comma and a space.
std::string BuildsVersionText() {
    return std::to_string(VESK_VERSION_MAJOR) + ", " + std::to_string(VESK_VERSION_MINOR) + ", " +
           std::to_string(VESK_VERSION_PATCH) + ", " + std::to_string(VESK_VERSION_TWEAK);
}

std::string OwnPath() {
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure, -1, gives an empty string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

TEST(ModuleInfo, TheOwnModuleHasTheProgramsPath) {
    const HMODULE own = GetModuleHandleA(nullptr);
    EXPECT_NE(nullptr, own);
    EXPECT_EQ(nullptr, GetModuleHandleA("other.dll"));

    char path[1024];
    const std::string expected = OwnPath();
    // With an empty path the comparisons below would prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.size(), GetModuleFileNameA(own, path, sizeof(path)));
    EXPECT_EQ(expected, path);
    EXPECT_EQ(expected.size(), GetModuleFileNameA(nullptr, path, sizeof(path)));
    // The address of a local serves as a handle that belongs to no module.
    EXPECT_EQ(0u, GetModuleFileNameA(reinterpret_cast<HMODULE>(&path), path, sizeof(path)));
}

TEST(ModuleInfo, APathThatDoesNotFitIsCutInsideTheBuffer) {
    char path[16];
    // The fill shows which bytes a call has written.
    std::memset(path, '#', sizeof(path));
    // Room for 5 holds 4 characters and the terminating zero, yet the result is 5, the room
    // itself. path[5] lies just past it and keeps its fill.
    EXPECT_EQ(5u, GetModuleFileNameA(nullptr, path, 5));
    EXPECT_EQ(OwnPath().substr(0, 4), std::string(path));
    EXPECT_EQ('#', path[5]);
    // With no room not even a terminating zero may be written.
    EXPECT_EQ(0u, GetModuleFileNameA(nullptr, path + 8, 0));
    EXPECT_EQ('#', path[8]);
}

TEST(ModuleInfo, OnlyTheOwnFileHasTheVersionText) {
    const std::string own = OwnPath();
    // Starts at 7, so the 0 expected below must come from the call.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(own.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(0u, handle);
    std::string block(size, '\0');
    // One byte too few is refused, not filled in part.
    EXPECT_FALSE(GetFileVersionInfoA(own.c_str(), 0, size - 1, &block[0]));
    ASSERT_TRUE(GetFileVersionInfoA(own.c_str(), 0, size, &block[0]));

    LPVOID text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), "\\StringFileInfo\\0c0904b0\\FileVersion", &text, &length));
    EXPECT_EQ(BuildsVersionText(), static_cast<const char*>(text));
    // The text is a pointer into the block, so it lives only as long as the block and is not freed
    // on its own.
    EXPECT_GE(static_cast<const char*>(text), block.data());
    EXPECT_LT(static_cast<const char*>(text), block.data() + size);
    EXPECT_FALSE(
        VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion", &text, &length));

    for (const char* other : {"/bin/sh", "/nonexistent/vesk", ""}) {
        EXPECT_EQ(0u, GetFileVersionInfoSizeA(other, &handle)) << other;
        EXPECT_FALSE(GetFileVersionInfoA(other, 0, size, &block[0])) << other;
    }
}

TEST(ModuleInfo, TheBannerShowsTheBuildsVersion) {
    StreamCapture out(std::cout);
    PrintVersion(GetModuleHandleA(nullptr), "Vesk");
    const std::string text = out.Text();
    // Only the first line is compared, with its line break. If there were none, npos + 1 would
    // wrap to 0 and the empty text would fail the check.
    EXPECT_EQ("Vesk Version " + BuildsVersionText() + "\n", text.substr(0, text.find('\n') + 1));
}

}  // namespace
