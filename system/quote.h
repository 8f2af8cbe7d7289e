// Texts from a save, a path or the command line, as a terminal may get
// them: no byte of a save reaches it raw (a name could hold an escape
// sequence, or a newline that forges a line).
#pragma once
#include <cstddef>
#include <string>

// The text in double quotes, with C escapes for its control bytes (C0, DEL,
// C1), its bytes that are not UTF-8, its quotes and its backslashes
// ("Z\nLevel:9\033[31m", "Zo\353"), as git quotes paths.
std::string c_quoted(const std::string &text);
// A name a person typed (an option, a setting, a value, a key of the
// JSON), for a message: as c_quoted gives it, but cut after at most
// QUOTED_NAME_MOST bytes, on a character's boundary, when it is longer, its
// length said after the quotes: "DAZEDAZEDAZE"... (1048576 bytes). Paths are
// quoted whole with c_quoted: people paste them back.
enum { QUOTED_NAME_MOST = 40 };
std::string c_quoted_name(const std::string &text);
// The text as it is when it needs no escape, else c_quoted.
std::string shown_text(const std::string &text);
// A message whose names are already c_quoted: its control bytes and its
// bytes that are not UTF-8 escaped (what a caller added raw is then safe
// too).
std::string safe_message(const std::string &message);
// The bytes a text quoted by c_quoted stands for, its quotes optional
// ("Zo\353" and Zo\353 are both Zo and the byte 0353); false when it holds
// an escape c_quoted never writes.
bool c_unquoted(const std::string &text, std::string *bytes);
