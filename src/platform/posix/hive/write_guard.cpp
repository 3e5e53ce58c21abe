#include "platform/posix/hive/write_guard.h"

#include <unistd.h>

#include <cstring>

#include "platform/posix/failure_detail.h"

std::string HibernationRefusal(const CWindowsVolume& volume) {
    if (volume.IsLoneHive()) {
        return std::string();
    }
    VolumeEntry file;
    if (volume.OpenFile(volume.Root(), "hiberfil.sys", false, file) != ERROR_SUCCESS) {
        ForgetFailureDetail();
        return std::string();  // none, or none that can be read: nothing to go by
    }
    char start[4] = {};
    if (pread(file.fd.Get(), start, sizeof(start), 0) != static_cast<ssize_t>(sizeof(start)) ||
        (std::memcmp(start, "HIBR", 4) != 0 && std::memcmp(start, "hibr", 4) != 0)) {
        return std::string();
    }
    return "Windows on " + volume.Root().path + " is hibernated or was stopped by Fast Startup (" +
           file.path +
           " holds its memory): it would write its own registry over any change when it "
           "starts. Start Windows and shut it down fully (hold Shift while choosing Shut "
           "down), or turn hibernation off there with \"powercfg /h off\"; until then vesk "
           "only reads.";
}
