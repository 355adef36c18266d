// Check of the library's own device interface binding, for the tests that prove the library and a
// program with a SOAP binding of its own do not bind to each other's generated functions.
#ifndef VALT_VORN_DALOCL_SELFTEST_H
#define VALT_VORN_DALOCL_SELFTEST_H

#ifdef __cplusplus
extern "C" {
#endif

// Creates a context of the gSOAP run time that the library links, reads a SOAP 1.2 fault whose detail
// holds a tamsu:identityParamsType element, and checks that the context got the library's namespace
// table and that the detail was read by the library's own dispatcher as that type.
// Returns 0 (VALT_OK) when both hold, -500 (VALT_ERR_FAILURE) otherwise, -507 when out of memory.
int valt_vorn_dalocl_selftest(void);

#ifdef __cplusplus
}
#endif

#endif
