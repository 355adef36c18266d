/* Registration of a file: its extension picks the handler, the handler reads
 * the version and processor class from the file and writes them into the
 * file's row (and, for a combined file, the rows of its sub-files). */
#include <cstdio>
#include <cstring>

#include "valt_vorn_core_database_download.h"
#include "vorn_core_download_files.h"

using namespace vorn_core_download;

namespace {

// Writes the file's row and, through row_id, gives its number to a caller that needs it; with a
// null row_id the number lands in a local and is dropped. The database's code goes to the log
// only, and callers see 0 or -500.
int register_row(vorn_core_database_connection *connection, const char *caller,
                 const vorn_core_download_ftp_file *request, const firmware_file_id *identity, uint32_t *row_id)
{
    uint32_t id = 0;
    int rc = valt_vorn_core_database_register_download_manager_ftp_file(connection, &request->ftp_file_identifier,
                                                                         identity, row_id ? row_id : &id);
    if (rc != 0)
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, rc, "%s: the row of %s could not be registered", caller,
                               request->ftp_file_identifier.filename);
    return rc == 0 ? 0 : -500;
}

// Returns -510 when the bitmap cannot be loaded and -511 when its form is refused. The sizes are
// upper limits: a 128 x 32 bitmap with 24 bits per pixel returns 0.
int vorn_core_download_validate_osd_logo_bmp_file(const std::string &directory, const char *filename)
{
    const std::string file_path = directory + "/" + filename;
    vorn_core_bitmap_header header;
    if (valt_vorn_core_bitmap_load(file_path.c_str(), nullptr, &header) != 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -510, "%s: valt_vorn_core_bitmap_load failed", __func__);
        return -510;
    }
    // A top-down bitmap has a negative height; its rows count as many as a bottom-up one's.
    int64_t rows = header.height < 0 ? -static_cast<int64_t>(header.height) : header.height;
    if (header.width > 256) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: bitmap width %d != 256", __func__, header.width);
        return -511;
    }
    // The limit applies to the number of rows, not to the signed height: a height of -64 gives 64
    // rows and passes, -65 gives 65 and is refused. The height is widened to 64 bits before it is
    // negated, so the smallest 32-bit value does not overflow.
    if (rows > 64) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: bitmap height %d != 64", __func__, header.height);
        return -511;
    }
    if (header.bits_per_pixel != 24) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: pixel depth %d != 24", __func__,
                               static_cast<int>(header.bits_per_pixel));
        return -511;
    }
    // A negative or zero width passes the upper limit above and is caught here, as is a height of
    // zero.
    if (header.width <= 0 || header.height == 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: bitmap of %d x %d has no pixels", __func__, header.width,
                               header.height);
        return -511;
    }
    return 0;
}

// The row is written only once version and processor class have been read from the file. The
// validation's -510 and -511 both become -500 here; the difference remains in its log.
int vorn_core_download_register_ftp_firmware_all_file(vorn_core_database_connection *connection,
                                                      const vorn_core_download_ftp_file *request,
                                                      const std::string &directory)
{
    firmware_file_id identity = {};
    if (vorn_core_download_validate_firmware_all_file(directory, request->ftp_file_identifier.filename, &identity) !=
        0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -500, "%s: vorn_core_download_validate_firmware_all_file failed",
                               __func__);
        return -500;
    }
    return register_row(connection, __func__, request, &identity, nullptr);
}

// A logo carries no version or processor class, so its row gets an identity of zeros. The
// validation has already logged its reason, and nothing is added here.
int vorn_core_download_register_ftp_logo_file(vorn_core_database_connection *connection,
                                              const vorn_core_download_ftp_file *request,
                                              const std::string &directory)
{
    if (vorn_core_download_validate_osd_logo_bmp_file(directory, request->ftp_file_identifier.filename) != 0)
        return -500;
    firmware_file_id identity = {};
    return register_row(connection, __func__, request, &identity, nullptr);
}

