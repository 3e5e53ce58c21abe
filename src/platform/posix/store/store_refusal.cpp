#include "platform/posix/store/store_refusal.h"

#include <utility>

namespace {

/// The last refusal: its code and its detail (empty for none).
LONG refusedCode = ERROR_SUCCESS;
std::string refusedDetail;

}  // namespace

LONG RefuseStore(LONG code, std::string detail) {
    refusedCode = code;
    refusedDetail = std::move(detail);
    return code;
}

const char* StoreRefusalDetail(DWORD code) {
    if (refusedDetail.empty() || static_cast<DWORD>(refusedCode) != code) {
        return nullptr;
    }
    return refusedDetail.c_str();
}

void ForgetStoreRefusal() {
    refusedCode = ERROR_SUCCESS;
    refusedDetail.clear();
}
