/* The operation handlers of the vorncore service (the generated service
 * functions vorncore__<op>): each checks and copies the request's values
 * into the daemon's fixed-size records, calls its manager operations on the
 * serving thread and answers with an empty response (the password check:
 * verified) or with a coded fault.
 *
 * Refused input is a Sender fault "-501:<check>"; nothing is called and
 * nothing is logged.  A failed call is logged with the manager's result and
 * answered with a Receiver fault "<result>:<operation> failed".
 *
 * The managers are reached through the services they offer through the
 * frame, with the records their services take; one that the program does
 * not contain yet, or that is not running, answers as a manager that does
 * not exist (-503).  The password check is the vornci manager's own (-503
 * until it is started). */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "valt_vornci_H.h"
#include "valt_vorn_log.h"
#include "valt_vorn_result.h"
#include "valt_vorn_soapcl.h"
#include "valt_vorn_core_database_download.h"
#include "vorn_core_database.h"
#include "vorn_core_discovery_services.h"
#include "vorn_core_dns_srv_services.h"
#include "vorn_core_download_services.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown_services.h"
#include "vorn_core_log_services.h"
#include "vorn_core_peering_services.h"
#include "vorn_core_rediscovery_services.h"
#include "vorn_core_session_services.h"
#include "vorn_core_slp_services.h"
#include "vorn_core_vornci.h"
#include "vorn_core_vornci_manager.h"

namespace {

// Size of the local buffers for addresses, host names and the password: 255 characters and the
// terminator. A text of 256 characters is refused, not cut.
constexpr uint32_t kTextSize = 256;

/* Refused input: Sender fault "-501:<problem>". */
int refuse(struct soap *soap, const char *problem)
{
    // The text is either memory of the soap context or the static no-memory text, so it is set
    // when the fault is built and is not freed here.
    char *text = nullptr;
    vorn_core_vornci_populate_fault_string(soap, VALT_ERR_INVALID, problem, &text);
    return soap_sender_fault(soap, text, nullptr);
}

/* A failed manager call: logged with its result, answered with a Receiver
 * fault "<code>:<call> failed" (code is the result unless the operation
 * answers a fixed one). */
int call_failed(struct soap *soap, const char *handler, const char *call, int result, int code)
{
    // The log gets the result and the fault gets the code, so a handler that answers a fixed code
    // still leaves the manager's own result behind. __LINE__ is this line for every caller; the
    // handler and call names tell where the failure arose.
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_FAILURE, __LINE__, result, "%s: %s failed", handler,
                              call);
    // snprintf cuts a reason that is too long. The code and its colon are put in front afterwards
    // within the same size, so a very long call name may lose a little more of its end there.
    char reason[VORN_CORE_VORNCI_FAULT_TEXT_SIZE];
    snprintf(reason, sizeof reason, "%s failed", call);
    char *text = nullptr;
    vorn_core_vornci_populate_fault_string(soap, code, reason, &text);
    return soap_receiver_fault(soap, text, nullptr);
}

// The usual form, where the logged result is also the answered code: result -503 of a call "x" is
// answered as "-503:x failed".
int call_failed(struct soap *soap, const char *handler, const char *call, int result)
{
    return call_failed(soap, handler, call, result, result);
}

/* Copies a request text into its buffer; false when it does not fit with
 * its terminator (nothing of the buffer is used then).  An absent text
 * copies as "". */
template <size_t N>
bool copy_text(char (&dst)[N], const char *src)
{
    // N comes from the array's type, so the limit cannot disagree with the buffer. A plain pointer
    // as destination does not compile.
    return valt_vorn_soapcl_copy_rpc_str_to_user(dst, src, N) == VALT_OK;
}

/* The rules of every target identifier member, in their order; the problem
 * text of the first one broken, or null. */
