// Copy and check rules of what the device shows its user: the administrative password (set and
// check), the two text areas, the on-screen query forms with their field and option lists, the
// query status and the screensaver.  The answers to a query come back as device events, whose
// entries have the layouts of the query records.
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto password_fields = [](auto &v, auto &a, auto &s) { v.secret(a.password, s.password); };

constexpr auto display_text_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.type, s.type, "type", VALT_VORN_DALOCL_DISPLAY_TEXT_TYPE_COUNT);
    v.text(a.text_string, s.textString);
};

constexpr auto osd_user_query_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.title, s.title);
    v.text(a.sub_title, s.subTitle);
    v.choice(a.type, s.type, "type", VALT_VORN_DALOCL_OSD_USER_QUERY_TYPE_COUNT);
    v.list(a.osd_field_descriptor_array_size, a.osd_field_descriptor_array, s.fieldArray,
           vorn_dalocl_osd_field_descriptor_fields);
};

// An option of a list field: one string of value_array.
constexpr auto osd_text_list_option_fields = [](auto &v, auto &a, auto &s) { v.text(a, s.value); };

// A field of a text list query; its value is the answer of the result event and is not sent.
constexpr auto osd_text_list_field_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.type, s.type, "type", VALT_VORN_DALOCL_OSD_TEXT_LIST_FIELD_TYPE_COUNT);
    v.text(a.tag, s.tag);
    v.text(a.label, s.label);
    v.list(a.value_array_size, a.value_array, s.valueArray, osd_text_list_option_fields);
};

constexpr auto osd_text_list_query_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.title, s.title);
    v.text(a.sub_title, s.subTitle);
    v.list(a.osd_text_list_field_descriptor_array_size, a.osd_text_list_field_descriptor_array, s.fieldArray,
           osd_text_list_field_fields);
};

constexpr auto osd_user_query_status_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.osd_user_query_in_progress, s.osdUserQueryInProgress);
};

constexpr auto osd_screensaver_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.osd_screensaver_text, s.osdScreensaverText);
    v.number(a.osd_screensaver_timeout, s.osdScreensaverTimeout);
};

}  // namespace

VORN_DALOCL_REQUEST_RULES(SET_PASSWORD, password_fields)
VORN_DALOCL_REQUEST_RULES(CHECK_PASSWORD, password_fields)
VORN_DALOCL_REQUEST_RULES(SET_DISPLAY_TEXT, display_text_fields)
VORN_DALOCL_REQUEST_RULES(SET_OSD_USER_QUERY, osd_user_query_fields)
VORN_DALOCL_REQUEST_RULES(SET_OSD_TEXT_LIST_QUERY, osd_text_list_query_fields)
VORN_DALOCL_RESPONSE_RULES(GET_OSD_USER_QUERY_STATUS, "osdUserQueryStatusParams", osd_user_query_status_fields)
VORN_DALOCL_RESPONSE_RULES(GET_OSD_SCREENSAVER, "osdScreensaverParams", osd_screensaver_fields)
VORN_DALOCL_REQUEST_RULES(SET_OSD_SCREENSAVER, osd_screensaver_fields)
