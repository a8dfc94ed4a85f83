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

// Talks to a device by sending 8-byte command packets, then reading a reply or moving data blocks
// over one pair of pipes. A process-wide marker lets one link be open at a time; TryOpen takes it
// before the session, the pipes and the reply buffer, and Close gives back what the link owns. The
// Try methods record their result as the last one, while their plain counterparts reduce it to a
// bool or a value. Short replies share one buffer, so a reply must be used before the next
// command. This mutex guards the message handler, which all links share.
std::mutex g_messageMutex;
CDeviceLink::MessageHandler g_messageHandler;

// The handler runs with the mutex held, so it must not call SetMessageHandler, which takes the
// same mutex.
void ShowMessage(std::string_view message)
{
    std::lock_guard lock(g_messageMutex);
    if (g_messageHandler)
        g_messageHandler(message);
    else
        std::cerr << message << "\n";
}

// The shifts fix the byte order whatever the host's own is: 0x12345678 becomes 78 56 34 12.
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

// The Try methods return through here to set m_lastResult. Helpers such as WriteData return plain
// results and leave the recording to their caller.
DeviceResult CDeviceLink::Keep(DeviceResult result)
{
    m_lastResult = result;
    return result;
}

const LinkOptions& CDeviceLink::Options() const
{
    return m_session != nullptr ? m_session->Options() : m_ownSession.Options();
}

const DeviceRef& CDeviceLink::Device() const
{
    return m_session != nullptr ? m_session->Device() : m_ownSession.Device();
}

// A borrowed session must already hold its device, while the link's own session is acquired here
// for the default target. Calling this on a link that is already open gives Busy and leaves its
// pipes and buffer alone.
DeviceResult CDeviceLink::TryOpen()
{
    // Check and set the marker in one step: of several threads only one gets past here.
    std::uint32_t expected = 0;
    if (!g_openMarker.compare_exchange_strong(expected, kOpenMarkerValue,
                                              std::memory_order_acq_rel))
        return Keep(
            DeviceResult::Fail(DeviceFailure::Busy, "another link of this program is open"));
    // Undoes the steps taken so far and frees the marker last, so another link cannot get in
    // before the pipes and the session are let go. The Busy return above must not use it, since it
    // would clear a marker that this attempt did not set.
    auto fail = [this](DeviceResult result)
    {
        if (m_hasPipes)
            ClosePipePair(pipes);
        m_hasPipes = false;
        m_ownSession.Release();
        g_openMarker.store(0, std::memory_order_release);
        return Keep(std::move(result));
    };
    DeviceSession* session = m_session;
    if (session == nullptr)
    {
        if (DeviceResult r = m_ownSession.Acquire(DefaultTarget()); !r)
            return fail(r);
        session = &m_ownSession;
    }
    else if (!session->IsHeld())
    {
        return fail(DeviceResult::Fail(DeviceFailure::NotFound, "the session holds no device"));
    }
    if (DeviceResult r = OpenPipes(session->Device(), session->Options().readTimeout, pipes); !r)
        return fail(r);
    m_hasPipes = true;
    // With nothrow a failed allocation gives a null pointer and takes the fail path, instead of
    // throwing past it with the marker still set.
    replyBuffer.reset(new (std::nothrow) std::uint8_t[kReplyBufferSize]);
    if (!replyBuffer)
        return fail(DeviceResult::Fail(DeviceFailure::IoError, "out of memory"));
    return Keep(DeviceResult::Success());
}

bool CDeviceLink::Open(bool showErrors)
{
    // Read before TryOpen, which may change the marker. A busy link is reported by the return
    // value alone, without a message.
    const bool wasBusy = IsBusy();
    const DeviceResult result = TryOpen();
    if (result || wasBusy || result.failure == DeviceFailure::Busy)
        return result.Ok();
    // The detail is compared with the literal that TryOpen uses, so the two texts must change
    // together.
    if (showErrors)
        ShowMessage(result.detail == "out of memory" ? kMsgAllocationError : kMsgDeviceNotFound);
    return false;
}

// A second call finds neither buffer nor pipes and does nothing, so the destructor may follow an
// explicit Close. A borrowed session stays held; only the link's own is released.
void CDeviceLink::Close()
{
    // A closed link must not clear the marker of another link that is open.
    if (!replyBuffer && !m_hasPipes)
        return;
    replyBuffer.reset();
    if (m_hasPipes)
    {
        ClosePipePair(pipes);
        m_hasPipes = false;
    }
    m_ownSession.Release();
    g_openMarker.store(0, std::memory_order_release);
}

bool CDeviceLink::IsOpen() const
{
    return replyBuffer != nullptr && m_hasPipes;
}

