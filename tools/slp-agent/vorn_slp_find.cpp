// Command-line SLP search through libvalt_vorn_slpcl, with the library's settings from the
// environment: prints "count <N>" and one line per result, "<URL><TAB><attribute list>".
//
//   vorn_slp_find SERVICE-TYPE [--attributes]
#include <cstdio>
#include <cstring>
#include <memory>

#include "valt_vorn_slpcl.h"

// Calls init, open and find in turn and then reads the results; rc holds the first non-zero code,
// which skips the remaining work but not the close and reset. The search itself yields only a
// count, and the results are fetched afterwards in chunks. The exit status is 2 for wrong usage, 1
// for a failed call and 0 otherwise.
int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--attributes") != 0)) {
        std::fprintf(stderr, "usage: vorn_slp_find SERVICE-TYPE [--attributes]\n");
        return 2;
    }
    valt_vorn_slpcl_handle handle = 0;
    int32_t count = 0;
    int rc = valt_vorn_slpcl_init(nullptr);
    if (rc == 0 && (rc = valt_vorn_slpcl_open(&handle)) == 0)
        rc = valt_vorn_slpcl_find_service(handle, argv[1], argc == 3, &count);
    const auto chunk = std::make_unique<valt_vorn_slpcl_service_result>();
    if (rc == 0)
        std::printf("count %d\n", count);
    // first is the index where the next chunk begins. A failure part-way ends both loops, so lines
    // already printed stay.
    for (int32_t first = 0; rc == 0 && first < count; first += VALT_VORN_SLPCL_RESULT_CHUNK) {
        rc = valt_vorn_slpcl_get_service_result(handle, first, chunk.get());
        for (uint32_t i = 0; rc == 0 && i < chunk->count; ++i)
            std::printf("%s\t%s\n", chunk->descriptors[i].url, chunk->descriptors[i].attributes);
    }
    if (handle != 0)
        valt_vorn_slpcl_close(handle);
    valt_vorn_slpcl_reset();
    if (rc != 0)
        std::fprintf(stderr, "vorn_slp_find: failed with %d\n", rc);
    return rc == 0 ? 0 : 1;
}
