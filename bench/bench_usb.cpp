// SPDX-License-Identifier: GPL-3.0-or-later
// Writing 8 MiB in 8 KiB packets and reading it back through CDeviceLink: over the USB bus
// (real libusb, the emulator's device on a umockdev testbed in this process, as
// tavrin-emu-usb serves it) and over the socket bus (the emulator in this process), both at
// instant timing. Prints the ratio of the throughputs and the CPU time per MiB of each, the
// process's whole CPU time: host, libusb, the testbed's ioctl thread and the device.
#include "bench_support.h"
#include "device/command_packet.h"
#include "device/device_link.h"
#include "emulator/emulator.h"
#include "emulator/usb/usb_testbed.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{

using namespace tavrin;

constexpr std::uint32_t kTotalBytes = 8u << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// The bus folder of the socket side; empty while the USB side runs, so that the link finds the
// USB device.
std::filesystem::path g_dir;

// Writes and reads back 8 MiB per iteration over whichever device the link opens.
void WriteAndVerify(benchmark::State& state)
{
    device::CDeviceLink link;
    if (!link.Open(false))
    {
        state.SkipWithError("no device");
        return;
    }
    const double cpu = bench::TimeFlashRoundTrips(state, link, bench::Pattern(kTotalBytes, 29));
    // Both directions moved: CPU milliseconds per MiB moved.
    state.counters["cpu_ms_per_MiB"] =
        cpu * 1e3 / (static_cast<double>(state.iterations()) * 2 * kTotalBytes / kMiB);
    link.Close();
}

void BM_LinkOverUsb(benchmark::State& state)
{
    settings::SetOverride(settings::kDeviceDir, (g_dir / "empty").string());
    WriteAndVerify(state);
    settings::ClearOverride(settings::kDeviceDir);
}

void BM_LinkOverSocketBus(benchmark::State& state)
{
    settings::SetOverride(settings::kDeviceDir, (g_dir / "bus").string());
    emu::EmulatorOptions options;
    options.root = g_dir / "bus";
    {
        emu::CEmulator emulator(options);
        std::string error;
        if (!emulator.Start(error))
            state.SkipWithError(("no emulator: " + error).c_str());
        else
            WriteAndVerify(state);
    }
    settings::ClearOverride(settings::kDeviceDir);
}

constexpr int kPairs = 5;

} // namespace

int main(int argc, char** argv)
{
    // The testbed's device needs umockdev's preload in this process from its start.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload"))
    {
        ::setenv("LD_PRELOAD", emu::usb::TestbedPreload(preload).c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("bench_usb: exec");
        return 1;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return 1;
    g_dir = tmpl;
    settings::SetOverride(settings::kDevicePath, "");
    settings::SetOverride(settings::kUsbIds, "1234:abcd");

    // One testbed for the whole run: a libusb context sees only the testbed it started with.
    emu::EmulatorOptions options;
    options.socketBus = false;
    emu::CEmulator emulator(options);
    emu::usb::CUsbTestbed testbed(emulator, {});
    std::string error;
    if (!emulator.Start(error) || !testbed.Start(error))
    {
        std::fprintf(stderr, "bench_usb: %s\n", error.c_str());
        return 1;
    }

    bench::CounterReporter reporter;
    bench::RunAlternatingPairs(argc, argv, reporter, kPairs, "BM_LinkOverUsb", BM_LinkOverUsb,
                               "BM_LinkOverSocketBus", BM_LinkOverSocketBus);
    const double usb = reporter.Median("BM_LinkOverUsb", "bytes_per_second");
    const double socket = reporter.Median("BM_LinkOverSocketBus", "bytes_per_second");
    if (usb > 0 && socket > 0)
    {
        std::printf("\nMedians of %d runs each, 8 MiB written and read back in 8 KiB packets:\n"
                    "  USB (libusb, umockdev testbed) %.1f MB/s, %.2f ms CPU per MiB\n"
                    "  socket bus                      %.1f MB/s, %.2f ms CPU per MiB\n"
                    "  ratio USB / socket bus %.2f\n",
                    kPairs, usb / 1e6, reporter.Median("BM_LinkOverUsb", "cpu_ms_per_MiB"),
                    socket / 1e6, reporter.Median("BM_LinkOverSocketBus", "cpu_ms_per_MiB"),
                    usb / socket);
    }
    benchmark::Shutdown();
    testbed.Stop();
    emulator.Stop();
    settings::ClearOverride(settings::kUsbIds);
    settings::ClearOverride(settings::kDevicePath);
    std::filesystem::remove_all(g_dir);
    return 0;
}
