/* The gSOAP run time linked into libvorn_core_vornci.so is built for programs: it reaches
 * std::nothrow by a relocation that a shared object cannot take against libstdc++'s copy.  The
 * link names this tag instead (an empty type: only its type is read). */
#include <new>

extern "C" __attribute__((visibility("hidden"))) const std::nothrow_t vorn_gsoap_private_nothrow{};
