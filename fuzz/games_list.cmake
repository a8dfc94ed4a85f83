# SPDX-License-Identifier: GPL-3.0-or-later
# The content core's games-list parser on list areas read back from flash.
tavrin_add_fuzzer(NAME fuzz_games_list SOURCES fuzz_games_list.cpp LIBS tavrin_content)
