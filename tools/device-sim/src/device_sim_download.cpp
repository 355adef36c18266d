// The downloads a simulated device is told to make: each runs on a worker of its own, fetches the
// file over FTP, compares it with the expected bytes and reports the result with the download
// status event, as the device's download settings say.
#include <fstream>
#include <iterator>

#include "device_sim_internal.h"

namespace vorn_sim {
namespace {

// Larger files are refused rather than held in memory.
constexpr size_t kMaxDownloadBytes = 256u * 1024 * 1024;

// Whether data holds exactly the bytes of the file; an unreadable file matches nothing.
bool same_bytes(const std::string &file, const std::string &data)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !in.bad() && expected == data;
}

// Changes the download's record under the device's lock and wakes those who wait for it.
template <class F>
void update(Device &dev, size_t index, F change)
{
    std::lock_guard<std::mutex> lock(dev.mu);
    change(dev.downloads[index]);
    dev.logged.notify_all();
}

void run_download(Device &dev, size_t index, const FtpFetch &fetch, bool firmware, const vorn_device_sim_download_config &config,
                  const std::shared_ptr<std::atomic<bool>> &stop)
{
    std::string data;
    const std::string error = ftp_fetch(dev, fetch, &data);
    const bool matched = error.empty() && (config.expected_file.empty() || same_bytes(config.expected_file, data));
    update(dev, index, [&](vorn_device_sim_download &d) {
        d.ftp_error = error;
        d.bytes = data.size();
        d.matched = matched;
    });
    data.clear();
    if (config.delay_ms > 0) {
        wait_delay(dev.sim, config.delay_ms, [&stop] { return stop->load(); });
    }
    vorn_device_sim_download result;
    result.stopped = stop->load();
    if (config.report && !result.stopped && !stopping(dev.sim)) {
        // 0 firmware done, 1 firmware failed, 2 logo done, 3 logo failed
        result.status = (firmware ? 0 : 2) + (matched ? 0 : 1);
        const std::string url = event_target(dev);
        if (!url.empty()) {
            static const char *const names[] = {"fwDownloadDone", "fwDownloadFailed", "osdLogoDownloadDone",
                                                "osdLogoDownloadFailed"};
            const std::string payload = std::string("<params><status>") + names[result.status] + "</status></params>";
            result.event_rc = vorn_device_sim_send_event(dev.sim, dev.index, url, "eventDownloadStatus", payload, &result.event);
        }
    }
    update(dev, index, [&](vorn_device_sim_download &d) {
        d.stopped = result.stopped;
        d.status = result.status;
        d.event_rc = result.event_rc;
        d.event = result.event;
        d.finished = true;
    });
}

}  // namespace

void start_download(Call &call, const std::string &request)
{
    Device &dev = *call.dev;
    const bool firmware = std::string(call.op) == "startFirmwareDownload";
    FtpFetch fetch;
    fetch.host = vorn_device_sim_xml_text(request, "host");
    fetch.port = configuration(dev.sim).ftp_port;
    fetch.path = vorn_device_sim_xml_text(request, "path");
    fetch.filename = vorn_device_sim_xml_text(request, "filename");
    fetch.username = vorn_device_sim_xml_text(request, "username");
    fetch.password = vorn_device_sim_xml_text(request, "password");
    fetch.timeout_ms = configuration(dev.sim).io_timeout_ms;
    fetch.max_bytes = kMaxDownloadBytes;
    vorn_device_sim_download record;
    record.sequence = call.sequence;
    record.operation = call.op;
    record.host = fetch.host;
    record.path = fetch.path;
    record.filename = fetch.filename;
    record.username = fetch.username;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    vorn_device_sim_download_config config;
    size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(dev.mu);
        fetch.source = dev.identity.address;
        config = dev.download_config;
        index = dev.downloads.size();
        dev.downloads.push_back(record);
        if (firmware) {
            dev.firmware_stop = stop;
        }
    }
    Device *device = &dev;
    if (!start_worker(dev.sim, [device, index, fetch, firmware, config, stop] {
            run_download(*device, index, fetch, firmware, config, stop);
        })) {
        update(dev, index, [](vorn_device_sim_download &d) {
            d.stopped = true;
            d.finished = true;
        });
    }
}

void stop_firmware_download(Device &dev)
{
    std::shared_ptr<std::atomic<bool>> stop;
    {
        std::lock_guard<std::mutex> lock(dev.mu);
        stop.swap(dev.firmware_stop);
    }
    if (stop != nullptr) {
        stop->store(true);
        wake_waiters(dev.sim);
    }
}

}  // namespace vorn_sim
