// The vorncore service of the daemon (the web front end's interface), as input for the gSOAP 2.8 code
// generator (soapcpp2 2.8.124, run by daemon/service/CMakeLists.txt into the build tree; nothing
// generated is committed). The WSDL the generator writes beside the binding is the service's contract.
//
// Conventions that the generated code relies on:
// - A member marked 1 is required in strict mode (SOAP_XML_STRICT: missing, the read fails with
//   SOAP_OCCURS); a member marked 0 is optional in every mode. In lax mode every member keeps its
//   default when it is missing.
// - Data records are embedded by value; parameter records are held by pointer (the request elements'
//   one member), and so are the response records (the operations' result parameter), so exactly those
//   get a PointerTo family.
// - Enumeration constants are spelled <type>__<value>; the generator writes <value> on the wire.
// - The boolean is the enumeration valt-vornci-bool (no prefix); xsd:boolean is its alias, the type of
//   every boolean member.
// - Operations are declared in the service's order, which is the order in which requests are matched.
// The host of the vorncore namespace URI is the build setting VORN_VORNCORE_HOST.

//gsoap vorncore service name:      valt_vornci_
//gsoap vorncore service style:     rpc
//gsoap vorncore service encoding:  encoded
//gsoap vorncore service location:  http://localhost:50100
//gsoap vorncore service namespace: http://@VORN_VORNCORE_HOST@/2006/vorncore/XMLSchema
//gsoap vorncore schema namespace:  http://@VORN_VORNCORE_HOST@/2006/vorncore/XMLSchema
//gsoap vorncore schema form:       unqualified

// The XML Schema basic types, each beside the plain C type of the same XML name.
typedef char *xsd__string;
typedef int xsd__int;
typedef unsigned int xsd__unsignedInt;
typedef LONG64 xsd__long;
typedef ULONG64 xsd__unsignedLong;

// The boolean, a 32-bit word written false/true, and its XML Schema alias.
enum valt_vornci_bool { valt_vornci_bool__false, valt_vornci_bool__true };
typedef enum valt_vornci_bool xsd__boolean;

enum vorncore__targetType {
    vorncore__targetType__targetTypeClient,
    vorncore__targetType__targetTypeHost
};
enum vorncore__discoveryTargetType {
    vorncore__discoveryTargetType__targetTypeAll,
    vorncore__discoveryTargetType__targetTypeClientOnly,
    vorncore__discoveryTargetType__targetTypeHostOnly
};
enum vorncore__downloadFileType {
    vorncore__downloadFileType__downloadFileTypeFirmware,
    vorncore__downloadFileType__downloadFileTypeOSDLogo
};

// Data records.
struct vorncore__targetIdType {
    enum vorncore__targetType targetType 1;
    char *macAddress 0;
    char *uniqueId 0;
};
struct vorncore__dateTimeType {
    unsigned int year 1;
    unsigned int month 1;
    unsigned int day 1;
    unsigned int hour 1;
    unsigned int minute 1;
    unsigned int second 1;
};
struct vorncore__targetLabel {
    char *tamsuDeviceName 0;
    xsd__boolean setTamsuDeviceName 1;
    char *tamsuDeviceDescription 0;
    xsd__boolean setTamsuDeviceDescription 1;
    char *genericTag 0;
    xsd__boolean setGenericTag 1;
};
struct vorncore__downloadFtpFileIdentifier {
    char *path 0;
    char *filename 0;
};
struct vorncore__downloadFtpFile {
    struct vorncore__downloadFtpFileIdentifier identifier 1;
    enum vorncore__downloadFileType type 1;
};

// Parameter records.
struct vorncore__discoveryDoDiscoveryParamsType {
    enum vorncore__discoveryTargetType targetType 1;
    xsd__boolean getAttributes 1;
};
struct vorncore__discoveryRediscoverParamsType {
    struct vorncore__targetIdType target 1;
};
struct vorncore__discoveryAddTargetAtIPParamsType {
    char *ipAddress 0;
};
struct vorncore__discoveryScanIPAddressRangeParamsType {
    char *firstIpAddress 0;
    char *lastIpAddress 0;
};
struct vorncore__discoveryAddTargetAtFQDNParamsType {
    char *fqdnAddress 0;
};
struct vorncore__discoveryCheckPasswordParamsType {
    struct vorncore__targetIdType target 1;
    char *password 0;
};
struct vorncore__downloadRegisterFtpFileParamsType {
    struct vorncore__downloadFtpFile file 1;
};
struct vorncore__lockdownSetTargetLabelParamsType {
    struct vorncore__targetIdType target 1;
    struct vorncore__targetLabel label 1;
};
struct vorncore__peeringWriteClientPeeringParamsType {
    struct vorncore__targetIdType clientTarget 1;
};
struct vorncore__logReadEventLogParamsType {
    struct vorncore__targetIdType target 1;
};

