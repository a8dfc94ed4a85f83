// SPDX-License-Identifier: GPL-3.0-or-later
// What tavrin build-image and tavrin write share: the ROM files and the per-entry edits of the
// command line turned into a content plan (as a user adding files and editing the grid would),
// and the plan and games list printed as the grid and the menu show them.
#pragma once

#include "command.h"
#include "content/content_plan.h"
#include "content/games_list.h"

#include <span>
#include <string>
#include <vector>

namespace tavrin::cli
{

struct PlanArgs
{
    bool single = false;
    bool force = false;              // take files without an acceptable header (the dialog's "Yes")
    std::vector<std::string> titles; // "N=TEXT"
    std::vector<std::string> configs; // "N=lorom|hirom|option text"
    std::vector<std::string> headers; // "N=yes|no"
    std::vector<std::string> patches; // "N=FILE": an IPS, BPS or UPS patch for ROM N
    std::vector<std::string> roms;
};

// The usage lines of the shared options.
extern const char* const kPlanOptionsUsage;

// Takes --single, --force, --title, --config, --header and --patch.
void TakePlanOptions(ArgList& args, PlanArgs& plan);

// kExitUsage with the message when no ROM is given or --single has not exactly one; else kExitOk.
int CheckPlanArgs(const std::string& command, const PlanArgs& args);

// Adds every ROM (a file or an archive member, patched first when a patch is given for it,
// examined as Quorvel's file dialog does) against the capacity and applies the
// edits. Messages go to stderr as "tavrin COMMAND: ...". kExitOk, kExitFailure (a file or a
// refusal) or kExitUsage (a bad edit).
int BuildPlan(const std::string& command, const PlanArgs& args,
              const content::DeviceCapacity& capacity, content::ContentPlan& plan);

void PrintPlan(const content::ContentPlan& plan);
std::string PlanJson(const content::ContentPlan& plan);
void PrintGamesList(std::span<const content::GamesListRecord> games);
std::string GamesListJson(std::span<const content::GamesListRecord> games);

} // namespace tavrin::cli
