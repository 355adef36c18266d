/* The application of a merged profile to a device: its identification and
 * interface version, the version groups in order with the steps that cut
 * across versions, the reset and reboot mark that end it; and the
 * scheduling of a profile's firmware and OSD logo downloads. */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_download_services.h"
#include "vorn_core_lockdown_appliers.h"
#include "vorn_core_lockdown_internal.h"
#include "vorn_core_target.h"

namespace {

// Brings one device in line with a merged profile and picks the firmware or logo file to download
// for it. The driver at the end of the file finds the device, reads its interface version, has the
// profile checked, and packs everything into one apply_context that it hands down the table of
// steps. The steps run strictly in table order and the first failure ends the run, so the reset
// and the reboot mark are reached only after every due step has succeeded. The firmware path
// shares nothing with that run except the assignment; it decides through the dotted version
// comparison, which also stands alone as a public function.
const int32_t TARGET_CLIENT = 0;

/* Session connection types of the device interface. */
const uint32_t CONNECTION_DIRECT = 0;
const uint32_t CONNECTION_DALO = 6;
// A host has its own codes for the two client types: 7 takes the place of 0 and 8 the place of 6.
// Both steps that write sessionConnectionType choose between the pairs by target type.
const uint32_t CONNECTION_HOST_DIRECT = 7;
const uint32_t CONNECTION_HOST_DALO = 8;

/* What every step of an application works with. */
struct apply_context {
    valt_vorn_dalocl_handle handle;
    // Points into the driver's stack buffer, so a context must not outlive the call that built it.
    const char *url;
    int32_t target_type;
    int32_t family;
    int32_t display_type;
    // Deliberately not const: the session connection type step rewrites a value in the caller's
    // profile.
    vorn_core_lockdown_profile *profile;
    int major;
    int minor;

