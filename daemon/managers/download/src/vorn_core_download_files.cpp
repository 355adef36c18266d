/* Opening and reading files of the download tree, the numbers of header texts
 * and the first line of a single firmware file. */
#include "vorn_core_download_files.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn_core_download {

// Takes over the descriptor and closes the one held before; a negative value means that none is
// held. The argument must not be the descriptor already held, since that one is closed first.
void file_descriptor::reset(int fd)
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

// Returns a descriptor that the caller must close, or -1 with errno set. The size is written only
// on success.
int open_regular_file(const std::string &file_path, off_t *size)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer before its type could be
    // checked.
    int fd = open(file_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    // The type is taken from the open descriptor rather than the path, so it describes the very
    // file that will be read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        close(fd);
        // Set after close, which could itself change errno.
        errno = error;
        return -1;
    }
    *size = status.st_size;
    return fd;
}

// Reads all of count or fails: the end of the file before that gives false, and a count of 0 gives
// true. The descriptor's own position is neither used nor moved.
bool read_at(int fd, void *buffer, size_t count, uint64_t offset)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (count > 0) {
        ssize_t got = pread(fd, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Leading white space and one sign are accepted, and parsing stops at the first other character: "
// +12.5" gives 12 with end at the point. On failure neither value nor end is changed.
bool parse_int(const char *text, int32_t *value, const char **end)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const char *digits = text + ((*text == '+' || *text == '-') ? 1 : 0);
    // Without a digit strtoll would return 0 and report no range error, so text with no number has
    // to be refused here.
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    char *stop = nullptr;
    long long parsed = std::strtoll(text, &stop, 10);
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(parsed);
    if (end)
        *end = stop;
    return true;
}

// "4.12.3" gives 4, 12 and 3, while "4.12" fails at the missing second point. Numbers parsed
// before a failure stay in the array.
bool parse_version(const char *text, int32_t numbers[3])
{
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*text != '.')
                return false;
            ++text;
        }
        if (!parse_int(text, &numbers[i], &text))
            return false;
    }
    return true;
}

int read_firmware_first_line(const char *caller, int fd, uint64_t offset, const std::string &file_name,
                             firmware_file_id *identity)
{
    // The line is read as through a 96-byte buffer: its first 95 characters count, up to a NUL.
    char line[96] = {};
    ssize_t got;
    do
        got = pread(fd, line, sizeof line - 1, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not read tag from file %s", caller,
                               file_name.c_str());
        return -511;
    }
    // At most 95 bytes were read, so even a newline at index 94 leaves index 95 for the NUL.
    // Cutting the line here keeps letters of later lines out of the searches below.
    if (char *newline = static_cast<char *>(std::memchr(line, '\n', static_cast<size_t>(got))))
        newline[1] = '\0';
    int32_t major = 0, minor = 0, patch = 0, device = 1;
    const char *release = std::strchr(line, 'R');
    const char *after = nullptr;
    // The release number is required, and an empty file fails here too. "R4.12P3D2" gives version
    // 4.12.3 and device 2.
    if (!release || !parse_int(release + 1, &major, &after) || *after != '.' || !parse_int(after + 1, &minor)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not parse version tag %s from file %s", caller, line,
                               file_name.c_str());
        return -511;
    }
    // The patch and device numbers are optional: "R4.12" gives version 4.12.0 and device 1.
    if (const char *p = std::strchr(line, 'P'); !p || !parse_int(p + 1, &patch))
        patch = 0;
    if (const char *d = std::strchr(line, 'D'); !d || !parse_int(d + 1, &device))
        device = 1;
    std::snprintf(identity->version, sizeof identity->version, "%d.%d.%d", major, minor, patch);
    identity->device_id = device;
    return 0;
}

// Reads the identity of a single firmware file by name: -510 when it cannot be opened, -511 when
// its first line has no version.
int vorn_core_download_validate_firmware_all_file(const std::string &directory, const char *filename,
                                                  firmware_file_id *identity)
{
    const std::string file_path = directory + "/" + filename;
    off_t size = 0;
    file_descriptor fd(open_regular_file(file_path, &size));
    if (fd.get() < 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -510, "%s: could not open %s because %s", __func__, file_path.c_str(),
                               std::strerror(errno));
        return -510;
    }
    return read_firmware_first_line(__func__, fd.get(), 0, file_path, identity);
}

} // namespace vorn_core_download
