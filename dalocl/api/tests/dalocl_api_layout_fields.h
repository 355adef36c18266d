/* Field offsets of the API records where alignment decides the layout: X(type, field, offset).  The
 * offsets follow from the published field order, types and natural alignment (4-byte counters of
 * the session statistics); the C check and the C++ test compute them each with its own compiler. */
#ifndef DALOCL_API_LAYOUT_FIELDS_H
#define DALOCL_API_LAYOUT_FIELDS_H

/* Expands X once per row with nothing between the expansions, so the X a user passes has to bring
   its own comma or semicolon. Row order matters: the C side's offset array follows it, so both
   sides must be built from the same list for an index to mean the same field. Offsets are bytes
   from the start of the record, and inserting or resizing a field shifts the rows after it in that
   record. For example, enable_dst at 264 and time_zone_offset at 265 leave one byte for the first
   and no padding between them. Every row except the last needs its trailing backslash, or the list
   ends early. */
#define DALOCL_API_LAYOUT_FIELDS(X)                                                           \
    X(valt_vorn_dalocl_operation_params, vorn_address, 514)                                   \
    X(valt_vorn_dalocl_operation_params, dns_based_discovery_delay, 1028)                     \
    X(valt_vorn_dalocl_network_params, ip_address, 1)                                         \
    X(valt_vorn_dalocl_network_params, vlan_tag, 1284)                                        \
    X(valt_vorn_dalocl_static_ip_fallback_params, timeout, 772)                               \
    X(valt_vorn_dalocl_video_params, minimum_image_quality, 4)                                \
    X(valt_vorn_dalocl_rdp_config_params, audio_mode, 768)                                    \
    X(valt_vorn_dalocl_rdp_config_params, alternate_shell, 780)                               \
    X(valt_vorn_dalocl_rdp_config_params, enable_cred_ssp_support, 1298)                      \
    X(valt_vorn_dalocl_osd_user_query_params, osd_field_descriptor_array, 520)                \
    X(valt_vorn_dalocl_osd_text_list_field_params, value_array_size, 772)                     \
    X(valt_vorn_dalocl_osd_text_list_query_params, osd_text_list_field_descriptor_array, 516) \
    X(valt_vorn_dalocl_provisioned_identity_params, device_type, 2048)                        \
    X(valt_vorn_dalocl_capability_params, usb_20_supported, 9)                                \
    X(valt_vorn_dalocl_usb_device_attached_params, usb_device, 4)                             \
    X(valt_vorn_dalocl_usb_device_attached_params, authorized, 548)                           \
    X(valt_vorn_dalocl_usb_device_attached_params, host_controller_type, 552)                 \
    X(valt_vorn_dalocl_inventory_params, monitor_attached_array_size, 8900)                   \
    X(valt_vorn_dalocl_inventory_params, monitor_attached_array, 8904)                        \
    X(valt_vorn_dalocl_rdp_attributes_params, terminal_server_port, 12)                       \
    X(valt_vorn_dalocl_start_session_params, enable_dual_monitor, 513)                        \
    X(valt_vorn_dalocl_start_session_params, type, 516)                                       \
    X(valt_vorn_dalocl_connected_session_info_params, peer, 1)                                \
    X(valt_vorn_dalocl_session_statistics_params, num_rx_tamsu_loss_pkts, 32)                 \
    X(valt_vorn_dalocl_session_statistics_params, latency, 40)                                \
    X(valt_vorn_dalocl_event_log_params, log_string_array, 8)                                 \
    X(valt_vorn_dalocl_vorn_heartbeat_params, interval, 4)                                    \
    X(valt_vorn_dalocl_ntp_params, enable_dst, 264)                                           \
    X(valt_vorn_dalocl_ntp_params, time_zone_offset, 265)                                     \
    X(valt_vorn_dalocl_wake_on_lan_params, wol_host_mac_addr, 1)                              \
    X(valt_vorn_dalocl_vdm_params, enable_vdm_auto_connect, 261)                              \
    X(valt_vorn_dalocl_vdm_kiosk_mode_params, vdm_kiosk_mode_custom_username, 2)              \
    X(valt_vorn_dalocl_certificate_store_params, certificate, 8)                              \
    X(valt_vorn_dalocl_network_extension_params, enable_slaac, 1027)                          \
    X(valt_vorn_dalocl_network_extension_params, ipv6_link_local_address, 1028)               \
    X(valt_vorn_dalocl_network_extension_params, ipv6_gateway_address_prefix_length, 3884)    \
    X(valt_vorn_dalocl_network_extension_params, ipv6_secondary_dns_address_prefix_length, 4404) \
    X(valt_vorn_dalocl_device_state_params, device_type, 512)                                 \
    X(valt_vorn_dalocl_device_state_params, up_time_seconds, 1284)                            \
    X(valt_vorn_dalocl_dhcp_option_value_params, option_found, 4)                             \
    X(valt_vorn_dalocl_dhcp_option_value_params, option_value_array_size, 6)                  \
    X(valt_vorn_dalocl_dhcp_option_value_params, option_value_array, 8)                       \
    X(valt_vorn_dalocl_display_topology_entry_params, width, 4)                               \
    X(valt_vorn_dalocl_display_topology_params, enable_configuration, 84)                     \
    X(valt_vorn_dalocl_display_topology_params, alignment, 96)                                \
    X(valt_vorn_dalocl_event_endpoint, device_type, 768)                                      \
    X(valt_vorn_dalocl_usb_auth_failure_event, product_name, 804)                             \
    X(valt_vorn_dalocl_network_interface_status_event, ipv6_link_local_address, 1796)         \
    X(valt_vorn_dalocl_network_interface_status_event, ipv6_manual_address_prefix_length, 4392) \
    X(valt_vorn_dalocl_event_test_params, interval, 4)                                        \
    X(valt_vorn_dalocl_event_test_params, download_status, 12)                                \
    X(valt_vorn_dalocl_event_test_params, network_interface_status, 51452)

#endif
