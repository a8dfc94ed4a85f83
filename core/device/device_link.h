// SPDX-License-Identifier: GPL-3.0-or-later
// CDeviceLink: a short-lived link to the device. Construct, Open, run commands, Close. At most
// one link of the process is open at a time; IsBusy tells a busy device from a missing one.
#pragma once

#include "device/command_packet.h"
#include "device/device_info.h"
#include "device/device_transport.h"
#include "device/flash_chips.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tavrin::device
{

inline constexpr std::size_t kReplyBufferSize = 8192;
// Value of the open marker while a link of the process is open.
inline constexpr std::uint32_t kOpenMarkerValue = 0x5555;

inline constexpr std::string_view kMsgDeviceNotFound = "ERROR (ER_01): Supported device not found!";
inline constexpr std::string_view kMsgAllocationError =
    "FATAL_ERROR (FER_01): Memory allocation error!";

class CDeviceLink
{
public:
    CDeviceLink() = default;
    // A link still open is closed.
    ~CDeviceLink();
    CDeviceLink(const CDeviceLink&) = delete;
    CDeviceLink& operator=(const CDeviceLink&) = delete;

    // True when the link is now open. Fails silently while another link of the process is
    // open; otherwise showErrors sends the failure's message to the message handler.
    bool Open(bool showErrors);
    // Releases what Open took and clears the open marker. Does nothing on a closed link.
    void Close();
    bool IsOpen() const;
    // Whether some link of the process is open.
    static bool IsBusy();

    // Every command fails at once, without I/O, on a closed link.
    std::uint16_t GetChipId(std::uint8_t chipSelect); // 0 on failure
    bool QueryDeviceInfo(DeviceInfoRecord& info);
    bool AccessEraseCounter(std::uint32_t& value, std::uint8_t opcode); // 0x25 store, 0x26 fetch
    bool EraseSector(std::uint32_t address, bool wait);
    bool GetStatus(std::uint8_t& status);
    bool WriteFlash(std::uint32_t address, const std::uint8_t* data, std::uint8_t blocks);
    bool ReadFlash(std::uint32_t address, std::uint8_t* buffer, std::uint8_t blocks);
    bool WriteSaveRam(std::uint32_t address, const std::uint8_t* data, std::uint8_t blocks);
    bool ReadSaveRam(std::uint32_t address, std::uint8_t* buffer, std::uint8_t blocks);
    std::uint32_t SetRomMode(std::uint8_t mode, std::uint8_t apply); // kRomModeFailed on failure
    std::uint16_t GetSaveRamCapacity();                              // 0 on failure

    // Chip table lookups; need no link.
    static const char* GetChipName(std::uint16_t chipId);
    static bool GetSectorMap(SectorMap& map, std::uint16_t chipId);

    // Pause between the status polls of an erase wait (kErasePollIntervalMs unless changed).
    void SetErasePollInterval(std::chrono::milliseconds interval)
    {
        m_erasePollInterval = interval;
    }

    // Where Open's messages go (a message box in the GUI); standard error by default.
    using MessageHandler = std::function<void(std::string_view message)>;
    static void SetMessageHandler(MessageHandler handler);

private:
    bool SendPacket(const CommandPacket& packet);
    bool ReadReply(std::size_t readSize, std::size_t& received);
    bool WriteData(const CommandPacket& packet, const std::uint8_t* data, std::uint8_t blocks);
    bool ReadData(const CommandPacket& packet, std::uint8_t* buffer, std::uint8_t blocks);
    bool HasPipes() const;
    bool StoreCounter(std::uint32_t value);
    bool FetchCounter(std::uint32_t& value);

    std::unique_ptr<std::uint8_t[]> replyBuffer;
    PipePair* pipes = nullptr;
    std::chrono::milliseconds m_erasePollInterval{kErasePollIntervalMs};
};

} // namespace tavrin::device
