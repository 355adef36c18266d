// What a simulated device knows before a lockdown, shared by the tests and the benchmark.
#pragma once

#include "vorn_device_sim.h"

namespace vorn_core_lockdown_test {

// The secondary attributes a device knows (a simulated one only those stored), each 0 or empty at
// first.
inline const char *const device_attributes[] = {
    "sessionLostTimeout", "mtuSize", "deviceBandwidthTargetKbps", "enablePasswordProtection", "enable64bitAudio",
    "deviceBandwidthFloorKbps", "enableSnmp", "enableAes128Gcm", "enableSalsa20_256Round12", "enableHostDriver",
    "enablePeerLossOverlay", "enableVdmLoginUsernameCaching", "enableVdmAutoLaunchIfOnlyOneDesktop",
    "enableVdmUseOsdLogoForViewBanner", "enablePreferGSCISOverPIVEndpoint", "clientSupportsRemotePowerOff",
    "enableWebInterface", "hideMenuItemMask", "vdmServerCacheMode", "enableClientImageSettings",
    "imageQualityPreference", "disableBuildToLossless", "maximumFrameRate", "sessionConnectionType",
    "enhancedLoggingModeMask", "disconnectDialogDisplayMode", "audioInMode", "usbEhciMode", "enableHotkeyResetParams",
    "hideOsdHotkeyResetParamsSeq", "preparingDesktopOverlayMode", "vcsCertificateCheckMode",
    "vcsCertificateCheckLockoutMode", "clearVerifiedVcsAddressCache", "onesignCertificateCheckMode",
    "sessionNegotiationSecurityLevel", "wakeOnUsbMode", "wakeOnLanMode", "powerOnAfterAcPowerLossMode",
    "enableAes256Gcm", "onesignDesktopNameMode", "sessionDisconnectHotkeyMode", "onesignProxBeepMode",
};
inline const char *const device_string_attributes[] = {"vdmDesktopNameToSelect", "onesignBootstrapUrl", "snmpCommunityName"};


// Stores each of them on the device; false when one could not be stored.
inline bool seed_attributes(vorn_device_sim *sim, uint32_t device)
{
    for (const char *name : device_attributes)
        if (vorn_device_sim_set_attrib(sim, device, name, 0) != VALT_OK)
            return false;
    for (const char *name : device_string_attributes)
        if (vorn_device_sim_set_string_attrib(sim, device, name, "") != VALT_OK)
            return false;
    return true;
}

}  // namespace vorn_core_lockdown_test
