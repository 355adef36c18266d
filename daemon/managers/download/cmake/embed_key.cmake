# Writes the C++ source of the firmware signature's public key from its DER RSAPublicKey form, and
# whether it is the test key the build made (TEST_KEY 1) or a key the build was given (0).
#   cmake -DDER=<key.der> -DOUT=<source.cpp> -DTEST_KEY=<0|1> -P embed_key.cmake
if(NOT TEST_KEY STREQUAL "0" AND NOT TEST_KEY STREQUAL "1")
  message(FATAL_ERROR "embed_key.cmake: TEST_KEY must be 0 or 1")
endif()
file(READ ${DER} key_hex HEX)
string(LENGTH "${key_hex}" hex_length)
math(EXPR key_length "${hex_length} / 2")
if(NOT key_length EQUAL 140)
  message(FATAL_ERROR "${DER}: ${key_length} bytes; the firmware key must be an RSA key of 1024 bits (140 bytes)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," key_bytes "${key_hex}")
file(WRITE ${OUT}.new
  "// Generated from ${DER}: the public key that checks combined firmware files.\n"
  "#include <stdint.h>\n"
  "extern const unsigned char fctpubkey_der[] = {${key_bytes}};\n"
  "extern const uint32_t fctpubkey_der_length = ${key_length};\n"
  "extern const unsigned char vorn_core_download_key_is_test = ${TEST_KEY};\n")
file(RENAME ${OUT}.new ${OUT})