const char *copy_target(const struct vorncore__targetIdType &in, vorn_core_target_id *out)
{
    // Exactly two types pass, and the check comes before any copying. A request with both a wrong
    // type and an overlong address is therefore answered with the type problem.
    if (in.targetType != vorncore__targetType__targetTypeClient && in.targetType != vorncore__targetType__targetTypeHost)
        return "invalid value for target.targetType";
    // The record is filled as the checks pass, so a later problem leaves it partly written. The
    // handlers keep it in a local variable and return at once on a problem, so a partial record
    // does not reach a manager.
    out->target_type = in.targetType;
    if (!copy_text(out->mac_address, in.macAddress))
        return "target.macAddress string is too long";
    if (!copy_text(out->unique_id_string, in.uniqueId))
        return "target.uniqueId string is too long";
    return nullptr;
}

/* One text of a label: copied when its flag is set, else empty. */
template <size_t N>
bool copy_label_text(char (&dst)[N], uint8_t *flag, const char *src, xsd__boolean set)
{
    *flag = set != valt_vornci_bool__false;
    // A text whose flag is off is not looked at, so even an overlong one is accepted then. A flag
    // that is on with an absent text gives flag 1 and "", which the manager can tell from flag 0
    // and "".
    if (!*flag) {
        dst[0] = '\0';
        return true;
    }
    return copy_text(dst, src);
}

constexpr const char kNoParameter[] = "RPC requires input parameter";

/* The operations without parameters: one manager call, an empty answer. */
int answer_single_call(struct soap *soap, const char *handler, const char *call, int result)
{
    // The manager call stands in the caller's argument list, so it has already run when this
    // function is entered; here its result is merely turned into the answer.
    return result == VALT_OK ? SOAP_OK : call_failed(soap, handler, call, result);
}

/* The adds by address and by name: the answer names -501 whatever the
 * discovery manager said; the log has its result. */
int add_target(struct soap *soap, const char *handler, const char *call, int result)
{
    // With a result of -503 the log shows -503, while the caller of the service reads "-501:<call>
    // failed". Both the Receiver fault and the log entry come from call_failed, as for the other
    // operations.
    return result == VALT_OK ? SOAP_OK : call_failed(soap, handler, call, result, VALT_ERR_INVALID);
}

}  // namespace

// Checks the target type against the range of the discovery enumeration, which is wider than the
// two types copy_target allows, and hands the request to the SLP manager.
int vorncore__discoveryDoDiscovery(struct soap *soap, struct vorncore__discoveryDoDiscoveryParamsType *params,
                                   struct vorncore__discoveryDoDiscoveryResponse *response)
{
    // The response gets its defaults before anything can fail, so it holds defined values on the
    // fault paths too. The other handlers begin the same way.
    soap_default_vorncore__discoveryDoDiscoveryResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    vorn_core_slp_discovery_request request{};
    // A range check, which relies on the enumerators from All to HostOnly having consecutive
    // values. A new enumerator outside these two ends would be refused until the bounds are
    // changed.
    if (params->targetType < vorncore__discoveryTargetType__targetTypeAll ||
        params->targetType > vorncore__discoveryTargetType__targetTypeHostOnly)
        return refuse(soap, "invalid value for targetType");
    request.discovery_target_type = params->targetType;
    // Turns the schema's boolean into a plain true or false; whatever is not the false enumerator
    // counts as true.
    request.get_attributes = params->getAttributes != valt_vornci_bool__false;
    return answer_single_call(soap, __func__, "valt_vorn_core_slp_do_discovery",
                              vorn_core_call_service(&vorn_core_slp_services::do_discovery, &request));
}

// Two manager calls in a fixed order for one target, both on the serving thread: the rediscovery
// first, then the session poll. The request is answered after both have returned.
int vorncore__discoveryRediscover(struct soap *soap, struct vorncore__discoveryRediscoverParamsType *params,
                                  struct vorncore__discoveryRediscoverResponse *response)
{
    soap_default_vorncore__discoveryRediscoverResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    vorn_core_target_id target{};
    if (const char *problem = copy_target(params->target, &target))
        return refuse(soap, problem);
    int rc = vorn_core_call_service(&vorn_core_rediscovery_services::rediscover_blocking, &target);
    if (rc != VALT_OK)
        return call_failed(soap, __func__, "valt_vorn_core_rediscovery_rediscover_blocking", rc);
    // Reached only when the rediscovery succeeded. A fault from here names the poll, and the
    // rediscovery that went before it is not undone.
    rc = vorn_core_call_service(&vorn_core_session_services::poll_target_blocking, &target);
    if (rc != VALT_OK)
        return call_failed(soap, __func__, "valt_vorn_core_session_poll_target_blocking", rc);
    return SOAP_OK;
}

