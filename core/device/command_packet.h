// SPDX-License-Identifier: GPL-3.0-or-later
// The wire format between host and device: the 8-byte command packet, the opcodes and the
// sizes of the replies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::device
{

// Every opcode of the protocol.
enum Opcode : std::uint8_t
{
    kOpQueryIdentity = 0x22,     // '"' identity record, 64-byte reply
    kOpSetRomMode = 0x24,        // '$' query or apply the ROM mode byte, 4-byte reply
    kOpStoreEraseCounter = 0x25, // '%' 4-byte acknowledgement
    kOpFetchEraseCounter = 0x26, // '&' 4-byte counter, least significant byte first
    kOpEnterBootLoader = 0x42,   // 'B' no reply; the device detaches
    kOpGetStatus = 0x43,         // 'C' 5-byte reply, status in byte 4
    kOpEraseSector = 0x45,       // 'E' acknowledgement of any length
    kOpReadSaveRam = 0x4A,       // 'J' n blocks of data
    kOpGetChipId = 0x4C,         // 'L' 2-byte reply
    kOpReadFlash = 0x52,         // 'R' n blocks of data
    kOpWriteSaveRam = 0x55,      // 'U' n blocks of data follow the packet
    kOpWriteFlash = 0x57,        // 'W' n blocks of data follow the packet
};

inline constexpr std::size_t kPacketSize = 8;
// Bytes 5-7 of every packet: "UBC".
inline constexpr std::array<std::uint8_t, 3> kPacketSignature{0x55, 0x42, 0x43};

inline constexpr std::size_t kBlockSize = 64;           // unit of every data command, bytes
inline constexpr std::size_t kMaxBlockCount = 255;      // the count is one packet byte
inline constexpr std::uint32_t kAddressMask = 0xFFFFFF; // addresses are 24 bits on the wire

// Reply sizes.
inline constexpr std::size_t kShortReplyReadSize =
    64; // read size of chip id, identity, status, erase
inline constexpr std::size_t kChipIdReplySize = 2;
inline constexpr std::size_t kIdentityReplySize = 64;
inline constexpr std::size_t kStatusReplySize = 5;
inline constexpr std::size_t kStatusByteIndex = 4;
inline constexpr std::size_t kWordReplySize = 4; // counter, counter acknowledgement, ROM mode

inline constexpr std::uint8_t kChipSelectFirst = 0x00;  // chip at flash address 0
inline constexpr std::uint8_t kChipSelectSecond = 0x40; // chip at flash address 0x400000
inline constexpr std::uint8_t kIdentityArgument = 0x55;
inline constexpr std::uint8_t kBootLoaderArgument = 0x42;
inline constexpr std::uint8_t kStatusReady = 1; // the device finished an erase

inline constexpr std::uint8_t kRomModeQuery = 0;
inline constexpr std::uint8_t kRomModeApply = 1;

// Value of a counter that was never written.
inline constexpr std::uint32_t kErasedCounter = 0xFFFFFFFF;
inline constexpr std::uint32_t kRomModeFailed = 0xFFFFFFFF;

struct CommandPacket
{
    std::array<std::uint8_t, kPacketSize> bytes{};

    constexpr std::uint8_t Opcode() const { return bytes[0]; }
};

constexpr CommandPacket MakePacket(std::uint8_t opcode, std::uint8_t arg1 = 0,
                                   std::uint8_t arg2 = 0, std::uint8_t arg3 = 0,
                                   std::uint8_t arg4 = 0)
{
    return CommandPacket{{opcode, arg1, arg2, arg3, arg4, kPacketSignature[0], kPacketSignature[1],
                          kPacketSignature[2]}};
}

// Address (most significant byte first, bits above 23 dropped) and block count.
constexpr CommandPacket MakeAddressPacket(std::uint8_t opcode, std::uint32_t address,
                                          std::uint8_t blocks)
{
    return MakePacket(opcode, static_cast<std::uint8_t>(address >> 16),
                      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                      blocks);
}

// A 32-bit value, least significant byte first.
constexpr CommandPacket MakeValuePacket(std::uint8_t opcode, std::uint32_t value)
{
    return MakePacket(opcode, static_cast<std::uint8_t>(value),
                      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
                      static_cast<std::uint8_t>(value >> 24));
}

} // namespace tavrin::device
