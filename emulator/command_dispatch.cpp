// SPDX-License-Identifier: GPL-3.0-or-later
// One host message through the interpreter: the change it makes to the state scheduled for
// saving, its log line, and for a socket host its reply sent after the busy time and the detach
// it asks for carried out.
#include "emulator/emulator_impl.h"

namespace tavrin::emu
{

Response CEmulator::Deliver(CCommandInterpreter::Session& session,
                            std::span<const std::uint8_t> message)
{
    Response r;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->interpreter)
        {
            return r;
        }
        r = m_impl->Serve(session, message, "");
    }
    // The server thread schedules the save and the erase's end from the changed state.
    SignalEvent(m_impl->wakeFd);
    return r;
}

Response CEmulator::Impl::Serve(CCommandInterpreter::Session& session,
                                std::span<const std::uint8_t> message, const std::string& host)
{
    const auto now = Clock::now();
    const std::uint64_t before = model->Generation();
    Response r = interpreter->OnMessage(session, message, now);
    if (model->Generation() != before)
    {
        if (submittedGeneration == before)
        {
            firstUnsaved = now;
        }
        lastChange = now;
    }
    if (!r.log.empty())
    {
        Log(host + r.log);
    }
    return r;
}

void CEmulator::Impl::OnWriteMessage(std::size_t index, std::span<const std::uint8_t> message)
{
    const pid_t pid = connections[index].pid;
    Response r = Serve(connections[index].session, message, "pid " + std::to_string(pid) + ": ");
    if (r.busyTime.count() > 0 && !WaitInterruptible(r.busyTime))
    {
        return; // stopping
    }
    if (r.reply)
    {
        HostConnection* target = connections.ReplyPipeFor(index, folder.ReadListener());
        std::string error;
        if (target == nullptr)
        {
            Log("pid " + std::to_string(pid) + ": reply dropped, no read pipe from that process");
        }
        else if (!SendReply(*target, *r.reply, error))
        {
            Log("pid " + std::to_string(target->pid) + ": reply of " +
                std::to_string(r.reply->size()) + " bytes not delivered: " + error);
        }
    }
    if (r.detach)
    {
        DetachNow();
    }
}

} // namespace tavrin::emu
