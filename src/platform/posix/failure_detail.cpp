#include "platform/posix/failure_detail.h"

#include <cerrno>
#include <cstring>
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

LONG ErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG FailWithErrno(int error, const std::string& what) {
    return FailWith(ErrorFromErrno(error), what + ": " + std::strerror(error) + ".");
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
