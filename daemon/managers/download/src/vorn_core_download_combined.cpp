/* Combined firmware files: the RSA signature over the MD5 digest of all that
 * precedes the 128-byte authentication block, then the headers (32-byte
 * blocks of tagged text) and the sub-file bodies, each itself a single
 * firmware file.  Every header field is bounded before it is used and sizes
 * are summed in 64 bits; sub-files are written to temporary names and renamed
 * only once all of them have been written and checked. */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "vorn_core_download_files.h"

namespace vorn_core_download {
namespace {

// The block holds one signature of a 1024-bit RSA key: 1024 / 8 = 128 bytes.
const uint64_t authentication_size = 128;
const size_t block_size = 32;
const int32_t max_blocks = 7;   /* a header text is held in 7 blocks */
const int32_t max_sub_files = 8;
/* The format counts in 32 bits. */
const uint64_t max_file_size = UINT32_MAX;

// One overload for each OpenSSL type lets a single deleter serve every evp_ptr, so each early
// return releases the contexts and the key.
struct evp_deleter {
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
template <typename T>
using evp_ptr = std::unique_ptr<T, evp_deleter>;

/* An open combined file: its path, and the length the digest covers (whole 16-byte pieces before
 * the authentication block). */
struct combined_file {
    std::string path;
    file_descriptor fd;
    uint64_t signed_length = 0;
};

// Opens the file and works out how much of it is signed, for both authentication and extraction,
// so the two use the same boundary. Returns -510 when it cannot be opened and -511 when its size
// is impossible.
int open_combined(const char *caller, const std::string &directory, const char *filename, combined_file *file)
{
    file->path = directory + "/" + filename;
    off_t length = 0;
    file->fd.reset(open_regular_file(file->path, &length));
    if (file->fd.get() < 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -510, "%s: could not open %s", caller, file->path.c_str());
        return -510;
    }
    const uint64_t size = static_cast<uint64_t>(length);
    // The lower bound keeps the subtraction below from wrapping; a file of exactly 128 bytes
    // passes with a signed length of 0.
    if (size < authentication_size || size > max_file_size) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: %s of %llu bytes cannot be a combined firmware file",
                               caller, file->path.c_str(), static_cast<unsigned long long>(size));
        return -511;
    }
    // A file of 1000 bytes leaves 872 before the block, which rounds down to 864; the signature is
    // then read from byte 864.
    file->signed_length = (size - authentication_size) / 16 * 16;
    return 0;
}

/* A header: the texts of its blocks, each up to its first NUL. */
class header_reader {
public:
    // The offset belongs to the caller and is advanced through the pointer, so one reader can take
    // the headers one after another and the caller then knows where the bodies begin. The file
    // path is held by reference and must outlive the reader.
    header_reader(const char *caller, int fd, const std::string &file_path, uint64_t *offset, uint64_t end)
        : caller_(caller), fd_(fd), file_path_(file_path), offset_(offset), end_(end)
    {
    }
    /* Appends the next block's text; false (logged) on a short read. */
    bool append_block()
    {
        char block[block_size];
        // The limit is the signed length, not the file size, so no header text is taken from
        // beyond the bytes the digest covers.
        if (*offset_ + block_size > end_ || !read_at(fd_, block, block_size, *offset_)) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not read header from file %s", caller_,
                                   file_path_.c_str());
            return false;
        }
        *offset_ += block_size;
        // Texts are joined without a separator, so a tag may run over from a full block into the
        // next one.
        text_.append(block, strnlen(block, block_size));
        return true;
    }
    /* Reads a header whose block count is the tag in its first block. */
    bool read(const char *length_tag)
    {
        // The reader is reused for each header; old text left here would make the tag searches
        // find values of the previous header.
        text_.clear();
        if (!append_block())
            return false;
        int32_t blocks = 0;
        if (!tag(length_tag, &blocks, "length"))
            return false;
        // A count of 0 or 1 means the block already read is the whole header, and 3 reads two
        // more. The upper limit bounds the text at 7 * 32 = 224 bytes.
        if (blocks < 0 || blocks > max_blocks) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: length tag %d out of 0 to %d in file %s", caller_,
                                   blocks, max_blocks, file_path_.c_str());
            return false;
        }
        for (int32_t i = 1; i < blocks; ++i)
            if (!append_block())
                return false;
        return true;
    }
    /* "TAG%d", the first occurrence counting. */
    bool tag(const char *name, int32_t *value, const char *what)
    {
        // The number is expected two characters after the match, so tag names must be exactly two
        // characters long. With the name "SZ", the text "SZ4096" gives 4096.
        const char *at = std::strstr(text_.c_str(), name);
        if (!at || !parse_int(at + 2, value))
            return refuse(what);
        return true;
    }
    /* "TAG%d.%d.%d". */
    bool version_tag(const char *name, int32_t numbers[3])
    {
        // As with tag, the name must have two characters: "FV3.4.5" gives 3, 4 and 5.
        const char *at = std::strstr(text_.c_str(), name);
        if (!at || !parse_version(at + 2, numbers))
            return refuse("version");
        return true;
    }

