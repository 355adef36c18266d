// A lockdown of simulated clients of interface version 1.13 with a profile that sets a field of every
// version section, through the running lockdown manager (assignments taken one per message, status
// step, transaction, status written), beside its limit measured in the same run: the devices' own
// service time for the lockdown's requests (from the simulator's log) plus every SQL statement of the
// lockdown executed again one after another on one connection; with the breakdown of the daemon's own
// time per client. A round checks that every client ended in status 3 with the profile's values in
// the device. Shared by the benchmarks that run such a lockdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorn_db_test.h"
#include "vorn_device_sim.h"

namespace vorn_core_lockdown_bench {

// The lockdown manager's own ticks off: a round's lockdown is the one it is asked for, nothing
// beside it. False when the manager is not running.
bool stop_lockdown_ticks();

// The profile "full" with a field or two of every version section. False with the reason.
bool add_full_profile(vorn_db_test::Connection &db, std::string &error);

// Device's settings that the lockdown writes made known to it, and the profile assigned to its
// target (stored as a client with the device's MAC address and unique id). False with the reason.
bool assign_full_profile(vorn_db_test::Connection &db, vorn_device_sim *sim, uint32_t device, std::string &error);

// One lockdown of devices (each assigned the profile, the others none) from status 0, their NTP
// host set to another than the profile's first; prints title, the figures beside the limit and the
// devices' requests. False with the reason when the lockdown did not end with every device in
// status 3 holding the profile's NTP host, or its SQL could not be executed again.
bool lockdown_round(vorn_db_test::Connection &db, vorn_device_sim *sim, const std::vector<uint32_t> &devices,
                    const std::string &title, std::string &error);

}  // namespace vorn_core_lockdown_bench