    // Any major above 1 passes for every minor, and major 0 never passes. So 2.0 satisfies
    // at_least(13), while 1.9 fails at_least(10), because the minors are compared as integers and
    // not as text.
    bool at_least(int wanted_minor) const { return major > 1 || (major == 1 && minor >= wanted_minor); }
};

/* A zeroed profile section for a step, freed with it. */
struct section_free {
    void operator()(void *p) const { valt_rtos_mem_free(p); }
};
// The section is raw zeroed memory and no constructor or destructor runs for it, so Section has to
// be a plain data struct. The result is empty when the allocation fails, and callers must test it
// before use.
template <typename Section>
std::unique_ptr<Section, section_free> zeroed_section()
{
    auto *section = static_cast<Section *>(valt_rtos_mem_alloc(sizeof(Section)));
    if (section != nullptr)
        std::memset(section, 0, sizeof *section);
    return std::unique_ptr<Section, section_free>(section);
}

/* -504 passes on, any other failure is -500. */
int passed_on(int rc)
{
    // Keeps a timeout distinguishable for the caller and folds every other code into one. The
    // original code survives only in the log line, so log before calling this.
    return rc == VALT_ERR_TIMEOUT ? VALT_ERR_TIMEOUT : VALT_ERR_FAILURE;
}

/* A step's failed applier: "<step>: <applier> failed", -504 or -500. */
int applier_failed(const char *step, const char *applier, int rc)
{
    // Logs the unreduced rc first; the return value below no longer carries it.
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", step, applier);
    return passed_on(rc);
}

/* ---- the steps that cut across versions ------------------------------------------------------- */

/* Runs a single applier on a zeroed section of the step's own in which fill turns the wanted
 * flags (and values) on. */
template <typename Section, typename Fill>
int with_section(const apply_context &c, const char *step, const char *applier, Fill fill,
                 int (*apply)(valt_vorn_dalocl_handle, const char *, int32_t, const Section *))
{
    auto section = zeroed_section<Section>();
    if (!section)
        return VALT_ERR_NO_MEMORY;
    // A flag that fill turns on while leaving its value alone selects that setting with value 0,
    // because the section starts zeroed. The clearing steps rely on this to reset a setting; the
    // default port step fills in a value as well.
    fill(*section);
    const int rc = apply(c.handle, c.url, c.target_type, section.get());
    return rc == 0 ? 0 : applier_failed(step, applier, rc);
}

/* The device forgets how it connects before the profile gives it its own way. */
int clear_session_connection_type(const apply_context &c)
{
    const char *const step = "vorn_core_lockdown_lockdown_target_clear_session_connection_type";
    // The flag sits in section 1.10 but is tested whatever the device's version, so a device older
    // than 1.10 is also cleared, through whichever older setting it has. A profile that does not
    // name a connection type leaves the device's connection untouched.
    if (!c.profile->profile_1_10.session_connection_type_params_set)
        return 0;
    if (c.at_least(10)) {
        vorn_core_lockdown_attribute attribute;
        std::memset(&attribute, 0, sizeof attribute);
        attribute.value = c.target_type == TARGET_CLIENT ? CONNECTION_DIRECT : CONNECTION_HOST_DIRECT;
        // The profile's own flag is not used here; this local one marks the local attribute as
        // wanted, so that the neutral type is written and not the profile's.
        const uint8_t set = 1;
        const int rc = vorn_core_lockdown_lockdown_target_apply_secondary_attribute(c.handle, c.url, &attribute, &set,
                                                                                    "sessionConnectionType");
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_lockdown_lockdown_target_apply_secondary_attribute(%s) failed",
                          step, "sessionConnectionType");
            return passed_on(rc);
        }
        return 0;
    }
    // The tests run from newest to oldest and each branch returns, so exactly one setting is
    // cleared. A 1.9 device also satisfies at_least(7) and at_least(3), but stops here with its
    // logon mode; a 1.5 device falls through to the connection server address. Reordering the
    // tests would send newer devices down an older branch.
    if (c.at_least(8)) /* the VDM logon mode becomes manual */
        return with_section<vorn_core_lockdown_profile_1_8>(
            c, step, "vorn_core_lockdown_lockdown_target_apply_vdm_logon",
            [](vorn_core_lockdown_profile_1_8 &p) { p.vdm_logon_params_set.vdm_logon_mode = 1; },
            vorn_core_lockdown_lockdown_target_apply_vdm_logon);
    if (c.at_least(7)) /* kiosk mode off */
        return with_section<vorn_core_lockdown_profile_1_7>(
            c, step, "vorn_core_lockdown_lockdown_target_apply_vdm_kiosk_mode",
            [](vorn_core_lockdown_profile_1_7 &p) { p.vdm_kiosk_mode_params_set.enable_vdm_kiosk_mode = 1; },
            vorn_core_lockdown_lockdown_target_apply_vdm_kiosk_mode);
    if (c.at_least(3)) /* no connection server */
        return with_section<vorn_core_lockdown_profile_1_3>(
            c, step, "vorn_core_lockdown_lockdown_target_apply_vdm",
            [](vorn_core_lockdown_profile_1_3 &p) { p.vdm_params_set.vdm_server_address = 1; },
            vorn_core_lockdown_lockdown_target_apply_vdm);
    /* no host discovery, no management server */
    return with_section<vorn_core_lockdown_profile_1_0>(
        c, step, "vorn_core_lockdown_lockdown_target_apply_operation",
        [](vorn_core_lockdown_profile_1_0 &p) {
            p.operation_params_set.enable_host_discovery = 1;
            p.operation_params_set.vorn_address = 1;
        },
        vorn_core_lockdown_lockdown_target_apply_operation);
}