// There are no parameters, hence no input to refuse: the answer is either empty or a Receiver
// fault, and the latter has a log entry.
int vorncore__discoveryDoRediscovery(struct soap *soap, struct vorncore__discoveryDoRediscoveryResponse *response)
{
    soap_default_vorncore__discoveryDoRediscoveryResponse(soap, response);
    return answer_single_call(soap, __func__, "valt_vorn_core_rediscovery_do_rediscovery",
                              vorn_core_call_service(&vorn_core_rediscovery_services::do_rediscovery));
}

// Checks just the length of the address. Its form is left to the discovery manager, whose refusal
// add_target answers with -501, the same code as for refused input but in a Receiver fault.
int vorncore__discoveryAddTargetAtIP(struct soap *soap, struct vorncore__discoveryAddTargetAtIPParamsType *params,
                                     struct vorncore__discoveryAddTargetAtIPResponse *response)
{
    soap_default_vorncore__discoveryAddTargetAtIPResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    char ip_address[kTextSize];
    if (!copy_text(ip_address, params->ipAddress))
        return refuse(soap, "ipAddress string is too long");
    return add_target(soap, __func__, "valt_vorn_core_discovery_add_target_at_ip",
                      vorn_core_call_service(&vorn_core_discovery_services::add_target_at_ip,
                                             ip_address));
}

int vorncore__discoveryScanIPAddressRange(struct soap *soap,
                                          struct vorncore__discoveryScanIPAddressRangeParamsType *params,
                                          struct vorncore__discoveryScanIPAddressRangeResponse *response)
{
    soap_default_vorncore__discoveryScanIPAddressRangeResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    // Both ends are copied before the manager is called, so an overlong last address starts no
    // scan.
    char first[kTextSize];
    char last[kTextSize];
    if (!copy_text(first, params->firstIpAddress))
        return refuse(soap, "firstIpAddress string is too long");
    if (!copy_text(last, params->lastIpAddress))
        return refuse(soap, "lastIpAddress string is too long");
    // Neither the form of the two addresses nor their order is checked here; the manager's result
    // decides, and it reaches the caller unchanged as the fault's code.
    return answer_single_call(soap, __func__, "valt_vorn_core_discovery_scan_ip_address_range",
                              vorn_core_call_service(&vorn_core_discovery_services::scan_ip_address_range,
                                                     first, last));
}

// The request carries no range, so it cannot choose between scans; what is cancelled is up to the
// discovery manager.
int vorncore__discoveryCancelScanIPAddressRange(struct soap *soap,
                                                struct vorncore__discoveryCancelScanIPAddressRangeResponse *response)
{
    soap_default_vorncore__discoveryCancelScanIPAddressRangeResponse(soap, response);
    return answer_single_call(soap, __func__, "valt_vorn_core_discovery_cancel_scan_ip_address_range",
                              vorn_core_call_service(&vorn_core_discovery_services::cancel_scan_ip_address_range));
}

// The counterpart of adding by address, with the same answers: a host name of up to 255 characters
// goes to the manager as it came.
int vorncore__discoveryAddTargetAtFQDN(struct soap *soap, struct vorncore__discoveryAddTargetAtFQDNParamsType *params,
                                       struct vorncore__discoveryAddTargetAtFQDNResponse *response)
{
    soap_default_vorncore__discoveryAddTargetAtFQDNResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    char fqdn[kTextSize];
    if (!copy_text(fqdn, params->fqdnAddress))
        return refuse(soap, "fqdnAddress string is too long");
    return add_target(soap, __func__, "valt_vorn_core_discovery_add_target_at_fqdn",
                      vorn_core_call_service(&vorn_core_discovery_services::add_target_at_fqdn,
                                             fqdn));
}

