/* Paths of the download tree come from the database and the management
 * service: they are checked as texts and resolved before any file is opened. */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vorn_core_download_files.h"

namespace {

bool has_control_character(const char *text)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c)
        if (*c < 0x20 || *c == 0x7f)
            return true;
    return false;
}

/* realpath() into a string; false when the path does not resolve. */
bool resolve(const std::string &path, std::string *resolved)
{
    char *real = realpath(path.c_str(), nullptr);
    if (!real)
        return false;
    *resolved = real;
    std::free(real);
    return true;
}

} // namespace

int vorn_core_download_check_relative_path(const char *caller, const char *path)
{
    // The empty path is the root itself; otherwise every part must name a directory below it.
    const char *why = nullptr;
    if (has_control_character(path))
        why = "a control character";
    else if (path[0] == '/')
        why = "an absolute path";
    else if (path[0] != '\0') {
        for (const char *part = path;; ++part) {
            const char *slash = std::strchr(part, '/');
            size_t length = slash ? static_cast<size_t>(slash - part) : std::strlen(part);
            if (length == 0)
                why = "an empty part";
            else if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
                why = "a \".\" or \"..\" part";
            if (why || !slash)
                break;
            part = slash;
        }
    }
    if (why) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: path refused: it has %s", caller, why);
        return -501;
    }
    return 0;
}

int vorn_core_download_check_file_name(const char *caller, const char *filename)
{
    const char *why = nullptr;
    if (filename[0] == '\0')
        why = "no name";
    else if (has_control_character(filename))
        why = "a control character";
    else if (std::strchr(filename, '/'))
        why = "a \"/\"";
    else if (std::strcmp(filename, ".") == 0 || std::strcmp(filename, "..") == 0)
        why = "no name but \".\" or \"..\"";
    if (why) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: file name refused: it has %s", caller, why);
        return -501;
    }
    return 0;
}

int vorn_core_download_resolve_directory(const char *caller, const char *local_root, const char *path,
                                         std::string *directory)
{
    if (vorn_core_download_check_relative_path(caller, path) != 0)
        return -501;
    // A directory that is not there holds no file to read: -500, as for a file that cannot be read.
    std::string root, resolved;
    if (!resolve(local_root, &root)) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -500, "%s: download root %s cannot be resolved: %s", caller,
                               local_root, std::strerror(errno));
        return -500;
    }
    if (!resolve(std::string(local_root) + "/" + path, &resolved)) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -500, "%s: directory %s cannot be resolved: %s", caller, path,
                               std::strerror(errno));
        return -500;
    }
    // A symbolic link inside the tree may not lead out of it.
    bool under = resolved == root || root == "/" ||
                 (resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
                  resolved[root.size()] == '/');
    if (!under) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: directory %s lies outside the download root", caller,
                               path);
        return -501;
    }
    *directory = resolved;
    return 0;
}
