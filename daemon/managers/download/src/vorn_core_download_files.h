/* Shared pieces of the registration: opening a file of the download tree,
 * reading it whole-or-not-at-all, numbers in header texts, and the first line
 * of a single firmware file. */
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "vorn_core_common.h"
#include "vorn_core_download_registration.h"

#define VORN_CORE_DOWNLOAD_LOG(level, code, ...) VORN_CORE_LOG((level), (code), __VA_ARGS__)

namespace vorn_core_download {

/* An open descriptor, closed on every path. */
class file_descriptor {
public:
    explicit file_descriptor(int fd = -1) : fd_(fd) {}
    ~file_descriptor() { reset(); }
    file_descriptor(const file_descriptor &) = delete;
    file_descriptor &operator=(const file_descriptor &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_;
};

/* Opens an existing regular file for reading without following a symbolic
 * link (a FIFO or device never blocks the open); its size through *size.
 * -1 with errno set otherwise (EINVAL for a file that is not regular). */
int open_regular_file(const std::string &file_path, off_t *size);

/* Reads exactly count bytes at offset: false on an error or a short file. */
bool read_at(int fd, void *buffer, size_t count, uint64_t offset);

/* "%d" at text: white space skipped, a sign accepted, the value within 32 bits. */
bool parse_int(const char *text, int32_t *value, const char **end = nullptr);
/* "%d.%d.%d" at text. */
bool parse_version(const char *text, int32_t numbers[3]);

/* Version and processor class from the first line of an open single firmware
 * file, read from offset.  0, or -511 with its log line. */
int read_firmware_first_line(const char *caller, int fd, uint64_t offset, const std::string &file_name,
                             firmware_file_id *identity);

/* Version and processor class of the single firmware file directory/filename:
 * 0, -510 (cannot be opened) or -511. */
int vorn_core_download_validate_firmware_all_file(const std::string &directory, const char *filename,
                                                  firmware_file_id *identity);

/* Splits and checks the authenticated combined file; its version through
 * *version, the extracted sub-files' names and identities appended. */
struct sub_file {
    std::string filename;
    firmware_file_id identity;
};
int vorn_core_download_authenticate_combined_firmware_file(const std::string &directory, const char *filename);
int vorn_core_download_process_combined_firmware_file(const std::string &directory, const char *filename,
                                                      firmware_file_id *version, std::vector<sub_file> *sub_files);

} // namespace vorn_core_download
