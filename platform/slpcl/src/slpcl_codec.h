/* SLPv2 wire codec: the message header, the service and attribute requests
 * and replies, URL entries, attribute lists with their escapes, service URLs.
 * Shared by the user agent, the test service agent and the fuzz target.
 * Decoders never read past the bytes given; they answer nullptr or the
 * reason a message was refused. */
#ifndef SLPCL_CODEC_H
#define SLPCL_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_slp {

constexpr uint8_t kVersion = 2;
constexpr uint8_t kServiceRequest = 1;
constexpr uint8_t kServiceReply = 2;
constexpr uint8_t kAttributeRequest = 6;
constexpr uint8_t kAttributeReply = 7;

constexpr uint16_t kFlagOverflow = 0x8000;
constexpr uint16_t kFlagFresh = 0x4000;
constexpr uint16_t kFlagMulticast = 0x2000;

/* Error codes of replies. */
constexpr uint16_t kErrorParse = 2;
constexpr uint16_t kErrorScopeNotSupported = 4;

constexpr size_t kHeaderFixedSize = 14; /* the header without its language tag */
constexpr size_t kMaxMessageSize = 0xFFFFFF;

struct Header {
    uint8_t function = 0;
    uint16_t flags = 0;
    uint16_t xid = 0;
    std::string language = "en";
};

struct ServiceRequest {
    std::string previous_responders;
    std::string service_type;
    std::string scopes;
    std::string predicate;
    std::string spi;
};

struct AttributeRequest {
    std::string previous_responders;
    std::string url;
    std::string scopes;
    std::string tags;
    std::string spi;
};

struct UrlEntry {
    uint16_t lifetime = 0;
    std::string url;
};

struct ServiceReply {
    uint16_t error = 0;
    std::vector<UrlEntry> entries;
};

struct AttributeReply {
    uint16_t error = 0;
    std::string attributes;
};

/* A whole message with its header; the length field is set. */
std::vector<uint8_t> encode(const Header &header, const ServiceRequest &body);
std::vector<uint8_t> encode(const Header &header, const AttributeRequest &body);
std::vector<uint8_t> encode(const Header &header, const ServiceReply &body);
std::vector<uint8_t> encode(const Header &header, const AttributeReply &body);

/* Bytes of a service reply with error 0 and no entries yet, and of one entry;
 * an agent adds entries while they fit a datagram. */
size_t service_reply_size(const Header &header);
size_t url_entry_size(const UrlEntry &entry);

/* The message length of a header's first five bytes (0 when fewer). */
size_t message_length(const uint8_t *data, size_t size);

/* Reads the header of the message data[0 .. size): the length field must
 * equal size, the version must be 2.  *body is the offset of the body. */
const char *decode_header(const uint8_t *data, size_t size, Header &header, size_t &body);
/* Reads the body of the function the header names, from offset body on; the
 * body must end at size exactly. */
const char *decode(const uint8_t *data, size_t size, size_t body, ServiceRequest &out);
const char *decode(const uint8_t *data, size_t size, size_t body, AttributeRequest &out);
const char *decode(const uint8_t *data, size_t size, size_t body, ServiceReply &out);
const char *decode(const uint8_t *data, size_t size, size_t body, AttributeReply &out);

/* Attribute lists "(tag=value,value),keyword,...". */
enum class AttributeStatus { found, absent, malformed };
/* The decoded values of tag (compared without case and surrounding blanks),
 * joined by ","; a keyword is found with an empty value. */
AttributeStatus find_attribute(std::string_view list, std::string_view tag, std::string &value);
/* Whether tag is in the comma-separated tag list (an empty list holds all). */
bool tag_listed(std::string_view tags, std::string_view tag);
/* The part of an attribute list whose tags are in tags; false when malformed. */
bool select_attributes(std::string_view list, std::string_view tags, std::string &out);

/* Service URLs "<type>://[user@]<host>[:<port>][/path|;attributes]". */
struct ServiceUrl {
    std::string service_type;
    std::string host;
    uint16_t port = 0;
    std::string path;
};
bool parse_service_url(std::string_view url, ServiceUrl &out);
/* Decimal digits of a port, 0 .. 65535. */
bool parse_port(std::string_view digits, uint16_t &port);
/* Whether a URL's service type is the wanted one, or a concrete type of it. */
bool service_type_matches(std::string_view wanted, std::string_view type);

/* Whether list (comma-separated) names item, without case and blanks. */
bool list_contains(std::string_view list, std::string_view item);
/* Whether two lists name a common item. */
bool lists_meet(std::string_view a, std::string_view b);

}  // namespace vorn_slp

#endif
