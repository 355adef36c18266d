// Device management interface schema of the Tamsu devices, as input for the gSOAP 2.8 code generator
// (soapcpp2 2.8.124, run by dalocl/CMakeLists.txt into the build tree; nothing generated is committed).
//
// Conventions that the generated code relies on:
// - Every record member carries minOccurs 1: in strict mode (SOAP_XML_STRICT) a record lacking a member
//   fails with SOAP_OCCURS; in lax mode it keeps its default.
// - Records and arrays are always held by pointer, so each gets its PointerTo family.
// - Array sizes: "10:10" exactly ten items, "0:10" at most ten (both checked in strict mode only),
//   none for no bound.
// - Enumeration constants are spelled tamsu__<enum>__<value>; the generator writes <value> on the wire,
//   and no short global enumerator (client, host, internal, unused) enters the C++ name space.
// - Members of request, response and event elements are optional in every mode; only "usage" of
//   getCertificateStoreResponse, held by value, is required in strict mode.
// - Operations are declared in the interface's order, then the ten one-way events, then setEventTest;
//   the reading dispatcher tries element names in the reverse of this order.
// The host of the tamsu namespace URI is the build setting VORN_DALO_TAMSU_HOST.

//gsoap tamsu service name:      valt_dalo_
//gsoap tamsu service style:     rpc
//gsoap tamsu service encoding:  encoded
//gsoap tamsu service location:  http://localhost:50000
//gsoap tamsu service namespace: http://@VORN_DALO_TAMSU_HOST@/2006/XMLSchema
//gsoap tamsu schema namespace:  http://@VORN_DALO_TAMSU_HOST@/2006/XMLSchema
//gsoap tamsu schema form:       unqualified

// xsd:unsignedByte, the item type of dhcpOptionValueArrayType.
typedef unsigned char xsd__unsignedByte;

// xsd:boolean, a 32-bit word written as false/true.
enum xsd__boolean { false_, true_ };