/* A profile that turns VDM SSL on or off without naming a port gets the usual one. */
int set_default_vdm_port_number(const apply_context &c)
{
    const char *const step = "vorn_core_lockdown_lockdown_target_set_default_vdm_port_number";
    const vorn_core_lockdown_profile_1_3 &profile = c.profile->profile_1_3;
    // Does nothing for hosts, for profiles that leave SSL alone, and for profiles that name a
    // port. The last test is what keeps this late step from overwriting a port the profile chose
    // itself, since it runs after the 1.3 group.
    if (c.target_type != TARGET_CLIENT || !profile.vdm_params_set.enable_vdm_ssl || profile.vdm_params_set.vdm_server_port)
        return 0;
    // From 1.12 on the port is 443 even when the profile turns SSL off. Below that it follows the
    // value: on a 1.11 device SSL on gives 443 and SSL off gives 80.
    const uint32_t port = c.at_least(12) || profile.vdm_params.enable_vdm_ssl ? 443 : 80;
    return with_section<vorn_core_lockdown_profile_1_3>(
        c, step, "vorn_core_lockdown_lockdown_target_apply_vdm",
        [port](vorn_core_lockdown_profile_1_3 &p) {
            p.vdm_params_set.vdm_server_port = 1;
            p.vdm_params.vdm_server_port = port;
        },
        vorn_core_lockdown_lockdown_target_apply_vdm);
}

// Writes the profile's connection type near the end of the run, after the version groups and long
// after the clearing step set the neutral one. Devices below 1.10 return early with success, since
// the attribute is written only from that version on.
int apply_session_connection_type(const apply_context &c)
{
    const char *const step = "vorn_core_lockdown_lockdown_target_apply_profile_session_connection_type";
    if (!c.at_least(10))
        return 0;
    vorn_core_lockdown_profile_1_10 &profile = c.profile->profile_1_10;
    if (!profile.session_connection_type_params_set)
        return 0;
    // The value must still be in its client form here, because it is converted in place: 6 becomes
    // 8 and everything else, 0 included, becomes 7. The profile keeps the converted value after
    // the step.
    if (c.target_type != TARGET_CLIENT) /* a host's own form of the type */
        profile.session_connection_type_params.value =
            profile.session_connection_type_params.value == CONNECTION_DALO ? CONNECTION_HOST_DALO : CONNECTION_HOST_DIRECT;
    const int rc = vorn_core_lockdown_lockdown_target_apply_secondary_attribute(
        c.handle, c.url, &profile.session_connection_type_params, &profile.session_connection_type_params_set,
        "sessionConnectionType");
    if (rc != 0) {
        // A failure gives two lines: this one names the attribute call, at debug level for a
        // timeout, and applier_failed adds the one naming the applier and reduces the code.
        VORN_CORE_LOG(rc == VALT_ERR_TIMEOUT ? VALT_LOG_DEBUG : VALT_LOG_FAILURE, rc,
                      "%s: vorn_core_lockdown_lockdown_target_apply_secondary_attribute failed", step);
        return applier_failed(step, "vorn_core_lockdown_lockdown_target_apply_session_connection_type", rc);
    }
    return 0;
}

/* One scheme of a session encryption step. */
struct scheme {
    vorn_core_lockdown_attribute *attribute;
    // Points at the profile's flag for this scheme; zero means the profile says nothing about it,
    // which is different from a set flag with value 0, which asks for it to be switched off.
    const uint8_t *set;
    const char *name;  /* on the device */
    const char *label; /* in the failure line */
};

/* The scheme being switched on reaches the device before the other one may be switched off; a
 * profile that would switch every scheme it names off is refused, nothing written. */
int apply_session_encryption(const apply_context &c, const char *step, const scheme &a, const scheme &b)
{
    // A profile that names neither scheme is a success with nothing written. The refusal below is
    // only for one that names at least one and enables none.
    if (!*a.set && !*b.set)
        return 0;
    const scheme *order[2];
    // With a named off and b named on, this test fails and the next one puts b first, so the
    // device gets b on and then a off. With both on, a goes first. With only a named and on, b
    // still follows, passed along with its flag clear.
    if (*a.set && a.attribute->value != 0) {
        order[0] = &a;
        order[1] = &b;
    } else if (*b.set && b.attribute->value != 0) {
        order[0] = &b;
        order[1] = &a;
    } else {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: no encryption schemes were enabled", step);
        return VALT_ERR_FAILURE;
    }
    // The early return on failure matters as much as the order: if switching the first scheme on
    // fails, the second write never happens and the scheme in use is not taken away.
    for (const scheme *s : order) {
        const int rc = vorn_core_lockdown_lockdown_target_apply_secondary_attribute(c.handle, c.url, s->attribute,
                                                                                    s->set, s->name);
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_lockdown_lockdown_target_apply_secondary_attribute failed for %s",
                          step, s->label);
            return passed_on(rc);
        }
    }
    return 0;
}

