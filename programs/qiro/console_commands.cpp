// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_commands.h"

#include "console_files.h"
#include "console_text.h"
#include "device/command_packet.h"
#include "device/device_link.h"
#include "device/device_transport.h"
#include "device/flash_chips.h"
#include "device/sram_windows.h"
#include "files/fd_io.h"
#include "files/replacing_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::qiro
{
namespace
{

using device::MakeAddressPacket;
using device::MakePacket;

// The single-command buttons move 4 blocks.
constexpr std::uint8_t kSingleBlocks = 4;
constexpr std::size_t kSingleBytes = kSingleBlocks * device::kBlockSize; // 256
constexpr std::size_t kShortReadBytes = device::kShortReplyReadSize;     // 64
constexpr std::size_t kIdentityReadBytes = 80; // more than the record, to see all of it
constexpr std::size_t kModeReplyBytes = 3;     // the console keeps three bytes of the word
constexpr std::uint32_t kModePreset = 0x00FFFFFF;
constexpr std::uint32_t kPointerStep = 0x10000; // IncPointer

// Save RAM walk: 32 KiB through four 8 KiB windows.
constexpr std::uint32_t kSaveRamWindowBytes = device::kSramWindowBytes;
constexpr std::uint32_t kSaveRamBytes = device::kSramBytes;

// Upload and download: 32 and 64 blocks a step through the first chip.
constexpr std::uint8_t kUploadBlocks = 32;
constexpr std::size_t kUploadBytes = kUploadBlocks * device::kBlockSize; // 2048
constexpr std::uint8_t kDownloadBlocks = 64;
constexpr std::size_t kDownloadBytes = kDownloadBlocks * device::kBlockSize; // 4096
constexpr std::uint32_t kFlashImageBytes = device::kChipSizeBytes;           // 4 MiB
// Bytes beyond the end of a file: what erased flash holds, so they verify on an erased chip.
constexpr std::uint8_t kPadByte = 0xFF;

// The pipe pair of one button, with the device held for the button's whole run; both let go
// on every path out of it.
class ButtonPipes
{
public:
    ButtonPipes()
    {
        m_result = m_session.Acquire(device::DefaultTarget());
        if (m_result)
            m_result =
                device::OpenPipes(m_session.Device(), m_session.Options().readTimeout, m_pair);
        m_open = m_result.Ok();
        if (!m_open)
            m_session.Release();
    }
    ~ButtonPipes() { Close(); }
    ButtonPipes(const ButtonPipes&) = delete;
    ButtonPipes& operator=(const ButtonPipes&) = delete;

    explicit operator bool() const { return m_open; }
    bool IsBusy() const { return m_result.failure == device::DeviceFailure::Busy; }
    // Closes before the button's final message, as the device is then free again.
    void Close()
    {
        if (m_open)
            device::ClosePipePair(m_pair);
        m_open = false;
        m_session.Release();
    }
    const device::PipePair& Pair() const { return m_pair; }

    bool Write(std::span<const std::uint8_t> data) { return device::WritePipe(m_pair, data).Ok(); }
    // The count is 0 when the call failed.
    bool Read(std::span<std::uint8_t> buffer, std::size_t& received)
    {
        received = 0;
        if (device::ReadPipe(m_pair, buffer, received))
            return true;
        received = 0;
        return false;
    }

private:
    device::DeviceSession m_session;
    device::PipePair m_pair;
    device::DeviceResult m_result;
    bool m_open = false;
};

// A file opened for reading, closed on every path.
class InputFile
{
public:
    explicit InputFile(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~InputFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool HasSize() const
    {
        struct stat info
        {
        };
        return ::fstat(m_fd, &info) == 0;
    }
    bool Seek(std::uint32_t offset) { return ::lseek(m_fd, offset, SEEK_SET) >= 0; }
    // Reads until the buffer is full or the file ends; -1 on a failed read.
    long ReadFull(std::span<std::uint8_t> buffer) { return tavrin::files::ReadFull(m_fd, buffer); }

private:
    int m_fd;
};

// The Save RAM walk moves the pointer 256 bytes a step and resets it at each window's start.
void StepSaveRamWalk(std::uint32_t offset, std::uint32_t& pointer)
{
    if (offset % kSaveRamWindowBytes == 0)
        pointer = device::SramWindowAddr(offset / kSaveRamWindowBytes);
}

// Frame step 1: tells the user when the pair could not be opened.
bool DeviceFound(const ButtonPipes& pipes, ConsolePrompts& prompts)
{
    if (!pipes)
        prompts.ShowMessage(pipes.IsBusy() ? kMsgDeviceBusy : kMsgNoDevice);
    return static_cast<bool>(pipes);
}

// A write command: the packet, then the data, each failure told and gone on from. Returns the
// count of the data write.
std::size_t SendWithData(ButtonPipes& pipes, ConsolePrompts& prompts,
                         std::span<const std::uint8_t> packet, std::span<const std::uint8_t> data)
{
    if (!pipes.Write(packet))
        prompts.ShowMessage(kMsgErrorWriting);
    if (pipes.Write(data))
        return data.size();
    prompts.ShowMessage(kMsgErrorWriting);
    return 0;
}

} // namespace

CQiroConsole::CQiroConsole(ConsoleOutput& output, ConsolePrompts& prompts, ConsoleFiles files)
    : m_output(output), m_prompts(prompts), m_files(std::move(files))
{
}

// The common frame: the packet, a read of up to readSize bytes; answer holds what came back.
// False (and told) when there is no device.
bool CQiroConsole::Exchange(std::span<const std::uint8_t> packet, std::size_t readSize,
                            std::vector<std::uint8_t>& answer)
{
    ButtonPipes pipes;
    if (!DeviceFound(pipes, m_prompts))
        return false;
    if (!pipes.Write(packet))
        m_prompts.ShowMessage(kMsgErrorWriting);
    answer.assign(readSize, 0);
    std::size_t received = 0;
    if (!pipes.Read(answer, received))
        m_prompts.ShowMessage(kMsgErrorReading);
    answer.resize(received);
    return true;
}

void CQiroConsole::RunSingleCommand(std::span<const std::uint8_t> packet, std::size_t readSize,
                                    bool showSize)
{
    std::vector<std::uint8_t> answer;
    if (!Exchange(packet, readSize, answer))
        return;
    std::string text = FormatByteDump(answer);
    if (showSize)
        text += FormatSize(answer.size());
    m_output.ShowAnswer(text);
}

void CQiroConsole::OnRomReady()
{
    RunSingleCommand(MakePacket(device::kOpGetStatus).bytes, kShortReadBytes, false);
}

void CQiroConsole::OnSecErase()
{
    // No status polling: the answer shows the device's acknowledgement only.
    RunSingleCommand(MakeAddressPacket(device::kOpEraseSector, m_pointer, 0).bytes, kShortReadBytes,
                     false);
}

void CQiroConsole::OnSecRead()
{
    RunSingleCommand(MakeAddressPacket(device::kOpReadFlash, m_pointer, kSingleBlocks).bytes,
                     kSingleBytes, true);
}

void CQiroConsole::OnSecRRead(bool intoFile)
{
    if (intoFile)
    {
        DumpSaveRam();
        return;
    }
    RunSingleCommand(MakeAddressPacket(device::kOpReadSaveRam, m_pointer, kSingleBlocks).bytes,
                     kSingleBytes, true);
}

void CQiroConsole::OnSecDevId()
{
    RunSingleCommand(MakePacket(device::kOpGetChipId, device::kChipSelectFirst).bytes,
                     kShortReadBytes, true);
}

void CQiroConsole::OnSecWrite()
{
    ButtonPipes pipes;
    if (!DeviceFound(pipes, m_prompts))
        return;
    std::array<std::uint8_t, kSingleBytes> data{};
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    const std::size_t written = SendWithData(
        pipes, m_prompts, MakeAddressPacket(device::kOpWriteFlash, m_pointer, kSingleBlocks).bytes,
        data);
    m_output.ShowAnswer(FormatWrittenBytes(written));
}

void CQiroConsole::OnBootLoad()
{
    ButtonPipes pipes;
    if (!DeviceFound(pipes, m_prompts))
        return;
    if (!device::EnterBootLoader(pipes.Pair()))
        m_prompts.ShowMessage(kMsgErrorWriting);
    m_output.ShowAnswer(kMsgBootLoader);
}

void CQiroConsole::OnSetHiLo()
{
    // Silent on every failure: the word then shows 0xFFFFFF.
    ButtonPipes pipes;
    if (!pipes)
        return;
    std::uint32_t word = kModePreset;
    std::array<std::uint8_t, kModeReplyBytes> reply{};
    std::size_t received = 0;
    const auto packet = MakePacket(device::kOpSetRomMode, 0, device::kRomModeQuery);
    if (pipes.Write(packet.bytes) && pipes.Read(reply, received))
    {
        // Least significant byte first; bytes that did not come keep the preset.
        for (std::size_t i = 0; i < received; ++i)
            word = (word & ~(0xFFu << (8 * i))) | (std::uint32_t{reply[i]} << (8 * i));
    }
    m_output.ShowAnswer(FormatLastNew(word));
}

void CQiroConsole::OnIncPointer(std::string_view boxText)
{
    m_pointer = ParsePointerText(boxText) + kPointerStep;
    m_output.ShowPointer(FormatPointer(m_pointer));
}

void CQiroConsole::OnSetPointer(std::string_view boxText)
{
    m_pointer = ParsePointerText(boxText);
    m_output.ShowPointer(FormatPointer(m_pointer));
}

void CQiroConsole::DumpSaveRam()
{
    ButtonPipes pipes;
    if (!DeviceFound(pipes, m_prompts))
        return;
    files::ReplacingFile file(m_files.saveRamDump);
    if (!file.Create())
    {
        m_prompts.ShowMessage(kMsgCantOpenDumpFile);
        return;
    }
    bool written = true;
    std::array<std::uint8_t, kSingleBytes> block{};
    for (std::uint32_t offset = 0; offset < kSaveRamBytes; offset += kSingleBytes)
    {
        StepSaveRamWalk(offset, m_pointer);
        if (!pipes.Write(MakeAddressPacket(device::kOpReadSaveRam, m_pointer, kSingleBlocks).bytes))
            m_prompts.ShowMessage(kMsgErrorWriting);
        std::size_t received = 0;
        if (!pipes.Read(block, received))
            m_prompts.ShowMessage(kMsgErrorReading);
        // The whole block goes to the file, as the read left it.
        written = file.Write(block) && written;
        m_pointer += kSingleBytes;
    }
    m_pointer += kSingleBytes; // one step past the end: 0x238100
    if (!written || !file.Commit())
        m_prompts.ShowMessage(kMsgDumpNotWritten);
    m_output.ShowPointer(FormatPointer(m_pointer));
}

void CQiroConsole::OnSecRWrite()
{
    ButtonPipes pipes;
    if (!DeviceFound(pipes, m_prompts))
        return;
    std::ifstream sample(m_files.saveRamSample, std::ios::binary);
    if (!sample)
    {
        m_prompts.ShowMessage(kMsgCantOpenSampleFile);
        return;
    }
    // A shorter sample leaves the rest as erased memory reads: 0xFF.
    std::vector<std::uint8_t> data(kSaveRamBytes, kPadByte);
    sample.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));

    std::size_t lastWritten = 0;
    for (std::uint32_t offset = 0; offset < kSaveRamBytes; offset += kSingleBytes)
    {
        StepSaveRamWalk(offset, m_pointer);
        const auto block = std::span(data).subspan(offset, kSingleBytes);
        lastWritten = SendWithData(
            pipes, m_prompts,
            MakeAddressPacket(device::kOpWriteSaveRam, m_pointer, kSingleBlocks).bytes, block);
        m_pointer += kSingleBytes;
    }
    m_output.ShowAnswer(FormatWrittenBytes(lastWritten));
}