// Enumerations, in schema order.
enum tamsu__sessionStatusType {
    // Constants count up from zero, so sessionRequest is 0 and monitorInventoryChange is 11. The
    // wire carries the names, so reordering them leaves messages unchanged but shifts the numbers
    // that compiled callers store or compare.
    tamsu__sessionStatusType__sessionRequest,
    tamsu__sessionStatusType__sessionUserCancel,
    tamsu__sessionStatusType__sessionConnected,
    tamsu__sessionStatusType__sessionDisconnected,
    tamsu__sessionStatusType__sessionRefusal,
    tamsu__sessionStatusType__sessionPeerBusy,
    tamsu__sessionStatusType__sessionPeerUnreachable,
    tamsu__sessionStatusType__sessionLost,
    tamsu__sessionStatusType__sessionSleep,
    tamsu__sessionStatusType__sessionWakeup,
    // The last two values concern inventories yet travel in the same enumeration as the session
    // states, so a handler of eventSessionStatus must not take every value for a change of the
    // session itself.
    tamsu__sessionStatusType__usbInventoryChange,
    tamsu__sessionStatusType__monitorInventoryChange
};
// One enumeration serves both kinds of download. A receiver of eventDownloadStatus tells firmware
// from OSD logo by the value alone, since the record has no other member.
enum tamsu__downloadStatusType {
    tamsu__downloadStatusType__fwDownloadDone,
    tamsu__downloadStatusType__fwDownloadFailed,
    tamsu__downloadStatusType__osdLogoDownloadDone,
    tamsu__downloadStatusType__osdLogoDownloadFailed
};
// Terse is 0, so a filter mode missing from a message read in lax mode comes out as terse, just as
// if it had been sent.
enum tamsu__eventLogFilterModeType {
    tamsu__eventLogFilterModeType__eventLogFilterModeTerse,
    tamsu__eventLogFilterModeType__eventLogFilterModeVerbose,
    tamsu__eventLogFilterModeType__eventLogFilterModeConfigurable
};
// Shared by startSession and the session type getter and setter. Zero is tamsuSession, which is
// therefore what a lax reader leaves when the type is absent.
enum tamsu__sessionType {
    tamsu__sessionType__tamsuSession,
    tamsu__sessionType__rdpSession
};
// Here "none" is 2 and not 0, unlike tamsu__audioType, so neither a cast between the two nor a
// test against zero finds the silent setting.
enum tamsu__rdpAudioType {
    tamsu__rdpAudioType__rdpAudioClient,
    tamsu__rdpAudioType__rdpAudioHost,
    tamsu__rdpAudioType__rdpAudioNone
};
// The numbers are positions, not depths: bitDepth24bits is 2. Map them through a switch before
// using them as a count of bits.
enum tamsu__bitDepthType {
    tamsu__bitDepthType__bitDepth8bits,
    tamsu__bitDepthType__bitDepth16bits,
    tamsu__bitDepthType__bitDepth24bits
};
// Numbered 0 to 3, so the values happen to combine like flags: hard (1) or-ed with soft (2) gives
// softHardPowerOff (3). Inserting a constant in the middle would break any caller that uses this.
enum tamsu__clientPowerButtonType {
    tamsu__clientPowerButtonType__noPowerOff,
    tamsu__clientPowerButtonType__hardPowerOff,
    tamsu__clientPowerButtonType__softPowerOff,
    tamsu__clientPowerButtonType__softHardPowerOff
};
// As numbered, audioIn (1) or-ed with audioOut (2) equals audioInOut (3), and audioNone is 0. Keep
// the order if callers test for a direction with a mask.
enum tamsu__audioType {
    tamsu__audioType__audioNone,
    tamsu__audioType__audioIn,
    tamsu__audioType__audioOut,
    tamsu__audioType__audioInOut
};
// Used twice: in the field descriptors sent with setOsdTextListQuery and in the results that come
// back in eventOsdTextListQueryResult, so a new field type has to be handled on both paths.
enum tamsu__osdTextListFieldType {
    tamsu__osdTextListFieldType__fieldTypeTextDisplay,
    tamsu__osdTextListFieldType__fieldTypeTextHidden,
    tamsu__osdTextListFieldType__fieldTypeList,
    tamsu__osdTextListFieldType__fieldTypeListOptionalText
};
enum tamsu__osdUserQueryType {
    tamsu__osdUserQueryType__osdUserQueryList,
    tamsu__osdUserQueryType__osdUserQueryText
};
enum tamsu__displayTextType {
    tamsu__displayTextType__textArea1,
    tamsu__displayTextType__textArea2
};
// The prefix to strip is the enumeration's own name, which here has no "Type" at the end:
// tamsu__displayPosition__displayPositionA is written as displayPositionA. Renaming the
// enumeration without its constants would put the wrong text on the wire.
enum tamsu__displayPosition {
    tamsu__displayPosition__displayPositionA,
    tamsu__displayPosition__displayPositionB,
    tamsu__displayPosition__displayPositionC,
    tamsu__displayPosition__displayPositionD
};
// In memory these are 0, 1, 2 and 3, not degrees: displayRotation270 is 3. Code that needs an
// angle can multiply by 90, as long as this order is kept.
enum tamsu__displayRotationType {
    tamsu__displayRotationType__displayRotation0,
    tamsu__displayRotationType__displayRotation90,
    tamsu__displayRotationType__displayRotation180,
    tamsu__displayRotationType__displayRotation270
};
enum tamsu__displayPositionMapType {
    tamsu__displayPositionMapType__displayPositionMapHorizontal,
    tamsu__displayPositionMapType__displayPositionMapVertical,
    tamsu__displayPositionMapType__displayPositionMapBox
};
enum tamsu__displayAlignmentType {
    tamsu__displayAlignmentType__displayAlignmentTop,
    tamsu__displayAlignmentType__displayAlignmentCenter,
    tamsu__displayAlignmentType__displayAlignmentBottom,
    tamsu__displayAlignmentType__displayAlignmentLeft,
    tamsu__displayAlignmentType__displayAlignmentRight
};
// With one constant, numbered 0, a defaulted member cannot be told from one that was sent as TLS.
enum tamsu__auth8021xAuthenticationType {
    tamsu__auth8021xAuthenticationType__auth8021xAuthenticationTLS
};
enum tamsu__auth8021xEnableModeType {
    tamsu__auth8021xEnableModeType__auth8021xEnableModeDisabled,
    tamsu__auth8021xEnableModeType__auth8021xEnableModeEnabled
};
// Empty (0) and None (1) are separate values, so code that looks for a slot without a purpose has
// to consider both. Zero is also what remains when usage is missing in lax mode.
enum tamsu__certificateStoreUsageType {
    tamsu__certificateStoreUsageType__certificateStoreUsageEmpty,
    tamsu__certificateStoreUsageType__certificateStoreUsageNone,
    tamsu__certificateStoreUsageType__certificateStoreUsage8021x,
    tamsu__certificateStoreUsageType__certificateStoreUsagePeerToPeer,
    tamsu__certificateStoreUsageType__certificateStoreUsageManagement
};
// Disabled is 0 and enabled is 1, so the value can be used directly as a condition, and a missing
// member reads as disabled in lax mode.
enum tamsu__vdmHelpDeskModeType {
    tamsu__vdmHelpDeskModeType__vdmHelpDeskModeDisabled,
    tamsu__vdmHelpDeskModeType__vdmHelpDeskModeEnabled
};
enum tamsu__vdmLogonModeType {
    tamsu__vdmLogonModeType__vdmLogonModeManual,
    tamsu__vdmLogonModeType__vdmLogonModeAuto
};
enum tamsu__powerOnAfterAcPowerLossModeType {
    tamsu__powerOnAfterAcPowerLossModeType__powerOnAfterAcPowerLossModeDisabled,
    tamsu__powerOnAfterAcPowerLossModeType__powerOnAfterAcPowerLossModeEnabled,
    tamsu__powerOnAfterAcPowerLossModeType__powerOnAfterAcPowerLossModeNotSupported
};
enum tamsu__wakeOnLanModeType {
    tamsu__wakeOnLanModeType__wakeOnLanModeDisabled,
    tamsu__wakeOnLanModeType__wakeOnLanModeEnabled,
    tamsu__wakeOnLanModeType__wakeOnLanModeNotSupported
};
enum tamsu__wakeOnUsbModeType {
    tamsu__wakeOnUsbModeType__wakeOnUsbModeDisabled,
    tamsu__wakeOnUsbModeType__wakeOnUsbModeEnabled,
    tamsu__wakeOnUsbModeType__wakeOnUsbModeNotSupported
};
enum tamsu__sessionNegotiationSecurityLevelType {
    tamsu__sessionNegotiationSecurityLevelType__sessionNegotiationSecurityLevelMaximumCompatibility,
    tamsu__sessionNegotiationSecurityLevelType__sessionNegotiationSecurityLevelSuiteB
};
enum tamsu__onesignProxBeepModeType {
    tamsu__onesignProxBeepModeType__onesignProxBeepModeDisabled,
    tamsu__onesignProxBeepModeType__onesignProxBeepModeEnabled
};
enum tamsu__onesignDesktopNameModeType {
    tamsu__onesignDesktopNameModeType__onesignDesktopNameModeIgnore,
    tamsu__onesignDesktopNameModeType__onesignDesktopNameModeUseIfSet
};
enum tamsu__onesignCertificateCheckModeType {
    tamsu__onesignCertificateCheckModeType__onesignCertificateCheckModeNoSecurity,
    tamsu__onesignCertificateCheckModeType__onesignCertificateCheckModeFullVerification
};
enum tamsu__vcsCertificateCheckLockoutModeType {
    tamsu__vcsCertificateCheckLockoutModeType__vcsCertificateCheckLockoutModeUnlocked,
    tamsu__vcsCertificateCheckLockoutModeType__vcsCertificateCheckLockoutModeLocked
};
enum tamsu__vcsCertificateCheckModeType {
    tamsu__vcsCertificateCheckModeType__vcsCertificateCheckModeWarnOnViewDefault,
    tamsu__vcsCertificateCheckModeType__vcsCertificateCheckModeFullVerification,
    tamsu__vcsCertificateCheckModeType__vcsCertificateCheckModeNoSecurity
};
enum tamsu__audioInModeType {
    tamsu__audioInModeType__audioInModeMicIn,
    tamsu__audioInModeType__audioInModeLineIn
};
enum tamsu__usbEHCIModeType {
    tamsu__usbEHCIModeType__usbEHCIModeDisabled,
    tamsu__usbEHCIModeType__usbEHCIModeEnabled
};
enum tamsu__sessionDisconnectHotkeyModeType {
    tamsu__sessionDisconnectHotkeyModeType__sessionDisconnectHotkeyModeDisabled,
    tamsu__sessionDisconnectHotkeyModeType__sessionDisconnectHotkeyModeEnabled
};
enum tamsu__preparingDesktopOverlayModeType {
    tamsu__preparingDesktopOverlayModeType__preparingDesktopOverlayModeDisabled,
    tamsu__preparingDesktopOverlayModeType__preparingDesktopOverlayModeEnabled
};
enum tamsu__disconnDialogDispModeType {
    tamsu__disconnDialogDispModeType__disconnDialogDispModeShowAll,
    tamsu__disconnDialogDispModeType__disconnDialogDispModeShowErrorAndWarning,
    tamsu__disconnDialogDispModeType__disconnDialogDispModeShowError,
    tamsu__disconnDialogDispModeType__disconnDialogDispModeShowNone
};
enum tamsu__sessionConnectionTypeType {
    tamsu__sessionConnectionTypeType__sessionConnectionTypeDirect,
    tamsu__sessionConnectionTypeType__sessionConnectionTypeDirectPlusSlp,
    tamsu__sessionConnectionTypeType__sessionConnectionTypeVcs,
    tamsu__sessionConnectionTypeType__sessionConnectionTypeVcsPlusAutoLogon,
    tamsu__sessionConnectionTypeType__sessionConnectionTypeVcsPlusKiosk,
    tamsu__sessionConnectionTypeType__sessionConnectionTypeVcsPlusOneSign,
    tamsu__sessionConnectionTypeType__sessionConnectionTypeDalo,
    tamsu__sessionConnectionTypeType__sessionConnectionTypeHostDirect,
    tamsu__sessionConnectionTypeType__sessionConnectionTypeHostDalo
};
enum tamsu__osdFieldAttributeType {
    tamsu__osdFieldAttributeType__displayText,
    tamsu__osdFieldAttributeType__hideText
};
// The single constant is 0, so a record that was merely zeroed already asks for power off. Treat
// filling this record as the decision itself.
enum tamsu__clientPowerControlType {
    tamsu__clientPowerControlType__clientPowerControlOff
};
// Control splits S5 into soft (5) and hard (6), while tamsu__hostProcessorPowerStatusType has a
// single S5 (5). Values up to S4 match by number, but hostPowerControlS5Hard has no equal there,
// so convert by name and not by cast.
enum tamsu__hostProcessorPowerControlType {
    tamsu__hostProcessorPowerControlType__hostPowerControlS0,
    tamsu__hostProcessorPowerControlType__hostPowerControlS1,
    tamsu__hostProcessorPowerControlType__hostPowerControlS2,
    tamsu__hostProcessorPowerControlType__hostPowerControlS3,
    tamsu__hostProcessorPowerControlType__hostPowerControlS4,
    tamsu__hostProcessorPowerControlType__hostPowerControlS5Soft,
    tamsu__hostProcessorPowerControlType__hostPowerControlS5Hard
};
enum tamsu__hostProcessorPowerStatusType {
    tamsu__hostProcessorPowerStatusType__hostPowerStatusS0,
    tamsu__hostProcessorPowerStatusType__hostPowerStatusS1,
    tamsu__hostProcessorPowerStatusType__hostPowerStatusS2,
    tamsu__hostProcessorPowerStatusType__hostPowerStatusS3,
    tamsu__hostProcessorPowerStatusType__hostPowerStatusS4,
    tamsu__hostProcessorPowerStatusType__hostPowerStatusS5
};
// Unused is 0, so a zeroed bridge entry counts as an unfilled slot. The fixed-length bridge table
// needs such a value because it must be padded to ten entries.
enum tamsu__usbBridgeSpecifierType {
    tamsu__usbBridgeSpecifierType__usbBridgeUnused,
    tamsu__usbBridgeSpecifierType__usbBridgeUsbId
};
// OHCI is the USB 1.1 host controller interface and EHCI the USB 2.0 one, which is how an attached
// device's entry shows the speed class it is served by.
enum tamsu__usbHostControllerType {
    tamsu__usbHostControllerType__hostControllerOhci,
    tamsu__usbHostControllerType__hostControllerEhci
};
// Ordered from the widest wildcard (0) to none (3). A zeroed entry therefore holds the broadest
// match, and it is the class specifier beside it, 0 for unused, that marks the entry as not
// filled.
enum tamsu__usbAnySpecifierType {
    tamsu__usbAnySpecifierType__anyDeviceClassAnySubClassAnyProtocol,
    tamsu__usbAnySpecifierType__anySubClassAnyProtocol,
    tamsu__usbAnySpecifierType__anyProtocol,
    tamsu__usbAnySpecifierType__anyNone
};
// Tells a reader of an authorization entry which part of its device record counts: the ids, the
// class triple, or nothing. The whole device record is still sent in each case, since its members
// are required in strict mode.
enum tamsu__usbClassIdSpecifierType {
    tamsu__usbClassIdSpecifierType__unused,
    tamsu__usbClassIdSpecifierType__usbId,
    tamsu__usbClassIdSpecifierType__usbClass
};
enum tamsu__usbInternalExternalStatusType {
    tamsu__usbInternalExternalStatusType__internal,
    tamsu__usbInternalExternalStatusType__external
};
// Client is 0, so in lax mode a device that omits its type is read as a client. Code that must
// distinguish the two cases cannot do so from this value.
enum tamsu__deviceType {
    tamsu__deviceType__client,
    tamsu__deviceType__host
};

