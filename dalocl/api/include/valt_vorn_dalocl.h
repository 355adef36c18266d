/* libvalt_vorn_dalocl: the exported API of the device-interface client library.
 *
 * One C header for C and C++ callers:
 *   1. rooms of the fixed records, handle and identifier types, callback types;
 *   2. the enumeration values that record fields carry (32-bit words);
 *   3. the API records valt_vorn_dalocl_<setting>_params, one per device setting, shared by its get
 *      and set, and the records they embed;
 *   4. the device event records (a 772-byte endpoint head, then the payload), the event list
 *      VALT_VORN_DALOCL_EVENT_LIST and the class masks;
 *   5. the RPC list VALT_VORN_DALOCL_RPC_LIST, the RPC identifiers and directions;
 *   6. the prototypes: the library frame and the 106 RPC functions, each by its full name;
 *   7. compile-time checks of every published record size.
 *
 * Records: plain structures of fixed arrays and stdint words, in the published field order.  Strings
 * are NUL-terminated char arrays (VALT_VORN_DALOCL_STRING_SIZE unless a field says otherwise),
 * switches are bytes (0 or 1), numbers 32-bit unsigned words, enumerations 32-bit unsigned words
 * holding one of the values named below, counters 64-bit unsigned words, lists a count and a fixed
 * room.  Fields take their natural alignment, which gives the published sizes; the one exception is
 * valt_vorn_dalocl_session_statistics_params, packed to 4 bytes (see there).
 *
 * Results are 0 or a code of valt_vorn_result.h unless a function says otherwise. */
#ifndef VALT_VORN_DALOCL_H
#define VALT_VORN_DALOCL_H

#include <stddef.h>
#include <stdint.h>

#include "valt_vorn_result.h"
#include "valt_vorn_soapcl.h"

#ifdef __cplusplus
/* C++ spells the check static_assert, C spells it _Static_assert; this one macro lets section 7 be
   written once for both. Each use needs a constant expression and a string literal. Adjacent
   literals are joined by the compiler, so the texts below can be built from a fixed part and a
   stringised name. */
