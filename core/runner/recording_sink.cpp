// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/recording_sink.h"

namespace tavrin::runner
{

std::vector<std::string> RecordingSink::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> RecordingSink::Actions() const
{
    std::lock_guard lock(m_mutex);
    return m_actions;
}

std::string RecordingSink::LastAction() const
{
    std::lock_guard lock(m_mutex);
    return m_actions.empty() ? std::string() : m_actions.back();
}

void RecordingSink::Clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_actions.clear();
}

void RecordingSink::ScriptAnswers(std::deque<bool> answers, bool otherwise)
{
    std::lock_guard lock(m_mutex);
    m_answers = std::move(answers);
    m_otherwise = otherwise;
}

void RecordingSink::SetClockStarts(bool starts)
{
    std::lock_guard lock(m_mutex);
    m_clockStarts = starts;
}

void RecordingSink::Add(std::string line)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
}

void RecordingSink::SetCurrentAction(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back("action:" + std::string(text));
    m_actions.emplace_back(text);
}

void RecordingSink::SetProgressRange(std::uint32_t max)
{
    Add("range:" + std::to_string(max));
}

void RecordingSink::SetProgressPos(std::uint32_t pos)
{
    Add("pos:" + std::to_string(pos));
}

void RecordingSink::EnableControls(bool enable)
{
    Add(enable ? "controls:on" : "controls:off");
}

void RecordingSink::SetButtonCaption(std::string_view caption)
{
    Add("caption:" + std::string(caption));
}

void RecordingSink::EnableButton(bool enable)
{
    Add(enable ? "button:on" : "button:off");
}

bool RecordingSink::StartClock()
{
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(m_clockStarts ? "clock:start" : "clock:start-failed");
    return m_clockStarts;
}

void RecordingSink::StopClock(bool reset)
{
    Add(reset ? "clock:stop-reset" : "clock:stop");
}

bool RecordingSink::AskYesNo(std::string_view question)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back("ask:" + std::string(question));
    if (m_answers.empty())
        return m_otherwise;
    const bool answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

} // namespace tavrin::runner