void CQiroConsole::OnFirmwareA()
{
    std::vector<std::uint8_t> reply;
    if (Exchange(MakePacket(device::kOpQueryIdentity, device::kIdentityArgument).bytes,
                 kIdentityReadBytes, reply))
        m_output.ShowAnswer(FormatFirmwareAnswer(reply));
}

void CQiroConsole::OnTest()
{
    device::CDeviceLink link;
    if (!link.Open(false))
        return;
    device::DeviceInfoRecord info{};
    link.QueryDeviceInfo(info);
    link.Close();
}

void CQiroConsole::OnErase()
{
    ButtonPipes pipes;
    if (!pipes)
        return;
    std::array<std::uint8_t, kShortReadBytes> reply{};
    for (const device::FlashSector& sector : device::kBottomSectorLayout)
    {
        std::size_t received = 0;
        if (!pipes.Write(MakeAddressPacket(device::kOpEraseSector, sector.start, 0).bytes) ||
            !pipes.Read(reply, received))
            continue; // a failed sector does not stop the walk
        for (int poll = 0; poll < m_erasePolling.limit; ++poll)
        {
            if (poll > 0)
                std::this_thread::sleep_for(m_erasePolling.interval);
            reply.fill(0); // a short reply counts as "not ready yet"
            if (!pipes.Write(MakePacket(device::kOpGetStatus).bytes) ||
                !pipes.Read(reply, received))
                break;
            if (reply[device::kStatusByteIndex] != 0)
                break;
        }
    }
}