// Family 1 takes its pair of schemes from section 1.6 and family 2 from section 1.12, each only
// from that version on. The two tests exclude each other by family, and any other combination,
// such as family 2 on a 1.11 device, succeeds without a write.
int apply_session_encryption_by_family(const apply_context &c)
{
    if (c.at_least(6) && c.family == 1) {
        vorn_core_lockdown_profile_1_6 &p = c.profile->profile_1_6;
        return apply_session_encryption(
            c, "vorn_core_lockdown_lockdown_target_apply_profile_session_encryption_valt1",
            {&p.enable_aes_128_gcm_params, &p.enable_aes_128_gcm_params_set, "enableAes128Gcm", "enable_aes_128_gcm"},
            {&p.enable_salsa20_256_round12_params, &p.enable_salsa20_256_round12_params_set, "enableSalsa20_256Round12",
             "enable_salsa20_256_round12"});
    }
    if (c.at_least(12) && c.family == 2) {
        vorn_core_lockdown_profile_1_12 &p = c.profile->profile_1_12;
        return apply_session_encryption(
            c, "vorn_core_lockdown_lockdown_target_apply_profile_session_encryption_valt2",
            {&p.enable_aes_128_gcm_params, &p.enable_aes_128_gcm_params_set, "enableAes128Gcm", "enable_aes_128_gcm"},
            {&p.enable_aes_256_gcm_params, &p.enable_aes_256_gcm_params_set, "enableAes256Gcm", "enable_aes_256_gcm"});
    }
    return 0;
}

/* Clients only: entries 0 to 4 from section 1.8, from 1.10 on also 5 to 24 from section 1.10, each
 * where its flag is on; written without reading. */
int apply_vdm_server_cache(const apply_context &c)
{
    const char *const step = "vorn_core_lockdown_lockdown_target_apply_profile_vdm_server_cache";
    if (c.target_type != TARGET_CLIENT)
        return 0;
    // Decides both how many entries are looked at and which applier name the log shows. On a 1.9
    // device only entries 0 to 4 count, and flags set in section 1.10 are ignored.
    const bool all = c.at_least(10);
    const char *const applier = all ? "vorn_core_lockdown_lockdown_target_apply_vdm_server_cache_1_10"
                                    : "vorn_core_lockdown_lockdown_target_apply_vdm_server_cache";
    const uint32_t first_of_1_10 = 5;
    const uint32_t used = all ? VALT_VORN_DALOCL_VDM_SERVER_CACHE_ENTRIES : first_of_1_10;
    auto cache = zeroed_section<valt_vorn_dalocl_vdm_server_cache_params>();
    if (!cache)
        return VALT_ERR_NO_MEMORY;
    bool any = false;
    for (uint32_t i = 0; i < used; ++i) {
        // Both sections are indexed with the same i, so section 1.10 is read from its element 5 on
        // and not from 0. Entry 7, for example, comes from element 7 of section 1.10, and entry 4
        // from element 4 of section 1.8.
        const bool from_1_8 = i < first_of_1_10;
        const uint8_t set = from_1_8 ? c.profile->profile_1_8.vdm_server_cache_params_set.vdm_server_cache_entry_array[i]
                                     : c.profile->profile_1_10.vdm_server_cache_params_set.vdm_server_cache_entry_array[i];
        if (!set)
            continue;
        const valt_vorn_dalocl_vdm_server_cache_params &source =
            from_1_8 ? c.profile->profile_1_8.vdm_server_cache_params : c.profile->profile_1_10.vdm_server_cache_params;
        // Entries whose flag is off are skipped and stay zeroed in the structure that is sent.
        cache->vdm_server_cache_entry_array[i] = source.vdm_server_cache_entry_array[i];
        any = true;
    }
    // Without a single wanted entry the device is not called at all; otherwise an entirely zeroed
    // cache would be sent to it.
    if (!any)
        return 0;
    const int rc = valt_vorn_dalocl_rpc_set_vdm_server_cache(c.handle, c.url, cache.get());
    if (rc != 0) {
        VORN_CORE_LOG(rc == VALT_ERR_TIMEOUT ? VALT_LOG_DEBUG : VALT_LOG_FAILURE, rc,
                      "%s: valt_vorn_dalocl_rpc_set_vdm_server_cache failed", applier);
        return applier_failed(step, applier, rc);
    }
    return 0;
}

