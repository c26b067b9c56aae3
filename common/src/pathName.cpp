/*
 * Builds, expands and resolves file paths, and finds the file that a command name refers to. The
 * search expands a leading tilde, then joins the name to the elements of a colon-separated list or
 * to a given directory, and tests each candidate with stat. Failures come back as false, an empty
 * string or the unchanged path, depending on the function.
 */
#include "pathName.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

// stat follows symbolic links, so a link to a directory is rejected too. Permission bits are not
// consulted.
bool exists_executable(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    return !S_ISDIR(st.st_mode);
}

std::string extract_pathname_tail(const std::string &path) {
    return fs::path(path).filename().string();
}

// Hands out one element per call and moves the cursor past its colon. In "a::b" the middle element
// is empty but still returned, while "a:" yields nothing after "a".
bool extractNextPathElem(const char *&cursor, std::string &element) {
    if (!cursor)
        return false;
    while (*cursor && std::isspace(static_cast<unsigned char>(*cursor)))
        ++cursor;
    if (!*cursor)
        return false;
    const char *end = cursor;
    while (*end && *end != ':')
        ++end;
    element.assign(cursor, end);
    cursor = *end == ':' ? end + 1 : end;
    return true;
}

std::string concat_pathname_components(const std::string &first, const std::string &second) {
    if (first.empty())
        return second;
    if (second.empty())
        return first;
    if (second[0] == '/' || first.back() == '/')
        return first + second;
    return first + "/" + second;
}

std::string expand_tilde_pathname(const std::string &path) {
    if (path.empty() || path[0] != '~')
        return path;

    if (path.size() == 1 || path[1] == '/') {
        const char *home = std::getenv("HOME");
        if (!home)
            return path;
        std::string result = home;
        // One slash where HOME's own and the path's would meet.
        if (!result.empty() && result.back() == '/' && path.size() > 1)
            return result + path.substr(2);
        return result + path.substr(1);
    }

    std::string::size_type slash = path.find('/');
    // For "~user/src" the slash is at 5, so four characters from position 1 give "user".
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string result = path;
    // The reentrant look-up: the plain one hands back an entry that a look-up in another
    // thread may overwrite before it is read.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    struct passwd entry;
    struct passwd *found = nullptr;
    int error;
    // ERANGE means the buffer was too small for the entry; doubling stops once it reaches 1 MiB,
    // so the loop must end.
    while ((error = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(),
                               &found)) == ERANGE &&
           buffer.size() < (std::size_t(1) << 20))
        buffer.resize(2 * buffer.size());
    if (error == 0 && found) {
        // pw_dir points into the local buffer, so the text is copied before the function returns.
        // An unknown user leaves the path unchanged.
        result = found->pw_dir ? found->pw_dir : "";
        if (slash != std::string::npos)
            result += path.substr(slash);
    }
    endpwent();
    return result;
}

// Tries an absolute name first, then the search list, then cwd. result is written only on success.
bool executableFromArgv0AndPathAndCwd(std::string &result, const std::string &argv0,
                                      const std::string &searchList, const std::string &cwd) {
    if (argv0.empty())
        return false;
    std::string name = expand_tilde_pathname(argv0);
    if (name.empty()) // "~" with an empty HOME names nothing
        return false;

    if (name[0] == '/' && exists_executable(name)) {
        result = name;
        return true;
    }

    // A name containing a slash skips the search list, as in a shell.
    if (name.find('/') == std::string::npos) {
        const char *cursor = searchList.c_str();
        std::string element;
        while (extractNextPathElem(cursor, element)) {
            std::string candidate = concat_pathname_components(element, name);
            if (exists_executable(candidate)) {
                result = candidate;
                return true;
            }
        }
    }

    // Also reached by a bare name that no list element matched.
    std::string candidate = concat_pathname_components(cwd, name);
    if (exists_executable(candidate)) {
        result = candidate;
        return true;
    }
    return false;
}

std::string resolve_file_path(std::string path) {
    boost::algorithm::trim_right(path);
    boost::algorithm::trim_left(path);
    if (path.find("//") != std::string::npos)
        boost::algorithm::replace_all(path, "//", "/");
    // Only a leading tilde is expanded; one further inside the path is left as it is.
    if (path.find('~') != std::string::npos)
        path = expand_tilde_pathname(path);

    // The error_code overloads report file system failures through ec instead of throwing, and
    // each failure becomes an empty result.
    boost::system::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st))
        return "";
    fs::path base = fs::current_path(ec);
    if (ec)
        return "";
    // Makes the path absolute against the current directory and resolves symbolic links and dot
    // elements, which requires the file to exist.
    fs::path canonical = fs::canonical(path, base, ec);
    if (ec)
        return "";
    return canonical.string();
}

std::string resolve_file_path(const char *path) {
    return resolve_file_path(std::string(path ? path : ""));
}