bool CDeviceLink::IsBusy()
{
    return g_openMarker.load(std::memory_order_acquire) == kOpenMarkerValue;
}

DeviceResult CDeviceLink::SendPacket(const CommandPacket& packet)
{
    return WritePipe(pipes, packet.bytes);
}

DeviceResult CDeviceLink::ReadReply(std::size_t readSize, std::size_t& received)
{
    return ReadPipe(pipes, std::span(replyBuffer.get(), readSize), received);
}

// A short reply read into the reply buffer that must have exactly `wanted` bytes.
DeviceResult CDeviceLink::ReadExactReply(std::size_t readSize, std::size_t wanted)
{
    std::size_t received = 0;
    if (DeviceResult r = ReadReply(readSize, received); !r)
        return r;
    if (received != wanted)
        return DeviceResult::WrongLength(received, wanted);
    return DeviceResult::Success();
}

// Leaves the calling method at the first failure, recording it through Keep. It expands to a bare
// if with its own semicolon, so use it as a statement of its own and not in front of an else.
#define TAVRIN_TRY(expr)                                                                           \
    if (DeviceResult tavrinTry = (expr); !tavrinTry)                                               \
        return Keep(std::move(tavrinTry));

DeviceResult CDeviceLink::TryGetChipId(std::uint8_t chipSelect, std::uint16_t& chipId)
{
    chipId = 0;
    if (!IsOpen())
        return Keep(DeviceResult::Fail(DeviceFailure::NotOpen));
    TAVRIN_TRY(SendPacket(MakePacket(kOpGetChipId, chipSelect)));
    TAVRIN_TRY(ReadExactReply(kShortReplyReadSize, kChipIdReplySize));
    chipId = static_cast<std::uint16_t>(replyBuffer[0] | replyBuffer[1] << 8);
    return Keep(DeviceResult::Success());
}

std::uint16_t CDeviceLink::GetChipId(std::uint8_t chipSelect)
{
    std::uint16_t chipId = 0;
    TryGetChipId(chipSelect, chipId);
    return chipId;
}

// The first chip is required, the second optional. Fields are filled as replies arrive, so after a
// failure info may mix new and old values. A counter that reads as never written is also set to 0
// on the device along the way.
DeviceResult CDeviceLink::TryQueryDeviceInfo(DeviceInfoRecord& info)
{
    if (!IsOpen())
        return Keep(DeviceResult::Fail(DeviceFailure::NotOpen));
    TAVRIN_TRY(TryGetChipId(kChipSelectFirst, info.chipId0));
    if (info.chipId0 == 0)
        return Keep(DeviceResult::Fail(DeviceFailure::IoError, "the first flash chip answered 0"));
    TryGetChipId(kChipSelectSecond, info.chipId1); // a missing second chip is fine
    TAVRIN_TRY(TryAccessEraseCounter(info.eraseCounter, kOpFetchEraseCounter));
    TAVRIN_TRY(SendPacket(MakePacket(kOpQueryIdentity, kIdentityArgument)));
    TAVRIN_TRY(ReadExactReply(kShortReplyReadSize, kIdentityReplySize));
    DecodeIdentityReply(std::span<const std::uint8_t>(replyBuffer.get(), kIdentityReplySize), info);
    return Keep(DeviceResult::Success());
}

bool CDeviceLink::QueryDeviceInfo(DeviceInfoRecord& info)
{
    return TryQueryDeviceInfo(info).Ok();
}

// The acknowledgement is read so that it cannot be taken for the reply to the next command; its
// length and content are not checked.
DeviceResult CDeviceLink::StoreCounter(std::uint32_t value)
{
    if (DeviceResult r = SendPacket(MakeValuePacket(kOpStoreEraseCounter, value)); !r)
        return r;
    std::size_t received = 0;
    return ReadReply(kWordReplySize, received);
}

// The packet carries the caller's current value too. With value 0x11223344 and a reply of just AA
// BB, the result is 0x1122BBAA.
DeviceResult CDeviceLink::FetchCounter(std::uint32_t& value)
{
    if (DeviceResult r = SendPacket(MakeValuePacket(kOpFetchEraseCounter, value)); !r)
        return r;
    // Bytes that did not come leave the caller's value as it was.
    auto bytes = LittleEndian(value);
    std::size_t received = 0;
    if (DeviceResult r = ReadPipe(pipes, bytes, received); !r)
        return r;
    value = FromLittleEndian(bytes);
    return DeviceResult::Success();
}

