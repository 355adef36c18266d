// Throughput of the device binding on one large response: reading and writing an inventory of many
// USB devices and monitors, and a certificate-store response with a long certificate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dalo_test_support.h"

namespace {

using dalo_test::Context;

constexpr int kUsbDevices = 2000;
constexpr int kMonitors = 500;

// The inventory in memory; the strings live in the vectors.
struct Inventory {
    // Filled by index and never grown after construction: the structs keep c_str() pointers into
    // these strings, which a reallocation or a later assignment could leave dangling.
    std::vector<std::string> texts;
    std::vector<tamsu__usbDeviceParamsType> devices;
    std::vector<tamsu__usbDeviceAttachedParamsType> usb;
    std::vector<tamsu__monitorParamsType> monitor_ids;
    std::vector<tamsu__monitorAttachedParamsType> monitors;
    tamsu__usbInventoryArrayType usb_array{};
    tamsu__monitorInventoryArrayType monitor_array{};
    tamsu__inventoryParamsType params{};
    tamsu__getInventoryResponse response{};

    // The text count must match the calls to text() below, two per USB device and five per
    // monitor: 2000 * 2 + 500 * 5 = 6500. A further text field needs a larger factor here, because
    // text() indexes without a bounds check.
    Inventory() : texts(kUsbDevices * 2 + kMonitors * 5), devices(kUsbDevices), usb(kUsbDevices),
                  monitor_ids(kMonitors), monitors(kMonitors)
    {
        size_t t = 0;
        // Stores the string in the next free slot and returns its pointer; the const_cast only
        // satisfies the binding's char * fields, and the mark and write functions take the value
        // as const.
        auto text = [&](const std::string &s) { return const_cast<char *>((texts[t++] = s).c_str()); };
        for (int i = 0; i < kUsbDevices; ++i) {
            devices[i] = tamsu__usbDeviceParamsType();
            devices[i].vendorId = 0x046d;
            devices[i].productId = 0xc000 + i;
            devices[i].deviceClass = 3;
            devices[i].deviceId = i;
            devices[i].deviceIntExtStatus = tamsu__usbInternalExternalStatusType__external;
            usb[i] = tamsu__usbDeviceAttachedParamsType();
            usb[i].portNum = i % 8;
            usb[i].usbDevice = &devices[i];
            usb[i].productName = text("USB Optical Mouse model " + std::to_string(i));
            usb[i].productSerial = text("SN" + std::to_string(1000000 + i));
            usb[i].authorized = i % 2 ? true_ : false_;
            usb[i].hostController = tamsu__usbHostControllerType__hostControllerEhci;
        }
        for (int i = 0; i < kMonitors; ++i) {
            monitor_ids[i] = tamsu__monitorParamsType();
            monitor_ids[i].vendorId = text("DEL");
            monitor_ids[i].productId = text("A0" + std::to_string(i));
            monitor_ids[i].productName = text("U2412M");
            monitor_ids[i].productDate = text("2019-W14");
            monitor_ids[i].productSerial = text("YPPY" + std::to_string(i));
            monitors[i] = tamsu__monitorAttachedParamsType();
            monitors[i].portNum = i % 4;
            monitors[i].monitor = &monitor_ids[i];
        }
        usb_array.__sizeusbDeviceAttached = kUsbDevices;
        usb_array.usbDeviceAttached = usb.data();
        monitor_array.__sizemonitorAttached = kMonitors;
        monitor_array.monitorAttached = monitors.data();
        // From here the structs point at members of this same object, so a copied Inventory would
        // still refer to the original's arrays; the benchmarks build one and pass its response by
        // reference.
        params.usbDevicesAttached = &usb_array;
        params.monitorsAttached = &monitor_array;
        response.inventoryParams = &params;
    }
};

const dalo_test::ElementIO kInventoryIO = DALO_ELEMENT(getInventoryResponse);
const dalo_test::ElementIO kCertificateIO = DALO_ELEMENT(getCertificateStoreResponse);

std::string certificate_text()
{
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // The text starts at 28 characters and grows by 65 a line, so 3077 lines bring it to 200033;
    // with the 26 of the end line the result has 200059.
    while (pem.size() < 200000)
        pem += "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\n";
    return pem + "-----END CERTIFICATE-----\n";
}

// Times the marking and writing of one value. The context is built once, outside the timed loop,
// while clearing it after each message counts towards the time.
template <class T>
void write_loop(benchmark::State &state, const dalo_test::ElementIO &io, const T &value)
{
    Context ctx;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = dalo_test::write_element(ctx.get(), io, value);
        // write_element reports failure by an empty string. SkipWithError does not leave the
        // function, so the rest of this pass still runs before the loop ends.
        if (out.empty())
            state.SkipWithError("write failed");
        bytes += out.size();
        ctx.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void read_loop(benchmark::State &state, const dalo_test::ElementIO &io, const std::string &message, bool strict)
{
    Context ctx(strict);
    for (auto _ : state) {
        int rc = dalo_test::read_message(ctx.get(), message, [&](struct soap *s) { benchmark::DoNotOptimize(io.get(s)); });
        if (rc)
            state.SkipWithError("read failed");
        ctx.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    state.counters["message_bytes"] = static_cast<double>(message.size());
}

void BM_WriteInventory(benchmark::State &state)
{
    Inventory inv;
    write_loop(state, kInventoryIO, inv.response);
}

void BM_ReadInventory(benchmark::State &state)
{
    Inventory inv;
    Context ctx;
    // The message comes from a separate lax context before timing starts; the argument sets
    // strictness only for the context that read_loop makes.
    const std::string message = dalo_test::write_element(ctx.get(), kInventoryIO, inv.response);
    read_loop(state, kInventoryIO, message, state.range(0) != 0);
}

void BM_WriteCertificateStore(benchmark::State &state)
{
    std::string pem = certificate_text();
    tamsu__getCertificateStoreResponse r;
    r.usage = tamsu__certificateStoreUsageType__certificateStoreUsage8021x;
    // The struct borrows pem's buffer, so pem has to outlive the write_loop call and stay
    // unchanged.
    r.certificate = const_cast<char *>(pem.c_str());
    write_loop(state, kCertificateIO, r);
}

void BM_ReadCertificateStore(benchmark::State &state)
{
    std::string pem = certificate_text();
    tamsu__getCertificateStoreResponse r;
    r.usage = tamsu__certificateStoreUsageType__certificateStoreUsage8021x;
    r.certificate = const_cast<char *>(pem.c_str());
    Context ctx;
    const std::string message = dalo_test::write_element(ctx.get(), kCertificateIO, r);
    read_loop(state, kCertificateIO, message, false);
}

// The registrations run during static initialisation, the benchmarks themselves only from the main
// that BENCHMARK_MAIN defines, after kInventoryIO and kCertificateIO have been built.
BENCHMARK(BM_WriteInventory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInventory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);  // lax, strict
BENCHMARK(BM_WriteCertificateStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCertificateStore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
