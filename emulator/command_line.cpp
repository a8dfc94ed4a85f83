// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/command_line.h"

#include "device/socket_bus.h"
#include "emulator/state_file.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace tavrin::emu
{
namespace
{

// Accepts decimal or 0x-prefixed hex up to and including max, and only if the whole text is a
// number. Signs and spaces are refused, as from_chars does not take them for an unsigned value.
std::optional<std::uint64_t> Number(const std::string& text, std::uint64_t max)
{
    // A leading zero does not mean octal: "010" is ten.
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X"))
    {
        base = 16;
        // from_chars does not accept the prefix itself, so it has to be removed first.
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Refuses "0x" with nothing behind it, values beyond 64 bits, trailing text as in "12k", and
    // anything above the caller's limit.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > max)
    {
        return std::nullopt;
    }
    return value;
}

// "HH.HH.HH.c" (last part one character) or "HH.HH.HH.VHH" (last part hex after a V).
std::optional<std::array<std::uint8_t, 4>> Version(const std::string& text, bool lastIsCharacter)
{
    std::array<std::uint8_t, 4> v{};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        const std::size_t dot = text.find('.', at);
        if (dot == std::string::npos)
        {
            return std::nullopt;
        }
        // The added prefix makes each part hex, so "10" means 0x10. An empty part leaves the bare
        // prefix, which Number refuses.
        const auto n = Number("0x" + text.substr(at, dot - at), 0xFF);
        if (!n)
        {
            return std::nullopt;
        }
        v[i] = static_cast<std::uint8_t>(*n);
        at = dot + 1;
    }
    // Everything behind the third dot, so a surplus part makes this too long or not hex and is
    // refused below. "01.02.0A.a" gives 01 02 0A 61.
    const std::string last = text.substr(at);
    if (lastIsCharacter)
    {
        if (last.size() != 1)
        {
            return std::nullopt;
        }
        v[3] = static_cast<std::uint8_t>(last[0]);
    }
    else
    {
        // The length test refuses a lone "V"; "V05" gives 5. The V has to be a capital.
        const auto n =
            last.size() > 1 && last[0] == 'V' ? Number("0x" + last.substr(1), 0xFF) : std::nullopt;
        if (!n)
        {
            return std::nullopt;
        }
        v[3] = static_cast<std::uint8_t>(*n);
    }
    return v;
}

// "none", "ID" (layout from the chip tables, bottom for an unknown id) or "ID:top|bottom".
std::optional<ChipConfig> Chip(const std::string& text)
{
    if (text == "none")
    {
        return ChipConfig{};
    }
    const std::size_t colon = text.find(':');
    // Without a colon substr gets npos and takes the whole text. An id of 0 is refused below;
    // leaving a chip out is written "none".
    const auto id = Number(text.substr(0, colon), 0xFFFF);
    if (!id || *id == 0)
    {
        return std::nullopt;
    }
    ChipConfig chip{static_cast<std::uint16_t>(*id), {}};
    if (colon == std::string::npos)
    {
        // An id the chip tables don't know is still accepted, with the bottom boot layout.
        chip.sectors = LayoutForChip(chip.chipId).value_or(BottomBootLayout());
        return chip;
    }
    const std::string layout = text.substr(colon + 1);
    // A layout given here replaces the one from the tables, so "0x205F:top" is allowed. A colon
    // with nothing behind it is an error.
    if (layout != "top" && layout != "bottom")
    {
        return std::nullopt;
    }
    chip.sectors = layout == "top" ? TopBootLayout() : BottomBootLayout();
    return chip;
}

std::optional<ImageFile> Image(const std::string& text, bool withOffset)
{
    const std::size_t at = withOffset ? text.rfind('@') : std::string::npos;
    ImageFile image{text.substr(0, at), 0};
    if (at != std::string::npos)
    {
        // The limit keeps the offset inside the flash, which the subtraction in ReadImage depends
        // on.
        const auto offset = Number(text.substr(at + 1), kFlashBytes - 1);
        if (!offset)
        {
            return std::nullopt;
        }
        image.offset = static_cast<std::uint32_t>(*offset);
    }
    // Catches an empty value as well as an offset with no file before it, such as "@0x100".
    if (image.path.empty())
    {
        return std::nullopt;
    }
    return image;
}

// Reads the whole file before touching the target, so a failure here leaves the target as it was.
// Bytes outside the copied range keep their earlier contents.
bool ReadImage(const ImageFile& image, std::span<std::uint8_t> target, std::string& error)
{
    std::ifstream in(image.path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // A file that can't be opened sets the fail bit without end of file. An empty file passes and
    // copies nothing.
    if (!in.good() && !in.eof())
    {
        error = "cannot read " + image.path.string();
        return false;
    }
    // Compares with the room left instead of adding offset and size. In 8 MiB of flash, offset
    // 0x7FFFFF leaves room for one byte.
    if (bytes.size() > target.size() - image.offset)
    {
        error = image.path.string() + " does not fit (" + std::to_string(bytes.size()) +
                " bytes at offset " + std::to_string(image.offset) + ")";
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), target.begin() + image.offset);
    return true;
}

} // namespace

// Sets the defaults, then lets each argument overwrite its field through one of two tables, and
// last checks what depends on several options together. When an option is repeated the last one
// counts, except for --load-flash, which collects. On failure error is set and o may already be
// partly changed.
bool ParseCommandLine(const std::vector<std::string>& args, ProgramOptions& o, std::string& error)
{
    EmulatorOptions& e = o.emulator;
    InterpreterOptions& in = e.interpreter;
    Identity& id = in.identity;
    e.root = device::SocketBusRootPath();
    e.statePath = DefaultStatePath();
    e.chips = DefaultChips();
    // Kept apart until all arguments are read, so that --memory-only wins over --state in either
    // order.
    bool memoryOnly = false;

    using Handler = std::function<bool(const std::string&)>;
    // This and the next helpers make a handler that writes straight into the given option field.
    // The handler refers to the field, not to the helper's parameter, so it may outlive the
    // helper's call but not the options. A false result becomes the "bad value" error in the loop
    // below.
    auto byte = [](std::uint8_t& target)
    {
        return [&target](const std::string& v)
        {
            const auto n = Number(v, 0xFF);
            target = static_cast<std::uint8_t>(n.value_or(0));
            return n.has_value();
        };
    };
    auto optByte = [](std::optional<std::uint8_t>& target)
    {
        return [&target](const std::string& v)
        {
            const auto n = Number(v, 0xFF);
            // Keeps "not given" apart from opcode 0, which a plain byte could not do.
            target = n ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*n)) : std::nullopt;
            return n.has_value();
        };
    };
    auto text = [](std::string& target)
    {
        return [&target](const std::string& v)
        {
            target = v;
            return true;
        };
    };
    auto version = [](std::array<std::uint8_t, 4>& target, bool lastIsCharacter)
    {
        return [&target, lastIsCharacter](const std::string& v)
        {
            const auto parsed = Version(v, lastIsCharacter);
            // A value that can't be parsed leaves the earlier version in place.
            target = parsed.value_or(target);
            return parsed.has_value();
        };
    };
    auto chip = [](ChipConfig& target)
    {
        return [&target](const std::string& v)
        {
            const auto parsed = Chip(v);
            target = parsed.value_or(target);
            return parsed.has_value();
        };
    };

    // Options that need a value. Names are matched exactly, without abbreviations, and their
    // handlers refer to o and to locals of this function, so the table must not leave it.
    const std::map<std::string, Handler> valued = {
        {"--root",
         [&](const std::string& v)
         {
             e.root = v;
             return !v.empty();
         }},
        {"--name", text(e.name)},
        {"--state",
         [&](const std::string& v)
         {
             e.statePath = v;
             return !v.empty();
         }},
        {"--timing",
         [&](const std::string& v)
         {
             // Any other word also sets Instant, but the return value then ends the parsing.
             in.timing = v == "device" ? Timing::Device : Timing::Instant;
             return v == "device" || v == "instant";
         }},
        {"--chip0", chip(e.chips[0])},
        {"--chip1", chip(e.chips[1])},
        {"--rom-capacity", byte(id.romCapacityMbit)},
        {"--sram-capacity",
         [&](const std::string& v)
         {
             // Two bytes are what the identity record has for this capacity.
             const auto n = Number(v, 0xFFFF);
             id.sramCapacityKbit = static_cast<std::uint16_t>(n.value_or(0));
             return n.has_value();
         }},
        {"--rom-modes", byte(id.romModes)},
        {"--sram-modes", byte(id.sramModes)},
        {"--usb-version", version(id.usbFirmwareVersion, true)},
        {"--boot-version", version(id.bootLoaderVersion, true)},
        {"--fpga-version", version(id.fpgaCoreVersion, false)},
        {"--usb-name", text(id.usbChipName)},
        {"--fpga-name", text(id.fpgaChipName)},
        {"--memory-name", text(id.memoryChipName)},
        {"--sram-outside",
         [&](const std::string& v)
         {
             in.sramOutside = v == "fault" ? SramOutside::Fault : SramOutside::Ignore;
             return v == "fault" || v == "ignore";
         }},
        {"--erase-time",
         [&](const std::string& v)
         {
             // At most one hour. Zero is a valid setting and differs from leaving the option out:
             // it makes erases take no time even with device timing.
             const auto n = Number(v, 3'600'000);
             in.eraseTime = std::chrono::milliseconds(n.value_or(0));
             return n.has_value();
         }},
        {"--reattach-after",
         [&](const std::string& v)
         {
             const auto n = Number(v, 3'600'000);
             e.reattachAfter = std::chrono::milliseconds(n.value_or(0));
             return n.has_value();
         }},
        {"--no-reply", optByte(in.faults.noReplyOpcode)},
        {"--short-reply", optByte(in.faults.shortReplyOpcode)},
        {"--late-reply",
         [&](const std::string& v)
         {
             // Both halves are required: "0x45:1500" delays the reply to opcode 0x45 by 1.5
             // seconds.
             const std::size_t colon = v.find(':');
             if (colon == std::string::npos)
                 return false;
             const auto opcode = Number(v.substr(0, colon), 0xFF);
             const auto delay = Number(v.substr(colon + 1), 3'600'000);
             if (!opcode || !delay)
                 return false;
             in.faults.lateReply =
                 LateReply{static_cast<std::uint8_t>(*opcode), std::chrono::milliseconds(*delay)};
             return true;
         }},
        {"--flip-byte",
         [&](const std::string& v)
         {
             // Addresses in a command packet have three bytes, so no read could start at a higher
             // one.
             const auto n = Number(v, 0xFFFFFF);
             in.faults.flipReadAddress = n ? std::optional<std::uint32_t>(*n) : std::nullopt;
             return n.has_value();
         }},
        {"--flaky-sram-byte",
         [&](const std::string& v)
         {
             const auto n = Number(v, 0xFFFFFF);
             in.faults.flakySramReadAddress = n ? std::optional<std::uint32_t>(*n) : std::nullopt;
             return n.has_value();
         }},
        {"--detach-after",
         [&](const std::string& v)
         {
             const auto n = Number(v, UINT32_MAX);
             in.faults.detachAfterCommands = n;
             // Zero is refused because the interpreter counts a command before it compares, so the
             // count is at least 1 by then.
             return n.has_value() && *n > 0;
         }},
        {"--save-idle",
         [&](const std::string& v)
         {
             const auto n = Number(v, 3'600'000);
             e.persistDelay = std::chrono::milliseconds(n.value_or(0));
             return n.has_value();
         }},
        {"--save-max",
         [&](const std::string& v)
         {
             const auto n = Number(v, 3'600'000);
             e.persistMaxDelay = std::chrono::milliseconds(n.value_or(0));
             return n.has_value();
         }},
        {"--load-flash",
         [&](const std::string& v)
         {
             const auto image = Image(v, true);
             if (image)
             {
                 // Images are kept in the order given. Where two overlap, the later one overwrites
                 // the earlier when they are loaded.
                 o.loadFlash.push_back(*image);
             }
             return image.has_value();
         }},
        {"--load-sram",
         [&](const std::string& v)
         {
             // The path is taken whole, '@' included, and the offset stays 0.
             o.loadSram = Image(v, false);
             return o.loadSram.has_value();
         }},
        {"--export-flash",
         [&](const std::string& v)
         {
             o.exportFlash = v;
             return !v.empty();
         }},
        {"--export-sram",
         [&](const std::string& v)
         {
             o.exportSram = v;
             return !v.empty();
         }},
    };
    // Options without a value. They can only switch something on; there is no form that switches
    // it off again.
    const std::map<std::string, bool*> flags = {
        {"--verbose", &o.verbose},
        {"--help", &o.help},
        {"--version", &o.version},
        {"--reset-state", &o.resetState},
        {"--memory-only", &memoryOnly},
        {"--erase-never-completes", &in.faults.eraseNeverCompletes},
        {"--detach-in-data-phase", &in.faults.detachInDataPhase},
    };

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('=');
            name.starts_with("--") && eq != std::string::npos)
        {
            // Split at the first '=', so "--name=a=b" gives the value "a=b". The value has to be
            // copied out before the name is cut.
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // A flag written with a value, such as "--verbose=1", is not taken here. It falls through
        // to the table of valued options and is reported as unknown.
        if (const auto f = flags.find(name); f != flags.end() && !value)
        {
            *f->second = true;
            continue;
        }
        const auto h = valued.find(name);
        if (h == valued.end())
        {
            error = "unknown option " + args[i];
            return false;
        }
        if (!value)
        {
            if (i + 1 >= args.size())
            {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like: "--name --verbose"
            // sets the name to "--verbose". Advancing i keeps it from being read as an option as
            // well.
            value = args[++i];
        }
        if (!h->second(*value))
        {
            error = "bad value for " + name + ": \"" + *value + "\"";
            return false;
        }
    }
    // With --memory-only the path is dropped before it is looked at, so a missing home folder does
    // not matter then.
    if (memoryOnly)
    {
        e.statePath.reset();
    }
    else if (e.statePath->empty())
    {
        // The --state handler refuses an empty value, so an empty path here can only be the
        // default.
        error = "no home folder for the state file: give --state FILE or --memory-only";
        return false;
    }
    std::string identityError;
    // The record itself is thrown away; CCommandInterpreter::Create builds it again. Trying it
    // here reports names that are too long as a command line error.
    if (!BuildIdentityRecord(id, identityError))
    {
        error = identityError;
        return false;
    }
    return true;
}

