#include "platform/posix/store/user_entry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/posix/files/whole_file_io.h"

extern char** environ;

const UserEntrySources kSystemUserEntrySources = {"/etc/nsswitch.conf", "/etc/passwd",
                                                  "/usr/bin/getent"};

namespace {

/// More than any password file of a machine that names its users locally.
constexpr size_t kMaxFileSize = size_t{4} << 20;

/// Reads `fd` to its end into `content`. Returns false on a failure or when
/// there is more than kMaxFileSize.
bool ReadToEnd(int fd, std::string& content) {
    return ReadUpTo(fd, kMaxFileSize + 1, content) == 0 && content.size() <= kMaxFileSize;
}

/// The whole content of the file `path`, or false.
bool ReadWholeFile(const char* path, std::string& content) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    const bool read = ReadToEnd(fd, content);
    close(fd);
    return read;
}

/// Calls `visit` with each line of `text`, without its line break and its
/// leading blanks, until `visit` returns false.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!visit(line)) {
            return;
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

/// Whether the passwd line of the name service's configuration `conf` names
/// the files service first.
bool FilesComeFirst(std::string_view conf) {
    constexpr std::string_view kPrefix = "passwd:";
    bool first = false;
    ForEachLine(conf, [&](std::string_view line) {
        if (line.substr(0, kPrefix.size()) != kPrefix) {
            return true;
        }
        line.remove_prefix(kPrefix.size());
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        first = line.substr(0, line.find_first_of(" \t#")) == "files";
        return false;
    });
    return first;  // with no passwd line, the name service's own default decides
}

/// The decimal number `text`, or false for anything else.
bool ParseUid(std::string_view text, uid_t& uid) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    unsigned long long value = 0;
    for (char digit : text) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    uid = static_cast<uid_t>(value);
    return value == uid;
}

/// Reads a password file line (name:password:uid:gid:gecos:home:shell) into
/// `uid` and `entry`. Returns false for a line that is not an entry.
bool ParseEntry(std::string_view line, uid_t& uid, UserEntry& entry) {
    std::string_view fields[6];
    for (std::string_view& field : fields) {
        const size_t colon = line.find(':');
        if (colon == line.npos) {
            return false;
        }
        field = line.substr(0, colon);
        line.remove_prefix(colon + 1);
    }
    if (fields[0].empty() || !ParseUid(fields[2], uid)) {
        return false;
    }
    entry.name = fields[0];
    entry.home = fields[5];
    return true;
}

}  // namespace

bool FindUserInPasswdFile(const UserEntrySources& sources, uid_t uid, UserEntry& entry) {
    std::string conf;
    std::string file;
    if (!ReadWholeFile(sources.nsswitch, conf) || !FilesComeFirst(conf) ||
        !ReadWholeFile(sources.passwd, file)) {
        return false;
    }
    bool found = false;
    bool compat = false;
    ForEachLine(file, [&](std::string_view line) {
        if (line.empty() || line[0] == '#') {
            return true;
        }
        if (line[0] == '+' || line[0] == '-') {
            compat = true;  // entries that another service fills in
            return false;
        }
        uid_t lineUid = 0;
        UserEntry candidate;
        if (!found && ParseEntry(line, lineUid, candidate) && lineUid == uid) {
            entry = candidate;
            found = true;
        }
        return true;
    });
    return found && !compat;
}

bool FindUserInNameService(const UserEntrySources& sources, uid_t uid, UserEntry& entry) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string key = std::to_string(uid);
    char command[] = "getent";
    char database[] = "passwd";
    char* argv[] = {command, database, &key[0], nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, sources.getent, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string answer;
    const bool read = spawned == 0 && ReadToEnd(out[0], answer);
    close(out[0]);
    int status = 0;
    while (spawned == 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    uid_t answerUid = 0;
    return read && spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           ParseEntry(answer.substr(0, answer.find('\n')), answerUid, entry) && answerUid == uid;
}

bool FindUser(const UserEntrySources& sources, uid_t uid, UserEntry& entry) {
    return FindUserInPasswdFile(sources, uid, entry) || FindUserInNameService(sources, uid, entry);
}

std::string LoginNameOf(uid_t uid, const UserEntrySources& sources) {
    UserEntry entry;
    if (FindUser(sources, uid, entry)) {
        return entry.name;
    }
    const char* user = std::getenv("USER");
    if (user != nullptr && *user != '\0') {
        return user;
    }
    return std::to_string(uid);
}
