// Files of the download tree made for tests: combined firmware files signed with the build's test
// key by the openssl command, OSD logo bitmaps, and a private download root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace download_test {

// Bytes of 32-byte blocks, one block per text (NUL-padded; a text fills at most one block).
std::string blocks(const std::vector<std::string> &texts);

// One sub-file of a combined file: its header blocks and its body.
struct sub_file_spec {
    std::vector<std::string> header;
    std::string body;
};

// Everything of a combined file before its authentication block: the empty block, the file
// header's blocks, the sub-file headers, then the bodies.
std::string combined_payload(const std::vector<std::string> &file_header, const std::vector<sub_file_spec> &subs);

// The payload followed by the RSA signature of its MD5 digest, both made by the openssl command
// with the test private key (work_dir holds the command's files); with changed_byte 0 to 15, that
// byte of the digest is changed before it is signed.
std::string sign(const std::string &payload, const std::string &work_dir, int changed_byte = -1);

// A Windows bitmap: 24-bit pixels unless told, the pixel data at data_offset.
std::string bitmap(int32_t width, int32_t height, uint16_t bits_per_pixel = 24, uint32_t data_offset = 54);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool exists(const std::string &path);

// A fresh directory under the temporary directory, removed with everything in it.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    // Every path under it (relative, sorted), symbolic links not followed.
    std::vector<std::string> listing() const;

private:
    std::string path_;
};

} // namespace download_test
