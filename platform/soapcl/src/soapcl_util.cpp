/* Bounded string copy, fault reporting and error texts. */
#include <string.h>
#include <strings.h>

#include "soapcl_internal.h"

namespace soapcl {

// Takes the fault gSOAP prints and folds each run of spaces, tabs and line breaks into one space,
// so it fits a single log line: "a\n\t b \n" becomes "a b".
std::string fault_text(struct soap *soap) {
    char buf[1024];
    // Terminated first, so the loop reads an empty string if nothing gets printed.
    buf[0] = '\0';
    soap_sprint_fault(soap, buf, sizeof buf);
    std::string text;
    bool blank = false;
    for (const char *p = buf; *p != '\0'; ++p) {
        const bool space = *p == '\n' || *p == '\r' || *p == '\t' || *p == ' ';
        if (space) {
            // The space is only noted here and written before the next visible character, which
            // drops white space at both ends.
            blank = !text.empty();
            continue;
        }
        if (blank) {
            text.push_back(' ');
            blank = false;
        }
        text.push_back(*p);
    }
    return text;
}

} // namespace soapcl

namespace {

// Tries the word at each position of the text, ignoring case. An empty text gives false, even for
// an empty word.
bool contains_nocase(const char *text, const char *word) {
    const size_t n = strlen(word);
    for (const char *p = text; *p != '\0'; ++p) {
        if (strncasecmp(p, word, n) == 0) {
            return true;
        }
    }
    return false;
}

struct CodeText {
    int32_t code;
    const char *text;
};

// Searched from the top, so if two codes were ever equal the earlier row would win.
const CodeText kTexts[] = {
    {VALT_OK, "success"},
    {VALT_ERR_FAILURE, "failure"},
    {VALT_ERR_INVALID, "invalid argument or value"},
    {VALT_ERR_NULL, "missing pointer"},
    {VALT_ERR_STATE, "not initialised or wrong state"},
    {VALT_ERR_TIMEOUT, "timed out, busy, queue full or unreachable"},
    {VALT_ERR_NO_ROOM, "does not fit its buffer"},
    {VALT_ERR_NO_MEMORY, "out of memory"},
    {VALT_ERR_TRANSACTION, "wrong transaction state"},
    {VALT_ERR_NOT_FOUND, "not found"},
    {VALT_ERR_NOT_SUPPORTED, "not supported"},
    {VALT_ERR_SCAN_BUSY, "a scan already runs"},
    {VALT_ERR_SCAN_CANCELLED, "the scan was cancelled"},
    {VALT_ERR_PASSWORD, "wrong device password"},
    {SOAP_EOF, "gSOAP: end of input or transfer timed out"},
    {SOAP_CLI_FAULT, "gSOAP: sender fault"},
    {SOAP_SVR_FAULT, "gSOAP: receiver fault"},
    {SOAP_TAG_MISMATCH, "gSOAP: tag mismatch"},
    {SOAP_TYPE, "gSOAP: type mismatch"},
    {SOAP_SYNTAX_ERROR, "gSOAP: XML syntax error"},
    {SOAP_NO_TAG, "gSOAP: no tag"},
    {SOAP_FAULT, "gSOAP: fault"},
    {SOAP_NO_METHOD, "gSOAP: no such operation"},
    {SOAP_EOM, "gSOAP: out of memory"},
    {SOAP_TCP_ERROR, "gSOAP: connection failed"},
    {SOAP_HTTP_ERROR, "gSOAP: HTTP error"},
    {SOAP_SSL_ERROR, "gSOAP: TLS error"},
    {SOAP_OCCURS, "gSOAP: too few or too many items"},
    {SOAP_LENGTH, "gSOAP: too long"},
    {SOAP_LEVEL, "gSOAP: nested too deep"},
};

} // namespace

extern "C" {

// Copies the whole string or nothing: with size 4, "abc" fits with its terminator, while "abcd"
// gives VALT_ERR_NO_ROOM and an empty dst. A null src counts as an empty string.
int valt_vorn_soapcl_copy_rpc_str_to_user(char *dst, const char *src, uint32_t size) {
    if (dst == nullptr) {
        return VALT_ERR_NULL;
    }
    if (size == 0) {
        return VALT_ERR_NO_ROOM;
    }
    if (src == nullptr) {
        dst[0] = '\0';
        return VALT_OK;
    }
    // Reads at most size bytes of src, so a length equal to size means no terminator was found
    // within the room.
    const size_t len = strnlen(src, size);
    if (len >= size) {
        dst[0] = '\0';
        return VALT_ERR_NO_ROOM;
    }
    memcpy(dst, src, len + 1);
    return VALT_OK;
}

int valt_vorn_soapcl_print_gsoap_fault(struct soap *soap) {
    if (soap == nullptr) {
        return VALT_ERR_NULL;
    }
    SOAPCL_LOG(VALT_LOG_FAILURE, soap->error, "gSOAP error %d: %s", soap->error,
               soapcl::fault_text(soap).c_str());
    return VALT_OK;
}

// Returns 1 if the peer does not know the operation, else 0; a null context gives 0. The error
// code decides when it can, and the fault text is searched only for the general fault codes.
int valt_vorn_soapcl_check_gsoap_unrecognized_method(struct soap *soap) {
    if (soap == nullptr) {
        return 0;
    }
    if (soap->error == SOAP_NO_METHOD) {
        return 1;
    }
    if (soap->error != SOAP_CLI_FAULT && soap->error != SOAP_SVR_FAULT && soap->error != SOAP_FAULT) {
        return 0;
    }
    const char *text = soap_fault_string(soap);
    if (text == nullptr) {
        return 0;
    }
    /* gSOAP peers answer an unknown operation with "Method '<name>' not
     * implemented: method name or namespace not recognized" */
    return contains_nocase(text, "method name or namespace not recognized") ||
                   (strncasecmp(text, "Method '", 8) == 0 && contains_nocase(text, "not implemented"))
               ? 1
               : 0;
}

// The texts are string literals, so the caller must not free them. The second argument is ignored.
const char *valt_vorn_soapcl_get_error_string(int32_t code, uint32_t) {
    for (const CodeText &entry : kTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "unknown error";
}

} // extern "C"
