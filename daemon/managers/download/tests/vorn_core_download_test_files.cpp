/*
 * Builds the byte strings and directories that the download tests feed to registration.
 * combined_payload() lays out headers and bodies, and sign() appends a signature by writing the
 * payload to disk, running openssl twice and reading the result back; bitmap() assembles its
 * picture in memory. Failures these helpers detect are thrown as std::runtime_error, so a test
 * stops instead of going on with a broken file.
 */
#include "vorn_core_download_test_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include "vorn_temp_dir.h"

namespace download_test {

namespace fs = std::filesystem;

std::string blocks(const std::vector<std::string> &texts)
{
    std::string out;
    for (const std::string &text : texts) {
        std::string block = text.substr(0, 32);
        block.resize(32, '\0');
        out += block;
    }
    return out;
}

std::string combined_payload(const std::vector<std::string> &file_header, const std::vector<sub_file_spec> &subs)
{
    std::string out(32, ' ');
    out += blocks(file_header);
    // All headers come before the first body. Nothing compares an SZ tag with its body, which lets
    // tests state wrong sizes.
    for (const sub_file_spec &sub : subs)
        out += blocks(sub.header);
    for (const sub_file_spec &sub : subs)
        out += sub.body;
    return out;
}

namespace {

void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

} // namespace

std::string sign(const std::string &payload, const std::string &work_dir, int changed_byte)
{
    // The names are fixed, so one work_dir serves one signing at a time.
    const std::string data = work_dir + "/signed-part", digest = work_dir + "/digest",
                      signature = work_dir + "/signature";
    write_file(data, payload);
    run(std::string("'") + VORN_OPENSSL_COMMAND + "' dgst -md5 -binary -out '" + digest + "' '" + data + "'");
    if (changed_byte >= 0) {
        std::string bytes = read_file(digest);
        if (bytes.size() != 16 || changed_byte > 15)
            throw std::runtime_error("no such byte of the digest");
        bytes[static_cast<size_t>(changed_byte)] ^= 0x01;
        write_file(digest, bytes);
    }
    // Without a digest name pkeyutl pads the 16 bytes as they are, so decrypting with the public
    // key gives back the bare digest.
    run(std::string("'") + VORN_OPENSSL_COMMAND + "' pkeyutl -sign -inkey '" + VORN_DOWNLOAD_TEST_PRIVATE_KEY +
        "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + digest + "' -out '" + signature + "'");
    std::string out = payload + read_file(signature);
    fs::remove(data);
    fs::remove(digest);
    fs::remove(signature);
    return out;
}

std::string bitmap(int32_t width, int32_t height, uint16_t bits_per_pixel, uint32_t data_offset)
{
    auto le = [](std::string &out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // Widened before negating, because the lowest int32_t has no positive counterpart.
    uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    // Rows are padded to a multiple of 4 bytes: 2 pixels of 24 bits take 6 and become 8.
    uint64_t stride = (static_cast<uint64_t>(width) * bits_per_pixel / 8 + 3) / 4 * 4;
    uint64_t pixels = rows * stride;
    std::string out = "BM";
    le(out, data_offset + pixels, 4);
    le(out, 0, 4);
    le(out, data_offset, 4);
    le(out, 40, 4);
    le(out, static_cast<uint32_t>(width), 4);
    le(out, static_cast<uint32_t>(height), 4);
    le(out, 1, 2);
    le(out, bits_per_pixel, 2);
    le(out, 0, 4);
    le(out, pixels, 4);
    le(out, 2835, 4);
    le(out, 2835, 4);
    le(out, 0, 4);
    le(out, 0, 4);
    // A smaller offset changes only the header field; the pixels still follow at byte 54.
    if (data_offset > out.size())
        out.resize(data_offset, '\0');
    // The pattern runs on through the padding and does not restart with a row.
    for (uint64_t i = 0; i < pixels; ++i)
        out += static_cast<char>(i % 3 == 0 ? 0x10 : i % 3 == 1 ? 0x20 : 0x30);
    return out;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened reads as an empty string.
    out << in.rdbuf();
    return out.str();
}

// A link whose target is gone still counts as existing.
bool exists(const std::string &path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

temp_dir::temp_dir()
{
    const std::string made = vorn_test::make_temp_dir("vorn-download");
    if (made.empty())
        throw std::runtime_error("cannot make a temporary directory");
    // Resolves links in the temporary directory's own path, so the root given to the tests holds
    // none.
    path_ = fs::canonical(made).string();
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing from the destructor.
    fs::remove_all(path_, ignored);
}

std::vector<std::string> temp_dir::listing() const
{
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(path_); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), path_).string());
    // Directory iteration has no defined order.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace download_test