private:
    // Always returns false, so that a failed parse can be logged and returned in one statement.
    bool refuse(const char *what)
    {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not parse %s tag %s from file %s", caller_, what,
                               text_.c_str(), file_path_.c_str());
        return false;
    }
    const char *caller_;
    int fd_;
    const std::string &file_path_;
    uint64_t *offset_;
    uint64_t end_;
    std::string text_;
};

// What one sub-file header declares. The size is kept in 64 bits, so that adding up several of
// them cannot overflow.
struct sub_header {
    int32_t family;
    int32_t version[3];
    uint64_t size;
};

/* A temporary file beside its final name, removed unless it was renamed. */
class extracted_file {
public:
    // The process id and a counter make the name differ between processes and between objects of
    // one process, even for equal final names. For "a.all" in "fw", process 812 would first use
    // "fw/.a.all.812.0.part". Staying in the same directory lets commit use a plain rename.
    extracted_file(std::string directory, std::string name) : directory_(std::move(directory)), name_(std::move(name))
    {
        static std::atomic<unsigned> serial{0};
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.part", static_cast<long>(getpid()), serial++);
        temporary_ = directory_ + "/." + name_ + suffix;
    }
    // This is the clean-up for every early return during extraction: files that were not renamed
    // disappear with their objects.
    ~extracted_file()
    {
        if (!renamed_)
            unlink(temporary_.c_str());
    }
    // A copy would share the temporary path, and the first of the two to be destroyed would remove
    // the file under the other.
    extracted_file(const extracted_file &) = delete;
    extracted_file &operator=(const extracted_file &) = delete;
    /* Creates the temporary file: never through a symbolic link, never an existing file. */
    int create()
    {
        // Opened for reading as well as writing, because the first line of the sub-file is read
        // back through this same descriptor.
        fd_.reset(open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        return fd_.get();
    }
    int fd() const { return fd_.get(); }
    const std::string &name() const { return name_; }
    // The rename replaces a file that already has the final name. On success the destructor no
    // longer removes anything; on failure errno tells the reason.
    bool commit()
    {
        renamed_ = rename(temporary_.c_str(), (directory_ + "/" + name_).c_str()) == 0;
        return renamed_;
    }

private:
    std::string directory_, name_, temporary_;
    file_descriptor fd_;
    bool renamed_ = false;
};

// Copies size bytes starting at offset; a size of 0 succeeds without writing. False stands for a
// failed read, a source that ends early or a failed write alike.
bool copy_body(int from, uint64_t offset, int to, uint64_t size)
{
    static const size_t chunk = 64 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    for (uint64_t done = 0; done < size;) {
        // The last piece is cut to what remains: 150000 bytes are copied as 65536, 65536 and
        // 18928.
        size_t count = static_cast<size_t>(std::min<uint64_t>(chunk, size - done));
        if (!read_at(from, buffer.get(), count, offset + done))
            return false;
        // A write may accept fewer bytes than offered, so the rest is offered again until the
        // piece is complete.
        for (size_t written = 0; written < count;) {
            ssize_t n = write(to, buffer.get() + written, count - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += static_cast<size_t>(n);
        }
        done += count;
    }
    return true;
}

} // namespace

// Computes the MD5 digest of the signed part, recovers the signed value from the authentication
// block with the public key, and compares the two. It writes nothing, and each failure returns a
// negative code.
int vorn_core_download_authenticate_combined_firmware_file(const std::string &directory, const char *filename)
{
    const char *caller = __func__;
    combined_file file;
    if (int rc = open_combined(caller, directory, filename, &file))
        return rc;
    const uint64_t length = file.signed_length;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    evp_ptr<EVP_MD_CTX> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -500, "%s: MD5_Init failed.", caller);
        return -500;
    }
    static const size_t chunk = 64 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    // Reading in pieces of at most 64 KiB keeps memory use constant whatever the file size, which
    // may approach 4 GiB.
    for (uint64_t done = 0; done < length;) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(chunk, length - done));
        if (!read_at(file.fd.get(), buffer.get(), count, done)) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not read file %s", caller, file.path.c_str());
            return -511;
        }
        if (EVP_DigestUpdate(md.get(), buffer.get(), count) != 1) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -500, "%s: MD5_Update failed.", caller);
            return -500;
        }
        done += count;
    }
    if (EVP_DigestFinal_ex(md.get(), digest, &digest_length) != 1 || digest_length != 16) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -500, "%s: MD5_Final failed.", caller);
        return -500;
    }
    unsigned char signature[authentication_size];
    if (!read_at(file.fd.get(), signature, sizeof signature, length)) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not read authentication block from file %s", caller,
                               file.path.c_str());
        return -511;
    }

    // The decoder advances the pointer it is given, so it gets a local copy rather than the key
    // array itself.
    const unsigned char *der = fctpubkey_der;
    evp_ptr<EVP_PKEY> key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, static_cast<long>(fctpubkey_der_length)));
    // The signature and recovery buffers are both 128 bytes, so a key of another size is refused
    // before either is used with it.
    if (!key || EVP_PKEY_get_size(key.get()) != static_cast<int>(authentication_size)) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -510, "%s: Invalid RSA key found.", caller);
        return -510;
    }
    evp_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    unsigned char recovered[authentication_size];
    size_t recovered_length = sizeof recovered;
    // No digest algorithm is set on the context, so the recovered data is whatever the PKCS#1
    // padding enclosed. It must be the bare 16 digest bytes, without an algorithm identifier
    // around them.
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), recovered, &recovered_length, signature, sizeof signature) != 1 ||
        recovered_length != 16) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: RSA_public_decrypt failed.", caller);
        return -511;
    }
    // Both sides are known to hold 16 bytes here, since the digest length and the recovered length
    // were checked above.
    if (CRYPTO_memcmp(recovered, digest, 16) != 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -512, "%s: could not validate MD5 in file %s", caller,
                               file.path.c_str());
        return -511;
    }
    return 0;
}

