/*
 * Brings a write's name and text from UTF-8 to the UTF-16 of the registry's files and splits a
 * link's target into names; a failed conversion ends in Untranslatable, which sets the detail.
 */
#include "platform/posix/wide_arguments.h"

#include <algorithm>

#include "platform/posix/failure_detail.h"
#include "platform/posix/text_values.h"
#include "platform/posix/utf16_text.h"

LONG Untranslatable(const std::string& what) {
    return FailWith(
        ERROR_NO_UNICODE_TRANSLATION,
        "The " + what + " is not valid UTF-8, or holds a character UTF-8 cannot carry.");
}

LONG WideWriteArguments(const std::string& name, DWORD type, const BYTE* data, DWORD size,
                        std::u16string& wideName, std::string& bytes) {
    if (!WideName(name, wideName)) {
        return Untranslatable("value name " + name);
    }
    if (!WideValueData(
            IsTextType(type),
            std::string_view(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size),
            bytes)) {
        return Untranslatable("text of the value " + name);
    }
    return ERROR_SUCCESS;
}

std::vector<std::u16string> LinkTargetNames(std::string_view data) {
    const std::u16string path = UnitsOfUtf16Le(data);
    std::vector<std::u16string> names;
    for (size_t start = 0; start <= path.size();) {
        // The last part has no backslash after it, so npos is cut to the size. "\A\B" skips the
        // empty part at 0, then gives A and B; start becomes 5, past the size 4, and the loop
        // ends.
        const size_t end = std::min(path.find(u'\\', start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}
