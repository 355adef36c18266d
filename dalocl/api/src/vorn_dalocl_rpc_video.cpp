// Copy and check rules of the records that shape a device's sessions: video settings, the session
// type and the RDP configuration, whose password never appears in a log line.
#include "vorn_dalocl_rpc_visit.h"

namespace {

// Neither quality number is range-checked or compared with the other: number() only asserts at
// compile time that both sides have the same width.
constexpr auto video_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_local_cursor, s.enableLocalCursor);
    v.number(a.minimum_image_quality, s.minimumImageQuality);
    v.number(a.maximum_initial_image_quality, s.maximumInitialImageQuality);
};

// On a set, a type equal to the count already fails the check, before any parameters are
// allocated.
constexpr auto session_type_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.type, s.type, "type", VALT_VORN_DALOCL_SESSION_TYPE_COUNT);
};

// Order matters on a read: an audioMode outside its type leaves username, password and domain
// written and every switch below untouched.
constexpr auto rdp_config_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.username, s.username);
    // A set does not copy the password; the request points into the caller's record, which must
    // stay alive until it is sent.
    v.secret(a.password, s.password);
    v.text(a.domain, s.domain);
    v.choice(a.audio_mode, s.audioMode, "audioMode", VALT_VORN_DALOCL_RDP_AUDIO_TYPE_COUNT);
    // Switches are normalised: a byte of 2 is sent as true_, and a received true_ is stored as 1.
    v.flag(a.enable_redirect_smartcards, s.enableRedirectSmartcards);
    v.flag(a.enable_auto_reconnection, s.enableAutoReconnection);
    v.flag(a.enable_compression, s.enableCompression);
    v.flag(a.enable_remote_keyboard_hook, s.enableRemoteKeyboardHook);
    v.flag(a.enable_redirect_drives, s.enableRedirectDrives);
    v.flag(a.enable_redirect_pos_devices, s.enableRedirectPosDevices);
    v.flag(a.enable_redirect_printers, s.enableRedirectPrinters);
    v.flag(a.enable_redirect_com_ports, s.enableRedirectComPorts);
    v.text(a.alternate_shell, s.alternateShell);
    v.text(a.shell_working_directory, s.shellWorkingDirectory);
    v.flag(a.enable_wallpaper, s.enableWallpaper);
    v.flag(a.enable_full_window_drag, s.enableFullWindowDrag);
    v.flag(a.enable_menu_anims, s.enableMenuAnims);
    v.flag(a.enable_themes, s.enableThemes);
    v.flag(a.enable_bitmap_cache_persist, s.enableBitmapCachePersist);
    v.flag(a.enable_prompt_for_credentials, s.enablePromptForCredentials);
    v.flag(a.enable_cred_ssp_support, s.enableCredSspSupport);
};

}  // namespace

// The string only names the parameters in the message logged when they are absent; the member
// itself is reached by structured binding, so the response must have exactly one.
VORN_DALOCL_RESPONSE_RULES(GET_VIDEO, "videoParams", video_fields)
VORN_DALOCL_REQUEST_RULES(SET_VIDEO, video_fields)
VORN_DALOCL_RESPONSE_RULES(GET_SESSION_TYPE, "sessionTypeParams", session_type_fields)
VORN_DALOCL_REQUEST_RULES(SET_SESSION_TYPE, session_type_fields)
VORN_DALOCL_RESPONSE_RULES(GET_RDP_CONFIG, "rdpConfigParams", rdp_config_fields)
VORN_DALOCL_REQUEST_RULES(SET_RDP_CONFIG, rdp_config_fields)