// The opcode picks the direction: a store sends value, a fetch replaces it. A second all-ones
// answer after the store of 0 is a failure, so the retry cannot loop.
DeviceResult CDeviceLink::TryAccessEraseCounter(std::uint32_t& value, std::uint8_t opcode)
{
    if (opcode != kOpStoreEraseCounter && opcode != kOpFetchEraseCounter)
        return Keep(DeviceResult::Fail(DeviceFailure::IoError, "not an erase counter opcode"));
    if (!IsOpen())
        return Keep(DeviceResult::Fail(DeviceFailure::NotOpen));
    if (opcode == kOpStoreEraseCounter)
        return Keep(StoreCounter(value));
    TAVRIN_TRY(FetchCounter(value));
    if (value != kErasedCounter)
        return Keep(DeviceResult::Success());
    // A counter never written reads all ones: store 0 and fetch again, once.
    value = 0;
    TAVRIN_TRY(StoreCounter(value));
    TAVRIN_TRY(FetchCounter(value));
    if (value == kErasedCounter)
        return Keep(DeviceResult::Fail(DeviceFailure::IoError, "the erase counter stays unset"));
    return Keep(DeviceResult::Success());
}

bool CDeviceLink::AccessEraseCounter(std::uint32_t& value, std::uint8_t opcode)
{
    return TryAccessEraseCounter(value, opcode).Ok();
}

// Without wait, success means only that a reply to the command came, not that the erase is
// finished. The address travels as three bytes, so 0x412345 is sent as 41 23 45.
DeviceResult CDeviceLink::TryEraseSector(std::uint32_t address, bool wait)
{
    if (!IsOpen())
        return Keep(DeviceResult::Fail(DeviceFailure::NotOpen));
    TAVRIN_TRY(SendPacket(MakeAddressPacket(kOpEraseSector, address, 0)));
    std::size_t received = 0;
    TAVRIN_TRY(ReadReply(kShortReplyReadSize, received));
    if (!wait)
        return Keep(DeviceResult::Success());
    // The wait is bounded by time; the pause only sets how often the status is asked.
    const LinkOptions& options = Options();
    const auto deadline = std::chrono::steady_clock::now() + options.eraseWaitLimit;
    for (;;)
    {
        std::this_thread::sleep_for(options.erasePoll);
        std::uint8_t status = 0;
        TAVRIN_TRY(TryGetStatus(status));
        if (status == kStatusReady)
            return Keep(DeviceResult::Success());
        // Checked after the status, so the device is asked at least once even with a limit of 0,
        // and a ready answer that comes late still counts. A failed status request ends the wait
        // at once.
        if (std::chrono::steady_clock::now() >= deadline)
            return Keep(DeviceResult::NoAnswerWithin(options.eraseWaitLimit));
    }
}

bool CDeviceLink::EraseSector(std::uint32_t address, bool wait)
{
    return TryEraseSector(address, wait).Ok();
}

DeviceResult CDeviceLink::TryGetStatus(std::uint8_t& status)
{
    if (!IsOpen())
        return Keep(DeviceResult::Fail(DeviceFailure::NotOpen));
    TAVRIN_TRY(SendPacket(MakePacket(kOpGetStatus)));
    TAVRIN_TRY(ReadExactReply(kShortReplyReadSize, kStatusReplySize));
    status = replyBuffer[kStatusByteIndex];
    return Keep(DeviceResult::Success());
}

bool CDeviceLink::GetStatus(std::uint8_t& status)
{
    return TryGetStatus(status).Ok();
}

// The count inside the packet must match blocks, or host and device would disagree on the length
// of the data; the callers build both from one argument. No reply is read, so success means the
// bytes were handed to the pipe, not that the device stored them.
DeviceResult CDeviceLink::WriteData(const CommandPacket& packet, const std::uint8_t* data,
                                    std::uint8_t blocks)
{
    if (!IsOpen())
        return DeviceResult::Fail(DeviceFailure::NotOpen);
    if (data == nullptr)
        return DeviceResult::Fail(DeviceFailure::IoError, "no data");
    if (DeviceResult r = SendPacket(packet); !r)
        return r;
    if (blocks == 0)
        return DeviceResult::Success(); // nothing to move
    return WritePipe(pipes, std::span(data, DataSize(blocks)));
}

DeviceResult CDeviceLink::ReadData(const CommandPacket& packet, std::uint8_t* buffer,
                                   std::uint8_t blocks)
{
    if (!IsOpen())
        return DeviceResult::Fail(DeviceFailure::NotOpen);
    if (buffer == nullptr)
        return DeviceResult::Fail(DeviceFailure::IoError, "no buffer");
    if (DeviceResult r = SendPacket(packet); !r)
        return r;
    // A count of 0 still sends the packet, but has no data phase to read.
    if (blocks == 0)
        return DeviceResult::Success();
    // Only a whole data phase counts: a short read would leave stale bytes in the caller's
    // buffer, and a backup or a verify would take them for the device's data.
    std::size_t received = 0;
    if (DeviceResult r = ReadPipe(pipes, std::span(buffer, DataSize(blocks)), received); !r)
        return r;
    if (received != DataSize(blocks))
        return DeviceResult::WrongLength(received, DataSize(blocks));
    return DeviceResult::Success();
}

