// SPDX-License-Identifier: GPL-3.0-or-later
// What the console shows, recorded; its questions, answered from a script.
#pragma once

#include "console_commands.h"

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::qiro::testing
{

// Stands in for the console's display and its dialogs, so button tests run without a user. Each
// text shown is copied into a list in order of arrival, and the questions take their answers from
// values the test sets before it presses a button.
class RecordingOutput : public ConsoleOutput
{
public:
    void ShowAnswer(std::string_view text) override { answers.emplace_back(text); }
    void ShowPointer(std::string_view text) override { pointers.emplace_back(text); }

    std::vector<std::string> answers;
    std::vector<std::string> pointers;
};

class ScriptedPrompts : public ConsolePrompts
{
public:
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    VerifyChoice AskVerifyFailure(std::string_view text) override
    {
        questions.emplace_back(text);
        // An unscripted question is answered with Abort; front() on an empty deque would be
        // undefined.
        if (choices.empty())
            return VerifyChoice::Abort;
        const VerifyChoice choice = choices.front();
        choices.pop_front();
        return choice;
    }
    std::optional<std::filesystem::path> ChooseUploadFile() override { return uploadFile; }
    std::optional<std::filesystem::path> ChooseDownloadFile() override { return downloadFile; }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::deque<VerifyChoice> choices;
    // Left unset, the file question returns no path; a set path is returned every time it is
    // asked.
    std::optional<std::filesystem::path> uploadFile;
    std::optional<std::filesystem::path> downloadFile;
};

} // namespace tavrin::qiro::testing
