// JSON out of tessera-cli: every document goes out through JsonText, and
// every file or folder name goes in through PutName. Names on Linux are
// bytes, not always UTF-8 (a Latin-1 "a\xe9.VOB"); JSON text must be.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The text as valid UTF-8: each byte that does not begin a valid sequence
// (stray continuation, overlong form, surrogate, past U+10FFFF, cut short)
// becomes U+FFFD.
std::string ValidUtf8(const std::string& text);

// o[key] = the name as valid UTF-8; when the name is not UTF-8, also
// o[key + "Bytes"] = its bytes in lower-case hex, so that a script can
// find the file.
void PutName(nlohmann::json& o, const std::string& key, const std::string& name);

// The document, indented by `indent` (-1: on one line). A string that is
// not UTF-8 never stops the output: its invalid bytes come out as U+FFFD.
std::string JsonText(const nlohmann::json& j, int indent = 2);