/* ---- the steps of an application, in order -------------------------------------------------- */

struct apply_step {
    // Used only for logging, and not necessarily the name of the function that runs: the default
    // port step, for example, is listed under the applier it calls.
    const char *name; /* in the driver's failure line */
    int minimum;      /* the step runs from version 1.<minimum> on; -1: always */
    int (*run)(const apply_context &);
};

// Gives steps a writable profile from a const context; the context's constness covers the pointer
// and not what it points to.
vorn_core_lockdown_profile &P(const apply_context &c)
{
    return *c.profile;
}

// The order is part of the behaviour. Clearing the connection comes first so that the version
// groups can write over the settings it reset, such as the VDM server address on a 1.3 device. The
// default port follows group 1.3, and the final connection type follows all the groups. The
// lambdas capture nothing, which is what lets them convert to plain function pointers; what they
// need has to come through the context.
const apply_step apply_steps[] = {
    {"vorn_core_lockdown_lockdown_target_apply_profile_clear_session_connection_type", -1, clear_session_connection_type},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_0", -1,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_0(c.handle, c.url, c.target_type, &P(c).profile_1_0,
                                                                     &P(c).profile_1_0_usb_authorization, c.major, c.minor);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_1", 1,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_1(c.handle, c.url, c.target_type, &P(c).profile_1_1,
                                                                     &P(c).profile_1_1_usb_unauthorization);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_2", 2,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_2(c.handle, c.url, c.target_type, c.family,
                                                                     &P(c).profile_1_2);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_3", 3,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_3(c.handle, c.url, c.target_type, &P(c).profile_1_3,
                                                                     c.major, c.minor);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_4", 4,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_4(c.handle, c.url, c.target_type, &P(c).profile_1_4);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_6", 6,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_6(c.handle, c.url, c.target_type, &P(c).profile_1_6);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_7", 7,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_7(c.handle, c.url, c.target_type, &P(c).profile_1_7);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_8", 8,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_8(c.handle, c.url, c.target_type, &P(c).profile_1_8,
                                                                     &P(c).profile_1_8_usb_bridged);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_9", 9,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_9(c.handle, c.url, c.target_type, &P(c).profile_1_9);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_10", 10,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_10(c.handle, c.url, c.target_type,
                                                                      &P(c).profile_1_10,
                                                                      P(c).profile_1_10_certificate_store);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_11", 11,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_11(c.handle, c.url, c.target_type,
                                                                      &P(c).profile_1_11);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_12", 12,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_12(c.handle, c.url, c.target_type, c.family,
                                                                      c.display_type, &P(c).profile_1_12,
                                                                      P(c).profile_1_12_display_topology);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_profile_1_13", 13,
     [](const apply_context &c) {
         return vorn_core_lockdown_lockdown_target_apply_profile_1_13(c.handle, c.url, c.target_type, c.display_type,
                                                                      &P(c).profile_1_13);
     }},
    {"vorn_core_lockdown_lockdown_target_apply_vdm", 3, set_default_vdm_port_number},
    {"vorn_core_lockdown_lockdown_target_apply_profile_session_connection_type", -1, apply_session_connection_type},
    {"vorn_core_lockdown_lockdown_target_apply_profile_session_encryption", -1, apply_session_encryption_by_family},
    {"vorn_core_lockdown_lockdown_target_apply_profile_vdm_server_cache", 8, apply_vdm_server_cache},
};

