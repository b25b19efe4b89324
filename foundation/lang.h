// UI language and translation. Every user-visible text is a Traditional Chinese UTF-8 literal that
// is the key into the English and Japanese tables carried in the executable's resources.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Language indices: 0 Traditional Chinese ("zh-TW"), 1 English ("en"), 2 Japanese ("ja").

// Loads the tables and chooses the language: the last "-lang", then the stored choice, then the
// user's preferred UI languages, else Traditional Chinese. Called once, before any other thread starts.
void initLanguage();
int currentLanguage();
const char* languageCode();
// Switches the language of the process (an index outside 0..2 is ignored); with persist, also
// stores the choice for later starts (a failure to store is ignored).
void setLanguage(int index, bool persist);

std::wstring tr(std::string_view text);
// The singular or plural form for the count, with the count filled in.
std::wstring trN(std::string_view text, int64_t count);
// Fills %d, %s and %.Nf in order with the given (already formatted) texts; "%%" gives "%".
std::wstring trf(std::string_view text, const std::vector<std::wstring>& args);
// The text under a context (a separator, a short name); falls back to the text alone.
std::wstring trCtx(std::string_view context, std::string_view text);

std::wstring formatArgs(const std::wstring& pattern, const std::vector<std::wstring>& args);

// Language index of a tag such as "zh-TW", "en_US" or "ja"; -1 for Simplified Chinese and others.
int languageFromTag(const std::wstring& tag);
// The first tag of a preference list that maps to a language, or -1.
int languageFromTagList(const std::vector<std::wstring>& tags);
// The value after the last "-lang" (ignoring case) among the arguments after the first; empty when none.
std::wstring languageArgumentOf(const std::vector<std::wstring>& args);
