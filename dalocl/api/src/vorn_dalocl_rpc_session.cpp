// Copy and check rules of the operations around a device's sessions and its diagnostic log: RDP
// attributes, starting and stopping a session, the session's state, its peer and its traffic
// counters, and the diagnostic log switch.
#include "vorn_dalocl_rpc_visit.h"

namespace {

constexpr auto resolution_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.width, s.width);
    v.number(a.height, s.height);
};

constexpr auto rdp_attributes_fields = [](auto &v, auto &a, auto &s) {
    v.choice(a.bit_depth, s.bitDepth, "bitDepth", VALT_VORN_DALOCL_BIT_DEPTH_TYPE_COUNT);
    v.record(a.resolution, s.resolution, "resolution", resolution_fields);
    v.number(a.terminal_server_port, s.terminalServerPort);
};

constexpr auto start_session_fields = [](auto &v, auto &a, auto &s) {
    v.record(a.peer, s.peer, "peer", vorn_dalocl_peer_fields);
    v.flag(a.enable_audio, s.enableAudio);
    v.flag(a.enable_dual_monitor, s.enableDualMonitor);
    v.choice(a.type, s.type, "type", VALT_VORN_DALOCL_SESSION_TYPE_COUNT);
};

constexpr auto stop_session_fields = [](auto &v, auto &a, auto &s) { v.text(a.reason, s.reason); };

constexpr auto session_state_fields = [](auto &v, auto &a, auto &s) { v.flag(a.connected, s.connected); };

// The peer of a connected session is read MAC address first.
constexpr auto connected_peer_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.mac_addr, s.macAddr);
    v.text(a.address, s.address);
};

constexpr auto connected_session_info_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.sleeping, s.sleeping);
    v.record(a.peer, s.peer, "peer", connected_peer_fields);
};

constexpr auto dalo_diagnostics_fields = [](auto &v, auto &a, auto &s) {
    v.flag(a.enable_dalo_diagnostic_log, s.enableDaloDiagnosticLog);
};

constexpr const vorn_dalocl_rpc_info &kStatistics = vorn_dalocl_rpc_table[VALT_VORN_DALOCL_RPC_GET_SESSION_STATISTICS];

}  // namespace

VORN_DALOCL_RESPONSE_RULES(GET_RDP_ATTRIBUTES, "rdpAttribParams", rdp_attributes_fields)
VORN_DALOCL_REQUEST_RULES(SET_RDP_ATTRIBUTES, rdp_attributes_fields)
VORN_DALOCL_REQUEST_RULES(SET_START_SESSION, start_session_fields)
VORN_DALOCL_REQUEST_RULES(SET_STOP_SESSION, stop_session_fields)
VORN_DALOCL_RESPONSE_RULES(GET_SESSION_STATE, "sessionStateParams", session_state_fields)
VORN_DALOCL_RESPONSE_RULES(GET_CONNECTED_SESSION_INFO, "connectedSessionInfoParams", connected_session_info_fields)
VORN_DALOCL_REQUEST_RULES(SET_DALO_DIAGNOSTICS, dalo_diagnostics_fields)
VORN_DALOCL_RESPONSE_RULES(GET_DALO_DIAGNOSTICS, "daloDiagnosticsParams", dalo_diagnostics_fields)

// The statistics record is packed (its counters may sit off their natural alignment), so its
// counters are assigned by value rather than through the field visitors' references.
template <>
int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_SESSION_STATISTICS>::copy_response(const response &received,
                                                                                   record *out)
{
    const tamsu__sessionStatisticsParamsType *params = received.sessionStatisticsParams;
    if (!params)
        return vorn_dalocl_missing_params(kStatistics.client_function, "sessionStatisticsParams");
    out->num_tx_tamsu_pkts = params->numTxTamsuPkts;
    out->num_rx_tamsu_pkts = params->numRxTamsuPkts;
    out->num_tx_tamsu_bytes = params->numTxTamsuBytes;
    out->num_rx_tamsu_bytes = params->numRxTamsuBytes;
    out->num_rx_tamsu_loss_pkts = params->numRxTamsuLossPkts;
    out->latency = params->latency;
    return VALT_OK;
}