// Every database failure comes back as the general failure code. The function argument is the
// caller's name, so that the log line points to the operation that wanted the mark changed.
int set_reboot_required(const vorn_core_lockdown_link *link, const vorn_core_target_id &target, uint8_t required,
                        const char *function)
{
    const int rc = valt_vorn_core_database_set_target_reboot_required(link->connection, &target, required);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_target_reboot_required failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* ---- dotted versions ------------------------------------------------------------------------- */

/* One component of a version: its leading digits (without leading zeros) and what follows them. */
struct component {
    const char *digits;
    size_t digit_count;
    const char *rest;
    size_t rest_count;
};

// Returns where the next component starts: past the dot, or at the terminator when the text is
// used up. Calling it again at the terminator is fine and yields an empty component, which is how
// the shorter of two versions gets padded. Nothing is copied; the component points into the text.
const char *read_component(const char *text, component *c)
{
    // The lookahead keeps the last zero, so 007 becomes 7 while 0 and 00 both become 0. The digit
    // count is therefore a measure of size, and compare_components depends on that.
    while (*text == '0' && std::isdigit(static_cast<unsigned char>(text[1])))
        ++text;
    c->digits = text;
    while (std::isdigit(static_cast<unsigned char>(*text)))
        ++text;
    c->digit_count = static_cast<size_t>(text - c->digits);
    c->rest = text;
    while (*text && *text != '.')
        ++text;
    c->rest_count = static_cast<size_t>(text - c->rest);
    return *text == '.' ? text + 1 : text;
}

// Compares the number first and the text after it only on a tie. The digits are never converted to
// an integer, so a component of any length can be compared without overflow.
int compare_components(const component &a, const component &b)
{
    /* no digits reads as 0 */
    const bool a_zero = a.digit_count == 0 || (a.digit_count == 1 && a.digits[0] == '0');
    const bool b_zero = b.digit_count == 0 || (b.digit_count == 1 && b.digits[0] == '0');
    if (!(a_zero && b_zero)) {
        if (a_zero != b_zero)
            return a_zero ? -1 : 1;
        // Without leading zeros the longer number is the larger one: 10 beats 9 on two digits
        // against one. Only at equal length does the character comparison that follows agree with
        // numeric order.
        if (a.digit_count != b.digit_count)
            return a.digit_count < b.digit_count ? -1 : 1;
        if (const int d = std::strncmp(a.digits, b.digits, a.digit_count))
            return d;
    }
    // The shared part of the suffixes decides first, then the length, so a component with no
    // suffix sorts before the same number with one: 2 comes before 2b, and 2b before 2bc.
    const size_t n = a.rest_count < b.rest_count ? a.rest_count : b.rest_count;
    if (const int d = std::strncmp(a.rest, b.rest, n))
        return d;
    return a.rest_count == b.rest_count ? 0 : (a.rest_count < b.rest_count ? -1 : 1);
}

} // namespace

// Returns exactly -1, 0 or 1. The loop runs until both texts are used up, and the one that ends
// first goes on supplying empty components that read as 0, so 1.2 equals 1.2.0 and is less than
// 1.2.1. Each round moves at least one text forward, so the loop ends. Neither pointer may be
// null.
int vorn_core_lockdown_compare_versions(const char *a, const char *b)
{
    while (*a || *b) {
        component ca, cb;
        a = read_component(a, &ca);
        b = read_component(b, &cb);
        if (const int d = compare_components(ca, cb))
            return d < 0 ? -1 : 1;
    }
    return 0;
}

