// Copy rules of the named secondary attributes of a device, numeric and string.  A read sends the
// record's name and receives the name and value the device answers into the same record; neither
// name nor value is checked.  A device that lacks the attribute answers with a Sender fault saying
// "not supported!", which the result mapping turns into -511.
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto attribute_name_fields = [](auto &v, auto &a, auto &s) { v.text(a.name, s.name); };

constexpr auto attribute_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.name, s.name);
    v.number(a.value, s.value);
};

constexpr auto string_attribute_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.name, s.name);
    v.text(a.value, s.value);
};

}  // namespace

VORN_DALOCL_REQUEST_RULES(SET_SECONDARY_ATTRIB, attribute_fields)
VORN_DALOCL_REQUEST_RULES(GET_SECONDARY_ATTRIB, attribute_name_fields)
VORN_DALOCL_RESPONSE_RULES(GET_SECONDARY_ATTRIB, "secondaryAttribParams", attribute_fields)
VORN_DALOCL_REQUEST_RULES(SET_SECONDARY_STRING_ATTRIB, string_attribute_fields)
VORN_DALOCL_REQUEST_RULES(GET_SECONDARY_STRING_ATTRIB, attribute_name_fields)
VORN_DALOCL_RESPONSE_RULES(GET_SECONDARY_STRING_ATTRIB, "secondaryStringAttribParams", string_attribute_fields)