// The operations: request elements from the parameters, response elements declared here.
struct vorncore__discoveryDoDiscoveryResponse { };
int vorncore__discoveryDoDiscovery(struct vorncore__discoveryDoDiscoveryParamsType *discoveryDoDiscoveryParams,
                                   struct vorncore__discoveryDoDiscoveryResponse *r);
struct vorncore__discoveryRediscoverResponse { };
int vorncore__discoveryRediscover(struct vorncore__discoveryRediscoverParamsType *discoveryRediscoverParams,
                                  struct vorncore__discoveryRediscoverResponse *r);
struct vorncore__discoveryDoRediscoveryResponse { };
int vorncore__discoveryDoRediscovery(struct vorncore__discoveryDoRediscoveryResponse *r);
struct vorncore__discoveryAddTargetAtIPResponse { };
int vorncore__discoveryAddTargetAtIP(struct vorncore__discoveryAddTargetAtIPParamsType *discoveryAddTargetAtIPParams,
                                     struct vorncore__discoveryAddTargetAtIPResponse *r);
struct vorncore__discoveryScanIPAddressRangeResponse { };
int vorncore__discoveryScanIPAddressRange(
    struct vorncore__discoveryScanIPAddressRangeParamsType *discoveryScanIPAddressRangeParams,
    struct vorncore__discoveryScanIPAddressRangeResponse *r);
struct vorncore__discoveryCancelScanIPAddressRangeResponse { };
int vorncore__discoveryCancelScanIPAddressRange(struct vorncore__discoveryCancelScanIPAddressRangeResponse *r);
struct vorncore__discoveryAddTargetAtFQDNResponse { };
int vorncore__discoveryAddTargetAtFQDN(struct vorncore__discoveryAddTargetAtFQDNParamsType *discoveryAddTargetAtFQDNParams,
                                       struct vorncore__discoveryAddTargetAtFQDNResponse *r);
struct vorncore__discoveryCheckPasswordResponse {
    xsd__boolean verified 1;
};
int vorncore__discoveryCheckPassword(struct vorncore__discoveryCheckPasswordParamsType *discoveryCheckPasswordParams,
                                     struct vorncore__discoveryCheckPasswordResponse *r);
struct vorncore__discoveryDoDNSSRVUpdateResponse { };
int vorncore__discoveryDoDNSSRVUpdate(struct vorncore__discoveryDoDNSSRVUpdateResponse *r);
struct vorncore__downloadRegisterFtpFileResponse { };
int vorncore__downloadRegisterFtpFile(struct vorncore__downloadRegisterFtpFileParamsType *downloadRegisterFtpFileParams,
                                      struct vorncore__downloadRegisterFtpFileResponse *r);
struct vorncore__downloadDoDownloadResponse { };
int vorncore__downloadDoDownload(struct vorncore__downloadDoDownloadResponse *r);
struct vorncore__lockdownDoLockdownResponse { };
int vorncore__lockdownDoLockdown(struct vorncore__lockdownDoLockdownResponse *r);
struct vorncore__lockdownSetTargetLabelResponse { };
int vorncore__lockdownSetTargetLabel(struct vorncore__lockdownSetTargetLabelParamsType *lockdownSetTargetLabelParams,
                                     struct vorncore__lockdownSetTargetLabelResponse *r);
struct vorncore__lockdownDoResetTargetsResponse { };
int vorncore__lockdownDoResetTargets(struct vorncore__lockdownDoResetTargetsResponse *r);
struct vorncore__peeringWriteClientPeeringResponse { };
int vorncore__peeringWriteClientPeering(
    struct vorncore__peeringWriteClientPeeringParamsType *peeringWriteClientPeeringParams,
    struct vorncore__peeringWriteClientPeeringResponse *r);
struct vorncore__logReadEventLogResponse { };
int vorncore__logReadEventLog(struct vorncore__logReadEventLogParamsType *logReadEventLogParams,
                              struct vorncore__logReadEventLogResponse *r);