// Answers through replace, which is cleared first and so reads as no on every failure path. The
// return value only says whether the question could be answered, so a caller must check it before
// reading the flag.
int vorn_core_lockdown_target_evaluate_firmware_replacement_criteria(const vorn_core_lockdown_link *link,
                                                                     const lockdown_profile_assignment *assignment,
                                                                     const char *file_version, uint8_t *replace)
{
    const char *const function = "vorn_core_lockdown_target_evaluate_firmware_replacement_criteria";
    *replace = 0;
    const char *criteria = assignment->firmware_replacement_criteria;
    if (criteria[0] == '\0')
        return 0; /* never replace */
    char version[256], revision[256], target_version[256];
    const int rc = valt_vorn_core_database_get_target_firmware_version(link->connection, &assignment->target_id,
                                                                       version, revision, target_version);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_target_firmware_version failed", function);
        return VALT_ERR_FAILURE;
    }
    /* versions in numeric order: 1.10 comes after 1.9 */
    const bool differs = vorn_core_lockdown_compare_versions(file_version, target_version) != 0;
    // "!=" has to match in full, while '<' is a prefix followed by a version limit. Under "<2.10"
    // a target at 2.9 is replaced by a file of version 2.10, since the versions differ and the
    // limit lies above 2.9; a target already at 2.10 is not. A file version of exactly 0.0.0 skips
    // the demand that the versions differ, but not the limit.
    if (std::strcmp(criteria, "!=") == 0) {
        *replace = differs;
    } else if (criteria[0] == '<') {
        *replace = (differs || std::strcmp(file_version, "0.0.0") == 0) &&
                   vorn_core_lockdown_compare_versions(criteria + 1, target_version) > 0;
    } else {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: bad criteria \"%s\"", function, criteria);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Looks up the profile's file of the given kind and schedules its download; only kind 0 goes