// Tells a wrong password from a check that could not be made: the first is a normal response with
// verified false, the second a Receiver fault.
int vorncore__discoveryCheckPassword(struct soap *soap, struct vorncore__discoveryCheckPasswordParamsType *params,
                                     struct vorncore__discoveryCheckPasswordResponse *response)
{
    soap_default_vorncore__discoveryCheckPasswordResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    vorn_core_target_id target{};
    if (const char *problem = copy_target(params->target, &target))
        return refuse(soap, problem);
    char password[kTextSize];
    if (!copy_text(password, params->password))
        return refuse(soap, "password string is too long");
    // Reaches valt_vorn_core_vornci_check_password, which makes its own copy for the manager's
    // thread. The local buffer is not needed after the return and can be cleared before the result
    // is looked at.
    const int rc = vorn_core_call_service(&vorn_core_vornci_services::check_password, &target, password);
    /* the password leaves no trace on the serving thread's stack */
    memset(password, 0, sizeof password);
    // VALT_ERR_PASSWORD is an answer and not a failure, so it is neither logged nor turned into a
    // fault here.
    if (rc != VALT_OK && rc != VALT_ERR_PASSWORD)
        return call_failed(soap, __func__, "valt_vorn_core_vornci_check_password", rc);
    // Two results are left at this point: VALT_OK gives true, VALT_ERR_PASSWORD gives false.
    response->verified = rc == VALT_OK ? valt_vornci_bool__true : valt_vornci_bool__false;
    return SOAP_OK;
}

int vorncore__discoveryDoDNSSRVUpdate(struct soap *soap, struct vorncore__discoveryDoDNSSRVUpdateResponse *response)
{
    soap_default_vorncore__discoveryDoDNSSRVUpdateResponse(soap, response);
    return answer_single_call(soap, __func__, "valt_vorn_core_dns_srv_do_dns_srv_update",
                              vorn_core_call_service(&vorn_core_dns_srv_services::do_dns_srv_update));
}

// Copies the file's path, name and type, in this order, and registers it with the download
// manager. The first broken rule decides the problem text.
int vorncore__downloadRegisterFtpFile(struct soap *soap, struct vorncore__downloadRegisterFtpFileParamsType *params,
                                      struct vorncore__downloadRegisterFtpFileResponse *response)
{
    soap_default_vorncore__downloadRegisterFtpFileResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    // Zero-filled, so members of the record that this handler does not set reach the manager as
    // zero.
    vorn_core_download_ftp_file file{};
    if (!copy_text(file.ftp_file_identifier.path, params->file.identifier.path))
        return refuse(soap, "file.identifier.path string is too long");
    if (!copy_text(file.ftp_file_identifier.filename, params->file.identifier.filename))
        return refuse(soap, "file.identifier.filename string is too long");
    // Two file types are known here. The check stands before the assignment, so the record does
    // not take on another value.
    if (params->file.type != vorncore__downloadFileType__downloadFileTypeFirmware &&
        params->file.type != vorncore__downloadFileType__downloadFileTypeOSDLogo)
        return refuse(soap, "invalid value for file.type");
    file.type = params->file.type;
    return answer_single_call(soap, __func__, "valt_vorn_core_download_register_ftp_file",
                              vorn_core_call_service(&vorn_core_download_services::register_ftp_file,
                                                     &file));
}

int vorncore__downloadDoDownload(struct soap *soap, struct vorncore__downloadDoDownloadResponse *response)
{
    soap_default_vorncore__downloadDoDownloadResponse(soap, response);
    return answer_single_call(soap, __func__, "valt_vorn_core_download_download_targets",
                              vorn_core_call_service(&vorn_core_download_services::check_target_is_due));
}

int vorncore__lockdownDoLockdown(struct soap *soap, struct vorncore__lockdownDoLockdownResponse *response)
{
    soap_default_vorncore__lockdownDoLockdownResponse(soap, response);
    return answer_single_call(soap, __func__, "valt_vorn_core_lockdown_lockdown_targets",
                              vorn_core_call_service(&vorn_core_lockdown_services::lockdown_targets));
}