void CQiroConsole::OnUpload()
{
    const std::optional<std::filesystem::path> path = m_prompts.ChooseUploadFile();
    if (!path)
        return;
    InputFile file(*path);
    if (!file.IsOpen())
        return;
    if (!file.HasSize())
    {
        m_prompts.ShowMessage(kMsgErrorFileInfo);
        return;
    }
    ButtonPipes pipes;
    if (!DeviceFound(pipes, m_prompts))
        return;

    // Once cleared, the result stays cleared; the final box then counts the mismatches.
    const bool started = file.Seek(0);
    bool result = started;
    std::uint32_t errors = 0;
    std::vector<std::uint8_t> data(kUploadBytes);
    std::vector<std::uint8_t> readBack(kUploadBytes);
    // The chunk that starts at 4 MiB is still sent, the next one is not.
    for (std::uint32_t address = 0; started && address <= kFlashImageBytes;)
    {
        const long count = file.ReadFull(data);
        if (count < 0)
            result = false;
        if (count <= 0)
            break;
        std::fill(data.begin() + count, data.end(), kPadByte);
        m_output.ShowPointer(FormatPointer(address));

        if (!pipes.Write(MakeAddressPacket(device::kOpWriteFlash, address, kUploadBlocks).bytes) ||
            !pipes.Write(data))
        {
            result = false;
            break;
        }
        // A short read-back must not pass as a match: what did not come differs from the file.
        std::transform(data.begin(), data.end(), readBack.begin(),
                       [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
        std::size_t received = 0;
        if (!pipes.Write(MakeAddressPacket(device::kOpReadFlash, address, kUploadBlocks).bytes) ||
            !pipes.Read(readBack, received))
        {
            result = false;
            break;
        }

        const auto [fileAt, deviceAt] = std::mismatch(data.begin(), data.end(), readBack.begin());
        if (fileAt == data.end())
        {
            address += kUploadBytes;
        }
        else
        {
            const auto index = static_cast<std::uint32_t>(fileAt - data.begin());
            const VerifyChoice choice = m_prompts.AskVerifyFailure(
                FormatVerifyError(address, address + index, *fileAt, *deviceAt));
            result = false;
            ++errors;
            if (choice == VerifyChoice::Abort)
                break;
            if (choice == VerifyChoice::Retry)
            {
                if (!file.Seek(address))
                    break;
            }
            else
            {
                address += kUploadBytes;
            }
        }
    }
    pipes.Close();
    m_prompts.ShowMessage(result ? std::string(kMsgWriteOk) : FormatWriteWithErrors(errors));
}

void CQiroConsole::OnDownload()
{
    const std::optional<std::filesystem::path> path = m_prompts.ChooseDownloadFile();
    if (!path)
        return;
    // The chosen file is replaced only by a complete download.
    files::ReplacingFile file(*path);
    if (!file.Create())
        return;
    ButtonPipes pipes;
    if (!pipes)
        return;

    std::vector<std::uint8_t> buffer(kDownloadBytes);
    for (std::uint32_t address = 0; address < kFlashImageBytes; address += kDownloadBytes)
    {
        std::size_t received = 0;
        // A short read would leave stale bytes in the file: it counts as failed.
        if (!pipes.Write(MakeAddressPacket(device::kOpReadFlash, address, kDownloadBlocks).bytes) ||
            !pipes.Read(buffer, received) || received != buffer.size() || !file.Write(buffer))
        {
            m_prompts.ShowMessage(FormatDownloadFailed(address));
            return;
        }
    }
    pipes.Close();
    if (!file.Commit())
        m_prompts.ShowMessage(FormatDownloadFailed(kFlashImageBytes));
}

} // namespace tavrin::qiro
