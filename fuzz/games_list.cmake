# The games list read back from flash, in the content core and on the backups side.
tavrin_add_fuzzer(NAME fuzz_games_list SOURCES fuzz_games_list.cpp
                  LIBS tavrin_backups tavrin_content)
