// SPDX-License-Identifier: GPL-3.0-or-later
// Claims the device's interface and dies in the middle of its next request, before the device
// answered it: the URB it submits lies in memory nobody may read, so umockdev's preload ends
// the program while the testbed is still fetching it. The program that comes next must find the
// interface free, as it would once the kernel closed a dead program's descriptor.
#include "emulator/usb/usb_testbed.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>

int main()
{
    // It is meant to die: no core file of it.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const int fd = ::open(tavrin::emu::usb::kDeviceNode, O_RDWR | O_CLOEXEC);
    unsigned interface = 0;
    if (fd < 0 || ::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0)
    {
        std::perror("die_mid_request: claim of interface 0");
        return 1;
    }
    void* unreadable = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (unreadable == MAP_FAILED)
    {
        std::perror("die_mid_request: mmap");
        return 1;
    }
    ::ioctl(fd, USBDEVFS_SUBMITURB, unreadable);
    std::fputs("die_mid_request: the request was answered\n", stderr);
    return 1;
}