// Parameter records and arrays.
struct tamsu__usbDeviceParamsType {
    // Members are written in declaration order as elements without a prefix, because the schema
    // form is unqualified. The member name is the element name, so renaming one changes the
    // protocol and not just the C++ code.
    unsigned int vendorId 1;
    unsigned int productId 1;
    unsigned int deviceClass 1;
    unsigned int subClass 1;
    unsigned int protocol 1;
    unsigned int deviceId 1;
    unsigned int deviceParentId 1;
    // An enumeration held by value has no null state: absent and internal (0) look the same after
    // a lax read.
    enum tamsu__usbInternalExternalStatusType deviceIntExtStatus 1;
};
// The fixed length means a list is never shortened. To authorize three devices, a sender fills
// three entries and sets the other seven to unused, giving the ten that a strict reader demands.
struct tamsu__usbAuthArrayType {
    // The dollar sign marks this as the item count of the pointer member that must come directly
    // after it. The count itself is not sent as an element; the reader rebuilds it from the number
    // of usbDevice elements it meets.
    $int __sizeusbDevice 10:10;
    // Points to one contiguous block of records, not to an array of pointers. The writer walks
    // from index 0 to the count minus one and uses the count as given, so the block must hold at
    // least that many. The record type is declared further down, which works since a pointer does
    // not need its definition.
    struct tamsu__usbDeviceAuthParamsType *usbDevice 10:10;
};
// Wraps the array in an element of its own, so on the wire usbDevice items sit inside
// usbAuthDevices. Both levels are pointers, so a reader in lax mode has to check the array pointer
// before its count.
struct tamsu__usbAuthParamsType {
    struct tamsu__usbAuthArrayType *usbAuthDevices 1;
};
// Same shape and length as the authorized list but a separate type, because its items carry
// unauthorizedUsbDevice in place of authorizedUsbDevice and the element names differ on the wire.
struct tamsu__usbUnauthArrayType {
    $int __sizeusbDevice 10:10;
    struct tamsu__usbDeviceUnauthParamsType *usbDevice 10:10;
};
struct tamsu__usbUnauthParamsType {
    struct tamsu__usbUnauthArrayType *usbUnauthDevices 1;
};
struct tamsu__usbBridgeArrayType {
    $int __sizeusbDevice 10:10;
    struct tamsu__usbDeviceBridgeParamsType *usbDevice 10:10;
};
struct tamsu__usbBridgeParamsType {
    struct tamsu__usbBridgeArrayType *usbBridgeDevices 1;
};
// One rule of the authorized list. The two specifiers say how to read the device record next to
// them, so they have to be looked at first: with unused in classIdSpecifier, the other values are
// padding.
struct tamsu__usbDeviceAuthParamsType {
    enum tamsu__usbClassIdSpecifierType classIdSpecifier 1;
    enum tamsu__usbAnySpecifierType anySpecifier 1;
    // The service uses SOAP encoding, under which gSOAP writes a record reached through two
    // pointers once and refers to it by id, unless tree mode is set. Letting several entries point
    // at one shared record is therefore legal but changes how the message looks.
    struct tamsu__usbDeviceParamsType *authorizedUsbDevice 1;
};
struct tamsu__usbDeviceUnauthParamsType {
    enum tamsu__usbClassIdSpecifierType classIdSpecifier 1;
    enum tamsu__usbAnySpecifierType anySpecifier 1;
    struct tamsu__usbDeviceParamsType *unauthorizedUsbDevice 1;
};
// Has no wildcard specifier, and its device record holds vendor and product ids alone, so a bridge
// rule names one exact device kind and cannot cover a class.
struct tamsu__usbDeviceBridgeParamsType {
    enum tamsu__usbBridgeSpecifierType bridgeSpecifier 1;
    struct tamsu__usbBridgeDeviceParamsType *bridgedUsbDevice 1;
};
struct tamsu__usbBridgeDeviceParamsType {
    unsigned int vendorId 1;
    unsigned int productId 1;
};
// A strict reader needs the product strings to be present as elements, but they may be empty.
// After reading, they live in memory owned by the soap context and vanish with soap_end, so
// callers that keep them must copy them first.
struct tamsu__usbDeviceAttachedParamsType {
    unsigned int portNum 1;
    struct tamsu__usbDeviceParamsType *usbDevice 1;
    char *productName 1;
    char *productSerial 1;
    enum xsd__boolean authorized 1;
    enum tamsu__usbHostControllerType hostController 1;
};
// No bound is given, so a device may report any number of attached devices and a consumer with a
// fixed-size table has to do its own clipping.
struct tamsu__usbInventoryArrayType {
    // When no item arrives the reader leaves this at 0 and the pointer null, so loop on the count
    // and do not use the pointer as proof of an entry.
    $int __sizeusbDeviceAttached;
    struct tamsu__usbDeviceAttachedParamsType *usbDeviceAttached;
};
struct tamsu__monitorInventoryArrayType {
    $int __sizemonitorAttached;
    struct tamsu__monitorAttachedParamsType *monitorAttached;
};
// Both inventories come in one reply. With no USB device but two monitors, the first array still
// has to be present as an empty element in strict mode, while the second holds two items.
struct tamsu__inventoryParamsType {
    struct tamsu__usbInventoryArrayType *usbDevicesAttached 1;
    struct tamsu__monitorInventoryArrayType *monitorsAttached 1;
};
struct tamsu__monitorAttachedParamsType {
    unsigned int portNum 1;
    struct tamsu__monitorParamsType *monitor 1;
};
// Here the ids are strings, whereas vendorId and productId of a USB device are unsigned integers,
// so the two kinds of id cannot share a comparison or a print format.
struct tamsu__monitorParamsType {
    char *vendorId 1;
    char *productId 1;
    char *productName 1;
    char *productDate 1;
    char *productSerial 1;
};
struct tamsu__resolutionParamsType {
    unsigned int width 1;
    unsigned int height 1;
};
struct tamsu__clientPowerButtonParamsType {
    enum tamsu__clientPowerButtonType clientPowerButton 1;
};
struct tamsu__clientPowerControlParamsType {
    enum tamsu__clientPowerControlType setting 1;
};
struct tamsu__hostProcessorPowerControlParamsType {
    enum tamsu__hostProcessorPowerControlType setting 1;
};
struct tamsu__hostProcessorPowerStatusParamsType {
    enum tamsu__hostProcessorPowerStatusType status 1;
};
// The enabling flag does not make the addresses optional: in strict mode both must be sent even
// when enableWol is false.
struct tamsu__wolParamsType {
    enum xsd__boolean enableWol 1;
    char *wolHostMacAddr 1;
    char *wolHostAddress 1;
};
// Host, path, file name and credentials are five separate strings, so the receiver gets no URL to
// split and the sender does not need to escape the parts for one. The password is an ordinary
// member and so appears in the message text that gSOAP serializes.
struct tamsu__startFirmwareDownloadParamsType {
    char *host 1;
    char *path 1;
    char *filename 1;
    char *username 1;
    char *password 1;
};
// Holds the same members as the firmware download record, but stays a distinct type because gSOAP
// derives the schema type name from the struct. Merging the two would change the published schema.
struct tamsu__startOsdLogoDownloadParamsType {
    char *host 1;
    char *path 1;
    char *filename 1;
    char *username 1;
    char *password 1;
};
struct tamsu__stopFirmwareDownloadParamsType {
    char *reason 1;
};
struct tamsu__identityParamsType {
    char *uniqueId 1;
};
// The member is named hostUniqueId and not uniqueId as in the plain identity record, so the two
// replies cannot be parsed by one type.
struct tamsu__hostIdentityParamsType {
    char *hostUniqueId 1;
};
// Versions, build date and build time are free text. Nothing here fixes a format, so compare them
// as strings or parse them with a fallback.
struct tamsu__provisionedIdParamsType {
    char *macAddr 1;
    char *serial 1;
    char *version 1;
    char *firmwareVersion 1;
    char *firmwareBuildId 1;
    char *firmwareBuildDate 1;
    char *firmwareBuildTime 1;
    char *tamsuProcessorRev 1;
    enum tamsu__deviceType deviceType 1;
};
struct tamsu__bootloaderIdParamsType {
    char *version 1;
    char *buildId 1;
    char *buildDate 1;
    char *buildTime 1;
};
struct tamsu__firmwarePartNumberParamsType {
    char *firmwarePartNumber 1;
};
struct tamsu__daloProtocolVersionParamsType {
    char *version 1;
};
struct tamsu__capabilityParamsType {
    unsigned int numMonitorsSupported 1;
    enum tamsu__audioType audioSupported 1;
    enum xsd__boolean usb11Supported 1;
    enum xsd__boolean usb20Supported 1;
};
struct tamsu__labelParamsType {
    char *tamsuDeviceName 1;
    char *tamsuDeviceDescription 1;
    char *genericTag 1;
};
struct tamsu__passwordParamsType {
    char *password 1;
};
struct tamsu__checkPasswordParamsType {
    char *password 1;
};
// A lookup by name sends this record and gets the name back together with the value, so a caller
// can check that the answer belongs to its question.
struct tamsu__secondaryAttribNameParamsType {
    char *name 1;
};
struct tamsu__secondaryAttribParamsType {
    char *name 1;
    unsigned int value 1;
};
// String attributes have their own pair of records and operations, since the numeric ones store an
// unsigned integer. The caller must know which kind a name belongs to before asking.
struct tamsu__secondaryStringAttribNameParamsType {
    char *name 1;
};
struct tamsu__secondaryStringAttribParamsType {
    char *name 1;
    char *value 1;
};
// With enableDhcp true the static addresses are still part of the record and must be present in
// strict mode. A caller that changes one setting can read the record with getNetwork, alter it and
// send it back whole, as there is no way to send a part.
struct tamsu__networkParamsType {
    enum xsd__boolean enableDhcp 1;
    char *ipAddress 1;
    char *subnetMask 1;
    char *gateway 1;
    char *primaryDns 1;
    char *secondaryDns 1;
    unsigned int vlanTag 1;
    unsigned int bandwidth 1;
};
struct tamsu__staticIpFallbackParamsType {
    enum xsd__boolean enableFallback 1;
    char *ipAddress 1;
    char *subnetMask 1;
    char *gateway 1;
    unsigned int timeout 1;
};
// A flat record: repeated addresses are numbered members and not an array, so a fifth address
// would need a schema change. Thirteen addresses are each followed by their own prefix length,
// which must be read together with the address just before it.
struct tamsu__networkExtensionParamsType {
    enum xsd__boolean enableIpv4 1;
    enum xsd__boolean enableIpv6 1;
    char *ipv4DomainName 1;
    char *ipv6DomainName 1;
    char *ipv4Fqdn 1;
    char *ipv6Fqdn 1;
    enum xsd__boolean enableDhcpv6 1;
    enum xsd__boolean enableSlaac 1;
    char *ipv6LinkLocalAddress 1;
    // IPv6 prefixes run from 0 to 128, but the schema states no range and the type holds any
    // 32-bit value. Zero is also the default after a lax read, so look at the address string to
    // decide whether the pair is filled.
    unsigned int ipv6LinkLocalAddressPrefixLength 1;
    char *ipv6SlaacAddress0 1;
    unsigned int ipv6SlaacAddress0PrefixLength 1;
    char *ipv6SlaacAddress1 1;
    unsigned int ipv6SlaacAddress1PrefixLength 1;
    char *ipv6SlaacAddress2 1;
    unsigned int ipv6SlaacAddress2PrefixLength 1;
    char *ipv6SlaacAddress3 1;
    unsigned int ipv6SlaacAddress3PrefixLength 1;
    char *ipv6DhcpAddress0 1;
    unsigned int ipv6DhcpAddress0PrefixLength 1;
    char *ipv6DhcpAddress1 1;
    unsigned int ipv6DhcpAddress1PrefixLength 1;
    char *ipv6DhcpAddress2 1;
    unsigned int ipv6DhcpAddress2PrefixLength 1;
    char *ipv6DhcpAddress3 1;
    unsigned int ipv6DhcpAddress3PrefixLength 1;
    char *ipv6ManualAddress 1;
    unsigned int ipv6ManualAddressPrefixLength 1;
    char *ipv6GatewayAddress 1;
    unsigned int ipv6GatewayAddressPrefixLength 1;
    char *ipv6PrimaryDnsAddress 1;
    unsigned int ipv6PrimaryDnsAddressPrefixLength 1;
    char *ipv6SecondaryDnsAddress 1;
    unsigned int ipv6SecondaryDnsAddressPrefixLength 1;
};
struct tamsu__dnsSrvDiscoveryParamsType {
    enum xsd__boolean enableDnsSrvDiscovery 1;
    unsigned int dnsSrvDiscoveryDelay 1;
};
// Mixes language, discovery, logging and reconnect settings in one record, so setOperation
// replaces them together. To change just the keyboard layout, start from the record that
// getOperation returned, or the other settings go out with whatever the struct holds.
struct tamsu__operationParamsType {
    char *lang 1;
    char *keyboardLayout 1;
    enum xsd__boolean enableSlpDiscovery 1;
    enum xsd__boolean enableHostDiscovery 1;
    char *vornAddress 1;
    enum xsd__boolean enableEventLogAsync 1;
    enum xsd__boolean enableAutoReconnect 1;
    char *dnsBasedDiscoveryPrefix 1;
    unsigned int dnsBasedDiscoveryDelay 1;
};
struct tamsu__ntpParamsType {
    char *hostname 1;
    unsigned int port 1;
    unsigned int queryInterval 1;
    enum xsd__boolean enableDst 1;
    // Text and not a number, although the neighbouring settings are integers, so a caller must
    // format it and cannot do arithmetic on it directly.
    char *timeZoneOffset 1;
};
struct tamsu__auth8021xParamsType {
    enum tamsu__auth8021xEnableModeType enable 1;
    enum tamsu__auth8021xAuthenticationType authenticationType 1;
    char *identity 1;
    char *password 1;
};
// This type is the value of the operation's certificateStoreRequest parameter, not the outer
// request element. The index therefore sits one level deeper on the wire than the operation name
// suggests.
struct tamsu__getCertificateStoreRequest {
    unsigned int certificateIndex 1;
};
// Index, purpose and certificate go together, so the purpose of a stored certificate cannot be
// changed here without sending the certificate text again.
struct tamsu__setCertificateStoreRequest {
    unsigned int certificateIndex 1;
    enum tamsu__certificateStoreUsageType usage 1;
    char *certificate 1;
};
struct tamsu__rootCertificateParamsType {
    char *rootCertificate 1;
};
struct tamsu__getDhcpOptionValueRequest {
    unsigned int optionNumber 1;
};
// The inner item has the same name as the member that holds the array in the parameter record, so
// an optionValue element contains optionValue elements. Keep the two levels apart when reading a
// dump.
struct tamsu__dhcpOptionValueArrayType {
    $int __sizeoptionValue;
    // Each byte becomes its own element with decimal text: the bytes 10, 20 and 30 are sent as
    // three elements, not as base64 or hex. The data may contain zeros and has no terminator, so
    // its length comes from the count and never from strlen.
    xsd__unsignedByte *optionValue;
};
struct tamsu__dhcpOptionValueParamsType {
    unsigned int optionNumber 1;
    // Needed beside the array because an empty value is not the same as a missing option: true
    // with a count of 0 means found but empty, false means not found.
    enum xsd__boolean optionFound 1;
    struct tamsu__dhcpOptionValueArrayType *optionValue 1;
};
struct tamsu__syslogParamsType {
    char *hostname 1;
    unsigned int port 1;
    unsigned int facility 1;
};
struct tamsu__deviceStateParamsType {
    char *uniqueId 1;
    char *macAddr 1;
    enum tamsu__deviceType deviceType 1;
    char *firmwareVersion 1;
    char *firmwareBuildId 1;
    char *daloProtocolVersion 1;
    // A 32-bit count of seconds lasts 4294967295 / 86400, about 49710 days or 136 years, so
    // wrapping can be ignored. A smaller value than in the previous report points to a restart.
    unsigned int upTimeSeconds 1;
};
// Cold start traps and the three protocol versions have independent flags, so several versions can
// be enabled at once and none excludes another in this schema.
struct tamsu__snmpTrapParamsType {
    char *snmpNmsAddress 1;
    enum xsd__boolean enableSnmpColdStartTrap 1;
    enum xsd__boolean enableSnmpV1Traps 1;
    enum xsd__boolean enableSnmpV2cTraps 1;
    enum xsd__boolean enableSnmpV3Traps 1;
};
struct tamsu__vornHeartbeatParamsType {
    enum xsd__boolean enable 1;
    unsigned int interval 1;
};
struct tamsu__eventLogFilterModeParamsType {
    enum tamsu__eventLogFilterModeType mode 1;
};
// Shared by the getEventLog reply and by eventEventLogStatus, so changing the limit of ten affects
// both the polled and the pushed path.
struct tamsu__eventLogArrayType {
    $int __sizelog 0:10;
    struct tamsu__eventLogStringParamsType *log 0:10;
};
// A reply holds ten lines at most, so a longer log takes several calls: 25 lines need at least
// three replies, of 10, 10 and 5. The outstanding number is kept apart from the array's own count
// for this reason.
struct tamsu__eventLogParamsType {
    unsigned int numOutstanding 1;
    struct tamsu__eventLogArrayType *eventLog 1;
};
// Wraps a single string in a record, so each log line is an element with a logString child and the
// array's pointer steps over structs, not over char pointers.
struct tamsu__eventLogStringParamsType {
    char *logString 1;
};
struct tamsu__daloDiagnosticsParamsType {
    enum xsd__boolean enableDaloDiagnosticLog 1;
};
struct tamsu__osdPeripheralsParamsType {
    unsigned int mousePointerScale 1;
    unsigned int keyboardRepeatDelay 1;
    unsigned int keyboardRepeatPeriod 1;
};
struct tamsu__osdScreensaverParamsType {
    char *osdScreensaverText 1;
    unsigned int osdScreensaverTimeout 1;
};
// Up to ten fields, each of which may carry up to ten values, so a full query holds 100 value
// records. The limits apply at each level on its own; there is no joint one.
struct tamsu__osdTextListQueryFieldArrayType {
    $int __sizeosdTextListFieldDescriptorParams 0:10;
    struct tamsu__osdTextListFieldDescriptorParamsType *osdTextListFieldDescriptorParams 0:10;
};
struct tamsu__osdTextListQueryParamsType {
    char *title 1;
    char *subTitle 1;
    struct tamsu__osdTextListQueryFieldArrayType *fieldArray 1;
};
struct tamsu__osdTextListFieldValueArrayType {
    $int __sizeosdTextListFieldValueParams 0:10;
    struct tamsu__osdTextListFieldValueParamsType *osdTextListFieldValueParams 0:10;
};
// Describes one field to show. The type decides how valueArray is to be used, but the array must
// be present in strict mode for text fields too, where it can be empty since its lower bound is 0.
struct tamsu__osdTextListFieldDescriptorParamsType {
    enum tamsu__osdTextListFieldType type 1;
    char *tag 1;
    char *label 1;
    struct tamsu__osdTextListFieldValueArrayType *valueArray 1;
};
struct tamsu__osdTextListFieldValueParamsType {
    char *value 1;
};
// Used in both directions: as the fields of setOsdUserQuery and as the answers in
// eventOsdUserQueryResult. The tag is the stable key for matching an answer to its field, as
// labels are display text.
struct tamsu__osdUserQueryFieldArrayType {
    $int __sizeosdFieldDescriptorParams 0:10;
    struct tamsu__osdFieldDescriptorParamsType *osdFieldDescriptorParams 0:10;
};
struct tamsu__osdUserQueryParamsType {
    char *title 1;
    char *subTitle 1;
    enum tamsu__osdUserQueryType type 1;
    struct tamsu__osdUserQueryFieldArrayType *fieldArray 1;
};
struct tamsu__osdFieldDescriptorParamsType {
    char *tag 1;
    char *label 1;
    char *value 1;
    enum tamsu__osdFieldAttributeType attribute 1;
};
struct tamsu__osdUserQueryStatusParamsType {
    enum xsd__boolean osdUserQueryInProgress 1;
};
struct tamsu__displayTextParamsType {
    enum tamsu__displayTextType type 1;
    char *textString 1;
};
// The number of displays is not limited here, yet tamsu__displayPosition names just four places, A
// to D, so a fifth entry could not get a position of its own.
struct tamsu__displayTopologyArrayType {
    $int __sizedisplayTopology;
    struct tamsu__displayTopology *displayTopology;
};
// Settings for the whole layout stand here, next to the array, while rotation and position belong
// to the single display. The positionMap gives the letters A to D their meaning, so it must be
// chosen together with the entries.
struct tamsu__displayTopologyParamsType {
    enum xsd__boolean enableConfiguration 1;
    struct tamsu__displayTopologyArrayType *displayTopologyArray 1;
    unsigned int primaryDisplay 1;
    enum tamsu__displayPositionMapType positionMap 1;
    enum tamsu__displayAlignmentType alignment 1;
};
// Named without a Type suffix, and the array's pointer member has the same name. That is legal
// because struct tags and members live in separate name spaces, and the tag is what the schema
// type name is made from.
struct tamsu__displayTopology {
    // Width and height stay required in strict mode even when this is true, so a sender fills them
    // regardless, for example with 0.
    enum xsd__boolean useNativeResolution 1;
    unsigned int width 1;
    unsigned int height 1;
    enum tamsu__displayRotationType rotation 1;
    enum tamsu__displayPosition position 1;
};
struct tamsu__monitorEmulationParamsType {
    enum xsd__boolean enableDvi1MonitorEmulation 1;
    enum xsd__boolean enableDvi2MonitorEmulation 1;
    enum xsd__boolean enableDvi3MonitorEmulation 1;
    enum xsd__boolean enableDvi4MonitorEmulation 1;
};
struct tamsu__sessionStatisticsParamsType {
    // ULONG64 is gSOAP's name for an unsigned 64-bit integer. A 32-bit byte counter would wrap
    // after 4294967296 bytes, which at 100 Mbit/s (12500000 bytes per second) takes about 344
    // seconds.
    ULONG64 numTxTamsuPkts 1;
    ULONG64 numRxTamsuPkts 1;
    ULONG64 numTxTamsuBytes 1;
    ULONG64 numRxTamsuBytes 1;
    ULONG64 numRxTamsuLossPkts 1;
    // A momentary value and not a running total, hence the narrower type. Differences between two
    // readings make sense for the counters above but not as a rate here.
    unsigned int latency 1;
};
// The peer is a nested pointer, so in lax mode it may be null although the outer record was
// delivered. Check both before reading an address.
struct tamsu__connectedSessionInfoParamsType {
    enum xsd__boolean sleeping 1;
    struct tamsu__peerParamsType *peer 1;
};
struct tamsu__sessionStateParamsType {
    enum xsd__boolean connected 1;
};
struct tamsu__sessionTypeParamsType {
    enum tamsu__sessionType type 1;
};
struct tamsu__stopSessionParamsType {
    char *reason 1;
};
// Carries the peer along, so starting a session needs no earlier setPeer as far as the message is
// concerned. The same peer record type is used by setPeer, getPeer and the connected session
// query.
struct tamsu__startSessionParamsType {
    struct tamsu__peerParamsType *peer 1;
    enum xsd__boolean enableAudio 1;
    enum xsd__boolean enableDualMonitor 1;
    enum tamsu__sessionType type 1;
};
struct tamsu__peerParamsType {
    char *address 1;
    char *macAddr 1;
};
// Everything for the RDP session goes in one record, and each boolean that a sender forgets is
// sent as false when the struct was zeroed. A caller changing one flag should therefore begin with
// the record from getRdpConfig.
struct tamsu__rdpConfigParamsType {
    char *username 1;
    char *password 1;
    char *domain 1;
    enum tamsu__rdpAudioType audioMode 1;
    enum xsd__boolean enableRedirectSmartcards 1;
    enum xsd__boolean enableAutoReconnection 1;
    enum xsd__boolean enableCompression 1;
    enum xsd__boolean enableRemoteKeyboardHook 1;
    enum xsd__boolean enableRedirectDrives 1;
    enum xsd__boolean enableRedirectPosDevices 1;
    enum xsd__boolean enableRedirectPrinters 1;
    enum xsd__boolean enableRedirectComPorts 1;
    char *alternateShell 1;
    char *shellWorkingDirectory 1;
    enum xsd__boolean enableWallpaper 1;
    enum xsd__boolean enableFullWindowDrag 1;
    enum xsd__boolean enableMenuAnims 1;
    enum xsd__boolean enableThemes 1;
    enum xsd__boolean enableBitmapCachePersist 1;
    enum xsd__boolean enablePromptForCredentials 1;
    enum xsd__boolean enableCredSspSupport 1;
};
// The resolution is a nested record and not two numbers, so allocate it and set the pointer before
// sending. The bit depth is an enumeration position, so 16 bits is sent by the constant numbered
// 1.
struct tamsu__rdpAttribParamsType {
    enum tamsu__bitDepthType bitDepth 1;
    struct tamsu__resolutionParamsType *resolution 1;
    unsigned int terminalServerPort 1;
};
struct tamsu__videoParamsType {
    enum xsd__boolean enableLocalCursor 1;
    unsigned int minimumImageQuality 1;
    unsigned int maximumInitialImageQuality 1;
};
struct tamsu__audioParamsType {
    enum xsd__boolean enableAudio 1;
    enum xsd__boolean enableAudioCompression 1;
};
struct tamsu__vdmParamsType {
    char *vdmServerAddress 1;
    unsigned int vdmServerPort 1;
    enum xsd__boolean enableVdmSsl 1;
    enum xsd__boolean enableVdmAutoConnect 1;
};
struct tamsu__vdmLogonParamsType {
    enum tamsu__vdmLogonModeType vdmLogonMode 1;
    char *vdmLogonUsername 1;
    char *vdmLogonPassword 1;
    char *vdmLogonDomainName 1;
};
// The second flag says whether the custom user name form applies, so the custom name is meaningful
// together with it. Both strings are still part of the record when the mode is off.
struct tamsu__vdmKioskModeParamsType {
    enum xsd__boolean enableVdmKioskMode 1;
    enum xsd__boolean enableVdmKioskModeCustomUsernameForm 1;
    char *vdmKioskModeCustomUsername 1;
    char *vdmKioskModePassword 1;
};
struct tamsu__vdmHelpDeskParamsType {
    enum tamsu__vdmHelpDeskModeType vdmHelpDeskMode 1;
    char *vdmHelpDeskServerUri 1;
    char *vdmHelpDeskUsername 1;
    char *vdmHelpDeskPassword 1;
    char *vdmHelpDeskDomainName 1;
    char *vdmHelpDeskDesktopPoolName 1;
    char *vdmHelpDeskLinkText 1;
};
// The entries are records with one string each and not plain strings, so the pointer addresses an
// array of structs. There is no upper bound.
struct tamsu__vdmServerCacheArrayType {
    $int __sizevdmServerCache;
    struct tamsu__vdmServerCacheEntryParamsType *vdmServerCache;
};
// The member has the same name as the array items, so on the wire a vdmServerCache element holds a
// series of vdmServerCache elements. The outer one is a container and the inner ones are the
// servers.
struct tamsu__vdmServerCacheParamsType {
    struct tamsu__vdmServerCacheArrayType *vdmServerCache 1;
};
struct tamsu__vdmServerCacheEntryParamsType {
    char *vdmServerUri 1;
};
struct tamsu__vdmLocalAddressMaskParamsType {
    char *vdmServerBaseAddress 1;
    char *vdmServerLocalAddressMask 1;
};
// The common first part of the ten events, by which a receiver finds out which device is speaking.
// It is filled by the sender, so it says what the device claims and is separate from the address
// of the connection.
struct tamsu__eventIdParamsType {
    char *macAddr 1;
    char *uniqueId 1;
    char *ipAddress 1;
    enum tamsu__deviceType deviceType 1;
};
struct tamsu__downloadStatusParamsType {
    enum tamsu__downloadStatusType status 1;
};
struct tamsu__usbAuthFailureParamsType {
    struct tamsu__usbDeviceParamsType *usbDevice 1;
    char *productName 1;
    char *productSerial 1;
};
struct tamsu__sessionStatusParamsType {
    enum tamsu__sessionStatusType status 1;
};
struct tamsu__eventLogStatusParamsType {
    struct tamsu__eventLogArrayType *eventLog 1;
};
struct tamsu__osdUserQueryResultParamsType {
    struct tamsu__osdUserQueryFieldArrayType *osdUserQueryFieldArray 1;
};
// Mirrors the query's field array with the same limit of ten, but its items hold one value in
// place of a value array, since an answer is a single choice or text per field.
struct tamsu__osdTextListQueryResultArrayType {
    $int __sizeosdTextListFieldResultParams 0:10;
    struct tamsu__osdTextListFieldResultParamsType *osdTextListFieldResultParams 0:10;
};
struct tamsu__osdTextListQueryResultParamsType {
    struct tamsu__osdTextListQueryResultArrayType *osdTextListQueryResultArray 1;
};
struct tamsu__osdTextListFieldResultParamsType {
    enum tamsu__osdTextListFieldType type 1;
    char *tag 1;
    char *label 1;
    char *value 1;
};
// Gives the version as a whole and again as major and minor, all as strings. Convert before
// comparing: as text, "10" sorts before "9".
struct tamsu__deviceStatusParamsType {
    char *version 1;
    char *versionMajor 1;
    char *versionMinor 1;
    char *buildId 1;
};
struct tamsu__vornHeartbeatStatusParamsType {
    unsigned int upTimeSeconds 1;
};
// Opens with the four version members of the device status record, then repeats ten of the address
// pairs of tamsu__networkExtensionParamsType. Gateway and DNS addresses are not among them, so a
// receiver that needs those has to ask with getNetworkExtension.
struct tamsu__networkInterfaceStatusParamsType {
    char *version 1;
    char *versionMajor 1;
    char *versionMinor 1;
    char *buildId 1;
    char *ipv6LinkLocalAddress 1;
    unsigned int ipv6LinkLocalAddressPrefixLength 1;
    char *ipv6SlaacAddress0 1;
    unsigned int ipv6SlaacAddress0PrefixLength 1;
    char *ipv6SlaacAddress1 1;
    unsigned int ipv6SlaacAddress1PrefixLength 1;
    char *ipv6SlaacAddress2 1;
    unsigned int ipv6SlaacAddress2PrefixLength 1;
    char *ipv6SlaacAddress3 1;
    unsigned int ipv6SlaacAddress3PrefixLength 1;
    char *ipv6DhcpAddress0 1;
    unsigned int ipv6DhcpAddress0PrefixLength 1;
    char *ipv6DhcpAddress1 1;
    unsigned int ipv6DhcpAddress1PrefixLength 1;
    char *ipv6DhcpAddress2 1;
    unsigned int ipv6DhcpAddress2PrefixLength 1;
    char *ipv6DhcpAddress3 1;
    unsigned int ipv6DhcpAddress3PrefixLength 1;
    char *ipv6ManualAddress 1;
    unsigned int ipv6ManualAddressPrefixLength 1;
};
// Nine pairs of a flag and the record to send for it. The heartbeat has no pair, although it is
// one of the ten events. In strict mode each record must be present even when its flag is false,
// so a sender that wants one event still fills all nine pointers.
struct tamsu__eventTestParamsType {
    enum xsd__boolean enable 1;
    unsigned int interval 1;
    enum xsd__boolean genEventDownloadStatus 1;
    struct tamsu__downloadStatusParamsType *downloadStatusParam 1;
    enum xsd__boolean genEventUsbAuthFailure 1;
    struct tamsu__usbAuthFailureParamsType *usbAuthFailureParam 1;
    enum xsd__boolean genEventHostProcessorPowerStatus 1;
    struct tamsu__hostProcessorPowerStatusParamsType *hostProcessorPowerStatusParam 1;
    enum xsd__boolean genEventSessionStatus 1;
    struct tamsu__sessionStatusParamsType *sessionStatusParam 1;
    enum xsd__boolean genEventEventLogStatus 1;
    struct tamsu__eventLogStatusParamsType *eventLogStatusParam 1;
    enum xsd__boolean genEventOsdUserQueryResult 1;
    struct tamsu__osdUserQueryResultParamsType *osdUserQueryResultParam 1;
    // From here the pairs are not in the order of the event operations, where the device status
    // comes before the text list result. Match them by name and do not index into them by event
    // number.
    enum xsd__boolean genEventOsdTextListQueryResult 1;
    struct tamsu__osdTextListQueryResultParamsType *osdTextListQueryResultParam 1;
    enum xsd__boolean genEventDeviceStatus 1;
    struct tamsu__deviceStatusParamsType *deviceStatusParam 1;
    enum xsd__boolean genEventNetworkInterfaceStatus 1;
    struct tamsu__networkInterfaceStatusParamsType *networkInterfaceStatusParam 1;
};

