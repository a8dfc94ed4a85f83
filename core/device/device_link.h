// SPDX-License-Identifier: GPL-3.0-or-later
// CDeviceLink: a short-lived link to the device. Construct, Open, run commands, Close. At most
// one link of the process is open at a time; IsBusy tells a busy device from a missing one.
// A link made on a DeviceSession uses the session's device and options; a link made without
// one holds a session of its own (the settings' device) while it is open.
//
// Each command has a Try form that returns the reason of a failure; the plain form returns
// the classic value (0, false, kRomModeFailed) and leaves the reason in LastResult().
#pragma once

#include "device/command_packet.h"
#include "device/device_info.h"
#include "device/device_result.h"
#include "device/device_session.h"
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
    // The session must outlive the link.
    explicit CDeviceLink(DeviceSession& session) : m_session(&session) {}
    // A link still open is closed.
    ~CDeviceLink();
    CDeviceLink(const CDeviceLink&) = delete;
    CDeviceLink& operator=(const CDeviceLink&) = delete;

    // Opens the link: Busy while another link of the process is open (or, for a link without
    // a session, while another holds the device); else the reason the pipes could not be had.
    DeviceResult TryOpen();
    // True when the link is now open. Fails silently while another link of the process is
    // open; otherwise showErrors sends the failure's message to the message handler.
    bool Open(bool showErrors);
    // Releases what Open took and clears the open marker. Does nothing on a closed link.
    void Close();
    bool IsOpen() const;
    // Whether some link of the process is open.
    static bool IsBusy();

    // The device the open link talks to.
    const DeviceRef& Device() const;
    // The outcome of the last Open or command.
    const DeviceResult& LastResult() const { return m_lastResult; }

    // Every command fails at once, without I/O, on a closed link (NotOpen).
    DeviceResult TryGetChipId(std::uint8_t chipSelect, std::uint16_t& chipId);
    DeviceResult TryQueryDeviceInfo(DeviceInfoRecord& info);
    DeviceResult TryAccessEraseCounter(std::uint32_t& value, std::uint8_t opcode);
    DeviceResult TryEraseSector(std::uint32_t address, bool wait);
    DeviceResult TryGetStatus(std::uint8_t& status);
    DeviceResult TryWriteFlash(std::uint32_t address, const std::uint8_t* data,
                               std::uint8_t blocks);
    DeviceResult TryReadFlash(std::uint32_t address, std::uint8_t* buffer, std::uint8_t blocks);
    DeviceResult TryWriteSaveRam(std::uint32_t address, const std::uint8_t* data,
                                 std::uint8_t blocks);
    DeviceResult TryReadSaveRam(std::uint32_t address, std::uint8_t* buffer, std::uint8_t blocks);
    DeviceResult TrySetRomMode(std::uint8_t mode, std::uint8_t apply, std::uint32_t& word);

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

    // Where Open's messages go (a message box in the GUI); standard error by default.
    using MessageHandler = std::function<void(std::string_view message)>;
    static void SetMessageHandler(MessageHandler handler);

private:
    DeviceResult Keep(DeviceResult result);
    DeviceResult SendPacket(const CommandPacket& packet);
    DeviceResult ReadReply(std::size_t readSize, std::size_t& received);
    DeviceResult ReadExactReply(std::size_t readSize, std::size_t wanted);
    DeviceResult WriteData(const CommandPacket& packet, const std::uint8_t* data,
                           std::uint8_t blocks);
    DeviceResult ReadData(const CommandPacket& packet, std::uint8_t* buffer, std::uint8_t blocks);
    DeviceResult StoreCounter(std::uint32_t value);
    DeviceResult FetchCounter(std::uint32_t& value);
    const LinkOptions& Options() const;

    std::unique_ptr<std::uint8_t[]> replyBuffer;
    PipePair pipes;
    bool m_hasPipes = false;
    DeviceSession* m_session = nullptr; // the operation's session, or null
    DeviceSession m_ownSession;         // held while open when there is no m_session
    DeviceResult m_lastResult;
};

} // namespace tavrin::device