#define VALT_VORN_DALOCL_STATIC_ASSERT(condition, text) static_assert(condition, text)
extern "C" {
#else
/* _Static_assert is a C11 keyword, so C callers need no <assert.h> but do need at least that
   language level. The size checks run in every source that includes this header, which means a
   caller built with other packing or alignment options stops at compile time instead of exchanging
   shifted records. */
#define VALT_VORN_DALOCL_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* ---------------------------------------------------------------------------------------------
 * 1. Rooms, handles, identifiers, callbacks
 * ------------------------------------------------------------------------------------------- */

#define VALT_VORN_DALOCL_STRING_SIZE 256             /* every string field unless noted */
/* Dimensions the first list of the inventory record: 16 entries of 556 bytes take 8896 bytes after
   the 4-byte count. Another value moves the monitor count away from offset 8900 and the published
   size check of the get_inventory row fails. */
#define VALT_VORN_DALOCL_USB_DEVICES_ATTACHED 16      /* USB devices in the inventory */
/* Four entries of 1284 bytes take 5136 bytes and end the inventory record: they start at offset
   8904, and 8904 + 5136 = 14040, the size listed for row 15. */
#define VALT_VORN_DALOCL_MONITORS_ATTACHED 4          /* monitors in the inventory */
/* Shared by the authorization, unauthorization and bridge lists. The specifier value 0 means an
   unused entry in all three, so a zeroed record is a list of ten empty rules and a caller with
   three rules fills three entries and leaves seven at zero. */
#define VALT_VORN_DALOCL_USB_RULE_ENTRIES 10          /* each USB rule list, exactly, no count */
/* Sizes four records at once: the user query and the text list query, and the two result events
   that bring the answers back. The event test record embeds both events, so it grows with this
   number as well. */
#define VALT_VORN_DALOCL_OSD_FIELDS 10                /* fields of an on-screen query */
/* Ten options of 256 bytes make 2560 of the 3336 bytes of a text list field, and a query holds ten
   such fields, so this value weighs a hundredfold in the query's size. */
#define VALT_VORN_DALOCL_OSD_FIELD_OPTIONS 10         /* options of a text list field */
/* Used by the event log read and by the event log status event alike, so a line array copied from
   one to the other fits. A batch is therefore at most 10 x 256 = 2560 bytes of text. */
#define VALT_VORN_DALOCL_EVENT_LOG_LINES 10           /* lines of one event log batch */
/* With no count in the record, a walk stops at the first empty entry or after 25 entries,
   whichever comes first. A completely full list has no room left for an ending entry, so the bound
   has to be tested too. */
#define VALT_VORN_DALOCL_VDM_SERVER_CACHE_ENTRIES 25  /* broker cache, ended by an empty entry */
/* No record here is dimensioned by it. One call moves one slot, so a walk over the whole store is
   a loop with certificate_index running from 0 while it is below 16. */
#define VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS 16   /* slots 0 to 15 of a device's store */
/* Equals the number of display positions, A to D, so a full topology can give each display a
   position of its own. */
#define VALT_VORN_DALOCL_DISPLAYS 4                   /* displays of a topology */
/* The room includes the terminating NUL, which leaves 2047 characters of certificate text. */
#define VALT_VORN_DALOCL_ROOT_CERTIFICATE_SIZE 2048   /* root certificate text */
/* The room includes the terminating NUL, which leaves 6143 characters. It is three times the root
   certificate's room, so a text that fits a store slot may still be too long for
   set_root_certificate. */
#define VALT_VORN_DALOCL_CERTIFICATE_SIZE 6144        /* certificate store slot text */
/* Counts raw bytes, with no terminator to reserve. The maximum of 2048 fits the 16-bit count that
   goes with the array. */
#define VALT_VORN_DALOCL_DHCP_OPTION_VALUE_SIZE 2048  /* value bytes of one DHCP option */
/* One width for all three fields puts them at offsets 0, 30 and 60, so the caller's plain char
   buffer can be read by offset or through the structure. */
#define VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE 30       /* one field of the build id */
/* Three fields of 30 bytes. valt_vorn_dalocl_get_build_id takes a bare char pointer and no length,
   so the caller alone guarantees this much room; a check at the end of the header ties the number
   to the structure. */
#define VALT_VORN_DALOCL_BUILD_ID_SIZE 90             /* the caller's build id buffer */

/* Client handle of the connection layer; one per daemon manager. */
typedef valt_vorn_soapcl_handle valt_vorn_dalocl_handle;

/* RPC identifier, dense from 0 to VALT_VORN_DALOCL_RPC_COUNT - 1 (constants in section 5). */
typedef uint32_t valt_vorn_dalocl_rpc_id;

/* Event callback: the user data given at registration, a word of the connection layer, the event's
 * class bit (one of the VALT_VORN_DALOCL_EVENT_* masks), its index (0 to 9), the event record and
 * its size in bytes.  Runs on a connection-layer thread; the record belongs to the layer and is
 * only read: the receiver copies what it keeps.  The signature is the connection layer's own. */
typedef void (*valt_vorn_dalocl_event_cback)(void *user, uint32_t word, uint32_t event_class,
                                             uint32_t event_index, void *record,
                                             uint32_t record_size);

/* RPC completion callback of the connection layer, passed through unchanged. */
typedef valt_vorn_soapcl_rpc_cback valt_vorn_dalocl_rpc_cback;

/* Layout of the build id buffer that valt_vorn_dalocl_get_build_id fills; each field is
 * NUL-terminated within its 30 bytes. */
typedef struct valt_vorn_dalocl_build_id {
    /* 28 characters and the NUL use 29 of the 30 bytes, so a tag of the greatest length still
       leaves the field terminated. */
    char version_tag[VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE]; /* tag name, at most 28 characters */
    /* Starts at offset 30. The text has 11 characters, 12 bytes with its NUL, in the same shape as
       the C macro __DATE__. */
    char build_date[VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE];  /* "Mmm dd yyyy" */
    /* Starts at offset 60 and needs 9 bytes with its NUL, in the same shape as the C macro
       __TIME__. The field ends at byte 90, the end of the buffer. */
    char build_time[VALT_VORN_DALOCL_BUILD_ID_FIELD_SIZE];  /* "hh:mm:ss" */
} valt_vorn_dalocl_build_id;

/* ---------------------------------------------------------------------------------------------
 * 2. Enumeration values
 *
 * Each schema enumeration's values in the schema's numbering.  A constant is the value's schema
 * name in upper case, with the type's name in front where the value's name alone would be unclear;
 * <TYPE>_COUNT is the number of values, so a valid value v satisfies v < <TYPE>_COUNT.
 * ------------------------------------------------------------------------------------------- */

/* tamsu:deviceType */
#define VALT_VORN_DALOCL_DEVICE_TYPE_CLIENT 0u
#define VALT_VORN_DALOCL_DEVICE_TYPE_HOST 1u
/* Because the enumeration words are unsigned, the single comparison v < COUNT is a full range
   check: a negative number stored into the word becomes a very large one and is refused as well.
   The same holds for the other COUNT constants of this section. */
#define VALT_VORN_DALOCL_DEVICE_TYPE_COUNT 2u

/* tamsu:sessionType */
#define VALT_VORN_DALOCL_TAMSU_SESSION 0u
#define VALT_VORN_DALOCL_RDP_SESSION 1u
/* The session type appears in two places, the stored setting (get and set session type) and the
   record that starts one session, and both use this range. */
#define VALT_VORN_DALOCL_SESSION_TYPE_COUNT 2u

/* tamsu:rdpAudioType */
#define VALT_VORN_DALOCL_RDP_AUDIO_CLIENT 0u
#define VALT_VORN_DALOCL_RDP_AUDIO_HOST 1u
#define VALT_VORN_DALOCL_RDP_AUDIO_NONE 2u
#define VALT_VORN_DALOCL_RDP_AUDIO_TYPE_COUNT 3u

/* tamsu:displayTextType */
#define VALT_VORN_DALOCL_TEXT_AREA_1 0u
#define VALT_VORN_DALOCL_TEXT_AREA_2 1u
#define VALT_VORN_DALOCL_DISPLAY_TEXT_TYPE_COUNT 2u

/* tamsu:osdUserQueryType */
#define VALT_VORN_DALOCL_OSD_USER_QUERY_LIST 0u
#define VALT_VORN_DALOCL_OSD_USER_QUERY_TEXT 1u
#define VALT_VORN_DALOCL_OSD_USER_QUERY_TYPE_COUNT 2u

/* tamsu:osdFieldAttributeType */
#define VALT_VORN_DALOCL_OSD_FIELD_ATTRIBUTE_DISPLAY_TEXT 0u /* typed text is shown */
#define VALT_VORN_DALOCL_OSD_FIELD_ATTRIBUTE_HIDE_TEXT 1u    /* typed text is hidden */
#define VALT_VORN_DALOCL_OSD_FIELD_ATTRIBUTE_TYPE_COUNT 2u

/* tamsu:osdTextListFieldType */
#define VALT_VORN_DALOCL_FIELD_TYPE_TEXT_DISPLAY 0u
#define VALT_VORN_DALOCL_FIELD_TYPE_TEXT_HIDDEN 1u
#define VALT_VORN_DALOCL_FIELD_TYPE_LIST 2u
#define VALT_VORN_DALOCL_FIELD_TYPE_LIST_OPTIONAL_TEXT 3u
#define VALT_VORN_DALOCL_OSD_TEXT_LIST_FIELD_TYPE_COUNT 4u

/* tamsu:audioType */
#define VALT_VORN_DALOCL_AUDIO_NONE 0u
#define VALT_VORN_DALOCL_AUDIO_IN 1u
#define VALT_VORN_DALOCL_AUDIO_OUT 2u
/* The four numbers read as two bits, 1 for in and 2 for out: 1 | 2 = 3. A test of one direction
   can therefore mask the word, for example value & 2 is nonzero for OUT and for IN_OUT. */
#define VALT_VORN_DALOCL_AUDIO_IN_OUT 3u
#define VALT_VORN_DALOCL_AUDIO_TYPE_COUNT 4u

/* tamsu:usbInternalExternalStatusType */
#define VALT_VORN_DALOCL_USB_INTERNAL_EXTERNAL_STATUS_INTERNAL 0u
#define VALT_VORN_DALOCL_USB_INTERNAL_EXTERNAL_STATUS_EXTERNAL 1u
#define VALT_VORN_DALOCL_USB_INTERNAL_EXTERNAL_STATUS_TYPE_COUNT 2u

/* tamsu:usbHostControllerType */
#define VALT_VORN_DALOCL_HOST_CONTROLLER_OHCI 0u
#define VALT_VORN_DALOCL_HOST_CONTROLLER_EHCI 1u
#define VALT_VORN_DALOCL_USB_HOST_CONTROLLER_TYPE_COUNT 2u

/* tamsu:hostProcessorPowerControlType */
#define VALT_VORN_DALOCL_HOST_POWER_CONTROL_S0 0u
#define VALT_VORN_DALOCL_HOST_POWER_CONTROL_S1 1u
#define VALT_VORN_DALOCL_HOST_POWER_CONTROL_S2 2u
#define VALT_VORN_DALOCL_HOST_POWER_CONTROL_S3 3u
#define VALT_VORN_DALOCL_HOST_POWER_CONTROL_S4 4u
#define VALT_VORN_DALOCL_HOST_POWER_CONTROL_S5_SOFT 5u
/* The control numbering splits S5 into 5 and 6, while the status numbering below has a single S5
   with the value 5. Equal numbers stand for the same state from 0 to 4; a control of 6 has no
   status of the same number, so the two words must not be compared directly. */
#define VALT_VORN_DALOCL_HOST_POWER_CONTROL_S5_HARD 6u
#define VALT_VORN_DALOCL_HOST_PROCESSOR_POWER_CONTROL_TYPE_COUNT 7u

/* tamsu:hostProcessorPowerStatusType */
#define VALT_VORN_DALOCL_HOST_POWER_STATUS_S0 0u
#define VALT_VORN_DALOCL_HOST_POWER_STATUS_S1 1u
#define VALT_VORN_DALOCL_HOST_POWER_STATUS_S2 2u
#define VALT_VORN_DALOCL_HOST_POWER_STATUS_S3 3u
#define VALT_VORN_DALOCL_HOST_POWER_STATUS_S4 4u
#define VALT_VORN_DALOCL_HOST_POWER_STATUS_S5 5u
#define VALT_VORN_DALOCL_HOST_PROCESSOR_POWER_STATUS_TYPE_COUNT 6u

/* tamsu:clientPowerControlType */
#define VALT_VORN_DALOCL_CLIENT_POWER_CONTROL_OFF 0u
/* OFF is the single value and its number is 0, so a client power control record that was merely
   zeroed is already a complete request to switch off. */
#define VALT_VORN_DALOCL_CLIENT_POWER_CONTROL_TYPE_COUNT 1u

/* tamsu:clientPowerButtonType */
#define VALT_VORN_DALOCL_CLIENT_POWER_BUTTON_NO_POWER_OFF 0u
#define VALT_VORN_DALOCL_CLIENT_POWER_BUTTON_HARD_POWER_OFF 1u
#define VALT_VORN_DALOCL_CLIENT_POWER_BUTTON_SOFT_POWER_OFF 2u
/* The number is the union of its two neighbours taken as bits: HARD is 1, SOFT is 2, and 1 | 2 =
   3. */
#define VALT_VORN_DALOCL_CLIENT_POWER_BUTTON_SOFT_HARD_POWER_OFF 3u
#define VALT_VORN_DALOCL_CLIENT_POWER_BUTTON_TYPE_COUNT 4u

/* tamsu:usbClassIdSpecifierType */
#define VALT_VORN_DALOCL_USB_CLASS_ID_SPECIFIER_UNUSED 0u    /* empty entry */
#define VALT_VORN_DALOCL_USB_CLASS_ID_SPECIFIER_USB_ID 1u    /* by vendor and product id */
#define VALT_VORN_DALOCL_USB_CLASS_ID_SPECIFIER_USB_CLASS 2u /* by class, subclass, protocol */
#define VALT_VORN_DALOCL_USB_CLASS_ID_SPECIFIER_TYPE_COUNT 3u

/* tamsu:usbAnySpecifierType: which of class, subclass and protocol are wildcards */
#define VALT_VORN_DALOCL_USB_ANY_SPECIFIER_ANY_DEVICE_CLASS_ANY_SUB_CLASS_ANY_PROTOCOL 0u
/* The number tells how many levels must match, counted from the class: 0 accepts any class, 1
   compares the class, 2 compares class and subclass, 3 compares class, subclass and protocol.
   Wildcards thus run from the protocol upwards; a rule with a free class and a fixed protocol
   cannot be written. */
#define VALT_VORN_DALOCL_USB_ANY_SPECIFIER_ANY_SUB_CLASS_ANY_PROTOCOL 1u
#define VALT_VORN_DALOCL_USB_ANY_SPECIFIER_ANY_PROTOCOL 2u
#define VALT_VORN_DALOCL_USB_ANY_SPECIFIER_ANY_NONE 3u
#define VALT_VORN_DALOCL_USB_ANY_SPECIFIER_TYPE_COUNT 4u

/* tamsu:usbBridgeSpecifierType */
#define VALT_VORN_DALOCL_USB_BRIDGE_UNUSED 0u /* empty entry */
#define VALT_VORN_DALOCL_USB_BRIDGE_USB_ID 1u /* by vendor and product id */
/* Unlike the authorization rules, bridge rules have no form by device class, so the value 2 that
   is valid there is out of range here. */
#define VALT_VORN_DALOCL_USB_BRIDGE_SPECIFIER_TYPE_COUNT 2u

/* tamsu:bitDepthType */
#define VALT_VORN_DALOCL_BIT_DEPTH_8BITS 0u
/* The word is an ordinal, not a number of bits: 16 bits per pixel is stored as 1. The depth in
   bits is (value + 1) x 8, so 0, 1 and 2 give 8, 16 and 24. */
#define VALT_VORN_DALOCL_BIT_DEPTH_16BITS 1u
#define VALT_VORN_DALOCL_BIT_DEPTH_24BITS 2u
#define VALT_VORN_DALOCL_BIT_DEPTH_TYPE_COUNT 3u

/* tamsu:eventLogFilterModeType */
#define VALT_VORN_DALOCL_EVENT_LOG_FILTER_MODE_TERSE 0u
#define VALT_VORN_DALOCL_EVENT_LOG_FILTER_MODE_VERBOSE 1u
#define VALT_VORN_DALOCL_EVENT_LOG_FILTER_MODE_CONFIGURABLE 2u
#define VALT_VORN_DALOCL_EVENT_LOG_FILTER_MODE_TYPE_COUNT 3u

/* tamsu:vdmLogonModeType */
#define VALT_VORN_DALOCL_VDM_LOGON_MODE_MANUAL 0u
#define VALT_VORN_DALOCL_VDM_LOGON_MODE_AUTO 1u
#define VALT_VORN_DALOCL_VDM_LOGON_MODE_TYPE_COUNT 2u

/* tamsu:vdmHelpDeskModeType */
#define VALT_VORN_DALOCL_VDM_HELP_DESK_MODE_DISABLED 0u
#define VALT_VORN_DALOCL_VDM_HELP_DESK_MODE_ENABLED 1u
#define VALT_VORN_DALOCL_VDM_HELP_DESK_MODE_TYPE_COUNT 2u

/* tamsu:certificateStoreUsageType */
#define VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_EMPTY 0u
/* EMPTY and NONE are separate values. A free slot is recognised by the value 0, not by NONE, which
   is 1. */
#define VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_NONE 1u
#define VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_8021X 2u
#define VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_PEER_TO_PEER 3u
#define VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_MANAGEMENT 4u
#define VALT_VORN_DALOCL_CERTIFICATE_STORE_USAGE_TYPE_COUNT 5u

/* tamsu:auth8021xEnableModeType */
#define VALT_VORN_DALOCL_AUTH_8021X_ENABLE_MODE_DISABLED 0u
#define VALT_VORN_DALOCL_AUTH_8021X_ENABLE_MODE_ENABLED 1u
#define VALT_VORN_DALOCL_AUTH_8021X_ENABLE_MODE_TYPE_COUNT 2u

/* tamsu:auth8021xAuthenticationType */
#define VALT_VORN_DALOCL_AUTH_8021X_AUTHENTICATION_TLS 0u
/* TLS is the single method and has the number 0, so a zeroed 802.1X record already names a valid
   authentication type. */
#define VALT_VORN_DALOCL_AUTH_8021X_AUTHENTICATION_TYPE_COUNT 1u

/* tamsu:displayPositionMapType */
#define VALT_VORN_DALOCL_DISPLAY_POSITION_MAP_HORIZONTAL 0u
#define VALT_VORN_DALOCL_DISPLAY_POSITION_MAP_VERTICAL 1u
#define VALT_VORN_DALOCL_DISPLAY_POSITION_MAP_BOX 2u
#define VALT_VORN_DALOCL_DISPLAY_POSITION_MAP_TYPE_COUNT 3u

/* tamsu:displayAlignmentType */
#define VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_TOP 0u
#define VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_CENTER 1u
#define VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_BOTTOM 2u
#define VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_LEFT 3u
#define VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_RIGHT 4u
#define VALT_VORN_DALOCL_DISPLAY_ALIGNMENT_TYPE_COUNT 5u

/* tamsu:displayRotationType */
#define VALT_VORN_DALOCL_DISPLAY_ROTATION_0 0u
#define VALT_VORN_DALOCL_DISPLAY_ROTATION_90 1u
#define VALT_VORN_DALOCL_DISPLAY_ROTATION_180 2u
/* The number is a count of quarter turns, so degrees = value x 90 and 3 gives 270. Storing degrees
   in the word would put it out of range. */
#define VALT_VORN_DALOCL_DISPLAY_ROTATION_270 3u
#define VALT_VORN_DALOCL_DISPLAY_ROTATION_TYPE_COUNT 4u

/* tamsu:displayPosition */
#define VALT_VORN_DALOCL_DISPLAY_POSITION_A 0u
#define VALT_VORN_DALOCL_DISPLAY_POSITION_B 1u
#define VALT_VORN_DALOCL_DISPLAY_POSITION_C 2u
#define VALT_VORN_DALOCL_DISPLAY_POSITION_D 3u
#define VALT_VORN_DALOCL_DISPLAY_POSITION_COUNT 4u

/* tamsu:downloadStatusType (download status event) */
#define VALT_VORN_DALOCL_FW_DOWNLOAD_DONE 0u
#define VALT_VORN_DALOCL_FW_DOWNLOAD_FAILED 1u
/* One numbering serves both kinds of download. Odd values are failures, and value / 2 tells the
   kind, 0 for firmware and 1 for the logo: 3 is a failed logo download, since 3 / 2 = 1 and 3 is
   odd. */
#define VALT_VORN_DALOCL_OSD_LOGO_DOWNLOAD_DONE 2u
#define VALT_VORN_DALOCL_OSD_LOGO_DOWNLOAD_FAILED 3u
#define VALT_VORN_DALOCL_DOWNLOAD_STATUS_TYPE_COUNT 4u

/* tamsu:sessionStatusType (session status event) */
#define VALT_VORN_DALOCL_SESSION_REQUEST 0u
#define VALT_VORN_DALOCL_SESSION_USER_CANCEL 1u
#define VALT_VORN_DALOCL_SESSION_CONNECTED 2u
#define VALT_VORN_DALOCL_SESSION_DISCONNECTED 3u
#define VALT_VORN_DALOCL_SESSION_REFUSAL 4u
#define VALT_VORN_DALOCL_SESSION_PEER_BUSY 5u
#define VALT_VORN_DALOCL_SESSION_PEER_UNREACHABLE 6u
#define VALT_VORN_DALOCL_SESSION_LOST 7u
#define VALT_VORN_DALOCL_SESSION_SLEEP 8u
#define VALT_VORN_DALOCL_SESSION_WAKEUP 9u
/* This value and the next are not steps of a session but share its event. A receiver that switches
   on the status has to expect them; the event carries no device list, so the new state is read
   with valt_vorn_dalocl_rpc_get_inventory. */
#define VALT_VORN_DALOCL_USB_INVENTORY_CHANGE 10u
#define VALT_VORN_DALOCL_MONITOR_INVENTORY_CHANGE 11u
#define VALT_VORN_DALOCL_SESSION_STATUS_TYPE_COUNT 12u

/* ---------------------------------------------------------------------------------------------
 * 3. API records, by topic.  Each names its schema record; fields map to the schema members of
 *    the same name in camel case unless a comment names another member.
 * ------------------------------------------------------------------------------------------- */

/* Identity, operation and network settings. */

typedef struct valt_vorn_dalocl_identity_params { /* tamsu:identityParamsType */
    char unique_id[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_identity_params;

/* The layout equals the identity record, 256 bytes, but the type is distinct, so the compiler
   objects when the buffer of one call is handed to the other. */
typedef struct valt_vorn_dalocl_host_identity_params { /* tamsu:hostIdentityParamsType */
    char host_unique_id[VALT_VORN_DALOCL_STRING_SIZE]; /* the unique id a host reports for its host */
} valt_vorn_dalocl_host_identity_params;

typedef struct valt_vorn_dalocl_operation_params { /* tamsu:operationParamsType */
    char lang[VALT_VORN_DALOCL_STRING_SIZE];
    char keyboard_layout[VALT_VORN_DALOCL_STRING_SIZE];
    /* The switch bytes come in pairs and cost no padding: 512 and 513 here, which puts the next
       string at 514, then 770 and 771, which bring the prefix to 772 and the delay to 1028, a
       multiple of 4. The record ends at 1032. A fifth string or a third switch in a pair would
       shift all that follows. */
    uint8_t enable_slp_discovery;
    uint8_t enable_host_discovery;
    char vorn_address[VALT_VORN_DALOCL_STRING_SIZE]; /* management server the device reports to */
    uint8_t enable_event_log_async;
    uint8_t enable_auto_reconnect;
    char dns_based_discovery_prefix[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t dns_based_discovery_delay;
} valt_vorn_dalocl_operation_params;

typedef struct valt_vorn_dalocl_network_params { /* tamsu:networkParamsType */
    /* This one byte shifts the five strings to odd offsets: they run from 1 to 1280. Three padding
       bytes follow, so vlan_tag lies at 1284 and the record ends at 1292. Adding up the field
       sizes gives 1289 and misses the padding; use the field names or offsetof. */
    uint8_t enable_dhcp;
    char ip_address[VALT_VORN_DALOCL_STRING_SIZE];
    char subnet_mask[VALT_VORN_DALOCL_STRING_SIZE];
    char gateway[VALT_VORN_DALOCL_STRING_SIZE];
    char primary_dns[VALT_VORN_DALOCL_STRING_SIZE];
    char secondary_dns[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t vlan_tag;
    uint32_t bandwidth;
} valt_vorn_dalocl_network_params;

typedef struct valt_vorn_dalocl_static_ip_fallback_params { /* tamsu:staticIpFallbackParamsType */
    /* The leading byte and three strings end at 769, so three padding bytes come before timeout at
       772 and the record has 776 bytes. */
    uint8_t enable_fallback;
    char ip_address[VALT_VORN_DALOCL_STRING_SIZE];
    char subnet_mask[VALT_VORN_DALOCL_STRING_SIZE];
    char gateway[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t timeout;
} valt_vorn_dalocl_static_ip_fallback_params;

/* Video, session type and RDP configuration. */

typedef struct valt_vorn_dalocl_video_params { /* tamsu:videoParamsType */
    /* Three padding bytes follow this switch, as the two quality words need offsets 4 and 8; the
       record has 12 bytes. */
    uint8_t enable_local_cursor;
    uint32_t minimum_image_quality;
    uint32_t maximum_initial_image_quality;
} valt_vorn_dalocl_video_params;

typedef struct valt_vorn_dalocl_session_type_params { /* tamsu:sessionTypeParamsType */
    uint32_t type; /* tamsu:sessionType */
} valt_vorn_dalocl_session_type_params;

typedef struct valt_vorn_dalocl_rdp_config_params { /* tamsu:rdpConfigParamsType */
    char username[VALT_VORN_DALOCL_STRING_SIZE];
    char password[VALT_VORN_DALOCL_STRING_SIZE];
    char domain[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t audio_mode; /* tamsu:rdpAudioType */
    /* Eight single-byte switches follow the audio word at 768 and fill 772 to 779. Since eight is
       a multiple of four, and the two strings after them need no alignment, nothing is padded
       here. */
    uint8_t enable_redirect_smartcards;
    uint8_t enable_auto_reconnection;
    uint8_t enable_compression;
    uint8_t enable_remote_keyboard_hook;
    uint8_t enable_redirect_drives;
    uint8_t enable_redirect_pos_devices;
    uint8_t enable_redirect_printers;
    uint8_t enable_redirect_com_ports;
    char alternate_shell[VALT_VORN_DALOCL_STRING_SIZE];
    char shell_working_directory[VALT_VORN_DALOCL_STRING_SIZE];
    /* The second group has seven switches, at 1292 to 1298. The record would end at 1299 and is
       rounded up to 1300 because audio_mode needs 4-byte alignment, so one more switch at the end
       would fit without changing the size. */
    uint8_t enable_wallpaper;
    uint8_t enable_full_window_drag;
    uint8_t enable_menu_anims;
    uint8_t enable_themes;
    uint8_t enable_bitmap_cache_persist;
    uint8_t enable_prompt_for_credentials;
    uint8_t enable_cred_ssp_support;
} valt_vorn_dalocl_rdp_config_params;

/* Passwords, display text and on-screen queries. */

/* tamsu:passwordParamsType (set password), tamsu:checkPasswordParamsType (check password) */
typedef struct valt_vorn_dalocl_password_params {
    /* The same record serves set_password, which stores a new password, and check_password, which
       tests one. The record does not tell the two apart, so the choice lies in the function
       called. */
    char password[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_password_params;

typedef struct valt_vorn_dalocl_display_text_params { /* tamsu:displayTextParamsType */
    uint32_t type; /* tamsu:displayTextType */
    char text_string[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_display_text_params;

/* A field of an OSD user query (tamsu:osdFieldDescriptorParamsType); also the entry of the OSD user
 * query result event, whose value carries the user's entry. */
typedef struct valt_vorn_dalocl_osd_field_descriptor_params {
    /* Three strings and the attribute word make 772 bytes with no padding, so entry i of an array
       begins 772 x i bytes after its start. */
    char tag[VALT_VORN_DALOCL_STRING_SIZE];
    char label[VALT_VORN_DALOCL_STRING_SIZE];
    char value[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t attribute; /* tamsu:osdFieldAttributeType */
} valt_vorn_dalocl_osd_field_descriptor_params;

typedef struct valt_vorn_dalocl_osd_user_query_params { /* tamsu:osdUserQueryParamsType */
    char title[VALT_VORN_DALOCL_STRING_SIZE];
    char sub_title[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t type;                           /* tamsu:osdUserQueryType */
    /* Signed, unlike the line count of the event log records. A reader that checks the range has
       to refuse negative counts as well as those above 10 before using it as an index bound. */
    int32_t osd_field_descriptor_array_size; /* 0 to VALT_VORN_DALOCL_OSD_FIELDS; fieldArray */
    /* The array begins at 512 + 4 + 4 = 520 and has its full room of 7720 bytes whatever the count
       says, so the record is 8240 bytes even for a query of one field. Entries from the count
       onwards are not part of the query. */
    valt_vorn_dalocl_osd_field_descriptor_params osd_field_descriptor_array[VALT_VORN_DALOCL_OSD_FIELDS];
} valt_vorn_dalocl_osd_user_query_params;

/* A field of an OSD text list query (tamsu:osdTextListFieldDescriptorParamsType); also the entry of
 * the OSD text list query result event, which carries the answer in value and leaves the options
 * unwritten.  value is not sent in a query. */
typedef struct valt_vorn_dalocl_osd_text_list_field_params {
    /* The type word leads here, while the simpler user query field ends with its attribute word.
       Tag, label and value therefore start at 4, 260 and 516 and not at 0, 256 and 512; the two
       field records cannot be read through each other. */
    uint32_t type; /* tamsu:osdTextListFieldType */
    char tag[VALT_VORN_DALOCL_STRING_SIZE];
    char label[VALT_VORN_DALOCL_STRING_SIZE];
    char value[VALT_VORN_DALOCL_STRING_SIZE];
    int32_t value_array_size; /* 0 to VALT_VORN_DALOCL_OSD_FIELD_OPTIONS; valueArray */
    /* Option i begins at 776 + 256 x i within the field, so the last one, i = 9, runs from 3080 to
       3335. Entries from value_array_size onwards are not part of the list. */
    char value_array[VALT_VORN_DALOCL_OSD_FIELD_OPTIONS][VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_osd_text_list_field_params;

typedef struct valt_vorn_dalocl_osd_text_list_query_params { /* tamsu:osdTextListQueryParamsType */
    char title[VALT_VORN_DALOCL_STRING_SIZE];
    char sub_title[VALT_VORN_DALOCL_STRING_SIZE];
    int32_t osd_text_list_field_descriptor_array_size; /* 0 to VALT_VORN_DALOCL_OSD_FIELDS */
    /* Ten fields of 3336 bytes follow the 516 bytes of titles and count, in all 33876 bytes. A
       local variable of this type can be too much for a thread with a small stack; static or heap
       storage avoids that. */
    valt_vorn_dalocl_osd_text_list_field_params
        osd_text_list_field_descriptor_array[VALT_VORN_DALOCL_OSD_FIELDS];
} valt_vorn_dalocl_osd_text_list_query_params;

typedef struct valt_vorn_dalocl_osd_user_query_status_params { /* tamsu:osdUserQueryStatusParamsType */
    uint8_t osd_user_query_in_progress;
} valt_vorn_dalocl_osd_user_query_status_params;

typedef struct valt_vorn_dalocl_osd_screensaver_params { /* tamsu:osdScreensaverParamsType */
    char osd_screensaver_text[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t osd_screensaver_timeout;
} valt_vorn_dalocl_osd_screensaver_params;

/* Device identity, inventory and capability. */

typedef struct valt_vorn_dalocl_dalo_protocol_version_params { /* tamsu:daloProtocolVersionParamsType */
    /* Compare the two parts as numbers. As text, "1.10" sorts before "1.9" although its minor
       number is higher. */
    char protocol_version[VALT_VORN_DALOCL_STRING_SIZE]; /* "major.minor"; member version */
} valt_vorn_dalocl_dalo_protocol_version_params;

typedef struct valt_vorn_dalocl_provisioned_identity_params { /* tamsu:provisionedIdParamsType */
    char mac_addr[VALT_VORN_DALOCL_STRING_SIZE];
    char serial[VALT_VORN_DALOCL_STRING_SIZE];
    /* Not to be mixed up with firmware_version, the field after it. The device state record has a
       firmware_version too, but no counterpart of this one. */
    char version[VALT_VORN_DALOCL_STRING_SIZE]; /* hardware version */
    char firmware_version[VALT_VORN_DALOCL_STRING_SIZE];
    char firmware_build_id[VALT_VORN_DALOCL_STRING_SIZE];
    char firmware_build_date[VALT_VORN_DALOCL_STRING_SIZE];
    char firmware_build_time[VALT_VORN_DALOCL_STRING_SIZE];
    char tamsu_processor_rev[VALT_VORN_DALOCL_STRING_SIZE];
    /* Eight strings put this word at 2048, which is aligned, so the record ends at 2052 without
       padding. */
    uint32_t device_type; /* tamsu:deviceType */
} valt_vorn_dalocl_provisioned_identity_params;

typedef struct valt_vorn_dalocl_firmware_part_number_params { /* tamsu:firmwarePartNumberParamsType */
    char firmware_part_number[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_firmware_part_number_params;

typedef struct valt_vorn_dalocl_bootloader_identity_params { /* tamsu:bootloaderIdParamsType */
    char version[VALT_VORN_DALOCL_STRING_SIZE];
    char build_id[VALT_VORN_DALOCL_STRING_SIZE];
    char build_date[VALT_VORN_DALOCL_STRING_SIZE];
    char build_time[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_bootloader_identity_params;

typedef struct valt_vorn_dalocl_capability_params { /* tamsu:capabilityParamsType */
    uint32_t num_monitors_supported;
    uint32_t audio_supported; /* tamsu:audioType */
    /* The two switches lie at 8 and 9, and two padding bytes round the record up to 12, the next
       multiple of the 4-byte alignment that the words before them demand. */
    uint8_t usb_11_supported; /* usb11Supported */
    uint8_t usb_20_supported; /* usb20Supported */
} valt_vorn_dalocl_capability_params;

/* A USB device (tamsu:usbDeviceParamsType), embedded in the inventory, the USB rules (first five
 * words only) and the USB authorization failure event (first five words only). */
typedef struct valt_vorn_dalocl_usb_device_params {
    /* Words one to five, at offsets 0 to 19, are what a rule or an authorization failure uses. The
       three from device_id on, at 20 to 31, have meaning in the inventory; in the other two uses
       their content must not be relied on. */
    uint32_t vendor_id;
    uint32_t product_id;
    uint32_t device_class;
    uint32_t sub_class;
    uint32_t protocol;
    uint32_t device_id;
    uint32_t device_parent_id;
    uint32_t device_int_ext_status; /* tamsu:usbInternalExternalStatusType */
} valt_vorn_dalocl_usb_device_params;

typedef struct valt_vorn_dalocl_monitor_params { /* tamsu:monitorParamsType; the ids are texts */
    /* A char array here, while the field of the same name in the USB device record is a number.
       The two cannot be compared or copied into one another without conversion. */
    char vendor_id[VALT_VORN_DALOCL_STRING_SIZE];
    char product_id[VALT_VORN_DALOCL_STRING_SIZE];
    char product_name[VALT_VORN_DALOCL_STRING_SIZE];
    char product_date[VALT_VORN_DALOCL_STRING_SIZE];
    char product_serial[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_monitor_params;

typedef struct valt_vorn_dalocl_usb_device_attached_params { /* tamsu:usbDeviceAttachedParamsType */
    uint32_t port_num;
    /* Begins at 4 and takes 32 bytes, followed by two strings that end at 548. With the authorized
       byte there, three padding bytes and the controller word at 552, an entry has 556 bytes. */
    valt_vorn_dalocl_usb_device_params usb_device;
    char product_name[VALT_VORN_DALOCL_STRING_SIZE];
    char product_serial[VALT_VORN_DALOCL_STRING_SIZE];
    uint8_t authorized;
    uint32_t host_controller_type; /* tamsu:usbHostControllerType; member hostController */
} valt_vorn_dalocl_usb_device_attached_params;

typedef struct valt_vorn_dalocl_monitor_attached_params { /* tamsu:monitorAttachedParamsType */
    uint32_t port_num;
    valt_vorn_dalocl_monitor_params monitor;
} valt_vorn_dalocl_monitor_attached_params;

typedef struct valt_vorn_dalocl_inventory_params { /* tamsu:inventoryParamsType */
    /* Entries below the count are the list; the rest of the 16 places is unused room. The count is
       signed, so a range check has to look at both ends before the value bounds a loop. */
    int32_t usb_device_attached_array_size; /* 0 to 16; usbDevicesAttached */
    valt_vorn_dalocl_usb_device_attached_params
        usb_device_attached_array[VALT_VORN_DALOCL_USB_DEVICES_ATTACHED];
    /* This second count stands after the full room of the first list, at 4 + 16 x 556 = 8900, no
       matter how many USB devices are attached. The two lists are thus found at fixed places and
       are independent of one another. */
    int32_t monitor_attached_array_size; /* 0 to 4; monitorsAttached */
    valt_vorn_dalocl_monitor_attached_params monitor_attached_array[VALT_VORN_DALOCL_MONITORS_ATTACHED];
} valt_vorn_dalocl_inventory_params;

/* Downloads, power control and peer. */

/* tamsu:startOsdLogoDownloadParamsType and tamsu:startFirmwareDownloadParamsType: the file server
 * and file the device fetches an image from. */
#define VALT_VORN_DALOCL_START_DOWNLOAD_FIELDS          \
    char host[VALT_VORN_DALOCL_STRING_SIZE];            \
    char path[VALT_VORN_DALOCL_STRING_SIZE];            \
    char filename[VALT_VORN_DALOCL_STRING_SIZE];        \
    char username[VALT_VORN_DALOCL_STRING_SIZE];        \
    char password[VALT_VORN_DALOCL_STRING_SIZE];

/* Built from the same field macro as the firmware record below, five strings or 1280 bytes, but a
   type of its own. Passing a logo request to the firmware call is therefore noticed by the
   compiler although the bytes would fit. */
typedef struct valt_vorn_dalocl_start_osd_logo_download_params {
    /* No semicolon follows, because the macro ends its last field with one. A field added to the
       macro appears in both download records, and the size column of rows 17 and 18 has to follow. */
    VALT_VORN_DALOCL_START_DOWNLOAD_FIELDS
} valt_vorn_dalocl_start_osd_logo_download_params;

typedef struct valt_vorn_dalocl_start_firmware_download_params {
    VALT_VORN_DALOCL_START_DOWNLOAD_FIELDS
} valt_vorn_dalocl_start_firmware_download_params;

typedef struct valt_vorn_dalocl_stop_firmware_download_params { /* tamsu:stopFirmwareDownloadParamsType */
    char reason[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_stop_firmware_download_params;

typedef struct valt_vorn_dalocl_host_processor_power_control_params {
    /* Accepts 0 to 6, one value more than the status record below can report. */
    uint32_t setting; /* tamsu:hostProcessorPowerControlType */
} valt_vorn_dalocl_host_processor_power_control_params;

typedef struct valt_vorn_dalocl_host_processor_power_status_params {
    uint32_t status; /* tamsu:hostProcessorPowerStatusType */
} valt_vorn_dalocl_host_processor_power_status_params;

typedef struct valt_vorn_dalocl_client_power_control_params {
    uint32_t setting; /* tamsu:clientPowerControlType */
} valt_vorn_dalocl_client_power_control_params;

typedef struct valt_vorn_dalocl_client_power_button_function_params { /* tamsu:clientPowerButtonParamsType */
    /* Holds one choice of 0 to 3, not a switch: 0 means that the button does not power off. */
    uint32_t client_power_button; /* tamsu:clientPowerButtonType */
} valt_vorn_dalocl_client_power_button_function_params;

/* A device's peer (tamsu:peerParamsType); also embedded in the session records. */
typedef struct valt_vorn_dalocl_peer_params {
    /* Both fields are char arrays, so the record has an alignment of 1 and can be embedded at an
       odd offset, as the connected session record does. */
    char address[VALT_VORN_DALOCL_STRING_SIZE]; /* an IP address or a host name */
    char mac_addr[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_peer_params;

/* USB rules: exactly VALT_VORN_DALOCL_USB_RULE_ENTRIES entries each, without a count; an entry whose
 * specifier is unused is empty. */

/* A rule of the authorization or unauthorization list (tamsu:usbDeviceAuthParamsType and
 * tamsu:usbDeviceUnauthParamsType); usb_device is authorizedUsbDevice or unauthorizedUsbDevice and
 * only its first five words belong to a rule. */
typedef struct valt_vorn_dalocl_authorization_mask_params {
    /* Selects which words of usb_device count. With 1 they are vendor_id and product_id; with 2
       they are device_class, sub_class and protocol, narrowed by any_specifier; with 0 the entry
       is passed over. */
    uint32_t class_id_specifier; /* tamsu:usbClassIdSpecifierType */
    /* Belongs to rules by class. For example class_id_specifier 2 with any_specifier 1 compares
       device_class and leaves sub_class and protocol free, so one entry covers all devices of that
       class. */
    uint32_t any_specifier;      /* tamsu:usbAnySpecifierType */
    valt_vorn_dalocl_usb_device_params usb_device;
} valt_vorn_dalocl_authorization_mask_params;

/* An alias, not a second type: the compiler does not tell the rules of the two lists apart, and an
   entry can be assigned from one to the other. What keeps the lists separate is the pair of
   enclosing records below, which are distinct types. */
typedef valt_vorn_dalocl_authorization_mask_params valt_vorn_dalocl_unauthorization_mask_params;

typedef struct valt_vorn_dalocl_usb_authorization_params { /* tamsu:usbAuthParamsType */
    /* Ten rules of 40 bytes give 400 bytes. As there is no count, a reader goes through all ten
       and skips unused entries; an unused one in the middle does not end the list. */
    valt_vorn_dalocl_authorization_mask_params authorization_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES];
} valt_vorn_dalocl_usb_authorization_params;

typedef struct valt_vorn_dalocl_usb_unauthorization_params { /* tamsu:usbUnauthParamsType */
    valt_vorn_dalocl_unauthorization_mask_params
        unauthorization_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES];
} valt_vorn_dalocl_usb_unauthorization_params;

/* Holds the two ids alone rather than the 32-byte USB device record, since a bridge rule has no
   form by class. A rule is 4 + 8 = 12 bytes. */
typedef struct valt_vorn_dalocl_usb_bridge_device_params { /* tamsu:usbBridgeDeviceParamsType */
    uint32_t vendor_id;
    uint32_t product_id;
} valt_vorn_dalocl_usb_bridge_device_params;

typedef struct valt_vorn_dalocl_bridged_mask_params { /* tamsu:usbDeviceBridgeParamsType */
    uint32_t bridged_specifier; /* tamsu:usbBridgeSpecifierType; member bridgeSpecifier */
    valt_vorn_dalocl_usb_bridge_device_params bridged_device; /* member bridgedUsbDevice */
} valt_vorn_dalocl_bridged_mask_params;

typedef struct valt_vorn_dalocl_usb_bridged_params { /* tamsu:usbBridgeParamsType */
    /* Ten entries of 12 bytes, 120 in all, read by the same rule as the authorization lists: go
       through all ten and skip those whose bridged_specifier is 0. */
    valt_vorn_dalocl_bridged_mask_params bridged_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES];
} valt_vorn_dalocl_usb_bridged_params;

/* Sessions and diagnostics. */

typedef struct valt_vorn_dalocl_resolution_params { /* tamsu:resolutionParamsType */
    uint32_t width;
    uint32_t height;
} valt_vorn_dalocl_resolution_params;

typedef struct valt_vorn_dalocl_rdp_attributes_params { /* tamsu:rdpAttribParamsType */
    /* The enumeration value 0 to 2, not the number of bits. It is followed by the resolution at 4
       and the port at 12, which makes 16 bytes. */
    uint32_t bit_depth; /* tamsu:bitDepthType */
    valt_vorn_dalocl_resolution_params resolution;
    uint32_t terminal_server_port;
} valt_vorn_dalocl_rdp_attributes_params;

typedef struct valt_vorn_dalocl_start_session_params { /* tamsu:startSessionParamsType */
    valt_vorn_dalocl_peer_params peer;
    uint8_t enable_audio;
    uint8_t enable_dual_monitor;
    /* The peer takes 512 bytes and the two switches 512 and 513; two padding bytes bring this word
       to 516, and the record ends at 520. */
    uint32_t type; /* tamsu:sessionType */
} valt_vorn_dalocl_start_session_params;

typedef struct valt_vorn_dalocl_stop_session_params { /* tamsu:stopSessionParamsType */
    char reason[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_stop_session_params;

typedef struct valt_vorn_dalocl_session_state_params { /* tamsu:sessionStateParamsType */
    /* One byte is the whole record, so it tells whether a session is up but not with whom; the
       peer comes from the connected session record. */
    uint8_t connected;
} valt_vorn_dalocl_session_state_params;

typedef struct valt_vorn_dalocl_connected_session_info_params { /* tamsu:connectedSessionInfoParamsType */
    uint8_t sleeping;
    /* The peer holds nothing but char arrays and so needs no alignment. Its address begins at
       offset 1 and the record has 513 bytes with no padding at either place; a word-sized field
       added to the peer record would change this layout as well. */
    valt_vorn_dalocl_peer_params peer; /* directly after sleeping */
} valt_vorn_dalocl_connected_session_info_params;

/* tamsu:sessionStatisticsParamsType.  The published size is 44 bytes: the 64-bit counters align to
 * 4 bytes, so this record alone is packed to 4 (natural layout would be 48).  Its counters sit at
 * offsets that are multiples of 8 within the record, but the record itself may start at any
 * multiple of 4: copy a counter by value, never take its address. */
#pragma pack(push, 4)
typedef struct valt_vorn_dalocl_session_statistics_params {
    /* Five 64-bit counters at 0, 8, 16, 24 and 32. Two readings are compared by subtracting the
       earlier from the later one. */
    uint64_t num_tx_tamsu_pkts;
    uint64_t num_rx_tamsu_pkts;
    uint64_t num_tx_tamsu_bytes;
    uint64_t num_rx_tamsu_bytes;
    uint64_t num_rx_tamsu_loss_pkts;
    /* Takes bytes 40 to 43. With 8-byte alignment the compiler would add four bytes after it to
       reach a multiple of 8; the packing to 4 drops them. The pop that follows restores the former
       packing, without which all later records would be laid out under this one. */
    uint32_t latency;
} valt_vorn_dalocl_session_statistics_params;
#pragma pack(pop)

typedef struct valt_vorn_dalocl_dalo_diagnostics_params { /* tamsu:daloDiagnosticsParamsType */
    uint8_t enable_dalo_diagnostic_log;
} valt_vorn_dalocl_dalo_diagnostics_params;

/* Event log (the resets carry no record). */

typedef struct valt_vorn_dalocl_event_log_params { /* tamsu:eventLogParamsType */
    /* Drives the reading loop: call get_event_log until this is 0. With 23 entries waiting and
       full batches, three reads bring 10, 10 and 3 lines and leave 13, 3 and 0 here. */
    uint32_t num_outstanding;       /* entries the device still holds after this batch */
    uint32_t log_string_array_size; /* 0 to VALT_VORN_DALOCL_EVENT_LOG_LINES; eventLog items */
    /* Line i begins at 8 + 256 x i. Lines from log_string_array_size onwards are unused room, so a
       loop must be bounded by the count and not by the array's size. */
    char log_string_array[VALT_VORN_DALOCL_EVENT_LOG_LINES][VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_event_log_params;

/* Peripherals, monitor emulation and audio. */

typedef struct valt_vorn_dalocl_osd_peripherals_params { /* tamsu:osdPeripheralsParamsType */
    uint32_t mouse_pointer_scale;
    uint32_t keyboard_repeat_delay;
    uint32_t keyboard_repeat_rate; /* member keyboardRepeatPeriod */
} valt_vorn_dalocl_osd_peripherals_params;

typedef struct valt_vorn_dalocl_monitor_emulation_params { /* tamsu:monitorEmulationParamsType */
    /* Four separate switches rather than an array, one byte each. The record has 4 bytes,
       alignment 1 and no count of the outputs that the device really has. */
    uint8_t enable_dvi1_monitor_emulation;
    uint8_t enable_dvi2_monitor_emulation;
    uint8_t enable_dvi3_monitor_emulation;
    uint8_t enable_dvi4_monitor_emulation;
} valt_vorn_dalocl_monitor_emulation_params;

typedef struct valt_vorn_dalocl_audio_params { /* tamsu:audioParamsType */
    uint8_t enable_audio;
    uint8_t enable_audio_compression;
} valt_vorn_dalocl_audio_params;

/* Secondary attributes: a named numeric or string setting of the device.  For the reads the same
 * record carries the name in and the device's name and value out. */

typedef struct valt_vorn_dalocl_secondary_attrib_params { /* tamsu:secondaryAttribParamsType */
    /* A read replaces this text by the name the device reports. A caller that keeps one record for
       several reads writes the wanted name again before each call. */
    char name[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t value;
} valt_vorn_dalocl_secondary_attrib_params;

typedef struct valt_vorn_dalocl_secondary_string_attrib_params { /* tamsu:secondaryStringAttribParamsType */
    char name[VALT_VORN_DALOCL_STRING_SIZE];
    /* Begins at 256, where the numeric attribute record has a 4-byte word. The two records are 512
       and 260 bytes long, so a numeric record must not be passed where a string one is expected. */
    char value[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_secondary_string_attrib_params;

/* Logging, heartbeat, SNMP, DNS SRV, NTP, label and wake-on-LAN. */

typedef struct valt_vorn_dalocl_event_log_filter_mode_params { /* tamsu:eventLogFilterModeParamsType */
    uint32_t mode; /* tamsu:eventLogFilterModeType */
} valt_vorn_dalocl_event_log_filter_mode_params;

typedef struct valt_vorn_dalocl_vorn_heartbeat_params { /* tamsu:vornHeartbeatParamsType */
    /* Followed by three padding bytes, as interval needs offset 4; the record has 8 bytes where
       its fields add up to 5. */
    uint8_t enable;
    uint32_t interval;
} valt_vorn_dalocl_vorn_heartbeat_params;

typedef struct valt_vorn_dalocl_dns_srv_discovery_params { /* tamsu:dnsSrvDiscoveryParamsType */
    /* Laid out like the heartbeat record, a switch, three padding bytes and a word, yet a type of
       its own. */
    uint8_t enable_dns_srv_discovery;
    uint32_t dns_srv_discovery_delay;
} valt_vorn_dalocl_dns_srv_discovery_params;

typedef struct valt_vorn_dalocl_ntp_params { /* tamsu:ntpParamsType */
    char hostname[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t port;
    uint32_t query_interval;
    /* This byte at 264 puts the offset text at the odd offset 265. The text ends at 521 and three
       bytes round the record up to 524, because the words port and query_interval demand 4-byte
       alignment. */
    uint8_t enable_dst;
    char time_zone_offset[VALT_VORN_DALOCL_STRING_SIZE]; /* the offset as text */
} valt_vorn_dalocl_ntp_params;

typedef struct valt_vorn_dalocl_label_params { /* tamsu:labelParamsType */
    char tamsu_device_name[VALT_VORN_DALOCL_STRING_SIZE];
    char tamsu_device_description[VALT_VORN_DALOCL_STRING_SIZE];
    char generic_tag[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_label_params;

typedef struct valt_vorn_dalocl_snmp_trap_params { /* tamsu:snmpTrapParamsType */
    char snmp_nms_address[VALT_VORN_DALOCL_STRING_SIZE];
    /* The four switches fill 256 to 259. No wider field is present, so the record has 260 bytes
       without any padding. */
    uint8_t enable_snmp_cold_start_trap;
    uint8_t enable_snmp_v1_traps;
    uint8_t enable_snmp_v2c_traps;
    uint8_t enable_snmp_v3_traps;
} valt_vorn_dalocl_snmp_trap_params;

typedef struct valt_vorn_dalocl_wake_on_lan_params { /* tamsu:wolParamsType */
    /* Being followed by char arrays alone, this byte is not padded: the strings begin at 1 and 257
       and the record has the odd size 513. */
    uint8_t enable_wol;
    char wol_host_mac_addr[VALT_VORN_DALOCL_STRING_SIZE];
    char wol_host_address[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_wake_on_lan_params;

/* VDM settings. */

typedef struct valt_vorn_dalocl_vdm_params { /* tamsu:vdmParamsType */
    char vdm_server_address[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t vdm_server_port;
    /* The switches lie at 260 and 261, and two padding bytes round the record up to 264. */
    uint8_t enable_vdm_ssl;
    uint8_t enable_vdm_auto_connect;
} valt_vorn_dalocl_vdm_params;

typedef struct valt_vorn_dalocl_vdm_local_address_mask_params { /* tamsu:vdmLocalAddressMaskParamsType */
    /* This record is written and not read back: the RPC list has the set in row 98 and no matching
       get, so a caller that needs the values later has to remember them. */
    char vdm_server_base_address[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_server_local_address_mask[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_vdm_local_address_mask_params;

typedef struct valt_vorn_dalocl_vdm_kiosk_mode_params { /* tamsu:vdmKioskModeParamsType */
    /* The two switches push the strings to 2 and 258. With alignment 1 the record ends at 514 and
       gets no padding. */
    uint8_t enable_vdm_kiosk_mode;
    uint8_t enable_vdm_kiosk_mode_custom_username_form;
    char vdm_kiosk_mode_custom_username[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_kiosk_mode_password[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_vdm_kiosk_mode_params;

typedef struct valt_vorn_dalocl_vdm_server_cache_entry_params { /* tamsu:vdmServerCacheEntryParamsType */
    /* A wrapper around one string, so the cache is an array of structures of 256 bytes. An entry
       is empty when value[0] is 0, and entries after the first empty one are not part of the list. */
    char value[VALT_VORN_DALOCL_STRING_SIZE]; /* member vdmServerUri; empty ends the list */
} valt_vorn_dalocl_vdm_server_cache_entry_params;

typedef struct valt_vorn_dalocl_vdm_server_cache_params { /* tamsu:vdmServerCacheParamsType */
    valt_vorn_dalocl_vdm_server_cache_entry_params
        vdm_server_cache_entry_array[VALT_VORN_DALOCL_VDM_SERVER_CACHE_ENTRIES];
} valt_vorn_dalocl_vdm_server_cache_params;

typedef struct valt_vorn_dalocl_vdm_logon_params { /* tamsu:vdmLogonParamsType */
    /* Leads the record, so the three strings begin at 4, 260 and 516 and the record ends at 772. */
    uint32_t vdm_logon_mode; /* tamsu:vdmLogonModeType */
    char vdm_logon_username[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_logon_password[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_logon_domain_name[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_vdm_logon_params;

typedef struct valt_vorn_dalocl_vdm_help_desk_params { /* tamsu:vdmHelpDeskParamsType */
    /* An enumeration word although it has two values, on and off. Six strings follow it, which
       gives 4 + 6 x 256 = 1540 bytes. */
    uint32_t vdm_help_desk_mode; /* tamsu:vdmHelpDeskModeType */
    char vdm_help_desk_server_uri[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_help_desk_username[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_help_desk_password[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_help_desk_domain_name[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_help_desk_desktop_pool_name[VALT_VORN_DALOCL_STRING_SIZE];
    char vdm_help_desk_link_text[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_vdm_help_desk_params;

/* Certificates and network extension. */

typedef struct valt_vorn_dalocl_root_certificate_params { /* tamsu:rootCertificateParamsType */
    /* Exchanged in one direction: the list has set_root_certificate and no get, so what the device
       holds cannot be read back through this record. */
    char root_certificate[VALT_VORN_DALOCL_ROOT_CERTIFICATE_SIZE];
} valt_vorn_dalocl_root_certificate_params;

/* One slot of the device's certificate store (tamsu:getCertificateStoreRequest,
 * tamsu:setCertificateStoreRequest, tamsu:getCertificateStoreResponse).  The read carries
 * certificate_index in and usage and certificate out. */
typedef struct valt_vorn_dalocl_certificate_store_params {
    /* Chooses the slot, 0 to 15, in both directions of transfer. A read that goes through the
       store sets this word anew for each call. */
    uint32_t certificate_index;
    /* After a read, look at this before the text: 0 marks an empty slot. */
    uint32_t usage; /* tamsu:certificateStoreUsageType */
    char certificate[VALT_VORN_DALOCL_CERTIFICATE_SIZE];
} valt_vorn_dalocl_certificate_store_params;

/* IPv6 address pairs: an address string followed by its prefix length, <name> and
 * <name>_prefix_length, from the schema members <camel> and <camel>PrefixLength.  X(name, camel). */
#define VALT_VORN_DALOCL_IPV6_INTERFACE_ADDRESS_LIST(X)  \
    X(ipv6_link_local_address, ipv6LinkLocalAddress)     \
    X(ipv6_slaac_address_0, ipv6SlaacAddress0)           \
    X(ipv6_slaac_address_1, ipv6SlaacAddress1)           \
    X(ipv6_slaac_address_2, ipv6SlaacAddress2)           \
    X(ipv6_slaac_address_3, ipv6SlaacAddress3)           \
    X(ipv6_dhcp_address_0, ipv6DhcpAddress0)             \
    X(ipv6_dhcp_address_1, ipv6DhcpAddress1)             \
    X(ipv6_dhcp_address_2, ipv6DhcpAddress2)             \
    X(ipv6_dhcp_address_3, ipv6DhcpAddress3)             \
    X(ipv6_manual_address, ipv6ManualAddress)

/* The thirteen pairs of the network extension: the ten interface addresses, then the gateway and
 * the two DNS servers. */
#define VALT_VORN_DALOCL_IPV6_EXTENSION_ADDRESS_LIST(X)  \
    VALT_VORN_DALOCL_IPV6_INTERFACE_ADDRESS_LIST(X)      \
    X(ipv6_gateway_address, ipv6GatewayAddress)          \
    X(ipv6_primary_dns_address, ipv6PrimaryDnsAddress)   \
    X(ipv6_secondary_dns_address, ipv6SecondaryDnsAddress)

/* Gives a string and a word whose name is built by pasting, so ipv6_gateway_address is followed by
   ipv6_gateway_address_prefix_length. The camel argument is not used here; it is in the list for
   expansions that have to name the schema member. A pair takes 256 + 4 = 260 bytes, a multiple of
   4, so consecutive pairs need no padding. */
#define VALT_VORN_DALOCL_IPV6_ADDRESS_FIELDS(name, camel) \
    char name[VALT_VORN_DALOCL_STRING_SIZE];              \
    uint32_t name##_prefix_length;

typedef struct valt_vorn_dalocl_network_extension_params { /* tamsu:networkExtensionParamsType */
    /* The switches of this record stand in two pairs. This one shifts the four names to 2 up to
       1025, and the second pair at 1026 and 1027 brings the address pairs to 1028, aligned for
       their prefix words. Removing or adding a single switch would insert padding. */
    uint8_t enable_ipv4;
    uint8_t enable_ipv6;
    char ipv4_domain_name[VALT_VORN_DALOCL_STRING_SIZE];
    char ipv6_domain_name[VALT_VORN_DALOCL_STRING_SIZE];
    char ipv4_fqdn[VALT_VORN_DALOCL_STRING_SIZE];
    char ipv6_fqdn[VALT_VORN_DALOCL_STRING_SIZE];
    uint8_t enable_dhcpv6;
    uint8_t enable_slaac;
    /* Expands to thirteen pairs, 26 fields, with the semicolons supplied by the macro. They take
       13 x 260 = 3380 bytes, and 1028 + 3380 = 4408 is the published size. The order of the rows
       in the list is the order in memory, so a new address cannot be put in the middle without
       moving the later ones. */
    VALT_VORN_DALOCL_IPV6_EXTENSION_ADDRESS_LIST(VALT_VORN_DALOCL_IPV6_ADDRESS_FIELDS)
} valt_vorn_dalocl_network_extension_params;

/* Device state, syslog, DHCP option value and 802.1X. */

typedef struct valt_vorn_dalocl_device_state_params { /* tamsu:deviceStateParamsType */
    char unique_id[VALT_VORN_DALOCL_STRING_SIZE];
    char mac_addr[VALT_VORN_DALOCL_STRING_SIZE];
    /* The word stands between the strings at 512, so firmware_version begins at 516 and the last
       word at 1284. The provisioned identity record has some of the same fields in another order;
       copy between the two field by field. */
    uint32_t device_type; /* tamsu:deviceType */
    char firmware_version[VALT_VORN_DALOCL_STRING_SIZE];
    char firmware_build_id[VALT_VORN_DALOCL_STRING_SIZE];
    char dalo_protocol_version[VALT_VORN_DALOCL_STRING_SIZE];
    /* Whole seconds in 32 bits, enough for about 136 years. A value lower than the one read before
       therefore points to a restart in between, not to a wrap. */
    uint32_t up_time_seconds;
} valt_vorn_dalocl_device_state_params;

typedef struct valt_vorn_dalocl_syslog_params { /* tamsu:syslogParamsType */
    char hostname[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t port;
    uint32_t facility;
} valt_vorn_dalocl_syslog_params;

/* The value of one DHCP option (request tamsu:getDhcpOptionValueRequest, response
 * tamsu:dhcpOptionValueParamsType): option_number goes in and is never written by the read. */
typedef struct valt_vorn_dalocl_dhcp_option_value_params {
    /* Has to be set before the call. As it is kept, the record can be used again for the same
       option without filling it in again. */
    uint32_t option_number;
    /* Tells an absent option from one with an empty value, which the count alone could not do. One
       padding byte follows, since the 16-bit count needs an even offset and lies at 6. */
    uint8_t option_found;
    uint16_t option_value_array_size; /* 0 to VALT_VORN_DALOCL_DHCP_OPTION_VALUE_SIZE */
    /* Bytes with a length, hence uint8_t and not char. The value may contain zero bytes and is not
       terminated, so string functions must not be used on it; copy option_value_array_size bytes. */
    uint8_t option_value_array[VALT_VORN_DALOCL_DHCP_OPTION_VALUE_SIZE]; /* optionValue items */
} valt_vorn_dalocl_dhcp_option_value_params;

typedef struct valt_vorn_dalocl_authentication_8021x_params { /* tamsu:auth8021xParamsType */
    /* A 32-bit enumeration word, not a byte switch like the enable fields of most other records.
       Copying a uint8_t over its storage would write one byte of four; assign the value instead. */
    uint32_t enable;              /* tamsu:auth8021xEnableModeType */
    uint32_t authentication_type; /* tamsu:auth8021xAuthenticationType */
    char identity[VALT_VORN_DALOCL_STRING_SIZE];
    char password[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_authentication_8021x_params;

/* Display topology. */

typedef struct valt_vorn_dalocl_display_topology_entry_params { /* tamsu:displayTopology */
    /* Followed by three padding bytes, so the four words lie at 4 to 19 and an entry has 20 bytes. */
    uint8_t use_native_resolution;
    uint32_t width;
    uint32_t height;
    uint32_t rotation; /* tamsu:displayRotationType */
    uint32_t position; /* tamsu:displayPosition */
} valt_vorn_dalocl_display_topology_entry_params;

typedef struct valt_vorn_dalocl_display_topology_params { /* tamsu:displayTopologyParamsType */
    /* Entries below the count belong to the topology. The settings after the array stay at their
       offsets whatever the count is, since the room for four displays is fixed. */
    uint32_t display_topology_array_size; /* 0 to VALT_VORN_DALOCL_DISPLAYS */
    valt_vorn_dalocl_display_topology_entry_params display_topology_array[VALT_VORN_DALOCL_DISPLAYS];
    /* Four entries end at 4 + 4 x 20 = 84, where this byte lies. Three padding bytes follow, the
       three words take 88 to 99, and the record has 100 bytes. */
    uint8_t enable_configuration;
    uint32_t primary_display;
    uint32_t position_map; /* tamsu:displayPositionMapType */
    uint32_t alignment;    /* tamsu:displayAlignmentType */
} valt_vorn_dalocl_display_topology_params;

/* ---------------------------------------------------------------------------------------------
 * 4. Device event records
 *
 * Every record begins with the endpoint head copied from eventIdParams, followed by the payload of
 * the event's parameters record.  The class bit of an event is 1 shifted left by its index.
 * ------------------------------------------------------------------------------------------- */

typedef struct valt_vorn_dalocl_event_endpoint { /* 772 bytes */
    /* The head names the sender, which a callback needs when one handler receives events of
       several devices. Its length of 3 x 256 + 4 = 772 is a multiple of 4, so the payload after it
       starts without padding in all ten records. */
    char unique_id[VALT_VORN_DALOCL_STRING_SIZE];
    char mac_addr[VALT_VORN_DALOCL_STRING_SIZE];
    char ip_address[VALT_VORN_DALOCL_STRING_SIZE];
    uint32_t device_type; /* tamsu:deviceType */
} valt_vorn_dalocl_event_endpoint;

/* The smallest shape of an event: the head and one word at 772, 776 bytes in all. The power
   status, session status and heartbeat events have the same layout with another meaning, so the
   event index must be looked at before the record is cast. */
typedef struct valt_vorn_dalocl_download_status_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    uint32_t status; /* tamsu:downloadStatusType */
} valt_vorn_dalocl_download_status_event;

typedef struct valt_vorn_dalocl_usb_auth_failure_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    /* Lies at 772 to 803, but the three words from 792 on are not written by the event and must be
       ignored. The strings follow at 804 and 1060 and end at 1316. */
    valt_vorn_dalocl_usb_device_params usb_device; /* first five words written by the event */
    char product_name[VALT_VORN_DALOCL_STRING_SIZE];
    char product_serial[VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_usb_auth_failure_event;

typedef struct valt_vorn_dalocl_host_processor_power_status_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    /* Uses the same numbering as the record of get_host_processor_power_status, so one function
       can handle the polled and the reported value. */
    uint32_t status; /* tamsu:hostProcessorPowerStatusType */
} valt_vorn_dalocl_host_processor_power_status_event;

typedef struct valt_vorn_dalocl_session_status_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    /* Carries the result of a session request step by step, since set_start_session itself returns
       the result of the request. Values 10 and 11 concern the inventory and not a session. */
    uint32_t status; /* tamsu:sessionStatusType */
} valt_vorn_dalocl_session_status_event;

typedef struct valt_vorn_dalocl_event_log_status_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    /* The event has no num_outstanding, unlike the log read, so it does not say whether the device
       holds more lines. The lines begin at 776. */
    uint32_t log_string_array_size; /* 0 to VALT_VORN_DALOCL_EVENT_LOG_LINES; eventLog entries */
    char log_string_array[VALT_VORN_DALOCL_EVENT_LOG_LINES][VALT_VORN_DALOCL_STRING_SIZE];
} valt_vorn_dalocl_event_log_status_event;

typedef struct valt_vorn_dalocl_osd_user_query_result_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    int32_t osd_field_descriptor_array_size; /* 0 to 10; osdUserQueryFieldArray */
    /* Entry i begins at 776 + 772 x i, and entries from the count onwards are unused room. The
       record belongs to the layer, so a field that is needed after the callback has returned is
       copied out in it. */
    valt_vorn_dalocl_osd_field_descriptor_params osd_field_descriptor_array[VALT_VORN_DALOCL_OSD_FIELDS];
} valt_vorn_dalocl_osd_user_query_result_event;

typedef struct valt_vorn_dalocl_osd_text_list_query_result_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    /* Signed, as in the query that asked. The entries begin at 776 and have the full 3336 bytes of
       a query field each, although the option room in them is not filled; take tag and value and
       leave value_array alone. */
    int32_t osd_text_list_field_result_array_size; /* 0 to 10; osdTextListQueryResultArray */
    valt_vorn_dalocl_osd_text_list_field_params
        osd_text_list_field_result_array[VALT_VORN_DALOCL_OSD_FIELDS];
} valt_vorn_dalocl_osd_text_list_query_result_event;

/* The firmware version strings that the device status and network interface status events carry
 * (members version, versionMajor, versionMinor, buildId). */
#define VALT_VORN_DALOCL_DEVICE_VERSION_FIELDS          \
    char version[VALT_VORN_DALOCL_STRING_SIZE];         \
    char version_major[VALT_VORN_DALOCL_STRING_SIZE];   \
    char version_minor[VALT_VORN_DALOCL_STRING_SIZE];   \
    char build_id[VALT_VORN_DALOCL_STRING_SIZE];

typedef struct valt_vorn_dalocl_device_status_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    /* Expands to four strings, with their semicolons, at 772, 1028, 1284 and 1540; the record ends
       at 1796. */
    VALT_VORN_DALOCL_DEVICE_VERSION_FIELDS
} valt_vorn_dalocl_device_status_event;

typedef struct valt_vorn_dalocl_vorn_heartbeat_status_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    /* Seconds since the device started, in the same unit as up_time_seconds of the device state
       record, so the two can be compared. */
    uint32_t up_time_seconds;
} valt_vorn_dalocl_vorn_heartbeat_status_event;

typedef struct valt_vorn_dalocl_network_interface_status_event {
    valt_vorn_dalocl_event_endpoint endpoint;
    /* Up to offset 1796 the layout equals the device status event. The ten interface pairs follow,
       10 x 260 = 2600 bytes, to the end at 4396. The gateway and the two DNS servers are not among
       them; they come with the network extension record. */
    VALT_VORN_DALOCL_DEVICE_VERSION_FIELDS
    VALT_VORN_DALOCL_IPV6_INTERFACE_ADDRESS_LIST(VALT_VORN_DALOCL_IPV6_ADDRESS_FIELDS)
} valt_vorn_dalocl_network_interface_status_event;

/* The ten device events, by index:
 *   X(index, NAME, Thing, thing, record type, record bytes)
 * NAME gives the constants VALT_VORN_DALOCL_EVENT_<NAME> (class mask) and
 * VALT_VORN_DALOCL_EVENT_INDEX_<NAME>; Thing gives the element tamsu:event<Thing> and the service
 * function tamsu__event<Thing>; thing gives its parameters member <thing>Params of type
 * tamsu__<thing>ParamsType. */
#define VALT_VORN_DALOCL_EVENT_LIST(X)                                                                  \
    X(0, DOWNLOAD_STATUS, DownloadStatus, downloadStatus,                                               \
      valt_vorn_dalocl_download_status_event, 776)                                                      \
    X(1, USB_AUTH_FAILURE, UsbAuthFailure, usbAuthFailure,                                              \
      valt_vorn_dalocl_usb_auth_failure_event, 1316)                                                    \
    X(2, HOST_PROCESSOR_POWER_STATUS, HostProcessorPowerStatus, hostProcessorPowerStatus,               \
      valt_vorn_dalocl_host_processor_power_status_event, 776)                                          \
    X(3, SESSION_STATUS, SessionStatus, sessionStatus,                                                  \
      valt_vorn_dalocl_session_status_event, 776)                                                       \
    X(4, EVENT_LOG_STATUS, EventLogStatus, eventLogStatus,                                              \
      valt_vorn_dalocl_event_log_status_event, 3336)                                                    \
    X(5, OSD_USER_QUERY_RESULT, OsdUserQueryResult, osdUserQueryResult,                                 \
      valt_vorn_dalocl_osd_user_query_result_event, 8496)                                               \
    X(6, OSD_TEXT_LIST_QUERY_RESULT, OsdTextListQueryResult, osdTextListQueryResult,                    \
      valt_vorn_dalocl_osd_text_list_query_result_event, 34136)                                         \
    X(7, DEVICE_STATUS, DeviceStatus, deviceStatus,                                                     \
      valt_vorn_dalocl_device_status_event, 1796)                                                       \
    X(8, VORN_HEARTBEAT_STATUS, VornHeartbeatStatus, vornHeartbeatStatus,                               \
      valt_vorn_dalocl_vorn_heartbeat_status_event, 776)                                                \
    X(9, NETWORK_INTERFACE_STATUS, NetworkInterfaceStatus, networkInterfaceStatus,                      \
      valt_vorn_dalocl_network_interface_status_event, 4396)

/* Pastes the row's NAME behind the prefix and ends with the comma that separates enumerators, so
   the list can be expanded without any text between the rows. The unused parameters have to stay,
   as the list passes six arguments to whatever X is. */
#define VALT_VORN_DALOCL_EVENT_INDEX_ENTRY(index, NAME, Thing, thing, type, size) \
    VALT_VORN_DALOCL_EVENT_INDEX_##NAME = index,
/* Turns the index into a single bit: row 3 gives 1 << 3 = 8. Index and mask come from the same
   column and cannot drift apart. */
#define VALT_VORN_DALOCL_EVENT_MASK_ENTRY(index, NAME, Thing, thing, type, size) \
    VALT_VORN_DALOCL_EVENT_##NAME = 1 << index,
/* Contributes +1 per row. Written after a leading 0, the rows form 0 +1 +1 and so on, a constant
   expression equal to the number of rows. */
#define VALT_VORN_DALOCL_EVENT_COUNT_ENTRY(index, NAME, Thing, thing, type, size) +1

/* Event indices (the callback's index argument). */
enum valt_vorn_dalocl_event_index {
    /* The index is taken from the row, not from its position, while the count below is the number
       of rows. The two agree as long as the indices run from 0 without gaps or repeats, so a new
       event goes at the end with the next number. */
    VALT_VORN_DALOCL_EVENT_LIST(VALT_VORN_DALOCL_EVENT_INDEX_ENTRY)
    VALT_VORN_DALOCL_EVENT_COUNT = 0 VALT_VORN_DALOCL_EVENT_LIST(VALT_VORN_DALOCL_EVENT_COUNT_ENTRY)
};

/* Event class masks (registration mask bits and the callback's class argument). */
enum valt_vorn_dalocl_event_mask {
    /* Masks are combined with |: DOWNLOAD_STATUS and SESSION_STATUS together are 1 | 8 = 9. With
       ten rows the ALL constant is (1 << 10) - 1 = 1023, the ten lowest bits, and it grows by
       itself when a row is added. */
    VALT_VORN_DALOCL_EVENT_LIST(VALT_VORN_DALOCL_EVENT_MASK_ENTRY)
    VALT_VORN_DALOCL_EVENT_ALL = (1 << VALT_VORN_DALOCL_EVENT_COUNT) - 1
};

/* Event test (tamsu:eventTestParamsType): a master switch, an interval, and for nine of the event
 * kinds (all but the heartbeat) a switch and the content of the generated event.  The heads of the
 * event records are not read. */
typedef struct valt_vorn_dalocl_event_test_params {
    /* The master switch lies at 0 and the interval at 4. The nine pairs of a switch and an event
       begin at 8, so the whole record can be traced as 8 bytes plus 9 x 4 bytes of switches and
       padding plus the nine event records. */
    uint8_t enable;
    uint32_t interval;
    /* The event after a switch needs 4-byte alignment for its words, so three padding bytes follow
       this and the other gen_event switches. Here the switch is at 8, its event at 12, and the
       next switch at 12 + 776 = 788. */
    uint8_t gen_event_download_status;
    /* An entire event record is embedded, head included, so that the types of section 4 can be
       used again. For this kind the caller sets one payload field, status. */
    valt_vorn_dalocl_download_status_event download_status;
    uint8_t gen_event_usb_auth_failure;
    valt_vorn_dalocl_usb_auth_failure_event usb_auth_failure;
    uint8_t gen_event_host_processor_power_status;
    valt_vorn_dalocl_host_processor_power_status_event host_processor_power_status;
    uint8_t gen_event_session_status;
    valt_vorn_dalocl_session_status_event session_status;
    /* The doubled word is the prefix gen_event_ followed by the event's own name,
       event_log_status; the naming rule is the same as for the other switches. */
    uint8_t gen_event_event_log_status;
    valt_vorn_dalocl_event_log_status_event event_log_status;
    uint8_t gen_event_osd_user_query_result;
    valt_vorn_dalocl_osd_user_query_result_event osd_user_query_result;
    uint8_t gen_event_osd_text_list_query_result;
    /* The largest part by far, 34136 of the 55848 bytes, at 15512 to 49647. */
    valt_vorn_dalocl_osd_text_list_query_result_event osd_text_list_query_result;
    uint8_t gen_event_device_status;
    valt_vorn_dalocl_device_status_event device_status;
    uint8_t gen_event_network_interface_status;
    /* Begins at 51452 and ends the record at 51452 + 4396 = 55848. An object of this size is
       better not a local variable on a thread with a small stack, and zeroing it first leaves all
       switches off except those that are then set. */
    valt_vorn_dalocl_network_interface_status_event network_interface_status;
} valt_vorn_dalocl_event_test_params;

/* ---------------------------------------------------------------------------------------------
 * 5. RPC list, identifiers and directions
 *
 * One row per exported RPC function, in identifier order:
 *   X(id, NAME, name, op, direction, record type, record bytes)
 *   id          the RPC identifier; constant VALT_VORN_DALOCL_RPC_<NAME>
 *   name        exported function valt_vorn_dalocl_rpc_<name>, client RPC function
 *               vorn_dalocl_client_rpc_<name>
 *   op          device operation tamsu:<op>: stub soap_call_tamsu__<op>, service function
 *               tamsu__<op>, "<op>" with #op
 *   direction   RESULT (the library fills the record), REQUEST (the library only reads it),
 *               BOTH (the record carries the key in and the result out), NONE (no record)
 *   record      the API record type (void for NONE) and its published size in bytes (0 for NONE)
 *
 * Use: define X with these seven parameters and expand VALT_VORN_DALOCL_RPC_LIST(X).  Inside X,
 * VALT_VORN_DALOCL_RPC_PARAMETERS(direction, type, variable) is a function's parameter list,
 * VALT_VORN_DALOCL_RPC_RECORD_POINTER(direction, variable) its record as a const void pointer
 * (NULL for NONE) and VALT_VORN_DALOCL_RPC_RECORD_SIZE(direction, type) the record's size.  Name
 * X's parameters so that none of them is spelt like a token the body uses (a parameter named type
 * replaces every "type" in the expansion).  For example, the exported functions:
 *
 *   #define DEFINE_RPC(id, NAME, name, op, direction, record, size)                          \
 *       int32_t valt_vorn_dalocl_rpc_##name VALT_VORN_DALOCL_RPC_PARAMETERS(direction, record, p) \
 *       {                                                                                  \
 *           return call(handle, url, id, VALT_VORN_DALOCL_RPC_DIRECTION_##direction,         \
 *                       VALT_VORN_DALOCL_RPC_RECORD_POINTER(direction, p),                   \
 *                       VALT_VORN_DALOCL_RPC_RECORD_SIZE(direction, record));                \
 *       }
 *   VALT_VORN_DALOCL_RPC_LIST(DEFINE_RPC)
 * ------------------------------------------------------------------------------------------- */

#define VALT_VORN_DALOCL_RPC_LIST(X)                                                                    \
    X(0, GET_IDENTITY, get_identity, getIdentity, RESULT,                                               \
      valt_vorn_dalocl_identity_params, 256)                                                            \
    X(1, GET_HOST_IDENTITY, get_host_identity, getHostIdentity, RESULT,                                 \
      valt_vorn_dalocl_host_identity_params, 256)                                                       \
    X(2, GET_OPERATION, get_operation, getOperation, RESULT,                                            \
      valt_vorn_dalocl_operation_params, 1032)                                                          \
    X(3, SET_OPERATION, set_operation, setOperation, REQUEST,                                           \
      valt_vorn_dalocl_operation_params, 1032)                                                          \
    X(4, GET_NETWORK, get_network, getNetwork, RESULT,                                                  \
      valt_vorn_dalocl_network_params, 1292)                                                            \
    X(5, SET_NETWORK, set_network, setNetwork, REQUEST,                                                 \
      valt_vorn_dalocl_network_params, 1292)                                                            \
    X(6, SET_PASSWORD, set_password, setPassword, REQUEST,                                              \
      valt_vorn_dalocl_password_params, 256)                                                            \
    X(7, SET_DISPLAY_TEXT, set_display_text, setDisplayText, REQUEST,                                   \
      valt_vorn_dalocl_display_text_params, 260)                                                        \
    X(8, SET_OSD_USER_QUERY, set_osd_user_query, setOsdUserQuery, REQUEST,                              \
      valt_vorn_dalocl_osd_user_query_params, 8240)                                                     \
    X(9, SET_OSD_TEXT_LIST_QUERY, set_osd_text_list_query, setOsdTextListQuery, REQUEST,                \
      valt_vorn_dalocl_osd_text_list_query_params, 33876)                                               \
    X(10, GET_OSD_USER_QUERY_STATUS, get_osd_user_query_status, getOsdUserQueryStatus, RESULT,          \
      valt_vorn_dalocl_osd_user_query_status_params, 1)                                                 \
    X(11, GET_OSD_SCREENSAVER, get_osd_screensaver, getOsdScreensaver, RESULT,                          \
      valt_vorn_dalocl_osd_screensaver_params, 260)                                                     \
    X(12, SET_OSD_SCREENSAVER, set_osd_screensaver, setOsdScreensaver, REQUEST,                         \
      valt_vorn_dalocl_osd_screensaver_params, 260)                                                     \
    X(13, GET_DALO_PROTOCOL_VERSION, get_dalo_protocol_version, getDaloProtocolVersion, RESULT,         \
      valt_vorn_dalocl_dalo_protocol_version_params, 256)                                               \
    X(14, GET_PROVISIONED_IDENTITY, get_provisioned_identity, getProvisionedId, RESULT,                 \
      valt_vorn_dalocl_provisioned_identity_params, 2052)                                               \
    X(15, GET_INVENTORY, get_inventory, getInventory, RESULT,                                           \
      valt_vorn_dalocl_inventory_params, 14040)                                                         \
    X(16, GET_CAPABILITY, get_capability, getCapability, RESULT,                                        \
      valt_vorn_dalocl_capability_params, 12)                                                           \
    X(17, SET_START_OSD_LOGO_DOWNLOAD, set_start_osd_logo_download, startOsdLogoDownload, REQUEST,      \
      valt_vorn_dalocl_start_osd_logo_download_params, 1280)                                            \
    X(18, SET_START_FIRMWARE_DOWNLOAD, set_start_firmware_download, startFirmwareDownload, REQUEST,     \
      valt_vorn_dalocl_start_firmware_download_params, 1280)                                            \
    X(19, SET_STOP_FIRMWARE_DOWNLOAD, set_stop_firmware_download, stopFirmwareDownload, REQUEST,        \
      valt_vorn_dalocl_stop_firmware_download_params, 256)                                              \
    X(20, SET_HOST_PROCESSOR_POWER_CONTROL, set_host_processor_power_control,                           \
      setHostProcessorPowerControl, REQUEST,                                                            \
      valt_vorn_dalocl_host_processor_power_control_params, 4)                                          \
    X(21, GET_HOST_PROCESSOR_POWER_STATUS, get_host_processor_power_status,                             \
      getHostProcessorPowerStatus, RESULT,                                                              \
      valt_vorn_dalocl_host_processor_power_status_params, 4)                                           \
    X(22, GET_CLIENT_POWER_BUTTON_FUNCTION, get_client_power_button_function, getClientPowerButton,     \
      RESULT, valt_vorn_dalocl_client_power_button_function_params, 4)                                  \
    X(23, SET_CLIENT_POWER_BUTTON_FUNCTION, set_client_power_button_function, setClientPowerButton,     \
      REQUEST, valt_vorn_dalocl_client_power_button_function_params, 4)                                 \
    X(24, GET_PEER, get_peer, getPeer, RESULT,                                                          \
      valt_vorn_dalocl_peer_params, 512)                                                                \
    X(25, SET_PEER, set_peer, setPeer, REQUEST,                                                         \
      valt_vorn_dalocl_peer_params, 512)                                                                \
    X(26, GET_USB_AUTHORIZATION, get_usb_authorization, getUsbAuth, RESULT,                             \
      valt_vorn_dalocl_usb_authorization_params, 400)                                                   \
    X(27, SET_USB_AUTHORIZATION, set_usb_authorization, setUsbAuth, REQUEST,                            \
      valt_vorn_dalocl_usb_authorization_params, 400)                                                   \
    X(28, GET_RDP_ATTRIBUTES, get_rdp_attributes, getRdpAttrib, RESULT,                                 \
      valt_vorn_dalocl_rdp_attributes_params, 16)                                                       \
    X(29, SET_RDP_ATTRIBUTES, set_rdp_attributes, setRdpAttrib, REQUEST,                                \
      valt_vorn_dalocl_rdp_attributes_params, 16)                                                       \
    X(30, SET_START_SESSION, set_start_session, startSession, REQUEST,                                  \
      valt_vorn_dalocl_start_session_params, 520)                                                       \
    X(31, SET_STOP_SESSION, set_stop_session, stopSession, REQUEST,                                     \
      valt_vorn_dalocl_stop_session_params, 256)                                                        \
    X(32, GET_SESSION_STATE, get_session_state, getSessionState, RESULT,                                \
      valt_vorn_dalocl_session_state_params, 1)                                                         \
    X(33, GET_SESSION_STATISTICS, get_session_statistics, getSessionStatistics, RESULT,                 \
      valt_vorn_dalocl_session_statistics_params, 44)                                                   \
    X(34, GET_EVENT_LOG, get_event_log, getEventLog, RESULT,                                            \
      valt_vorn_dalocl_event_log_params, 2568)                                                          \
    X(35, SET_RESET_TAMSU_PROCESSOR, set_reset_tamsu_processor, resetTamsuProcessor, NONE, void, 0)     \
    X(36, SET_RESET_HOST_PROCESSOR, set_reset_host_processor, resetHostProcessor, NONE, void, 0)        \
    X(37, SET_RESET_PARAMETERS, set_reset_parameters, resetParams, NONE, void, 0)                       \
    X(38, SET_EVENT_TEST, set_event_test, setEventTest, REQUEST,                                        \
      valt_vorn_dalocl_event_test_params, 55848)                                                        \
    X(39, GET_CONNECTED_SESSION_INFO, get_connected_session_info, getConnectedSessionInfo, RESULT,      \
      valt_vorn_dalocl_connected_session_info_params, 513)                                              \
    X(40, SET_DALO_DIAGNOSTICS, set_dalo_diagnostics, setDaloDiagnostics, REQUEST,                      \
      valt_vorn_dalocl_dalo_diagnostics_params, 1)                                                      \
    X(41, GET_DALO_DIAGNOSTICS, get_dalo_diagnostics, getDaloDiagnostics, RESULT,                       \
      valt_vorn_dalocl_dalo_diagnostics_params, 1)                                                      \
    X(42, GET_BOOTLOADER_IDENTITY, get_bootloader_identity, getBootloaderId, RESULT,                    \
      valt_vorn_dalocl_bootloader_identity_params, 1024)                                                \
    X(43, SET_OSD_PERIPHERALS, set_osd_peripherals, setOsdPeripherals, REQUEST,                         \
      valt_vorn_dalocl_osd_peripherals_params, 12)                                                      \
    X(44, GET_OSD_PERIPHERALS, get_osd_peripherals, getOsdPeripherals, RESULT,                          \
      valt_vorn_dalocl_osd_peripherals_params, 12)                                                      \
    X(45, SET_AUDIO, set_audio, setAudio, REQUEST,                                                      \
      valt_vorn_dalocl_audio_params, 2)                                                                 \
    X(46, GET_AUDIO, get_audio, getAudio, RESULT,                                                       \
      valt_vorn_dalocl_audio_params, 2)                                                                 \
    X(47, SET_MONITOR_EMULATION, set_monitor_emulation, setMonitorEmulation, REQUEST,                   \
      valt_vorn_dalocl_monitor_emulation_params, 4)                                                     \
    X(48, GET_MONITOR_EMULATION, get_monitor_emulation, getMonitorEmulation, RESULT,                    \
      valt_vorn_dalocl_monitor_emulation_params, 4)                                                     \
    X(49, SET_SECONDARY_ATTRIB, set_secondary_attrib, setSecondaryAttrib, REQUEST,                      \
      valt_vorn_dalocl_secondary_attrib_params, 260)                                                    \
    X(50, GET_SECONDARY_ATTRIB, get_secondary_attrib, getSecondaryAttrib, BOTH,                         \
      valt_vorn_dalocl_secondary_attrib_params, 260)                                                    \
    X(51, SET_EVENT_LOG_FILTER_MODE, set_event_log_filter_mode, setEventLogFilterMode, REQUEST,         \
      valt_vorn_dalocl_event_log_filter_mode_params, 4)                                                 \
    X(52, GET_EVENT_LOG_FILTER_MODE, get_event_log_filter_mode, getEventLogFilterMode, RESULT,          \
      valt_vorn_dalocl_event_log_filter_mode_params, 4)                                                 \
    X(53, SET_VORN_HEARTBEAT, set_vorn_heartbeat, setVornHeartbeat, REQUEST,                            \
      valt_vorn_dalocl_vorn_heartbeat_params, 8)                                                        \
    X(54, GET_VORN_HEARTBEAT, get_vorn_heartbeat, getVornHeartbeat, RESULT,                             \
      valt_vorn_dalocl_vorn_heartbeat_params, 8)                                                        \
    X(55, SET_DNS_SRV_DISCOVERY, set_dns_srv_discovery, setDnsSrvDiscovery, REQUEST,                    \
      valt_vorn_dalocl_dns_srv_discovery_params, 8)                                                     \
    X(56, GET_DNS_SRV_DISCOVERY, get_dns_srv_discovery, getDnsSrvDiscovery, RESULT,                     \
      valt_vorn_dalocl_dns_srv_discovery_params, 8)                                                     \
    X(57, SET_NTP, set_ntp, setNtp, REQUEST,                                                            \
      valt_vorn_dalocl_ntp_params, 524)                                                                 \
    X(58, GET_NTP, get_ntp, getNtp, RESULT,                                                             \
      valt_vorn_dalocl_ntp_params, 524)                                                                 \
    X(59, GET_RDP_CONFIG, get_rdp_config, getRdpConfig, RESULT,                                         \
      valt_vorn_dalocl_rdp_config_params, 1300)                                                         \
    X(60, SET_RDP_CONFIG, set_rdp_config, setRdpConfig, REQUEST,                                        \
      valt_vorn_dalocl_rdp_config_params, 1300)                                                         \
    X(61, GET_VIDEO, get_video, getVideo, RESULT,                                                       \
      valt_vorn_dalocl_video_params, 12)                                                                \
    X(62, SET_VIDEO, set_video, setVideo, REQUEST,                                                      \
      valt_vorn_dalocl_video_params, 12)                                                                \
    X(63, GET_FIRMWARE_PART_NUMBER, get_firmware_part_number, getFirmwarePartNumber, RESULT,            \
      valt_vorn_dalocl_firmware_part_number_params, 256)                                                \
    X(64, CHECK_PASSWORD, check_password, checkPassword, REQUEST,                                       \
      valt_vorn_dalocl_password_params, 256)                                                            \
    X(65, GET_SESSION_TYPE, get_session_type, getSessionType, RESULT,                                   \
      valt_vorn_dalocl_session_type_params, 4)                                                          \
    X(66, SET_SESSION_TYPE, set_session_type, setSessionType, REQUEST,                                  \
      valt_vorn_dalocl_session_type_params, 4)                                                          \
    X(67, GET_USB_UNAUTHORIZATION, get_usb_unauthorization, getUsbUnauth, RESULT,                       \
      valt_vorn_dalocl_usb_unauthorization_params, 400)                                                 \
    X(68, SET_USB_UNAUTHORIZATION, set_usb_unauthorization, setUsbUnauth, REQUEST,                      \
      valt_vorn_dalocl_usb_unauthorization_params, 400)                                                 \
    X(69, GET_LABEL, get_label, getLabel, RESULT,                                                       \
      valt_vorn_dalocl_label_params, 768)                                                               \
    X(70, SET_LABEL, set_label, setLabel, REQUEST,                                                      \
      valt_vorn_dalocl_label_params, 768)                                                               \
    X(71, GET_SNMP_TRAP, get_snmp_trap, getSnmpTrap, RESULT,                                            \
      valt_vorn_dalocl_snmp_trap_params, 260)                                                           \
    X(72, SET_SNMP_TRAP, set_snmp_trap, setSnmpTrap, REQUEST,                                           \
      valt_vorn_dalocl_snmp_trap_params, 260)                                                           \
    X(73, GET_VDM, get_vdm, getVdm, RESULT,                                                             \
      valt_vorn_dalocl_vdm_params, 264)                                                                 \
    X(74, SET_VDM, set_vdm, setVdm, REQUEST,                                                            \
      valt_vorn_dalocl_vdm_params, 264)                                                                 \
    X(75, SET_ROOT_CERTIFICATE, set_root_certificate, setRootCertificate, REQUEST,                      \
      valt_vorn_dalocl_root_certificate_params, 2048)                                                   \
    X(76, GET_NETWORK_EXTENSION, get_network_extension, getNetworkExtension, RESULT,                    \
      valt_vorn_dalocl_network_extension_params, 4408)                                                  \
    X(77, SET_NETWORK_EXTENSION, set_network_extension, setNetworkExtension, REQUEST,                   \
      valt_vorn_dalocl_network_extension_params, 4408)                                                  \
    X(78, GET_DEVICE_STATE, get_device_state, getDeviceState, RESULT,                                   \
      valt_vorn_dalocl_device_state_params, 1288)                                                       \
    X(79, GET_WAKE_ON_LAN, get_wake_on_lan, getWol, RESULT,                                             \
      valt_vorn_dalocl_wake_on_lan_params, 513)                                                         \
    X(80, SET_WAKE_ON_LAN, set_wake_on_lan, setWol, REQUEST,                                            \
      valt_vorn_dalocl_wake_on_lan_params, 513)                                                         \
    X(81, SET_CLIENT_POWER_CONTROL, set_client_power_control, setClientPowerControl, REQUEST,           \
      valt_vorn_dalocl_client_power_control_params, 4)                                                  \
    X(82, GET_VDM_KIOSK_MODE, get_vdm_kiosk_mode, getVdmKioskMode, RESULT,                              \
      valt_vorn_dalocl_vdm_kiosk_mode_params, 514)                                                      \
    X(83, SET_VDM_KIOSK_MODE, set_vdm_kiosk_mode, setVdmKioskMode, REQUEST,                             \
      valt_vorn_dalocl_vdm_kiosk_mode_params, 514)                                                      \
    X(84, SET_SECONDARY_STRING_ATTRIB, set_secondary_string_attrib, setSecondaryStringAttrib, REQUEST,  \
      valt_vorn_dalocl_secondary_string_attrib_params, 512)                                             \
    X(85, GET_SECONDARY_STRING_ATTRIB, get_secondary_string_attrib, getSecondaryStringAttrib, BOTH,     \
      valt_vorn_dalocl_secondary_string_attrib_params, 512)                                             \
    X(86, GET_VDM_SERVER_CACHE, get_vdm_server_cache, getVdmServerCache, RESULT,                        \
      valt_vorn_dalocl_vdm_server_cache_params, 6400)                                                   \
    X(87, SET_VDM_SERVER_CACHE, set_vdm_server_cache, setVdmServerCache, REQUEST,                       \
      valt_vorn_dalocl_vdm_server_cache_params, 6400)                                                   \
    X(88, GET_VDM_LOGON, get_vdm_logon, getVdmLogon, RESULT,                                            \
      valt_vorn_dalocl_vdm_logon_params, 772)                                                           \
    X(89, SET_VDM_LOGON, set_vdm_logon, setVdmLogon, REQUEST,                                           \
      valt_vorn_dalocl_vdm_logon_params, 772)                                                           \
    X(90, GET_USB_BRIDGED, get_usb_bridged, getUsbBridge, RESULT,                                       \
      valt_vorn_dalocl_usb_bridged_params, 120)                                                         \
    X(91, SET_USB_BRIDGED, set_usb_bridged, setUsbBridge, REQUEST,                                      \
      valt_vorn_dalocl_usb_bridged_params, 120)                                                         \
    X(92, GET_STATIC_IP_FALLBACK, get_static_ip_fallback, getStaticIpFallback, RESULT,                  \
      valt_vorn_dalocl_static_ip_fallback_params, 776)                                                  \
    X(93, SET_STATIC_IP_FALLBACK, set_static_ip_fallback, setStaticIpFallback, REQUEST,                 \
      valt_vorn_dalocl_static_ip_fallback_params, 776)                                                  \
    X(94, GET_SYSLOG, get_syslog, getSyslog, RESULT,                                                    \
      valt_vorn_dalocl_syslog_params, 264)                                                              \
    X(95, SET_SYSLOG, set_syslog, setSyslog, REQUEST,                                                   \
      valt_vorn_dalocl_syslog_params, 264)                                                              \
    X(96, GET_VDM_HELP_DESK, get_vdm_help_desk, getVdmHelpDesk, RESULT,                                 \
      valt_vorn_dalocl_vdm_help_desk_params, 1540)                                                      \
    X(97, SET_VDM_HELP_DESK, set_vdm_help_desk, setVdmHelpDesk, REQUEST,                                \
      valt_vorn_dalocl_vdm_help_desk_params, 1540)                                                      \
    X(98, SET_VDM_LOCAL_ADDRESS_MASK, set_vdm_local_address_mask, setVdmLocalAddressMask, REQUEST,      \
      valt_vorn_dalocl_vdm_local_address_mask_params, 512)                                              \
    X(99, GET_CERTIFICATE_STORE, get_certificate_store, getCertificateStore, BOTH,                      \
      valt_vorn_dalocl_certificate_store_params, 6152)                                                  \
    X(100, SET_CERTIFICATE_STORE, set_certificate_store, setCertificateStore, REQUEST,                  \
      valt_vorn_dalocl_certificate_store_params, 6152)                                                  \
    X(101, GET_DHCP_OPTION_VALUE, get_dhcp_option_value, getDhcpOptionValue, BOTH,                      \
      valt_vorn_dalocl_dhcp_option_value_params, 2056)                                                  \
    X(102, GET_AUTHENTICATION_8021X, get_authentication_8021x, getAuthentication8021x, RESULT,          \
      valt_vorn_dalocl_authentication_8021x_params, 520)                                                \
    X(103, SET_AUTHENTICATION_8021X, set_authentication_8021x, setAuthentication8021x, REQUEST,         \
      valt_vorn_dalocl_authentication_8021x_params, 520)                                                \
    X(104, GET_DISPLAY_TOPOLOGY, get_display_topology, getDisplayTopology, RESULT,                      \
      valt_vorn_dalocl_display_topology_params, 100)                                                    \
    X(105, SET_DISPLAY_TOPOLOGY, set_display_topology, setDisplayTopology, REQUEST,                     \
      valt_vorn_dalocl_display_topology_params, 100)

/* Directions of the record (the direction column's tokens with this prefix). */
typedef enum valt_vorn_dalocl_rpc_direction {
    VALT_VORN_DALOCL_RPC_DIRECTION_RESULT = 0,  /* the library fills the record */
    /* Also the reason for the const in the function's signature: a request record can be a
       constant object and can be used again for another device without being filled in again. */
    VALT_VORN_DALOCL_RPC_DIRECTION_REQUEST = 1, /* the library only reads the record */
    /* Four rows have it: the two secondary attribute reads, the certificate store read and the
       DHCP option read. The keys are name, certificate_index and option_number; they must be set
       before the call, or the device is asked for whatever the record happened to contain. */
    VALT_VORN_DALOCL_RPC_DIRECTION_BOTH = 2,    /* key in, result out, in one record */
    /* The three reset rows, 35 to 37, have it. Their type column is void and their size 0, so code
       that expands the list must not declare an object of the row's type or take its sizeof. */
    VALT_VORN_DALOCL_RPC_DIRECTION_NONE = 3     /* no record */
} valt_vorn_dalocl_rpc_direction;

/* The record parameter of an RPC function by direction (nothing for NONE). */
#define VALT_VORN_DALOCL_RPC_PARAMETER_RESULT(type, variable) , type *variable
/* The same text as for RESULT, since the library writes to the record in both cases. It has to
   exist separately because the macro's name is found by pasting the direction token. */
#define VALT_VORN_DALOCL_RPC_PARAMETER_BOTH(type, variable) , type *variable
/* The leading comma is part of the replacement in these macros, and not of the parameter list that
   uses them, so a row without a record leaves no stray comma behind url. */
#define VALT_VORN_DALOCL_RPC_PARAMETER_REQUEST(type, variable) , const type *variable
/* Expands to nothing, which gives the reset functions the parameter list (handle, url). */
#define VALT_VORN_DALOCL_RPC_PARAMETER_NONE(type, variable)
/* (handle, url[, record]) of an RPC function. */
#define VALT_VORN_DALOCL_RPC_PARAMETERS(direction, type, variable) \
    (valt_vorn_dalocl_handle handle, const char *url VALT_VORN_DALOCL_RPC_PARAMETER_##direction(type, variable))

/* The record's size in bytes by direction (0 for NONE). */
#define VALT_VORN_DALOCL_RPC_RECORD_SIZE_RESULT(type) sizeof(type)
#define VALT_VORN_DALOCL_RPC_RECORD_SIZE_BOTH(type) sizeof(type)
#define VALT_VORN_DALOCL_RPC_RECORD_SIZE_REQUEST(type) sizeof(type)
/* A plain 0 instead of sizeof(type), because type is void in these rows and sizeof(void) is not
   valid in standard C or C++. */
#define VALT_VORN_DALOCL_RPC_RECORD_SIZE_NONE(type) 0
/* The direction is pasted, so the four tokens RESULT, REQUEST, BOTH and NONE must not be defined
   as macros by a header included earlier. When the token arrives through another macro's parameter
   it is expanded first, and the pasted name would then not exist. */
#define VALT_VORN_DALOCL_RPC_RECORD_SIZE(direction, type) VALT_VORN_DALOCL_RPC_RECORD_SIZE_##direction(type)

/* The record parameter as a pointer by direction (NULL for NONE, which has no such parameter), so
 * that one function body serves every row. */
#define VALT_VORN_DALOCL_RPC_RECORD_POINTER_RESULT(variable) ((const void *)(variable))
/* The pointer becomes const void in all directions so that one common function can take it. For
   RESULT and BOTH that function has to cast the const away before it writes; this is allowed
   because the caller's parameter is a pointer to a non-const record. */
#define VALT_VORN_DALOCL_RPC_RECORD_POINTER_BOTH(variable) ((const void *)(variable))
#define VALT_VORN_DALOCL_RPC_RECORD_POINTER_REQUEST(variable) ((const void *)(variable))
/* Does not mention variable in its replacement. The expansion for a reset row therefore never
   names the record parameter, which its function does not have, and the same function body
   compiles for all rows. */
#define VALT_VORN_DALOCL_RPC_RECORD_POINTER_NONE(variable) ((const void *)NULL)
/* Example: the direction BOTH with the variable p gives ((const void *)(p)), and NONE with the
   same p gives ((const void *)NULL). */
#define VALT_VORN_DALOCL_RPC_RECORD_POINTER(direction, variable) \
    VALT_VORN_DALOCL_RPC_RECORD_POINTER_##direction(variable)

/* Row 61 becomes VALT_VORN_DALOCL_RPC_GET_VIDEO = 61. The number is written in the row and not
   counted by the compiler, so moving rows in the list does not renumber them. */
#define VALT_VORN_DALOCL_RPC_ID_ENTRY(id, NAME, name, op, direction, type, size) \
    VALT_VORN_DALOCL_RPC_##NAME = id,
/* Works like the event counter: 106 rows give 0 followed by 106 times +1. */
#define VALT_VORN_DALOCL_RPC_COUNT_ENTRY(id, NAME, name, op, direction, type, size) +1

/* RPC identifiers (the numbering is part of the contract with the connection layer). */
enum valt_vorn_dalocl_rpc_ids {
    /* Expands to all identifiers, then the count of rows. As the identifiers are dense from 0, id
       < VALT_VORN_DALOCL_RPC_COUNT is the validity test, and a table with that many places can be
       indexed by the identifier. A new function takes the next free number at the end; existing
       numbers stay. */
    VALT_VORN_DALOCL_RPC_LIST(VALT_VORN_DALOCL_RPC_ID_ENTRY)
    VALT_VORN_DALOCL_RPC_COUNT = 0 VALT_VORN_DALOCL_RPC_LIST(VALT_VORN_DALOCL_RPC_COUNT_ENTRY)
};

/* ---------------------------------------------------------------------------------------------
 * 6. Exported functions
 * ------------------------------------------------------------------------------------------- */

struct valt_vorn_log_config;

/* Life cycle.  Every function marked "needs init" returns -503 and does nothing while the library
 * is not initialised; connection-layer errors are returned unchanged. */

/* Starts the connection-layer instance "dalocl" with the caller's configuration (passed on as it
 * is); -503 when already initialised. */
int32_t valt_vorn_dalocl_init(const valt_vorn_soapcl_config *config);
/* Needs init.  Opens a client handle into *handle. */
int32_t valt_vorn_dalocl_open(valt_vorn_dalocl_handle *handle);
/* Needs init.  Closes a handle with its registrations. */
int32_t valt_vorn_dalocl_close(valt_vorn_dalocl_handle handle);
/* Needs init.  Ends the instance; on failure the library stays initialised. */
int32_t valt_vorn_dalocl_reset(void);

/* Callbacks (need init): results of the connection layer. */
int32_t valt_vorn_dalocl_register_event_cback(valt_vorn_dalocl_handle handle, uint32_t mask,
                                              valt_vorn_dalocl_event_cback cback, void *user);
/* Takes no mask, so single event classes cannot be named when deregistering. */
int32_t valt_vorn_dalocl_deregister_event_cback(valt_vorn_dalocl_handle handle);
/* The user pointer is handed over as it is, so what it points to has to live until the callback
   has been deregistered. There is no mask here: the registration is not limited to certain RPC
   identifiers. */
int32_t valt_vorn_dalocl_register_rpc_cback(valt_vorn_dalocl_handle handle,
                                            valt_vorn_dalocl_rpc_cback cback, void *user);
int32_t valt_vorn_dalocl_deregister_rpc_cback(valt_vorn_dalocl_handle handle);

/* Status pass-throughs (need init): the connection layer's value or code. */
int32_t valt_vorn_dalocl_get_status_state(uint32_t instance, uint32_t item);
int32_t valt_vorn_dalocl_get_status_config(uint32_t instance, uint32_t item);
/* Text of a result code (works before init); the connection layer's text, never null. */
const char *valt_vorn_dalocl_get_error_string(int32_t code, uint32_t reserved);

/* Logging (works before init): the logging library's results unchanged; set_level sets the
 * library's module (1) and then the connection layer's (3), -500 when either fails. */
int32_t valt_vorn_dalocl_log_init(const struct valt_vorn_log_config *config);
int32_t valt_vorn_dalocl_log_reset(void);
/* Two modules are set one after the other, so after -500 they may have different levels; calling
   again with the wanted level brings both to the same state. */
int32_t valt_vorn_dalocl_log_set_level(uint32_t level);

/* Fills a caller's buffer of VALT_VORN_DALOCL_BUILD_ID_SIZE bytes (layout valt_vorn_dalocl_build_id);
 * -502 for a null buffer.  Works before init. */
int32_t valt_vorn_dalocl_get_build_id(char *buffer);

/* Needs init.  Switches the connection layer's dump of SOAP messages. */
int32_t valt_vorn_dalocl_enable_soap_debug_log(uint8_t enable);

/* The 106 RPC functions, one per row of VALT_VORN_DALOCL_RPC_LIST, in its order:
 *   int32_t valt_vorn_dalocl_rpc_<name>(valt_vorn_dalocl_handle handle, const char *url,
 *                                       [const] <record type> *params);
 * the record const for REQUEST rows, absent for NONE rows.  Each returns -503 before init, -502 for
 * a null url or record (nothing is sent then), else the result of the device operation: 0, -500,
 * -501 (a request value refused before sending), -504 (device unreachable or timed out), -507,
 * -510, -511 (the device does not know the operation or attribute), -515 (wrong password, check
 * only) or a code of the connection layer. */
int32_t valt_vorn_dalocl_rpc_get_identity(valt_vorn_dalocl_handle handle, const char *url,
                                          valt_vorn_dalocl_identity_params *params);
/* Returns another id than get_identity: that one is the id of the device, this one the id a host
   reports for its host. */
int32_t valt_vorn_dalocl_rpc_get_host_identity(valt_vorn_dalocl_handle handle, const char *url,
                                               valt_vorn_dalocl_host_identity_params *params);
int32_t valt_vorn_dalocl_rpc_get_operation(valt_vorn_dalocl_handle handle, const char *url,
                                           valt_vorn_dalocl_operation_params *params);
/* The record holds all operation settings at once and has no way to mark a field as unchanged. To
   change one of them, read the record with get_operation, edit the field and write the whole
   record back; a record that was merely zeroed would carry empty strings and switches that are
   off. The other get and set pairs follow the same pattern. */
int32_t valt_vorn_dalocl_rpc_set_operation(valt_vorn_dalocl_handle handle, const char *url,
                                           const valt_vorn_dalocl_operation_params *params);
int32_t valt_vorn_dalocl_rpc_get_network(valt_vorn_dalocl_handle handle, const char *url,
                                         valt_vorn_dalocl_network_params *params);
/* The url addresses the device, so after a changed address or DHCP switch the old url may no
   longer reach it; later calls then need a new one. */
int32_t valt_vorn_dalocl_rpc_set_network(valt_vorn_dalocl_handle handle, const char *url,
                                         const valt_vorn_dalocl_network_params *params);
int32_t valt_vorn_dalocl_rpc_set_password(valt_vorn_dalocl_handle handle, const char *url,
                                          const valt_vorn_dalocl_password_params *params);
int32_t valt_vorn_dalocl_rpc_set_display_text(valt_vorn_dalocl_handle handle, const char *url,
                                              const valt_vorn_dalocl_display_text_params *params);
/* Puts the question to the device and returns without the answer. The user's entries come later as
   event 5, whose record uses the same field type, so a callback for that class should be
   registered before this call. */
int32_t valt_vorn_dalocl_rpc_set_osd_user_query(valt_vorn_dalocl_handle handle, const char *url,
                                                const valt_vorn_dalocl_osd_user_query_params *params);
/* The answer comes as event 6. The value fields are not sent, so a preset answer cannot be given
   through them. */
int32_t valt_vorn_dalocl_rpc_set_osd_text_list_query(valt_vorn_dalocl_handle handle, const char *url,
                                                     const valt_vorn_dalocl_osd_text_list_query_params *params);
/* Polls whether a query is still open; the answers themselves are delivered by the result events
   and not by this call. */
int32_t valt_vorn_dalocl_rpc_get_osd_user_query_status(valt_vorn_dalocl_handle handle, const char *url,
                                                       valt_vorn_dalocl_osd_user_query_status_params *params);
int32_t valt_vorn_dalocl_rpc_get_osd_screensaver(valt_vorn_dalocl_handle handle, const char *url,
                                                 valt_vorn_dalocl_osd_screensaver_params *params);
int32_t valt_vorn_dalocl_rpc_set_osd_screensaver(valt_vorn_dalocl_handle handle, const char *url,
                                                 const valt_vorn_dalocl_osd_screensaver_params *params);
int32_t valt_vorn_dalocl_rpc_get_dalo_protocol_version(valt_vorn_dalocl_handle handle, const char *url,
                                                       valt_vorn_dalocl_dalo_protocol_version_params *params);
int32_t valt_vorn_dalocl_rpc_get_provisioned_identity(valt_vorn_dalocl_handle handle, const char *url,
                                                      valt_vorn_dalocl_provisioned_identity_params *params);
/* Worth calling again when a session status event brings 10 or 11, which report a change of the
   USB or monitor inventory. One call refreshes both lists. */
int32_t valt_vorn_dalocl_rpc_get_inventory(valt_vorn_dalocl_handle handle, const char *url,
                                           valt_vorn_dalocl_inventory_params *params);
int32_t valt_vorn_dalocl_rpc_get_capability(valt_vorn_dalocl_handle handle, const char *url,
                                            valt_vorn_dalocl_capability_params *params);
/* The device operation is startOsdLogoDownload. The result tells how the request went; how the
   download ended is reported by the download status event, 2 for done and 3 for failed. */
int32_t valt_vorn_dalocl_rpc_set_start_osd_logo_download(valt_vorn_dalocl_handle handle, const char *url,
                                                         const valt_vorn_dalocl_start_osd_logo_download_params *params);
/* Ends in the same event as the logo download, with the values 0 for done and 1 for failed. The
   status word is what tells the two downloads apart. */
int32_t valt_vorn_dalocl_rpc_set_start_firmware_download(valt_vorn_dalocl_handle handle, const char *url,
                                                         const valt_vorn_dalocl_start_firmware_download_params *params);
int32_t valt_vorn_dalocl_rpc_set_stop_firmware_download(valt_vorn_dalocl_handle handle, const char *url,
                                                        const valt_vorn_dalocl_stop_firmware_download_params *params);
/* Takes a control value of 0 to 6. What state the host is in afterwards is read with the status
   call below or received as event 2, both in the status numbering. */
int32_t valt_vorn_dalocl_rpc_set_host_processor_power_control(valt_vorn_dalocl_handle handle, const char *url,
                                                              const valt_vorn_dalocl_host_processor_power_control_params *params);
int32_t valt_vorn_dalocl_rpc_get_host_processor_power_status(valt_vorn_dalocl_handle handle, const char *url,
                                                             valt_vorn_dalocl_host_processor_power_status_params *params);
int32_t valt_vorn_dalocl_rpc_get_client_power_button_function(valt_vorn_dalocl_handle handle, const char *url,
                                                              valt_vorn_dalocl_client_power_button_function_params *params);
/* The device operation is setClientPowerButton; list, record and function have the longer name
   with function at the end. */
int32_t valt_vorn_dalocl_rpc_set_client_power_button_function(valt_vorn_dalocl_handle handle, const char *url,
                                                              const valt_vorn_dalocl_client_power_button_function_params *params);
int32_t valt_vorn_dalocl_rpc_get_peer(valt_vorn_dalocl_handle handle, const char *url,
                                      valt_vorn_dalocl_peer_params *params);
int32_t valt_vorn_dalocl_rpc_set_peer(valt_vorn_dalocl_handle handle, const char *url,
                                      const valt_vorn_dalocl_peer_params *params);
int32_t valt_vorn_dalocl_rpc_get_usb_authorization(valt_vorn_dalocl_handle handle, const char *url,
                                                   valt_vorn_dalocl_usb_authorization_params *params);
/* Sends ten entries without a count. To add a rule, read the list, fill an entry whose
   class_id_specifier is 0 and write the list back; a record holding just the new rule would carry
   nine empty entries in place of the others. */
int32_t valt_vorn_dalocl_rpc_set_usb_authorization(valt_vorn_dalocl_handle handle, const char *url,
                                                   const valt_vorn_dalocl_usb_authorization_params *params);
int32_t valt_vorn_dalocl_rpc_get_rdp_attributes(valt_vorn_dalocl_handle handle, const char *url,
                                                valt_vorn_dalocl_rdp_attributes_params *params);
int32_t valt_vorn_dalocl_rpc_set_rdp_attributes(valt_vorn_dalocl_handle handle, const char *url,
                                                const valt_vorn_dalocl_rdp_attributes_params *params);
/* The steps that follow are seen in the session status event: for example 2 when connected, 5 when
   the peer is busy and 6 when it cannot be reached. */
int32_t valt_vorn_dalocl_rpc_set_start_session(valt_vorn_dalocl_handle handle, const char *url,
                                               const valt_vorn_dalocl_start_session_params *params);
int32_t valt_vorn_dalocl_rpc_set_stop_session(valt_vorn_dalocl_handle handle, const char *url,
                                              const valt_vorn_dalocl_stop_session_params *params);
int32_t valt_vorn_dalocl_rpc_get_session_state(valt_vorn_dalocl_handle handle, const char *url,
                                               valt_vorn_dalocl_session_state_params *params);
/* The record may be less strictly aligned than a 64-bit word, so the counters are taken from it by
   assignment. */
int32_t valt_vorn_dalocl_rpc_get_session_statistics(valt_vorn_dalocl_handle handle, const char *url,
                                                    valt_vorn_dalocl_session_statistics_params *params);
/* One call brings at most ten lines; num_outstanding tells whether to call again. */
int32_t valt_vorn_dalocl_rpc_get_event_log(valt_vorn_dalocl_handle handle, const char *url,
                                           valt_vorn_dalocl_event_log_params *params);
/* Has no record, so a null url is the one argument error that gives -502. This function and the
   two after it are the three rows with direction NONE. */
int32_t valt_vorn_dalocl_rpc_set_reset_tamsu_processor(valt_vorn_dalocl_handle handle, const char *url);
int32_t valt_vorn_dalocl_rpc_set_reset_host_processor(valt_vorn_dalocl_handle handle, const char *url);
int32_t valt_vorn_dalocl_rpc_set_reset_parameters(valt_vorn_dalocl_handle handle, const char *url);
/* Reads a record of 55848 bytes, the largest of the list. In it, the switches decide which of the
   nine event contents matter. */
int32_t valt_vorn_dalocl_rpc_set_event_test(valt_vorn_dalocl_handle handle, const char *url,
                                            const valt_vorn_dalocl_event_test_params *params);
int32_t valt_vorn_dalocl_rpc_get_connected_session_info(valt_vorn_dalocl_handle handle, const char *url,
                                                        valt_vorn_dalocl_connected_session_info_params *params);
int32_t valt_vorn_dalocl_rpc_set_dalo_diagnostics(valt_vorn_dalocl_handle handle, const char *url,
                                                  const valt_vorn_dalocl_dalo_diagnostics_params *params);
int32_t valt_vorn_dalocl_rpc_get_dalo_diagnostics(valt_vorn_dalocl_handle handle, const char *url,
                                                  valt_vorn_dalocl_dalo_diagnostics_params *params);
int32_t valt_vorn_dalocl_rpc_get_bootloader_identity(valt_vorn_dalocl_handle handle, const char *url,
                                                     valt_vorn_dalocl_bootloader_identity_params *params);
int32_t valt_vorn_dalocl_rpc_set_osd_peripherals(valt_vorn_dalocl_handle handle, const char *url,
                                                 const valt_vorn_dalocl_osd_peripherals_params *params);
int32_t valt_vorn_dalocl_rpc_get_osd_peripherals(valt_vorn_dalocl_handle handle, const char *url,
                                                 valt_vorn_dalocl_osd_peripherals_params *params);
int32_t valt_vorn_dalocl_rpc_set_audio(valt_vorn_dalocl_handle handle, const char *url,
                                       const valt_vorn_dalocl_audio_params *params);
int32_t valt_vorn_dalocl_rpc_get_audio(valt_vorn_dalocl_handle handle, const char *url,
                                       valt_vorn_dalocl_audio_params *params);
int32_t valt_vorn_dalocl_rpc_set_monitor_emulation(valt_vorn_dalocl_handle handle, const char *url,
                                                   const valt_vorn_dalocl_monitor_emulation_params *params);
int32_t valt_vorn_dalocl_rpc_get_monitor_emulation(valt_vorn_dalocl_handle handle, const char *url,
                                                   valt_vorn_dalocl_monitor_emulation_params *params);
int32_t valt_vorn_dalocl_rpc_set_secondary_attrib(valt_vorn_dalocl_handle handle, const char *url,
                                                  const valt_vorn_dalocl_secondary_attrib_params *params);
/* The record is not const, as the name goes in and name and value come out. An attribute that the
   device does not know gives -511, which is to be told apart from a value of 0. */
int32_t valt_vorn_dalocl_rpc_get_secondary_attrib(valt_vorn_dalocl_handle handle, const char *url,
                                                  valt_vorn_dalocl_secondary_attrib_params *params);
int32_t valt_vorn_dalocl_rpc_set_event_log_filter_mode(valt_vorn_dalocl_handle handle, const char *url,
                                                       const valt_vorn_dalocl_event_log_filter_mode_params *params);
int32_t valt_vorn_dalocl_rpc_get_event_log_filter_mode(valt_vorn_dalocl_handle handle, const char *url,
                                                       valt_vorn_dalocl_event_log_filter_mode_params *params);
int32_t valt_vorn_dalocl_rpc_set_vorn_heartbeat(valt_vorn_dalocl_handle handle, const char *url,
                                                const valt_vorn_dalocl_vorn_heartbeat_params *params);
int32_t valt_vorn_dalocl_rpc_get_vorn_heartbeat(valt_vorn_dalocl_handle handle, const char *url,
                                                valt_vorn_dalocl_vorn_heartbeat_params *params);
int32_t valt_vorn_dalocl_rpc_set_dns_srv_discovery(valt_vorn_dalocl_handle handle, const char *url,
                                                   const valt_vorn_dalocl_dns_srv_discovery_params *params);
int32_t valt_vorn_dalocl_rpc_get_dns_srv_discovery(valt_vorn_dalocl_handle handle, const char *url,
                                                   valt_vorn_dalocl_dns_srv_discovery_params *params);
int32_t valt_vorn_dalocl_rpc_set_ntp(valt_vorn_dalocl_handle handle, const char *url,
                                     const valt_vorn_dalocl_ntp_params *params);
int32_t valt_vorn_dalocl_rpc_get_ntp(valt_vorn_dalocl_handle handle, const char *url,
                                     valt_vorn_dalocl_ntp_params *params);
int32_t valt_vorn_dalocl_rpc_get_rdp_config(valt_vorn_dalocl_handle handle, const char *url,
                                            valt_vorn_dalocl_rdp_config_params *params);
int32_t valt_vorn_dalocl_rpc_set_rdp_config(valt_vorn_dalocl_handle handle, const char *url,
                                            const valt_vorn_dalocl_rdp_config_params *params);
int32_t valt_vorn_dalocl_rpc_get_video(valt_vorn_dalocl_handle handle, const char *url,
                                       valt_vorn_dalocl_video_params *params);
int32_t valt_vorn_dalocl_rpc_set_video(valt_vorn_dalocl_handle handle, const char *url,
                                       const valt_vorn_dalocl_video_params *params);
int32_t valt_vorn_dalocl_rpc_get_firmware_part_number(valt_vorn_dalocl_handle handle, const char *url,
                                                      valt_vorn_dalocl_firmware_part_number_params *params);
/* The password is compared on the device and the answer is the result code: 0 for a match, -515
   for a wrong password. Other codes, such as -504 for a device that cannot be reached, say nothing
   about the password and must not be shown as a wrong one. */
int32_t valt_vorn_dalocl_rpc_check_password(valt_vorn_dalocl_handle handle, const char *url,
                                            const valt_vorn_dalocl_password_params *params);
int32_t valt_vorn_dalocl_rpc_get_session_type(valt_vorn_dalocl_handle handle, const char *url,
                                              valt_vorn_dalocl_session_type_params *params);
int32_t valt_vorn_dalocl_rpc_set_session_type(valt_vorn_dalocl_handle handle, const char *url,
                                              const valt_vorn_dalocl_session_type_params *params);
int32_t valt_vorn_dalocl_rpc_get_usb_unauthorization(valt_vorn_dalocl_handle handle, const char *url,
                                                     valt_vorn_dalocl_usb_unauthorization_params *params);
/* Its record is a distinct type from that of set_usb_authorization although the rules inside have
   the same type, so swapping the two lists is caught when compiling. */
int32_t valt_vorn_dalocl_rpc_set_usb_unauthorization(valt_vorn_dalocl_handle handle, const char *url,
                                                     const valt_vorn_dalocl_usb_unauthorization_params *params);
int32_t valt_vorn_dalocl_rpc_get_label(valt_vorn_dalocl_handle handle, const char *url,
                                       valt_vorn_dalocl_label_params *params);
int32_t valt_vorn_dalocl_rpc_set_label(valt_vorn_dalocl_handle handle, const char *url,
                                       const valt_vorn_dalocl_label_params *params);
int32_t valt_vorn_dalocl_rpc_get_snmp_trap(valt_vorn_dalocl_handle handle, const char *url,
                                           valt_vorn_dalocl_snmp_trap_params *params);
int32_t valt_vorn_dalocl_rpc_set_snmp_trap(valt_vorn_dalocl_handle handle, const char *url,
                                           const valt_vorn_dalocl_snmp_trap_params *params);
int32_t valt_vorn_dalocl_rpc_get_vdm(valt_vorn_dalocl_handle handle, const char *url,
                                     valt_vorn_dalocl_vdm_params *params);
int32_t valt_vorn_dalocl_rpc_set_vdm(valt_vorn_dalocl_handle handle, const char *url,
                                     const valt_vorn_dalocl_vdm_params *params);
int32_t valt_vorn_dalocl_rpc_set_root_certificate(valt_vorn_dalocl_handle handle, const char *url,
                                                  const valt_vorn_dalocl_root_certificate_params *params);
int32_t valt_vorn_dalocl_rpc_get_network_extension(valt_vorn_dalocl_handle handle, const char *url,
                                                   valt_vorn_dalocl_network_extension_params *params);
int32_t valt_vorn_dalocl_rpc_set_network_extension(valt_vorn_dalocl_handle handle, const char *url,
                                                   const valt_vorn_dalocl_network_extension_params *params);
int32_t valt_vorn_dalocl_rpc_get_device_state(valt_vorn_dalocl_handle handle, const char *url,
                                              valt_vorn_dalocl_device_state_params *params);
int32_t valt_vorn_dalocl_rpc_get_wake_on_lan(valt_vorn_dalocl_handle handle, const char *url,
                                             valt_vorn_dalocl_wake_on_lan_params *params);
int32_t valt_vorn_dalocl_rpc_set_wake_on_lan(valt_vorn_dalocl_handle handle, const char *url,
                                             const valt_vorn_dalocl_wake_on_lan_params *params);
int32_t valt_vorn_dalocl_rpc_set_client_power_control(valt_vorn_dalocl_handle handle, const char *url,
                                                      const valt_vorn_dalocl_client_power_control_params *params);
int32_t valt_vorn_dalocl_rpc_get_vdm_kiosk_mode(valt_vorn_dalocl_handle handle, const char *url,
                                                valt_vorn_dalocl_vdm_kiosk_mode_params *params);
int32_t valt_vorn_dalocl_rpc_set_vdm_kiosk_mode(valt_vorn_dalocl_handle handle, const char *url,
                                                const valt_vorn_dalocl_vdm_kiosk_mode_params *params);
int32_t valt_vorn_dalocl_rpc_set_secondary_string_attrib(valt_vorn_dalocl_handle handle, const char *url,
                                                         const valt_vorn_dalocl_secondary_string_attrib_params *params);
int32_t valt_vorn_dalocl_rpc_get_secondary_string_attrib(valt_vorn_dalocl_handle handle, const char *url,
                                                         valt_vorn_dalocl_secondary_string_attrib_params *params);
int32_t valt_vorn_dalocl_rpc_get_vdm_server_cache(valt_vorn_dalocl_handle handle, const char *url,
                                                  valt_vorn_dalocl_vdm_server_cache_params *params);
/* A list shorter than 25 needs an empty entry after its last server. Zeroing the record before
   filling it provides that. */
int32_t valt_vorn_dalocl_rpc_set_vdm_server_cache(valt_vorn_dalocl_handle handle, const char *url,
                                                  const valt_vorn_dalocl_vdm_server_cache_params *params);
int32_t valt_vorn_dalocl_rpc_get_vdm_logon(valt_vorn_dalocl_handle handle, const char *url,
                                           valt_vorn_dalocl_vdm_logon_params *params);
int32_t valt_vorn_dalocl_rpc_set_vdm_logon(valt_vorn_dalocl_handle handle, const char *url,
                                           const valt_vorn_dalocl_vdm_logon_params *params);
int32_t valt_vorn_dalocl_rpc_get_usb_bridged(valt_vorn_dalocl_handle handle, const char *url,
                                             valt_vorn_dalocl_usb_bridged_params *params);
int32_t valt_vorn_dalocl_rpc_set_usb_bridged(valt_vorn_dalocl_handle handle, const char *url,
                                             const valt_vorn_dalocl_usb_bridged_params *params);
int32_t valt_vorn_dalocl_rpc_get_static_ip_fallback(valt_vorn_dalocl_handle handle, const char *url,
                                                    valt_vorn_dalocl_static_ip_fallback_params *params);
int32_t valt_vorn_dalocl_rpc_set_static_ip_fallback(valt_vorn_dalocl_handle handle, const char *url,
                                                    const valt_vorn_dalocl_static_ip_fallback_params *params);
int32_t valt_vorn_dalocl_rpc_get_syslog(valt_vorn_dalocl_handle handle, const char *url,
                                        valt_vorn_dalocl_syslog_params *params);
int32_t valt_vorn_dalocl_rpc_set_syslog(valt_vorn_dalocl_handle handle, const char *url,
                                        const valt_vorn_dalocl_syslog_params *params);
int32_t valt_vorn_dalocl_rpc_get_vdm_help_desk(valt_vorn_dalocl_handle handle, const char *url,
                                               valt_vorn_dalocl_vdm_help_desk_params *params);
int32_t valt_vorn_dalocl_rpc_set_vdm_help_desk(valt_vorn_dalocl_handle handle, const char *url,
                                               const valt_vorn_dalocl_vdm_help_desk_params *params);
int32_t valt_vorn_dalocl_rpc_set_vdm_local_address_mask(valt_vorn_dalocl_handle handle, const char *url,
                                                        const valt_vorn_dalocl_vdm_local_address_mask_params *params);
/* Reads one slot. Set certificate_index before the call and look at usage afterwards; a listing of
   the store takes 16 calls. */
int32_t valt_vorn_dalocl_rpc_get_certificate_store(valt_vorn_dalocl_handle handle, const char *url,
                                                   valt_vorn_dalocl_certificate_store_params *params);
int32_t valt_vorn_dalocl_rpc_set_certificate_store(valt_vorn_dalocl_handle handle, const char *url,
                                                   const valt_vorn_dalocl_certificate_store_params *params);
/* Set option_number before the call and test option_found afterwards; the value bytes count when
   the option was found. */
int32_t valt_vorn_dalocl_rpc_get_dhcp_option_value(valt_vorn_dalocl_handle handle, const char *url,
                                                   valt_vorn_dalocl_dhcp_option_value_params *params);
int32_t valt_vorn_dalocl_rpc_get_authentication_8021x(valt_vorn_dalocl_handle handle, const char *url,
                                                      valt_vorn_dalocl_authentication_8021x_params *params);
int32_t valt_vorn_dalocl_rpc_set_authentication_8021x(valt_vorn_dalocl_handle handle, const char *url,
                                                      const valt_vorn_dalocl_authentication_8021x_params *params);
int32_t valt_vorn_dalocl_rpc_get_display_topology(valt_vorn_dalocl_handle handle, const char *url,
                                                  valt_vorn_dalocl_display_topology_params *params);
/* The array count, the entries and the common settings travel in one record, so the arrangement is
   replaced as a unit and not display by display. */
int32_t valt_vorn_dalocl_rpc_set_display_topology(valt_vorn_dalocl_handle handle, const char *url,
                                                  const valt_vorn_dalocl_display_topology_params *params);

#ifdef __cplusplus
/* Each row of the list is declared above with the row's parameters: a row missing there, or
 * declared with other parameters, fails the build. */
#define VALT_VORN_DALOCL_RPC_DECLARATION_CHECK(id, NAME, name, op, direction, type, size)         \
    static_assert(__is_same(decltype(&valt_vorn_dalocl_rpc_##name),                              \
                            int32_t(*) VALT_VORN_DALOCL_RPC_PARAMETERS(direction, type, params)), \
                  "declaration of valt_vorn_dalocl_rpc_" #name);
/* For row 35 the check compares int32_t(*)(handle type, const char *) with the declared function,
   for row 0 the same with a pointer to the identity record as third parameter. It is limited to
   C++ because decltype and __is_same do not exist in C; the built-in spares the header
   <type_traits>. No semicolon follows, as the macro ends with one. */
VALT_VORN_DALOCL_RPC_LIST(VALT_VORN_DALOCL_RPC_DECLARATION_CHECK)
#undef VALT_VORN_DALOCL_RPC_DECLARATION_CHECK
#endif

/* ---------------------------------------------------------------------------------------------
 * 7. Published sizes
 * ------------------------------------------------------------------------------------------- */

/* Every RPC row's record has its published size. */
#define VALT_VORN_DALOCL_RPC_SIZE_CHECK(id, NAME, name, op, direction, type, size)       \
    VALT_VORN_DALOCL_STATIC_ASSERT(VALT_VORN_DALOCL_RPC_RECORD_SIZE(direction, type) == size, \
                                   "record size of valt_vorn_dalocl_rpc_" #name);
VALT_VORN_DALOCL_RPC_LIST(VALT_VORN_DALOCL_RPC_SIZE_CHECK)

/* Every event record has its published size. */
#define VALT_VORN_DALOCL_EVENT_SIZE_CHECK(index, NAME, Thing, thing, type, size) \
    VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(type) == size, "record size of " #type);
VALT_VORN_DALOCL_EVENT_LIST(VALT_VORN_DALOCL_EVENT_SIZE_CHECK)

/* The embedded records. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_event_endpoint) == 772, "event head");
/* Eight words of 4 bytes. The embedded records are checked by themselves because the size of an
   enclosing record alone does not show which part has changed. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_usb_device_params) == 32, "USB device");
/* Five strings of 256 bytes with alignment 1. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_monitor_params) == 1280, "monitor");
/* 4 + 32 + 2 x 256 = 548, then one switch with three padding bytes and one word. This is the step
   from one inventory entry to the next. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_usb_device_attached_params) == 556, "USB entry");
/* The port word and the 1280 bytes of monitor texts. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_monitor_attached_params) == 1284, "monitor entry");
/* Three strings and a word. The same number as the event head is a coincidence of layout; the
   fields differ. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_osd_field_descriptor_params) == 772, "OSD field");
/* 4 + 3 x 256 = 772, the count up to 776, and ten options of 256 bytes. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_osd_text_list_field_params) == 3336, "text list field");
/* Two specifier words and the whole 32-byte device record, including the 12 bytes that a rule does
   not use. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_authorization_mask_params) == 40, "USB rule");
/* One specifier word and two ids, so ten of them give the 120 bytes of rows 90 and 91. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_bridged_mask_params) == 12, "USB bridge rule");
/* Ties the structure to the length that a caller allocates, 3 x 30 = 90. A changed field width or
   a fourth field stops the build here instead of letting the library write past a buffer of the
   old size. */
VALT_VORN_DALOCL_STATIC_ASSERT(sizeof(valt_vorn_dalocl_build_id) == VALT_VORN_DALOCL_BUILD_ID_SIZE, "build id");
/* Counts rows, so a lost or an extra row stops the build. A new function needs a row in the list,
   a prototype in section 6 and a new number here. */
VALT_VORN_DALOCL_STATIC_ASSERT(VALT_VORN_DALOCL_RPC_COUNT == 106, "106 RPC identifiers");
/* Counts the rows of the event list. The masks are made with a signed 1 << index, and ALL shifts
   by the count itself, so the list must stay below 31 events. */
VALT_VORN_DALOCL_STATIC_ASSERT(VALT_VORN_DALOCL_EVENT_COUNT == 10, "10 device events");

#ifdef __cplusplus
}
#endif

#endif