// Request and response elements of the operations, then the one-way events and setEventTest.
struct tamsu__getIdentityResponse {
    // Optional even in strict mode, so the call can succeed and still leave this pointer null.
    // Test it before use, in addition to the return code. The record behind it belongs to the soap
    // context and is gone after soap_end.
    struct tamsu__identityParamsType *identityParams;
};
// The last parameter is the response; with no others the request element is empty. The generator
// derives the client stub soap_call_tamsu__getIdentity from this name, and the TLS test looks for
// that text in the log, so a renamed operation breaks the test as well as the protocol.
int tamsu__getIdentity(struct tamsu__getIdentityResponse *r);
struct tamsu__getHostIdentityResponse {
    struct tamsu__hostIdentityParamsType *hostIdentityParams;
};
int tamsu__getHostIdentity(struct tamsu__getHostIdentityResponse *r);
// An empty response: the reply confirms the call and carries nothing else. Success or failure is
// known from the stub's return code, where a device's refusal arrives as a SOAP fault.
struct tamsu__setOperationResponse { };
// Parameters before the last one become children of the request element under their own names.
// Renaming operationParams here would change the message, even though C++ callers pass it by
// position.
int tamsu__setOperation(struct tamsu__operationParamsType *operationParams, struct tamsu__setOperationResponse *r);
struct tamsu__getOperationResponse {
    struct tamsu__operationParamsType *operationParams;
};
int tamsu__getOperation(struct tamsu__getOperationResponse *r);
struct tamsu__setNetworkResponse { };
int tamsu__setNetwork(struct tamsu__networkParamsType *networkParams, struct tamsu__setNetworkResponse *r);
struct tamsu__getNetworkResponse {
    struct tamsu__networkParamsType *networkParams;
};
int tamsu__getNetwork(struct tamsu__getNetworkResponse *r);
struct tamsu__setPasswordResponse { };
// The password can be set and checked but has no getter, so it cannot be read back through this
// interface.
int tamsu__setPassword(struct tamsu__passwordParamsType *passwordParams, struct tamsu__setPasswordResponse *r);
struct tamsu__checkPasswordResponse { };
// The response has no member for a verdict, so a wrong password can be reported just through the
// return code. Do not look for the answer in the response struct.
int tamsu__checkPassword(struct tamsu__checkPasswordParamsType *checkPasswordParams, struct tamsu__checkPasswordResponse *r);
struct tamsu__setMonitorEmulationResponse { };
int tamsu__setMonitorEmulation(struct tamsu__monitorEmulationParamsType *monitorEmulationParams, struct tamsu__setMonitorEmulationResponse *r);
struct tamsu__getMonitorEmulationResponse {
    struct tamsu__monitorEmulationParamsType *monitorEmulationParams;
};
int tamsu__getMonitorEmulation(struct tamsu__getMonitorEmulationResponse *r);
struct tamsu__setSecondaryAttribResponse { };
int tamsu__setSecondaryAttrib(struct tamsu__secondaryAttribParamsType *secondaryAttribParams, struct tamsu__setSecondaryAttribResponse *r);
struct tamsu__getSecondaryAttribResponse {
    struct tamsu__secondaryAttribParamsType *secondaryAttribParams;
};
// Request and reply use different records: the request has the name alone and the reply has name
// and value. The setter takes the full record, so the reply of this call can be passed on to it.
int tamsu__getSecondaryAttrib(struct tamsu__secondaryAttribNameParamsType *secondaryAttribNameParams, struct tamsu__getSecondaryAttribResponse *r);
struct tamsu__setSecondaryStringAttribResponse { };
int tamsu__setSecondaryStringAttrib(struct tamsu__secondaryStringAttribParamsType *secondaryStringAttribParams, struct tamsu__setSecondaryStringAttribResponse *r);
struct tamsu__getSecondaryStringAttribResponse {
    struct tamsu__secondaryStringAttribParamsType *secondaryStringAttribParams;
};
int tamsu__getSecondaryStringAttrib(struct tamsu__secondaryStringAttribNameParamsType *secondaryStringAttribNameParams, struct tamsu__getSecondaryStringAttribResponse *r);
struct tamsu__setDnsSrvDiscoveryResponse { };
int tamsu__setDnsSrvDiscovery(struct tamsu__dnsSrvDiscoveryParamsType *dnsSrvDiscoveryParams, struct tamsu__setDnsSrvDiscoveryResponse *r);
struct tamsu__getDnsSrvDiscoveryResponse {
    struct tamsu__dnsSrvDiscoveryParamsType *dnsSrvDiscoveryParams;
};
int tamsu__getDnsSrvDiscovery(struct tamsu__getDnsSrvDiscoveryResponse *r);
struct tamsu__setNtpResponse { };
int tamsu__setNtp(struct tamsu__ntpParamsType *ntpParams, struct tamsu__setNtpResponse *r);
struct tamsu__getNtpResponse {
    struct tamsu__ntpParamsType *ntpParams;
};
int tamsu__getNtp(struct tamsu__getNtpResponse *r);
struct tamsu__setLabelResponse { };
int tamsu__setLabel(struct tamsu__labelParamsType *labelParams, struct tamsu__setLabelResponse *r);
struct tamsu__getLabelResponse {
    struct tamsu__labelParamsType *labelParams;
};
int tamsu__getLabel(struct tamsu__getLabelResponse *r);
struct tamsu__setNetworkExtensionResponse { };
int tamsu__setNetworkExtension(struct tamsu__networkExtensionParamsType *networkExtensionParams, struct tamsu__setNetworkExtensionResponse *r);
struct tamsu__getNetworkExtensionResponse {
    struct tamsu__networkExtensionParamsType *networkExtensionParams;
};
int tamsu__getNetworkExtension(struct tamsu__getNetworkExtensionResponse *r);
struct tamsu__setVdmResponse { };
int tamsu__setVdm(struct tamsu__vdmParamsType *vdmParams, struct tamsu__setVdmResponse *r);
struct tamsu__getVdmResponse {
    struct tamsu__vdmParamsType *vdmParams;
};
int tamsu__getVdm(struct tamsu__getVdmResponse *r);
struct tamsu__setVdmLocalAddressMaskResponse { };
// There is no matching getter, so a caller that needs to know the mask later has to keep its own
// copy.
int tamsu__setVdmLocalAddressMask(struct tamsu__vdmLocalAddressMaskParamsType *vdmLocalAddressMaskParams, struct tamsu__setVdmLocalAddressMaskResponse *r);
struct tamsu__setVdmKioskModeResponse { };
int tamsu__setVdmKioskMode(struct tamsu__vdmKioskModeParamsType *vdmKioskModeParams, struct tamsu__setVdmKioskModeResponse *r);
struct tamsu__getVdmKioskModeResponse {
    struct tamsu__vdmKioskModeParamsType *vdmKioskModeParams;
};
int tamsu__getVdmKioskMode(struct tamsu__getVdmKioskModeResponse *r);
struct tamsu__setVdmServerCacheResponse { };
int tamsu__setVdmServerCache(struct tamsu__vdmServerCacheParamsType *vdmServerCacheParams, struct tamsu__setVdmServerCacheResponse *r);
struct tamsu__getVdmServerCacheResponse {
    struct tamsu__vdmServerCacheParamsType *vdmServerCacheParams;
};
int tamsu__getVdmServerCache(struct tamsu__getVdmServerCacheResponse *r);
struct tamsu__setVdmLogonResponse { };
int tamsu__setVdmLogon(struct tamsu__vdmLogonParamsType *vdmLogonParams, struct tamsu__setVdmLogonResponse *r);
struct tamsu__getVdmLogonResponse {
    struct tamsu__vdmLogonParamsType *vdmLogonParams;
};
int tamsu__getVdmLogon(struct tamsu__getVdmLogonResponse *r);
struct tamsu__setVdmHelpDeskResponse { };
int tamsu__setVdmHelpDesk(struct tamsu__vdmHelpDeskParamsType *vdmHelpDeskParams, struct tamsu__setVdmHelpDeskResponse *r);
struct tamsu__getVdmHelpDeskResponse {
    struct tamsu__vdmHelpDeskParamsType *vdmHelpDeskParams;
};
int tamsu__getVdmHelpDesk(struct tamsu__getVdmHelpDeskResponse *r);
struct tamsu__setRootCertificateResponse { };
int tamsu__setRootCertificate(struct tamsu__rootCertificateParamsType *rootCertificateParams, struct tamsu__setRootCertificateResponse *r);
struct tamsu__setCertificateStoreResponse { };
int tamsu__setCertificateStore(struct tamsu__setCertificateStoreRequest *certificateStoreRequest, struct tamsu__setCertificateStoreResponse *r);
struct tamsu__getCertificateStoreResponse {
    // Held by value directly in the response and not in a parameter record, so there is no pointer
    // to show that it is missing. After a lax read without it, the value is
    // certificateStoreUsageEmpty, the same as an empty slot reported by the device.
    enum tamsu__certificateStoreUsageType usage;
    // Unlike usage this one can be absent in both modes and is then null, so check it before
    // measuring or copying the text.
    char *certificate;
};
int tamsu__getCertificateStore(struct tamsu__getCertificateStoreRequest *certificateStoreRequest, struct tamsu__getCertificateStoreResponse *r);
struct tamsu__setAuthentication8021xResponse { };
// The request element is called auth8021xRequest while the getter returns auth8021xParams, though
// both hold the same record type. The names are part of the protocol and must not be made uniform.
int tamsu__setAuthentication8021x(struct tamsu__auth8021xParamsType *auth8021xRequest, struct tamsu__setAuthentication8021xResponse *r);
struct tamsu__getAuthentication8021xResponse {
    struct tamsu__auth8021xParamsType *auth8021xParams;
};
int tamsu__getAuthentication8021x(struct tamsu__getAuthentication8021xResponse *r);
struct tamsu__setWolResponse { };
int tamsu__setWol(struct tamsu__wolParamsType *wolParams, struct tamsu__setWolResponse *r);
struct tamsu__getWolResponse {
    struct tamsu__wolParamsType *wolParams;
};
int tamsu__getWol(struct tamsu__getWolResponse *r);
struct tamsu__setDisplayTopologyResponse { };
int tamsu__setDisplayTopology(struct tamsu__displayTopologyParamsType *displayTopologyParams, struct tamsu__setDisplayTopologyResponse *r);
struct tamsu__getDisplayTopologyResponse {
    struct tamsu__displayTopologyParamsType *displayTopologyParams;
};
int tamsu__getDisplayTopology(struct tamsu__getDisplayTopologyResponse *r);
struct tamsu__setStaticIpFallbackResponse { };
int tamsu__setStaticIpFallback(struct tamsu__staticIpFallbackParamsType *staticIpFallbackParams, struct tamsu__setStaticIpFallbackResponse *r);
struct tamsu__getStaticIpFallbackResponse {
    struct tamsu__staticIpFallbackParamsType *staticIpFallbackParams;
};
int tamsu__getStaticIpFallback(struct tamsu__getStaticIpFallbackResponse *r);
struct tamsu__setDisplayTextResponse { };
int tamsu__setDisplayText(struct tamsu__displayTextParamsType *displayTextParams, struct tamsu__setDisplayTextResponse *r);
struct tamsu__setOsdUserQueryResponse { };
// The reply only confirms that the query was taken. What the user enters comes later in
// eventOsdUserQueryResult, and getOsdUserQueryStatus tells whether the query is still on display.
int tamsu__setOsdUserQuery(struct tamsu__osdUserQueryParamsType *osdUserQueryParams, struct tamsu__setOsdUserQueryResponse *r);
struct tamsu__getOsdUserQueryStatusResponse {
    struct tamsu__osdUserQueryStatusParamsType *osdUserQueryStatusParams;
};
int tamsu__getOsdUserQueryStatus(struct tamsu__getOsdUserQueryStatusResponse *r);
struct tamsu__setOsdScreensaverResponse { };
int tamsu__setOsdScreensaver(struct tamsu__osdScreensaverParamsType *osdScreensaverParams, struct tamsu__setOsdScreensaverResponse *r);
struct tamsu__getOsdScreensaverResponse {
    struct tamsu__osdScreensaverParamsType *osdScreensaverParams;
};
int tamsu__getOsdScreensaver(struct tamsu__getOsdScreensaverResponse *r);
struct tamsu__setOsdTextListQueryResponse { };
int tamsu__setOsdTextListQuery(struct tamsu__osdTextListQueryParamsType *osdTextListQueryParams, struct tamsu__setOsdTextListQueryResponse *r);
struct tamsu__setOsdPeripheralsResponse { };
int tamsu__setOsdPeripherals(struct tamsu__osdPeripheralsParamsType *osdPeripheralsParams, struct tamsu__setOsdPeripheralsResponse *r);
struct tamsu__getOsdPeripheralsResponse {
    struct tamsu__osdPeripheralsParamsType *osdPeripheralsParams;
};
int tamsu__getOsdPeripherals(struct tamsu__getOsdPeripheralsResponse *r);
struct tamsu__getDaloProtocolVersionResponse {
    struct tamsu__daloProtocolVersionParamsType *daloProtocolVersionParams;
};
int tamsu__getDaloProtocolVersion(struct tamsu__getDaloProtocolVersionResponse *r);
struct tamsu__getProvisionedIdResponse {
    struct tamsu__provisionedIdParamsType *provisionedIdParams;
};
int tamsu__getProvisionedId(struct tamsu__getProvisionedIdResponse *r);
struct tamsu__getFirmwarePartNumberResponse {
    struct tamsu__firmwarePartNumberParamsType *firmwarePartNumberParams;
};
int tamsu__getFirmwarePartNumber(struct tamsu__getFirmwarePartNumberResponse *r);
struct tamsu__getBootloaderIdResponse {
    struct tamsu__bootloaderIdParamsType *bootloaderIdParams;
};
int tamsu__getBootloaderId(struct tamsu__getBootloaderIdResponse *r);
struct tamsu__getInventoryResponse {
    struct tamsu__inventoryParamsType *inventoryParams;
};
int tamsu__getInventory(struct tamsu__getInventoryResponse *r);
struct tamsu__getCapabilityResponse {
    struct tamsu__capabilityParamsType *capabilityParams;
};
int tamsu__getCapability(struct tamsu__getCapabilityResponse *r);
struct tamsu__startOsdLogoDownloadResponse { };
int tamsu__startOsdLogoDownload(struct tamsu__startOsdLogoDownloadParamsType *startOsdLogoDownloadParams, struct tamsu__startOsdLogoDownloadResponse *r);
struct tamsu__startFirmwareDownloadResponse { };
// The reply carries no result of the transfer. That is reported by eventDownloadStatus with a done
// or failed value, so a caller must be able to receive events to learn how the download ended.
int tamsu__startFirmwareDownload(struct tamsu__startFirmwareDownloadParamsType *startFirmwareDownloadParams, struct tamsu__startFirmwareDownloadResponse *r);
struct tamsu__stopFirmwareDownloadResponse { };
// Takes a reason and no identification of a download, and there is no counterpart for the OSD
// logo.
int tamsu__stopFirmwareDownload(struct tamsu__stopFirmwareDownloadParamsType *stopFirmwareDownloadParams, struct tamsu__stopFirmwareDownloadResponse *r);
struct tamsu__setHostProcessorPowerControlResponse { };
int tamsu__setHostProcessorPowerControl(struct tamsu__hostProcessorPowerControlParamsType *hostProcessorPowerControlParams, struct tamsu__setHostProcessorPowerControlResponse *r);
struct tamsu__getHostProcessorPowerStatusResponse {
    struct tamsu__hostProcessorPowerStatusParamsType *hostProcessorPowerStatusParams;
};
// Returns the same record that eventHostProcessorPowerStatus delivers, so polled and pushed states
// can go through one handler.
int tamsu__getHostProcessorPowerStatus(struct tamsu__getHostProcessorPowerStatusResponse *r);
struct tamsu__setClientPowerControlResponse { };
int tamsu__setClientPowerControl(struct tamsu__clientPowerControlParamsType *clientPowerControlParams, struct tamsu__setClientPowerControlResponse *r);
struct tamsu__setClientPowerButtonResponse { };
int tamsu__setClientPowerButton(struct tamsu__clientPowerButtonParamsType *clientPowerButtonParams, struct tamsu__setClientPowerButtonResponse *r);
struct tamsu__getClientPowerButtonResponse {
    // The element is named clientButtonParams, not clientPowerButtonParams as in the setter. The
    // reader matches by this name, so "correcting" it would leave the pointer null on every reply
    // that uses the current name.
    struct tamsu__clientPowerButtonParamsType *clientButtonParams;
};
int tamsu__getClientPowerButton(struct tamsu__getClientPowerButtonResponse *r);
struct tamsu__setPeerResponse { };
int tamsu__setPeer(struct tamsu__peerParamsType *peerParams, struct tamsu__setPeerResponse *r);
struct tamsu__getPeerResponse {
    struct tamsu__peerParamsType *peerParams;
};
int tamsu__getPeer(struct tamsu__getPeerResponse *r);
struct tamsu__setAudioResponse { };
int tamsu__setAudio(struct tamsu__audioParamsType *audioParams, struct tamsu__setAudioResponse *r);
struct tamsu__getAudioResponse {
    struct tamsu__audioParamsType *audioParams;
};
int tamsu__getAudio(struct tamsu__getAudioResponse *r);
struct tamsu__setUsbAuthResponse { };
int tamsu__setUsbAuth(struct tamsu__usbAuthParamsType *usbAuthParams, struct tamsu__setUsbAuthResponse *r);
struct tamsu__getUsbAuthResponse {
    struct tamsu__usbAuthParamsType *usbAuthParams;
};
int tamsu__getUsbAuth(struct tamsu__getUsbAuthResponse *r);
struct tamsu__setUsbUnauthResponse { };
int tamsu__setUsbUnauth(struct tamsu__usbUnauthParamsType *usbUnauthParams, struct tamsu__setUsbUnauthResponse *r);
struct tamsu__getUsbUnauthResponse {
    struct tamsu__usbUnauthParamsType *usbUnauthParams;
};
int tamsu__getUsbUnauth(struct tamsu__getUsbUnauthResponse *r);
struct tamsu__setUsbBridgeResponse { };
int tamsu__setUsbBridge(struct tamsu__usbBridgeParamsType *usbBridgeParams, struct tamsu__setUsbBridgeResponse *r);
struct tamsu__getUsbBridgeResponse {
    struct tamsu__usbBridgeParamsType *usbBridgeParams;
};
int tamsu__getUsbBridge(struct tamsu__getUsbBridgeResponse *r);
struct tamsu__setVideoResponse { };
int tamsu__setVideo(struct tamsu__videoParamsType *videoParams, struct tamsu__setVideoResponse *r);
struct tamsu__getVideoResponse {
    struct tamsu__videoParamsType *videoParams;
};
int tamsu__getVideo(struct tamsu__getVideoResponse *r);
struct tamsu__setRdpAttribResponse { };
int tamsu__setRdpAttrib(struct tamsu__rdpAttribParamsType *rdpAttribParams, struct tamsu__setRdpAttribResponse *r);
struct tamsu__getRdpAttribResponse {
    struct tamsu__rdpAttribParamsType *rdpAttribParams;
};
int tamsu__getRdpAttrib(struct tamsu__getRdpAttribResponse *r);
struct tamsu__setRdpConfigResponse { };
int tamsu__setRdpConfig(struct tamsu__rdpConfigParamsType *rdpConfigParams, struct tamsu__setRdpConfigResponse *r);
struct tamsu__getRdpConfigResponse {
    struct tamsu__rdpConfigParamsType *rdpConfigParams;
};
int tamsu__getRdpConfig(struct tamsu__getRdpConfigResponse *r);
struct tamsu__startSessionResponse { };
int tamsu__startSession(struct tamsu__startSessionParamsType *startSessionParams, struct tamsu__startSessionResponse *r);
struct tamsu__stopSessionResponse { };
int tamsu__stopSession(struct tamsu__stopSessionParamsType *stopSessionParams, struct tamsu__stopSessionResponse *r);
struct tamsu__setSessionTypeResponse { };
int tamsu__setSessionType(struct tamsu__sessionTypeParamsType *sessionTypeParams, struct tamsu__setSessionTypeResponse *r);
struct tamsu__getSessionTypeResponse {
    struct tamsu__sessionTypeParamsType *sessionTypeParams;
};
int tamsu__getSessionType(struct tamsu__getSessionTypeResponse *r);
struct tamsu__resetTamsuProcessorResponse { };
// The three resets take no parameters, so nothing in the request narrows what is reset. The
// operation name alone decides, which makes a mix-up between them costly.
int tamsu__resetTamsuProcessor(struct tamsu__resetTamsuProcessorResponse *r);
struct tamsu__resetHostProcessorResponse { };
int tamsu__resetHostProcessor(struct tamsu__resetHostProcessorResponse *r);
struct tamsu__resetParamsResponse { };
int tamsu__resetParams(struct tamsu__resetParamsResponse *r);
struct tamsu__getSessionStateResponse {
    struct tamsu__sessionStateParamsType *sessionStateParams;
};
int tamsu__getSessionState(struct tamsu__getSessionStateResponse *r);
struct tamsu__getConnectedSessionInfoResponse {
    struct tamsu__connectedSessionInfoParamsType *connectedSessionInfoParams;
};
int tamsu__getConnectedSessionInfo(struct tamsu__getConnectedSessionInfoResponse *r);
struct tamsu__getSessionStatisticsResponse {
    struct tamsu__sessionStatisticsParamsType *sessionStatisticsParams;
};
int tamsu__getSessionStatistics(struct tamsu__getSessionStatisticsResponse *r);
struct tamsu__setDaloDiagnosticsResponse { };
int tamsu__setDaloDiagnostics(struct tamsu__daloDiagnosticsParamsType *daloDiagnosticsParams, struct tamsu__setDaloDiagnosticsResponse *r);
struct tamsu__getDaloDiagnosticsResponse {
    struct tamsu__daloDiagnosticsParamsType *daloDiagnosticsParams;
};
int tamsu__getDaloDiagnostics(struct tamsu__getDaloDiagnosticsResponse *r);
struct tamsu__getEventLogResponse {
    struct tamsu__eventLogParamsType *eventLogParams;
};
// There is no position or count in the request, so the caller cannot choose which lines come back.
// To read a long log, repeat the call and watch numOutstanding.
int tamsu__getEventLog(struct tamsu__getEventLogResponse *r);
struct tamsu__setEventLogFilterModeResponse { };
int tamsu__setEventLogFilterMode(struct tamsu__eventLogFilterModeParamsType *eventLogFilterModeParams, struct tamsu__setEventLogFilterModeResponse *r);
struct tamsu__getEventLogFilterModeResponse {
    struct tamsu__eventLogFilterModeParamsType *eventLogFilterModeParams;
};
int tamsu__getEventLogFilterMode(struct tamsu__getEventLogFilterModeResponse *r);
struct tamsu__setVornHeartbeatResponse { };
int tamsu__setVornHeartbeat(struct tamsu__vornHeartbeatParamsType *vornHeartbeatParams, struct tamsu__setVornHeartbeatResponse *r);
struct tamsu__getVornHeartbeatResponse {
    struct tamsu__vornHeartbeatParamsType *vornHeartbeatParams;
};
int tamsu__getVornHeartbeat(struct tamsu__getVornHeartbeatResponse *r);
struct tamsu__setSnmpTrapResponse { };
int tamsu__setSnmpTrap(struct tamsu__snmpTrapParamsType *snmpTrapParams, struct tamsu__setSnmpTrapResponse *r);
struct tamsu__getSnmpTrapResponse {
    struct tamsu__snmpTrapParamsType *snmpTrapParams;
};
int tamsu__getSnmpTrap(struct tamsu__getSnmpTrapResponse *r);
struct tamsu__getDeviceStateResponse {
    struct tamsu__deviceStateParamsType *deviceStateParams;
};
int tamsu__getDeviceState(struct tamsu__getDeviceStateResponse *r);
struct tamsu__setSyslogResponse { };
int tamsu__setSyslog(struct tamsu__syslogParamsType *syslogParams, struct tamsu__setSyslogResponse *r);
struct tamsu__getSyslogResponse {
    struct tamsu__syslogParamsType *syslogParams;
};
int tamsu__getSyslog(struct tamsu__getSyslogResponse *r);
struct tamsu__getDhcpOptionValueResponse {
    struct tamsu__dhcpOptionValueParamsType *dhcpOptionValueParams;
};
// The parameter is named plainly request, and that is also its element name on the wire. It names
// one option, so reading several options takes one call for each.
int tamsu__getDhcpOptionValue(struct tamsu__getDhcpOptionValueRequest *request, struct tamsu__getDhcpOptionValueResponse *r);
// The trailing void makes the operation one-way: the generator emits separate send and receive
// functions, and no response element exists. The sender learns at most that the HTTP transfer was
// accepted. Here the device is the sender and the library the receiver, the reverse of the
// operations above.
int tamsu__eventDownloadStatus(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__downloadStatusParamsType *downloadStatusParams, void);
// Both parameters are optional in either mode, so a handler may get a null eventIdParams or a null
// event record and has to test each before following it. The device record inside is one more
// pointer down.
int tamsu__eventUsbAuthFailure(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__usbAuthFailureParamsType *usbAuthFailureParams, void);
int tamsu__eventHostProcessorPowerStatus(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__hostProcessorPowerStatusParamsType *hostProcessorPowerStatusParams, void);
int tamsu__eventSessionStatus(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__sessionStatusParamsType *sessionStatusParams, void);
// Delivers up to ten lines in the array type of getEventLog but without an outstanding count, so
// the event alone does not show whether more lines are waiting.
int tamsu__eventEventLogStatus(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__eventLogStatusParamsType *eventLogStatusParams, void);
int tamsu__eventOsdUserQueryResult(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__osdUserQueryResultParamsType *osdUserQueryResultParams, void);
// The TLS test sends this event by its bare name, eventDeviceStatus, so the spelling matters to
// the simulator as well as to the devices.
int tamsu__eventDeviceStatus(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__deviceStatusParamsType *deviceStatusParams, void);
int tamsu__eventOsdTextListQueryResult(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__osdTextListQueryResultParamsType *osdTextListQueryResultParams, void);
// Carries the uptime and nothing else beyond the sender's identity. The interval is set with
// setVornHeartbeat, and the TLS test uses this event to show that a device with an accepted
// certificate is heard while another is not.
int tamsu__eventVornHeartbeatStatus(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__vornHeartbeatStatusParamsType *vornHeartbeatStatusParams, void);
int tamsu__eventNetworkInterfaceStatus(struct tamsu__eventIdParamsType *eventIdParams, struct tamsu__networkInterfaceStatusParamsType *networkInterfaceStatusParams, void);
struct tamsu__setEventTestResponse { };
// An ordinary request with a reply, unlike the events it concerns. The reply has no data, so the
// events set off by it arrive separately as one-way messages.
int tamsu__setEventTest(struct tamsu__eventTestParamsType *eventTestParams, struct tamsu__setEventTestResponse *r);
