/*
 * Checks how TypeNewValue turns a text into a typed record: digits alone, or an empty text, give a
 * four-byte little-endian REG_DWORD, and other text gives a zero-terminated REG_SZ. Records start
 * out filled with a known byte, so that written fields can be told from untouched ones.
 */
#include "cli/value_typing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TypingCase {
    std::string text;
    DWORD type;
    std::vector<BYTE> data;  ///< the first `size` data bytes
};

std::vector<BYTE> Bytes(const std::string& text) {
    return std::vector<BYTE>(text.begin(), text.end());
}

std::vector<BYTE> Sz(const std::string& text) {
    std::vector<BYTE> bytes = Bytes(text);
    bytes.push_back(0);
    return bytes;
}

TEST(TypeNewValue, DigitsMakeAWrappingNumberAndAnythingElseAText) {
    // Numbers are kept modulo 2^32: 4294967296 leaves 0, and 12345678901234567890 leaves
    // 0xeb1f0ad2, stored from d2 upwards. The 5000 nines are 10^5000 - 1, and 2^32 divides
    // 10^5000, so 0xffffffff remains.
    const TypingCase cases[] = {
        {"5", REG_DWORD, {5, 0, 0, 0}},
        {"007", REG_DWORD, {7, 0, 0, 0}},
        {"4294967295", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        {"4294967296", REG_DWORD, {0, 0, 0, 0}},
        {"12345678901234567890", REG_DWORD, {0xd2, 0x0a, 0x1f, 0xeb}},
        {"", REG_DWORD, {0, 0, 0, 0}},
        {"-1", REG_SZ, Sz("-1")},
        {"+5", REG_SZ, Sz("+5")},
        {"0x10", REG_SZ, Sz("0x10")},
        {"5.0", REG_SZ, Sz("5.0")},
        {"5 ", REG_SZ, Sz("5 ")},
        {" 5", REG_SZ, Sz(" 5")},
        {"12\x80", REG_SZ, Sz("12\x80")},
        {"\xff", REG_SZ, Sz("\xff")},
        {"\xb9", REG_SZ, Sz("\xb9")},  // a superscript one in Latin-1 is no digit
        {"hello", REG_SZ, Sz("hello")},
        {std::string(1023, 'a'), REG_SZ, Sz(std::string(1023, 'a'))},
        {std::string(5000, '9'), REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
    };
    for (const TypingCase& c : cases) {
        ValueData value;
        std::memset(&value, 0xcc, sizeof(value));
        ASSERT_TRUE(TypeNewValue(c.text.c_str(), value)) << "text: " << c.text;
        EXPECT_EQ(c.type, value.type) << "text: " << c.text;
        // This has to stop the test on a mismatch, since the next check reads `value.size` bytes
        // from the record.
        ASSERT_EQ(c.data.size(), value.size) << "text: " << c.text;
        EXPECT_EQ(c.data, std::vector<BYTE>(value.data, value.data + value.size))
            << "text: " << c.text;
    }
}

TEST(TypeNewValue, RefusesATextTooLongForTheBufferAndLeavesTheRecordAlone) {
    // 1024 is the first length refused: with its zero byte it needs 1025 bytes, one more than the
    // 1023 letters in the table above take.
    for (size_t length : {1024u, 1025u, 4000u}) {
        ValueData value;
        std::memset(&value, 0xcc, sizeof(value));
        const ValueData before = value;
        EXPECT_FALSE(TypeNewValue(std::string(length, 'a').c_str(), value)) << length;
        EXPECT_EQ(0, std::memcmp(&before, &value, sizeof(value))) << length;
    }
}

}  // namespace