// through the firmware checks. Not found is an ordinary outcome here with two sources, no such
// file or firmware that need not be replaced, and in both nothing has been scheduled.
int vorn_core_lockdown_lockdown_target_apply_profile_file(const vorn_core_lockdown_link *link,
                                                          const lockdown_profile_assignment *assignment, int32_t kind)
{
    const char *const function = "vorn_core_lockdown_lockdown_target_apply_profile_file";
    const bool firmware = kind == 0;
    file_identifier file;
    firmware_file_id id;
    std::memset(&file, 0, sizeof file);
    std::memset(&id, 0, sizeof id);
    int rc = valt_vorn_core_database_get_lockdown_manager_target_profile_file(link->connection, &assignment->target_id,
                                                                              kind, &file, &id);
    if (rc == VALT_ERR_NOT_FOUND)
        return VALT_ERR_NOT_FOUND;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_lockdown_manager_target_profile_file() failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    // Stays 0 for every kind but firmware, so the assignment's reboot wish is never passed along
    // with another file.
    uint8_t force_reboot = 0;
    if (firmware) {
        // The file found must be for the target's own device class. A mismatch is a failure and
        // not a skip, and it is tested before the version criteria so that a file for another
        // class never gets as far as scheduling.
        if (id.device_id != assignment->target_class_type) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                          "%s: valt_vorn_core_database_get_lockdown_manager_target_profile_file() found wrong file",
                          function);
            return VALT_ERR_FAILURE;
        }
        uint8_t replace = 0;
        if (vorn_core_lockdown_target_evaluate_firmware_replacement_criteria(link, assignment, id.version, &replace) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                          "%s: vorn_core_lockdown_target_evaluate_firmware_replacement_criteria() failed", function);
            return VALT_ERR_FAILURE;
        }
        if (!replace)
            return VALT_ERR_NOT_FOUND;
        force_reboot = assignment->reboot_after_application;
    }
    rc = vorn_core_call_service(&vorn_core_download_services::schedule_target, &assignment->target_id,
                                static_cast<const file_identifier *>(&file), force_reboot,
                                static_cast<const vorn_core_timestamp *>(nullptr));
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_download_schedule_target failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Returns 0 only when every due step, the reset if asked for, and the reboot mark have gone
// through. A timeout is reported as such only while identifying the device or reading its version,
// and not found only while identifying it; from the parsed version on, every problem is the
// general failure.
int vorn_core_lockdown_lockdown_target_apply_profile(const vorn_core_lockdown_link *link,
                                                     const lockdown_profile_assignment *assignment,
                                                     int32_t processor_family, int32_t display_type,
                                                     vorn_core_lockdown_profile *profile,
                                                     uint8_t reboot_after_application,
                                                     uint8_t contains_reboot_property)
{
    const char *const function = "vorn_core_lockdown_lockdown_target_apply_profile";
    const vorn_core_target_id &target = assignment->target_id;
    char address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    int rc = valt_vorn_core_common_identify_target(link->connection, link->handle, address, &target, nullptr, 0);
    // Passed on without a log line and before the device has been sent any part of the profile.
    if (rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_NOT_FOUND)
        return rc;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_identify_target failed", function);
        return VALT_ERR_FAILURE;
    }
    char url[VORN_CORE_TARGET_URL_SIZE];
    std::snprintf(url, sizeof url, "https://%s:%d", address, VORN_CORE_TARGET_DEVICE_PORT);

    valt_vorn_dalocl_dalo_protocol_version_params version;
    std::memset(&version, 0, sizeof version);
    if ((rc = valt_vorn_dalocl_rpc_get_dalo_protocol_version(link->handle, url, &version)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_dalo_protocol_version failed", function);
        return passed_on(rc);
    }
    apply_context c{link->handle, url, target.target_type, processor_family, display_type, profile, 0, 0};
    // Both numbers must be present: "1.12" gives 1 and 12, and anything after the second number is
    // ignored, while "1" alone fails. The zeros the context starts with never reach a step.
    if (std::sscanf(version.protocol_version, "%d.%d", &c.major, &c.minor) != 2) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: could not parse DALO version %s", function,
                      version.protocol_version);
        return VALT_ERR_FAILURE;
    }
    /* what this target would be sent is checked before anything is */
    const vorn_core_lockdown_check_target receiver{target.target_type, display_type, c.major, c.minor};
    if (vorn_core_lockdown_check_profile(profile, assignment->profile_name, &receiver) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_lockdown_check_profile failed", function);
        return VALT_ERR_FAILURE;
    }
    for (const apply_step &step : apply_steps) {
        // A minimum of -1 runs on any version, including a major of 0, for which at_least would
        // always say no. Steps above the device's version are skipped silently and do not count as
        // failures.
        if (step.minimum >= 0 && !c.at_least(step.minimum))
            continue;
        if ((rc = step.run(c)) != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, step.name);
            // The run stops here with no undoing: settings written by earlier steps stay on the
            // device, and neither the reset nor the reboot mark follows. A step's timeout shows up
            // only in the log, because its code is replaced.
            return VALT_ERR_FAILURE;
        }
    }
    if (reboot_after_application) {
        // Has to come after the last step. The client's reboot mark is cleared only once the reset
        // call has succeeded, so a failed reset leaves the stored mark as it was.
        if ((rc = valt_vorn_dalocl_rpc_set_reset_tamsu_processor(link->handle, url)) != 0) {
            VORN_CORE_LOG(VALT_LOG_DEBUG, rc, "%s: valt_vorn_dalocl_rpc_set_reset_tamsu_processor failed", function);
            return VALT_ERR_FAILURE;
        }
        if (target.target_type == TARGET_CLIENT && set_reboot_required(link, target, 0, function) != 0)
            return VALT_ERR_FAILURE;
    }
    // A client that was just reset needs no mark, and the block above has cleared it. A host with
    // a reboot property is marked even after the reset, and so is a client that was not reset.
    // Without a reboot property and without a reset the stored mark is left alone.
    if (contains_reboot_property && (target.target_type != TARGET_CLIENT || !reboot_after_application) &&
        set_reboot_required(link, target, 1, function) != 0)
        return VALT_ERR_FAILURE;
    return 0;
}