// Writes the label texts whose flags are set and then rediscovers the target. Like the rediscovery
// operation, it makes two calls and stops at the first that fails.
int vorncore__lockdownSetTargetLabel(struct soap *soap, struct vorncore__lockdownSetTargetLabelParamsType *params,
                                     struct vorncore__lockdownSetTargetLabelResponse *response)
{
    soap_default_vorncore__lockdownSetTargetLabelResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    vorn_core_target_id target{};
    if (const char *problem = copy_target(params->target, &target))
        return refuse(soap, problem);
    const struct vorncore__targetLabel &in = params->label;
    vorn_core_target_label label{};
    // The three texts are checked before the manager is called, so one overlong text keeps the
    // whole label from being written, not just its own part.
    if (!copy_label_text(label.device_name, &label.set_device_name, in.tamsuDeviceName, in.setTamsuDeviceName))
        return refuse(soap, "label.tamsuDeviceName string is too long");
    if (!copy_label_text(label.device_description, &label.set_device_description, in.tamsuDeviceDescription,
                         in.setTamsuDeviceDescription))
        return refuse(soap, "label.tamsuDeviceDescription string is too long");
    if (!copy_label_text(label.generic_tag, &label.set_generic_tag, in.genericTag, in.setGenericTag))
        return refuse(soap, "label.genericTag string is too long");
    int rc = vorn_core_call_service(&vorn_core_lockdown_services::set_target_label,
                                    &target,
                                    &label);
    if (rc != VALT_OK)
        return call_failed(soap, __func__, "valt_vorn_core_lockdown_set_target_label", rc);
    // The label has been set by now. A fault from this step therefore does not mean that the label
    // is unchanged, and its text names the rediscovery so that the caller can tell.
    rc = vorn_core_call_service(&vorn_core_rediscovery_services::rediscover_blocking, &target);
    if (rc != VALT_OK)
        return call_failed(soap, __func__, "valt_vorn_core_rediscovery_rediscover_blocking", rc);
    return SOAP_OK;
}

int vorncore__lockdownDoResetTargets(struct soap *soap, struct vorncore__lockdownDoResetTargetsResponse *response)
{
    soap_default_vorncore__lockdownDoResetTargetsResponse(soap, response);
    return answer_single_call(soap, __func__, "valt_vorn_core_lockdown_reset_targets",
                              vorn_core_call_service(&vorn_core_lockdown_services::reset_targets));
}

// The member is called clientTarget here, but the problem texts come from the shared copy_target
// and read "target.…" for this operation too.
int vorncore__peeringWriteClientPeering(struct soap *soap,
                                        struct vorncore__peeringWriteClientPeeringParamsType *params,
                                        struct vorncore__peeringWriteClientPeeringResponse *response)
{
    soap_default_vorncore__peeringWriteClientPeeringResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    vorn_core_target_id target{};
    if (const char *problem = copy_target(params->clientTarget, &target))
        return refuse(soap, problem);
    return answer_single_call(soap, __func__, "valt_vorn_core_peering_write_client_peering",
                              vorn_core_call_service(&vorn_core_peering_services::write_client_peering,
                                                     &target));
}

// The response carries no log entries: an empty answer says that the log manager's read succeeded,
// and the entries themselves do not pass through here.
int vorncore__logReadEventLog(struct soap *soap, struct vorncore__logReadEventLogParamsType *params,
                              struct vorncore__logReadEventLogResponse *response)
{
    soap_default_vorncore__logReadEventLogResponse(soap, response);
    if (params == nullptr)
        return refuse(soap, kNoParameter);
    vorn_core_target_id target{};
    if (const char *problem = copy_target(params->target, &target))
        return refuse(soap, problem);
    return answer_single_call(soap, __func__, "valt_vorn_core_log_read_event_log",
                              vorn_core_call_service(&vorn_core_log_services::read_event_log, &target));
}