// Turns the parsed options into what the emulator does with its state. It reads the final values,
// so it has to run after ParseCommandLine.
void ApplyStateOptions(ProgramOptions& o)
{
    o.emulator.resetState = o.resetState;
    if (o.loadFlash.empty() && !o.loadSram)
    {
        return;
    }
    // The lists are captured by value, so the callback does not depend on o staying alive. The
    // files are opened only when it is called, and errors about them come out through err then.
    o.emulator.prepareState =
        [loadFlash = o.loadFlash, loadSram = o.loadSram](DeviceState& state, std::string& err)
    {
        for (const ImageFile& image : loadFlash)
        {
            // Stops at the first image that fails; images before it have already been copied into
            // the state.
            if (!ReadImage(image, state.flash, err))
            {
                return false;
            }
        }
        // Without a Save RAM image there is nothing left that can fail.
        return !loadSram || ReadImage(*loadSram, state.sram, err);
    };
}

std::string UsageText()
{
    // The defaults and limits in this text are written by hand, so a change to Identity, the
    // timing figures or the option tables has to be repeated here. The text begins right behind
    // the opening parenthesis, as a line break there would be printed.
    return R"(Usage: tavrin-emu [options]
Serves an emulated Tavrin device on the socket device bus until SIGINT or SIGTERM.

Where:
  --root DIR             bus root (default: the device_dir setting, $TAVRIN_DEVICE_DIR,
                         else $XDG_RUNTIME_DIR/tavrin, else /tmp/tavrin-UID)
  --name NAME            device folder name in the root (default tavrin-emu)
  --state FILE           state file (default $XDG_DATA_HOME/tavrin/emulator/state.bin)
  --memory-only          keep the state in memory only
  --reset-state          start as a fresh device (flash erased, counter never written)
  --save-idle MS         save a changed state once no command changed it for MS (200)
  --save-max MS          and at least every MS while commands keep changing it (2000)
Device:
  --chip0 SPEC, --chip1 SPEC
                         chip at flash 0 / 0x400000: "none", an id (0x205F bottom boot,
                         0x205E top boot, others bottom) or ID:top|bottom (default 0x205F)
  --rom-capacity MBIT    identity: flash capacity (default 64)
  --sram-capacity KBIT   identity: Save RAM capacity (default 256)
  --rom-modes BITS, --sram-modes BITS   identity: supported mode bit sets (0x07, 0x03)
  --usb-version HH.HH.HH.c, --boot-version HH.HH.HH.c, --fpga-version HH.HH.HH.VHH
  --usb-name TEXT, --fpga-name TEXT, --memory-name TEXT   identity names
  --sram-outside ignore|fault
                         Save RAM addresses outside the four windows: reads give 0xFF and
                         writes are dropped (ignore, default), or the command is not served
  --timing instant|device
                         instant (default): no delays; device: about 1 MB/s of bulk data,
                         1 ms per command, 0.8 s per 64 KiB sector erase, 0.3 s per 8 KiB
  --erase-time MS        every sector erase keeps the device busy for MS (any timing)
  --reattach-after MS    after the boot loader command come back after MS milliseconds
                         (default: stay away and exit)
Faults:
  --no-reply OPCODE      never answer this opcode
  --short-reply OPCODE   answer this opcode one byte short
  --late-reply OPCODE:MS answer this opcode MS milliseconds late
  --flip-byte ADDR       flash reads of ADDR give bit 0 flipped
  --flaky-sram-byte ADDR every other Save RAM read of ADDR gives bit 0 flipped
  --erase-never-completes
  --detach-after N       detach once N commands were served
  --detach-in-data-phase detach at the first command that moves data
Images:
  --load-flash FILE[@OFFSET]   copy FILE into the flash state (raw, at OFFSET, default 0)
  --load-sram FILE             copy FILE into the Save RAM state (up to 32 KiB)
  --export-flash FILE, --export-sram FILE
                               write the state's flash (8 MiB) / Save RAM (32 KiB) to FILE
                               and exit without serving
  --verbose              one line per command on standard error
  --help                 show this help and exit
  --version              show the version and exit
)";
}

} // namespace tavrin::emu
