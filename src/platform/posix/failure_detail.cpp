#include "platform/posix/failure_detail.h"

#include <utility>

namespace {

/// The last failure: its code and its detail (empty for none).
LONG failedCode = ERROR_SUCCESS;
std::string failedDetail;

}  // namespace

LONG FailWith(LONG code, std::string detail) {
    failedCode = code;
    failedDetail = std::move(detail);
    return code;
}

const char* FailureDetail(DWORD code) {
    if (failedDetail.empty() || static_cast<DWORD>(failedCode) != code) {
        return nullptr;
    }
    return failedDetail.c_str();
}

void ForgetFailureDetail() {
    failedCode = ERROR_SUCCESS;
    failedDetail.clear();
}
