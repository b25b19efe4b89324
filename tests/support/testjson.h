// A small JSON reader for test vector files (Wycheproof, the RFC extracts): enough of JSON to walk
// objects, arrays, strings and numbers, and hexadecimal strings as bytes. Test code only; a malformed
// file makes the reading fail.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/util.h"

namespace testjson {

// Hexadecimal text as bytes; a text that does not decode fails the running test.
inline std::vector<uint8_t> hexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    if (!hexDecode(text, out)) {
        ADD_FAILURE() << "not hexadecimal: " << text;
        out.clear();
    }
    return out;
}

struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> members;

    const Value& operator[](const std::string& name) const {
        static const Value missing;
        auto it = members.find(name);
        return it == members.end() ? missing : it->second;
    }
    bool has(const std::string& name) const { return members.count(name) != 0; }
    const std::string& str() const { return text; }
    // The string member as the bytes it spells in hexadecimal, as every vector file writes them.
    std::vector<uint8_t> bytes() const { return hexBytes(text); }
    int integer() const { return static_cast<int>(number); }
};

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    bool Parse(Value& out) {
        if (!value(out)) return false;
        blanks();
        return at_ == s_.size();
    }

private:
    void blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
    }
    bool literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (s_.compare(at_, n, word) != 0) return false;
        at_ += n;
        return true;
    }
    bool string(std::string& out) {
        if (at_ >= s_.size() || s_[at_] != '"') return false;
        ++at_;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= s_.size()) return false;
            char e = s_[at_++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'u': {
                    if (at_ + 4 > s_.size()) return false;
                    unsigned code = std::strtoul(s_.substr(at_, 4).c_str(), nullptr, 16);
                    at_ += 4;
                    // Vector files use \u escapes only in comments; keep them as UTF-8 of the BMP code.
                    if (code < 0x80) {
                        out.push_back(static_cast<char>(code));
                    } else if (code < 0x800) {
                        out.push_back(static_cast<char>(0xC0 | code >> 6));
                        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    } else {
                        out.push_back(static_cast<char>(0xE0 | code >> 12));
                        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    }
                    break;
                }
                default: out.push_back(e); break;
            }
        }
        if (at_ >= s_.size()) return false;
        ++at_;
        return true;
    }
    bool value(Value& out) {
        blanks();
        if (at_ >= s_.size()) return false;
        char c = s_[at_];
        if (c == '{') {
            out.kind = Value::Object;
            ++at_;
            blanks();
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            for (;;) {
                blanks();
                std::string name;
                if (!string(name)) return false;
                blanks();
                if (at_ >= s_.size() || s_[at_++] != ':') return false;
                if (!value(out.members[name])) return false;
                blanks();
                if (at_ >= s_.size()) return false;
                char sep = s_[at_++];
                if (sep == '}') return true;
                if (sep != ',') return false;
            }
        }
        if (c == '[') {
            out.kind = Value::Array;
            ++at_;
            blanks();
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            for (;;) {
                out.items.emplace_back();
                if (!value(out.items.back())) return false;
                blanks();
                if (at_ >= s_.size()) return false;
                char sep = s_[at_++];
                if (sep == ']') return true;
                if (sep != ',') return false;
            }
        }
        if (c == '"') {
            out.kind = Value::String;
            return string(out.text);
        }
        if (literal("true")) return out.kind = Value::Bool, out.boolean = true, true;
        if (literal("false")) return out.kind = Value::Bool, true;
        if (literal("null")) return true;
        char* end = nullptr;
        out.number = std::strtod(s_.c_str() + at_, &end);
        if (end == s_.c_str() + at_) return false;
        out.kind = Value::Number;
        at_ = end - s_.c_str();
        return true;
    }

    const std::string& s_;
    size_t at_ = 0;
};

// A whole file as bytes; false when it cannot be opened.
inline bool readText(const std::wstring& path, std::string& text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    text.clear();
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(f);
    return true;
}

// Reads and parses a whole file; false when it cannot be read or is not JSON.
inline bool load(const std::wstring& path, Value& out) {
    std::string text;
    return readText(path, text) && Parser(text).Parse(out);
}

}  // namespace testjson
