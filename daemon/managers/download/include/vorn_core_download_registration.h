/* Registration of the firmware and OSD logo files that devices fetch from
 * this server: a file placed under the download root, with its row in
 * core_ftp_files, is checked by its type and extension and its version and
 * processor class are written into its row.  A combined firmware file is
 * authenticated by the RSA signature over its MD5 digest and split into its
 * sub-files, written beside it and registered as child rows.
 *
 * Paths are taken from the database and the management service, so every
 * path is checked before use: relative, no "..", no empty part, no control
 * character, no "/" in a file name, and the directory resolved (symbolic
 * links followed) must lie under the root.  Files are opened without
 * following a symbolic link; extracted files are written to a temporary name
 * and renamed only once every sub-file has been written and checked, so a
 * refused file leaves nothing behind. */
#ifndef VORN_CORE_DOWNLOAD_REGISTRATION_H
#define VORN_CORE_DOWNLOAD_REGISTRATION_H

#include <stdint.h>

#include <string>

#include "valt_vorn_core_database_download.h"

/* The public key of the firmware signature: an RSA key of 1024 bits in DER
 * RSAPublicKey form, a build input (see the folder's CMakeLists.txt). */
extern const unsigned char fctpubkey_der[];
extern const uint32_t fctpubkey_der_length;
/* 1 when that key is the test key the build made (its private key lies in
 * the build tree), 0 for a key the build was given. */
extern const unsigned char vorn_core_download_key_is_test;

/* The SHA-256 of the key's DER form in lower-case hex, as
 *   openssl rsa -pubin -in <PEM> -RSAPublicKey_out -outform DER | sha256sum
 * prints it: 0, or -500 when it cannot be computed. */
int vorn_core_download_key_fingerprint(char (&hex)[65]);

#define VORN_CORE_DOWNLOAD_PATH_MAX 4096u

/* Registers the file of the request under the root.  0 registered; -501 a
 * path that is too long or refused, a name without '.', a type other than 0
 * and 1; -511 an extension the type does not allow; -500 a file that cannot
 * be read, is invalid or not authentic, or has no row. */
int vorn_core_download_register_file(vorn_core_database_connection *connection, const char *local_root,
                                     const vorn_core_download_ftp_file *request);

/* The checks of a relative directory and of a file name taken from outside:
 * 0 or -501, with a log line naming the caller. */
int vorn_core_download_check_relative_path(const char *caller, const char *path);
int vorn_core_download_check_file_name(const char *caller, const char *filename);

/* The directory of a request: root and path checked and resolved, and the
 * result under the resolved root.  0; -501 a path refused as text or
 * leading out of the root; -500 a root or directory that does not resolve
 * (there is no file to read). */
int vorn_core_download_resolve_directory(const char *caller, const char *local_root, const char *path,
                                         std::string *directory);

/* An OSD logo's header: the 11 information-header fields, then room for the
 * extra header (colour table) that precedes the pixel data. */
#define VORN_CORE_BITMAP_EXTRA_SIZE 1024u
typedef struct vorn_core_bitmap_header {
    uint32_t header_size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bits_per_pixel;
    uint32_t compression;
    uint32_t image_size;
    int32_t x_pixels_per_meter;
    int32_t y_pixels_per_meter;
    uint32_t colours_used;
    uint32_t colours_important;
    uint8_t extra[VORN_CORE_BITMAP_EXTRA_SIZE];
} vorn_core_bitmap_header;

/* Loads a Windows bitmap's header and, when pixels is not null, its pixel
 * data as red-green-blue (a buffer the caller frees with free()).  0, or
 * -501 for a file that cannot be opened, is not a whole bitmap or whose data
 * offset lies outside the file or the header's room. */
int valt_vorn_core_bitmap_load(const char *file_path, uint8_t **pixels, vorn_core_bitmap_header *header);

#endif