// The steps depend on each other: authenticate the file, split it, register the combined file,
// then register its sub-files under the number of that row.
int vorn_core_download_register_ftp_combined_firmware_file(vorn_core_database_connection *connection,
                                                           const vorn_core_download_ftp_file *request,
                                                           const std::string &directory)
{
    const char *filename = request->ftp_file_identifier.filename;
    // Has to come before the splitting, which expects an authenticated file; a file that fails
    // here is neither split nor given a row.
    if (vorn_core_download_authenticate_combined_firmware_file(directory, filename) != 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -500, "%s: vorn_core_download_authenticate_combined_firmware_file failed",
                               __func__);
        return -500;
    }
    firmware_file_id version = {};
    std::vector<sub_file> sub_files;
    if (vorn_core_download_process_combined_firmware_file(directory, filename, &version, &sub_files) != 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -500, "%s: vorn_core_download_process_combined_firmware_file failed",
                               __func__);
        return -500;
    }
    uint32_t parent = 0;
    // The parent's row goes first because each sub-file's row refers to its number.
    if (register_row(connection, __func__, request, &version, &parent) != 0)
        return -500;
    // A sub-file's row repeats the request's path and differs in its name and identity. The first
    // one that cannot be registered ends the loop with -500. An empty list leaves just the
    // parent's row.
    for (const sub_file &sub : sub_files) {
        file_identifier child = {};
        // Both sides are the same array type, so the whole field is copied, including the
        // terminator that vorn_core_download_register_file() has checked for.
        std::memcpy(child.path, request->ftp_file_identifier.path, sizeof child.path);
        std::snprintf(child.filename, sizeof child.filename, "%s", sub.filename.c_str());
        int rc = valt_vorn_core_database_register_download_manager_ftp_sub_firmware_file(connection, &child,
                                                                                         &sub.identity, parent);
        if (rc != 0) {
            VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, rc, "%s: the row of sub-file %s could not be registered",
                                   __func__, child.filename);
            return -500;
        }
    }
    return 0;
}

// The last argument is the resolved directory, not the path of the request. 0 means registered;
// the caller treats other values alike.
typedef int (*registration_handler)(vorn_core_database_connection *, const vorn_core_download_ftp_file *,
                                    const std::string &);

/* The extensions each type allows, compared case-sensitively. */
const struct {
    // 0 is firmware and 1 an OSD logo. The extension is stored without its dot, and each pair of
    // type and extension stands once.
    int32_t type;
    const char *extension;
    registration_handler handler;
} handlers[] = {
    {0, "tamsu", vorn_core_download_register_ftp_combined_firmware_file},
    {0, "all", vorn_core_download_register_ftp_firmware_all_file},
    {0, "valt1", vorn_core_download_register_ftp_firmware_all_file},
    {0, "valt2", vorn_core_download_register_ftp_firmware_all_file},
    {1, "bmp", vorn_core_download_register_ftp_logo_file},
};

} // namespace

// The request is checked as text first, and the file system is touched only when name, type and
// extension have passed. -501 means a malformed request or a directory outside the root, -511 an
// unknown extension, -500 a directory that does not resolve or a handler that failed.
int vorn_core_download_register_file(vorn_core_database_connection *connection, const char *local_root,
                                     const vorn_core_download_ftp_file *request)
{
    const char *caller = "vorn_core_download_register_ftp_file";
    const file_identifier &file = request->ftp_file_identifier;
    // The terminators are looked for first, because strlen() on the two fields is valid only when
    // they are there. The 3 counts two separators and the final terminator: a root of 10, a path
    // of 5 and a name of 8 characters need 26 bytes.
    if (!memchr(file.path, '\0', sizeof file.path) || !memchr(file.filename, '\0', sizeof file.filename) ||
        std::strlen(local_root) + std::strlen(file.path) + std::strlen(file.filename) + 3 > VORN_CORE_DOWNLOAD_PATH_MAX) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: complete path is too long", caller);
        return -501;
    }
    if (vorn_core_download_check_file_name(caller, file.filename) != 0)
        return -501;
    // The last dot counts, so "fw.1.2.all" has the extension "all". A name that ends in a dot has
    // an empty extension and matches no row of the table.
    const char *dot = std::strrchr(file.filename, '.');
    if (!dot) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: filename (%s) must have an extension", caller, file.filename);
        return -501;
    }
    // Checked before the table, so that a wrong type answers -501 and is not reported as an
    // unknown extension.
    if (request->type != 0 && request->type != 1) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: invalid file type %d", caller, request->type);
        return -501;
    }
    registration_handler handler = nullptr;
    // Type and extension have to match together: a "bmp" sent as type 0 finds no handler. No pair
    // occurs twice, so running on after a match changes nothing.
    for (const auto &row : handlers)
        if (row.type == request->type && std::strcmp(row.extension, dot + 1) == 0)
            handler = row.handler;
    if (!handler) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -511, "%s: %s filename (%s) has unknown extension", caller,
                               request->type == 0 ? "firmware" : "OSD logo", file.filename);
        return -511;
    }
    std::string directory;
    // The code passes through unchanged, so the caller can tell a path that is refused (-501) from
    // a directory that does not resolve (-500).
    if (const int rc = vorn_core_download_resolve_directory(caller, local_root, file.path, &directory))
        return rc;
    // Whatever the handler returned, the caller sees 0 or -500; the reason is in the log.
    return handler(connection, request, directory) == 0 ? 0 : -500;
}
