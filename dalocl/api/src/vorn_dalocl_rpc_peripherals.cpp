// Copy and check rules of three small device settings read and written whole: the mouse and keyboard
// settings of a client's on-screen display, a host's monitor emulation on its four DVI ports, and the
// audio switches.  Nothing in them is validated; a switch byte other than 0 goes to the device as
// true.
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto osd_peripherals_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.mouse_pointer_scale, s.mousePointerScale);
    v.number(a.keyboard_repeat_delay, s.keyboardRepeatDelay);
    v.number(a.keyboard_repeat_rate, s.keyboardRepeatPeriod);
};

constexpr auto audio_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_audio, s.enableAudio);
    v.flag(a.enable_audio_compression, s.enableAudioCompression);
};

constexpr auto monitor_emulation_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_dvi1_monitor_emulation, s.enableDvi1MonitorEmulation);
    v.flag(a.enable_dvi2_monitor_emulation, s.enableDvi2MonitorEmulation);
    v.flag(a.enable_dvi3_monitor_emulation, s.enableDvi3MonitorEmulation);
    v.flag(a.enable_dvi4_monitor_emulation, s.enableDvi4MonitorEmulation);
};

}  // namespace

VORN_DALOCL_REQUEST_RULES(SET_OSD_PERIPHERALS, osd_peripherals_fields)
VORN_DALOCL_RESPONSE_RULES(GET_OSD_PERIPHERALS, "osdPeripheralsParams", osd_peripherals_fields)
VORN_DALOCL_REQUEST_RULES(SET_AUDIO, audio_fields)
VORN_DALOCL_RESPONSE_RULES(GET_AUDIO, "audioParams", audio_fields)
VORN_DALOCL_REQUEST_RULES(SET_MONITOR_EMULATION, monitor_emulation_fields)
VORN_DALOCL_RESPONSE_RULES(GET_MONITOR_EMULATION, "monitorEmulationParams", monitor_emulation_fields)
