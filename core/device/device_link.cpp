// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>

namespace tavrin::device
{

namespace
{

// 0 while no link of the process is open, kOpenMarkerValue while one is.
std::atomic<std::uint32_t> g_openMarker{0};

std::mutex g_messageMutex;
CDeviceLink::MessageHandler g_messageHandler;

void ShowMessage(std::string_view message)
{
    std::lock_guard lock(g_messageMutex);
    if (g_messageHandler)
        g_messageHandler(message);
    else
        std::cerr << message << "\n";
}

std::array<std::uint8_t, 4> LittleEndian(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint32_t FromLittleEndian(const std::array<std::uint8_t, 4>& bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::size_t DataSize(std::uint8_t blocks)
{
    return static_cast<std::size_t>(blocks) * kBlockSize;
}

} // namespace

CDeviceLink::~CDeviceLink()
{
    Close();
}

bool CDeviceLink::Open(bool showErrors)
{
    // Check and set the marker in one step: of several threads only one gets past here.
    std::uint32_t expected = 0;
    if (!g_openMarker.compare_exchange_strong(expected, kOpenMarkerValue,
                                              std::memory_order_acq_rel))
        return false;
    pipes = OpenPipePair();
    if (pipes == nullptr)
    {
        g_openMarker.store(0, std::memory_order_release);
        if (showErrors)
            ShowMessage(kMsgDeviceNotFound);
        return false;
    }
    replyBuffer.reset(new (std::nothrow) std::uint8_t[kReplyBufferSize]);
    if (!replyBuffer)
    {
        ClosePipePair(*pipes);
        pipes = nullptr;
        g_openMarker.store(0, std::memory_order_release);
        if (showErrors)
            ShowMessage(kMsgAllocationError);
        return false;
    }
    return true;
}

void CDeviceLink::Close()
{
    // A closed link must not clear the marker of another link that is open.
    if (!replyBuffer && pipes == nullptr)
        return;
    replyBuffer.reset();
    if (pipes != nullptr)
    {
        ClosePipePair(*pipes);
        pipes = nullptr;
    }
    g_openMarker.store(0, std::memory_order_release);
}

bool CDeviceLink::IsOpen() const
{
    return replyBuffer != nullptr && pipes != nullptr;
}

bool CDeviceLink::IsBusy()
{
    return g_openMarker.load(std::memory_order_acquire) == kOpenMarkerValue;
}

bool CDeviceLink::HasPipes() const
{
    return pipes != nullptr;
}

bool CDeviceLink::SendPacket(const CommandPacket& packet)
{
    return WritePipe(*pipes, packet.bytes);
}

bool CDeviceLink::ReadReply(std::size_t readSize, std::size_t& received)
{
    return ReadPipe(*pipes, std::span(replyBuffer.get(), readSize), received);
}

std::uint16_t CDeviceLink::GetChipId(std::uint8_t chipSelect)
{
    if (!IsOpen() || !SendPacket(MakePacket(kOpGetChipId, chipSelect)))
        return 0;
    std::size_t received = 0;
    if (!ReadReply(kShortReplyReadSize, received) || received != kChipIdReplySize)
        return 0;
    return static_cast<std::uint16_t>(replyBuffer[0] | replyBuffer[1] << 8);
}

bool CDeviceLink::QueryDeviceInfo(DeviceInfoRecord& info)
{
    if (!IsOpen())
        return false;
    info.chipId0 = GetChipId(kChipSelectFirst);
    if (info.chipId0 == 0)
        return false;
    info.chipId1 = GetChipId(kChipSelectSecond); // a missing second chip is fine
    if (!AccessEraseCounter(info.eraseCounter, kOpFetchEraseCounter))
        return false;
    if (!SendPacket(MakePacket(kOpQueryIdentity, kIdentityArgument)))
        return false;
    std::size_t received = 0;
    if (!ReadReply(kShortReplyReadSize, received) || received != kIdentityReplySize)
        return false;
    DecodeIdentityReply(std::span<const std::uint8_t>(replyBuffer.get(), received), info);
    return true;
}

bool CDeviceLink::StoreCounter(std::uint32_t value)
{
    if (!SendPacket(MakeValuePacket(kOpStoreEraseCounter, value)))
        return false;
    std::size_t received = 0;
    return ReadReply(kWordReplySize, received);
}

bool CDeviceLink::FetchCounter(std::uint32_t& value)
{
    if (!SendPacket(MakeValuePacket(kOpFetchEraseCounter, value)))
        return false;
    // Bytes that did not come leave the caller's value as it was.
    auto bytes = LittleEndian(value);
    std::size_t received = 0;
    if (!ReadPipe(*pipes, bytes, received))
        return false;
    value = FromLittleEndian(bytes);
    return true;
}

bool CDeviceLink::AccessEraseCounter(std::uint32_t& value, std::uint8_t opcode)
{
    if (opcode != kOpStoreEraseCounter && opcode != kOpFetchEraseCounter)
        return false;
    if (!IsOpen())
        return false;
    if (opcode == kOpStoreEraseCounter)
        return StoreCounter(value);
    if (!FetchCounter(value))
        return false;
    if (value != kErasedCounter)
        return true;
    // A counter never written reads all ones: store 0 and fetch again, once.
    value = 0;
    return StoreCounter(value) && FetchCounter(value) && value != kErasedCounter;
}

bool CDeviceLink::EraseSector(std::uint32_t address, bool wait)
{
    if (!IsOpen() || !SendPacket(MakeAddressPacket(kOpEraseSector, address, 0)))
        return false;
    std::size_t received = 0;
    if (!ReadReply(kShortReplyReadSize, received))
        return false;
    if (!wait)
        return true;
    for (unsigned attempt = 0; attempt < kErasePollAttempts; ++attempt)
    {
        std::this_thread::sleep_for(m_erasePollInterval);
        std::uint8_t status = 0;
        if (!GetStatus(status))
            return false;
        if (status == kStatusReady)
            return true;
    }
    return false;
}

bool CDeviceLink::GetStatus(std::uint8_t& status)
{
    if (!IsOpen() || !SendPacket(MakePacket(kOpGetStatus)))
        return false;
    std::size_t received = 0;
    if (!ReadReply(kShortReplyReadSize, received) || received != kStatusReplySize)
        return false;
    status = replyBuffer[kStatusByteIndex];
    return true;
}

bool CDeviceLink::WriteData(const CommandPacket& packet, const std::uint8_t* data,
                            std::uint8_t blocks)
{
    if (!IsOpen() || data == nullptr || !SendPacket(packet))
        return false;
    if (blocks == 0)
        return true; // nothing to move
    return WritePipe(*pipes, std::span(data, DataSize(blocks)));
}

bool CDeviceLink::ReadData(const CommandPacket& packet, std::uint8_t* buffer, std::uint8_t blocks)
{
    if (!IsOpen() || buffer == nullptr || !SendPacket(packet))
        return false;
    if (blocks == 0)
        return true;
    // Only a whole data phase counts: a short read would leave stale bytes in the caller's
    // buffer, and a backup or a verify would take them for the device's data.
    std::size_t received = 0;
    return ReadPipe(*pipes, std::span(buffer, DataSize(blocks)), received) &&
           received == DataSize(blocks);
}

bool CDeviceLink::WriteFlash(std::uint32_t address, const std::uint8_t* data, std::uint8_t blocks)
{
    return WriteData(MakeAddressPacket(kOpWriteFlash, address, blocks), data, blocks);
}

bool CDeviceLink::ReadFlash(std::uint32_t address, std::uint8_t* buffer, std::uint8_t blocks)
{
    return ReadData(MakeAddressPacket(kOpReadFlash, address, blocks), buffer, blocks);
}

bool CDeviceLink::WriteSaveRam(std::uint32_t address, const std::uint8_t* data, std::uint8_t blocks)
{
    return WriteData(MakeAddressPacket(kOpWriteSaveRam, address, blocks), data, blocks);
}

bool CDeviceLink::ReadSaveRam(std::uint32_t address, std::uint8_t* buffer, std::uint8_t blocks)
{
    return ReadData(MakeAddressPacket(kOpReadSaveRam, address, blocks), buffer, blocks);
}

std::uint32_t CDeviceLink::SetRomMode(std::uint8_t mode, std::uint8_t apply)
{
    if (!HasPipes() || !SendPacket(MakePacket(kOpSetRomMode, mode, apply)))
        return kRomModeFailed;
    auto bytes = LittleEndian(kRomModeFailed);
    std::size_t received = 0;
    if (!ReadPipe(*pipes, bytes, received))
        return kRomModeFailed;
    return FromLittleEndian(bytes);
}

std::uint16_t CDeviceLink::GetSaveRamCapacity()
{
    DeviceInfoRecord info;
    if (!IsOpen() || !QueryDeviceInfo(info))
        return 0;
    return info.sramCapacityKbit;
}

const char* CDeviceLink::GetChipName(std::uint16_t chipId)
{
    const FlashChip* chip = FindFlashChip(chipId);
    return chip != nullptr ? chip->name : kNoChipName;
}

bool CDeviceLink::GetSectorMap(SectorMap& map, std::uint16_t chipId)
{
    const FlashChip* chip = FindFlashChip(chipId);
    if (chip == nullptr)
        return false;
    map.sectorCount = chip->sectorCount;
    map.sectors = chip->sectors;
    return true;
}

void CDeviceLink::SetMessageHandler(MessageHandler handler)
{
    std::lock_guard lock(g_messageMutex);
    g_messageHandler = std::move(handler);
}

} // namespace tavrin::device