// data must point at blocks * 64 readable bytes, which cannot be checked here. The largest count,
// 255, moves 16320 bytes, so a longer range needs several calls.
DeviceResult CDeviceLink::TryWriteFlash(std::uint32_t address, const std::uint8_t* data,
                                        std::uint8_t blocks)
{
    return Keep(WriteData(MakeAddressPacket(kOpWriteFlash, address, blocks), data, blocks));
}

DeviceResult CDeviceLink::TryReadFlash(std::uint32_t address, std::uint8_t* buffer,
                                       std::uint8_t blocks)
{
    return Keep(ReadData(MakeAddressPacket(kOpReadFlash, address, blocks), buffer, blocks));
}

DeviceResult CDeviceLink::TryWriteSaveRam(std::uint32_t address, const std::uint8_t* data,
                                          std::uint8_t blocks)
{
    return Keep(WriteData(MakeAddressPacket(kOpWriteSaveRam, address, blocks), data, blocks));
}

// Shares its path with TryReadFlash; the opcode alone selects Save RAM. After a wrong-length
// failure the buffer may already be partly overwritten.
DeviceResult CDeviceLink::TryReadSaveRam(std::uint32_t address, std::uint8_t* buffer,
                                         std::uint8_t blocks)
{
    return Keep(ReadData(MakeAddressPacket(kOpReadSaveRam, address, blocks), buffer, blocks));
}

bool CDeviceLink::WriteFlash(std::uint32_t address, const std::uint8_t* data, std::uint8_t blocks)
{
    return TryWriteFlash(address, data, blocks).Ok();
}

bool CDeviceLink::ReadFlash(std::uint32_t address, std::uint8_t* buffer, std::uint8_t blocks)
{
    return TryReadFlash(address, buffer, blocks).Ok();
}

bool CDeviceLink::WriteSaveRam(std::uint32_t address, const std::uint8_t* data, std::uint8_t blocks)
{
    return TryWriteSaveRam(address, data, blocks).Ok();
}

bool CDeviceLink::ReadSaveRam(std::uint32_t address, std::uint8_t* buffer, std::uint8_t blocks)
{
    return TryReadSaveRam(address, buffer, blocks).Ok();
}

DeviceResult CDeviceLink::TrySetRomMode(std::uint8_t mode, std::uint8_t apply, std::uint32_t& word)
{
    word = kRomModeFailed;
    // Needs only the pipes, not the reply buffer.
    if (!m_hasPipes)
        return Keep(DeviceResult::Fail(DeviceFailure::NotOpen));
    TAVRIN_TRY(SendPacket(MakePacket(kOpSetRomMode, mode, apply)));
    // Filled with all ones first, so reply bytes that did not come stay 0xFF: a reply of just 05
    // gives 0xFFFFFF05.
    auto bytes = LittleEndian(kRomModeFailed);
    std::size_t received = 0;
    TAVRIN_TRY(ReadPipe(pipes, bytes, received));
    word = FromLittleEndian(bytes);
    return Keep(DeviceResult::Success());
}

// A failure and a device answer of all ones look the same here; TrySetRomMode tells them apart.
std::uint32_t CDeviceLink::SetRomMode(std::uint8_t mode, std::uint8_t apply)
{
    std::uint32_t word = kRomModeFailed;
    TrySetRomMode(mode, apply, word);
    return word;
}

#undef TAVRIN_TRY

// Runs the whole device query for one field, with its possible store to the erase counter. A
// result of 0 can mean a closed link, a failed query or a reported capacity of 0.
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

// map is left untouched for an unknown chip id, so its content counts only when this returns true.
bool CDeviceLink::GetSectorMap(SectorMap& map, std::uint16_t chipId)
{
    const FlashChip* chip = FindFlashChip(chipId);
    if (chip == nullptr)
        return false;
    map.sectorCount = chip->sectorCount;
    map.sectors = chip->sectors;
    return true;
}

// Replaces the handler for all links of the process; an empty one brings back standard error. The
// mutex makes this wait until a handler running on another thread has returned.
void CDeviceLink::SetMessageHandler(MessageHandler handler)
{
    std::lock_guard lock(g_messageMutex);
    g_messageHandler = std::move(handler);
}

} // namespace tavrin::device
