/*
 * Turns a uid into a login name through a chain of sources, each tried only when the one before
 * gives nothing. LoginNameOf starts with the password file, which counts only if the configuration
 * puts it first; getpwuid_r follows, then $USER, then the number itself, so the result is never
 * empty. A file that is unreadable or too large passes the question on to the name service.
 */
#include "platform/posix/login_name.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

const LoginNameSources kSystemLoginNameSources = {"/etc/nsswitch.conf", "/etc/passwd"};

namespace {

/// More than any password file of a machine that names its users locally.
constexpr size_t kMaxFileSize = size_t{4} << 20;

/// The whole content of the file `path`, or false.
bool ReadWholeFile(const char* path, std::string& content) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    content.clear();
    char buffer[16384];
    bool read_all = false;
    // A file of exactly kMaxFileSize still gets the read that finds its end; a larger one leaves
    // the loop with read_all false and is refused, not cut short.
    while (content.size() <= kMaxFileSize) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            read_all = n == 0;
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return read_all;
}

/// The lines of `text`, each without its line break and leading blanks.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const size_t first = text.find_first_not_of(" \t", start);
        // On a blank line the search runs on into a later line or to npos; both fail `first <
        // end`, which gives an empty string.
        lines.push_back(first < end ? text.substr(first, end - first) : std::string());
        start = end + 1;
    }
    return lines;
}

/// Whether the passwd line of the name service's configuration `conf` names
/// the files service first.
bool FilesComeFirst(const std::string& conf) {
    static const std::string kPrefix = "passwd:";
    for (const std::string& line : Lines(conf)) {
        if (line.compare(0, kPrefix.size(), kPrefix) != 0) {
            continue;
        }
        const size_t first = line.find_first_not_of(" \t", kPrefix.size());
        if (first == std::string::npos) {
            return false;
        }
        const size_t end = line.find_first_of(" \t#", first);
        // "passwd: files systemd" yields "files" and passes; "passwd: compat" does not.
        return line.substr(first, end == std::string::npos ? end : end - first) == "files";
    }
    return false;  // the name service's own default decides
}

/// The decimal number `text`, or false for anything else.
bool ParseUid(const std::string& text, uid_t& uid) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    uid = static_cast<uid_t>(value);
    // Rejects a number that the cast changed: with a 32-bit uid_t, 4294967296 would otherwise pass
    // as uid 0.
    return value == uid;
}

/// The name service's answer for `uid`, or false.
bool LoginNameFromService(uid_t uid, std::string& name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || found->pw_name[0] == '\0') {
        return false;
    }
    // pw_name points into `buffer`, so the name is copied before that is freed.
    name = found->pw_name;
    return true;
}

}  // namespace

bool FindLoginNameInPasswdFile(const LoginNameSources& sources, uid_t uid, std::string& name) {
    std::string conf;
    std::string file;
    if (!ReadWholeFile(sources.nsswitch, conf) || !FilesComeFirst(conf) ||
        !ReadWholeFile(sources.passwd, file)) {
        return false;
    }
    std::string found;
    for (const std::string& line : Lines(file)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '+' || line[0] == '-') {
            // Such a line may come after the match, so the loop reads to the end of the file
            // before it trusts `found`.
            return false;  // entries that another service fills in
        }
        const size_t first = line.find(':');
        // A missing colon carries npos through to `third`, so one test there covers all three. In
        // "ann:x:1000:1000:" they are 3, 5 and 10, and the uid is the 4 characters from 6.
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        const size_t third = second == std::string::npos ? second : line.find(':', second + 1);
        uid_t lineUid = 0;
        if (third == std::string::npos || first == 0 ||
            !ParseUid(line.substr(second + 1, third - second - 1), lineUid)) {
            continue;  // not an entry
        }
        // The first of several entries with the same uid wins.
        if (lineUid == uid && found.empty()) {
            found = line.substr(0, first);
        }
    }
    if (found.empty()) {
        return false;
    }
    name = found;
    return true;
}

std::string LoginNameOf(uid_t uid, const LoginNameSources& sources) {
    std::string name;
    if (FindLoginNameInPasswdFile(sources, uid, name) || LoginNameFromService(uid, name)) {
        return name;
    }
    const char* user = std::getenv("USER");
    if (user != nullptr && *user != '\0') {
        return user;
    }
    return std::to_string(uid);
}