// Works in three stages: all headers are read and bounded, each body is copied to a temporary file
// and its first line parsed, and only then are the files renamed. The signature is not looked at
// here; that is the job of vorn_core_download_authenticate_combined_firmware_file. The version and
// the sub-file list are written only on success.
int vorn_core_download_process_combined_firmware_file(const std::string &directory, const char *filename,
                                                      firmware_file_id *version, std::vector<sub_file> *sub_files)
{
    const char *caller = __func__;
    combined_file file;
    if (int rc = open_combined(caller, directory, filename, &file))
        return rc;
    const uint64_t end = file.signed_length;

    char empty[block_size];
    if (!read_at(file.fd.get(), empty, sizeof empty, 0) || end < block_size) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not read empty block from file %s", caller,
                               file.path.c_str());
        return -511;
    }
    // Empty here means filled with spaces: a single other character, even a NUL, refuses the file.
    for (char c : empty)
        if (c != ' ') {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not validatae empty block from file %s", caller,
                                   file.path.c_str());
            return -511;
        }
    // The main header starts right after the blank block. The reader moves this variable on, so
    // after the last header it points at the first body.
    uint64_t offset = block_size;
    header_reader header(caller, file.fd.get(), file.path, &offset, end);
    int32_t count = 0, file_version[3];
    if (!header.read("ML") || !header.tag("NI", &count, "number_of_firmware") ||
        !header.version_tag("FV", file_version))
        return -511;
    // Without a sub-file the file registers its own row alone.
    if (count < 0 || count > max_sub_files) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: %d sub-files (0 to %d) in file %s", caller, count,
                               max_sub_files, file.path.c_str());
        return -511;
    }
    std::vector<sub_header> subs(static_cast<size_t>(count));
    // All sub-file headers come before the first body, and the bodies follow in the same order, so
    // every header must be read before any copying.
    for (sub_header &sub : subs) {
        int32_t extension = 0, body_size = 0;
        if (!header.read("SL") || !header.tag("DF", &sub.family, "device_family") ||
            !header.tag("EX", &extension, "file_extension") || !header.tag("SZ", &body_size, "file_size") ||
            !header.version_tag("SV", sub.version))
            return -511;
        // A negative size must be caught before the conversion to unsigned below. Zero is accepted
        // and yields no body bytes.
        if (body_size < 0 || body_size % 16 != 0) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: sub-file size %d is not a multiple of 16 in file %s",
                                   caller, body_size, file.path.c_str());
            return -511;
        }
        sub.size = static_cast<uint64_t>(body_size);
    }
    uint64_t bodies = 0;
    for (const sub_header &sub : subs)
        bodies += sub.size;
    // The reader never moves the offset past the end, so the subtraction cannot wrap. With an end
    // of 864 and headers up to byte 128, the bodies may take 736 bytes together.
    if (bodies > end - offset) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: sub-files of %llu bytes overrun file %s", caller,
                               static_cast<unsigned long long>(bodies), file.path.c_str());
        return -511;
    }

    // Holds the temporary files until the renames; any return before then destroys the list and so
    // removes them.
    std::vector<std::unique_ptr<extracted_file>> extracted;
    std::vector<sub_file> found;
    for (const sub_header &sub : subs) {
        char name[VORN_CORE_DOWNLOAD_TEXT_SIZE];
        // Family 2 with version 4.12.3 gives "valt2_rel_4-12-3_tamsu_extract.all". The name is
        // built from numbers alone, so header text cannot bring a path separator into it.
        std::snprintf(name, sizeof name, "valt%d_rel_%d-%d-%d_tamsu_extract.all", sub.family, sub.version[0],
                      sub.version[1], sub.version[2]);
        extracted.push_back(std::make_unique<extracted_file>(directory, name));
        // The reference stays valid when the vector grows, because the vector holds pointers and
        // the object itself does not move.
        extracted_file &out = *extracted.back();
        if (out.create() < 0) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -510, "%s: could not open %s", caller, name);
            return -510;
        }
        if (!copy_body(file.fd.get(), offset, out.fd(), sub.size)) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: could not read file %s", caller, file.path.c_str());
            return -511;
        }
        // Moves on to the next body; the sum checked above guarantees that it also ends within the
        // signed part.
        offset += sub.size;
        sub_file registered{name, {}};
        // The identity to be registered comes from the body's own first line, while the family and
        // version in the header only name the file. Reading at offset 0 works although the write
        // position is at the end, because pread ignores that position.
        if (read_firmware_first_line("vorn_core_download_validate_firmware_all_file", out.fd(), 0, name,
                                     &registered.identity) != 0) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: vorn_core_download_validate_firmware_all_file failed",
                                   caller);
            return -511;
        }
        found.push_back(registered);
    }
    // Renaming waits until every sub-file has been copied and parsed, so a bad last one keeps the
    // earlier ones from appearing under their final names.
    for (auto &out : extracted)
        if (!out->commit()) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -510, "%s: could not write %s: %s", caller, out->name().c_str(),
                                   std::strerror(errno));
            return -510;
        }
    // The combined file takes its version from its main header and always gets device id 0.
    std::snprintf(version->version, sizeof version->version, "%d.%d.%d", file_version[0], file_version[1],
                  file_version[2]);
    version->device_id = 0;
    // Entries are appended, so whatever the caller already had in the list stays.
    sub_files->insert(sub_files->end(), found.begin(), found.end());
    return 0;
}

} // namespace vorn_core_download

// The 65 characters are 64 hex digits and the closing NUL. On failure the buffer is left
// untouched.
int vorn_core_download_key_fingerprint(char (&hex)[65])
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(fctpubkey_der, fctpubkey_der_length, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return -500;
    // Each step writes two digits and a NUL that the next step overwrites; the last NUL lands at
    // index 64.
    for (unsigned int i = 0; i < length; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return 0;
}
