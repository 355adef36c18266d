/* The Windows bitmap loader of OSD logos: little-endian fields read from a
 * header that must be in the file whole, the data offset within the file and
 * within the header record's room. */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vorn_core_download_files.h"

using namespace vorn_core_download;

namespace {

// A bitmap opens with a 14-byte file header and a 40-byte information header, so pixel data or a
// colour table can start no earlier than byte 54.
const size_t file_header_size = 14;
const size_t info_header_size = 40;
const size_t headers_size = file_header_size + info_header_size;

// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more never
// reaches the sign bit of an int. The bytes 36 00 00 00 give 54.
uint32_t le32(const unsigned char *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
uint16_t le16(const unsigned char *b) { return uint16_t(b[0] | b[1] << 8); }

} // namespace

// The header is filled before the size checks on the pixels, so a refused file can leave it partly
// or fully written. The pixel pointer is set only on success.
int valt_vorn_core_bitmap_load(const char *file_path, uint8_t **pixels, vorn_core_bitmap_header *header)
{
    const char *caller = __func__;
    off_t size = 0;
    file_descriptor fd(open_regular_file(file_path, &size));
    if (fd.get() < 0) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, errno, "%s: unable to open file %s", caller, file_path);
        return -501;
    }
    unsigned char raw[headers_size];
    // The file must begin with the letters B and M; read low byte first, 0x42 and 0x4D make
    // 0x4D42.
    if (!read_at(fd.get(), raw, file_header_size, 0) || le16(raw) != 0x4D42) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: %s not a bitmap file", caller, file_path);
        return -501;
    }
    const uint64_t data_offset = le32(raw + 10);
    const uint64_t file_size = static_cast<uint64_t>(size);
    // Testing the offset against 54 first keeps the subtraction from wrapping. Offset 54 means no
    // extra header, 1078 fills the 1024 bytes of room exactly, and 1079 is refused.
    if (!read_at(fd.get(), raw + file_header_size, info_header_size, file_header_size) ||
        data_offset < headers_size || data_offset - headers_size > VORN_CORE_BITMAP_EXTRA_SIZE ||
        data_offset > file_size) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: unable to read bitmap header in %s", caller, file_path);
        return -501;
    }
    const unsigned char *info = raw + file_header_size;
    // Clearing the whole record leaves the part of the extra room that the file does not fill as
    // zeros.
    std::memset(header, 0, sizeof *header);
    header->header_size = le32(info);
    header->width = static_cast<int32_t>(le32(info + 4));
    header->height = static_cast<int32_t>(le32(info + 8));
    header->planes = le16(info + 12);
    header->bits_per_pixel = le16(info + 14);
    header->compression = le32(info + 16);
    header->image_size = le32(info + 20);
    header->x_pixels_per_meter = static_cast<int32_t>(le32(info + 24));
    header->y_pixels_per_meter = static_cast<int32_t>(le32(info + 28));
    header->colours_used = le32(info + 32);
    header->colours_important = le32(info + 36);
    const size_t extra = static_cast<size_t>(data_offset - headers_size);
    if (extra > 0 && !read_at(fd.get(), header->extra, extra, headers_size)) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: unable to read bitmap header in %s", caller, file_path);
        return -501;
    }
    // The pixel rows (four-byte aligned) must be in the file too, whether or not they are read.
    const uint64_t width = header->width > 0 ? static_cast<uint64_t>(header->width) : 0;
    // A negative height is widened to 64 bits before it is negated, since the lowest 32-bit value
    // has no positive counterpart in 32 bits.
    const uint64_t rows = header->height < 0 ? -static_cast<int64_t>(header->height) : header->height;
    const uint64_t row_bytes = (width * header->bits_per_pixel + 7) / 8;
    // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which is 15
    // bytes of pixels but 16 bytes stored.
    const uint64_t stored_row = (width * header->bits_per_pixel + 31) / 32 * 4;
    // Dividing the space left, rather than multiplying rows by row size, cannot overflow; the test
    // for zero guards the division when width or depth is zero.
    if (stored_row != 0 && rows > (file_size - data_offset) / stored_row) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: unable to read bitmap from %s", caller, file_path);
        return -501;
    }
    // A caller that wants only the header still gets the checks above, so success means the rows
    // fit in the file.
    if (!pixels)
        return 0;

    // Within the file (checked above), so the product cannot overflow.
    const uint64_t data_size = header->image_size ? header->image_size : rows * row_bytes;
    // A size stated in the header takes the place of the computed one, so it is bounded here
    // before it decides the allocation. An image without data is an error once pixels are asked
    // for.
    if (data_size == 0 || data_size > file_size - data_offset) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: unable to read bitmap from %s", caller, file_path);
        return -501;
    }
    auto *data = static_cast<uint8_t *>(std::malloc(data_size));
    if (!data) {
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: unable to allocate memory", caller);
        return -501;
    }
    if (!read_at(fd.get(), data, data_size, data_offset)) {
        std::free(data);
        VORN_CORE_DOWNLOAD_LOG(VALT_LOG_ERROR, -501, "%s: unable to read bitmap from %s", caller, file_path);
        return -501;
    }
    // Blue-green-red pixels become red-green-blue, rows padded to four bytes; only inside what was read.
    const uint64_t stride = (width * 3 + 3) & ~uint64_t(3);
    if (header->height > 0)
        for (uint64_t row = 0; row < rows; ++row)
            for (uint64_t x = 0; x < width && row * stride + x * 3 + 2 < data_size; ++x) {
                uint8_t *pixel = data + row * stride + x * 3;
                uint8_t blue = pixel[0];
                pixel[0] = pixel[2];
                pixel[2] = blue;
            }
    *pixels = data;
    return 0;
}
