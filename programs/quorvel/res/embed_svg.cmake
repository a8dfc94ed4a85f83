# SPDX-License-Identifier: GPL-3.0-or-later
# Writes OUTPUT: a C++ file defining quorvel::kQuorvelSvg with the text of INPUT.
file(READ ${INPUT} svg)
file(WRITE ${OUTPUT} "// Generated from ${INPUT}\nnamespace quorvel\n{\nextern const char kQuorvelSvg[] = R\"svg(${svg})svg\";\n}\n")
