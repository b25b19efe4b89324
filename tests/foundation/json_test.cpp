#include "foundation/json.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/allocations.h"
#include "support/paths.h"

namespace {

// File names (UTF-8) in a folder of the shared test data.
std::vector<std::string> listFiles(const std::string& relativeFolder) {
    std::vector<std::string> names;
    std::wstring pattern = testpaths::testData(relativeFolder) + L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(toUtf8(data.cFileName));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::string numberText(double value) { return JsonWriter().Number(value).text; }

size_t decimalsOf(const std::string& text) {
    size_t point = text.find('.');
    return point == std::string::npos ? 0 : text.size() - point - 1;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonWriter, LaysOutDocumentsByteExact) {
    struct Case {
        const char* name;
        std::function<void(JsonWriter&)> write;
        std::string expected;
    };
    const Case cases[] = {
        {"empty object", [](JsonWriter& w) { w.BeginObject().EndObject(); }, "{}"},
        {"empty array", [](JsonWriter& w) { w.BeginArray().EndArray(); }, "[]"},
        {"key and null", [](JsonWriter& w) { w.BeginObject().Key("k").Null().EndObject(); }, "{\n  \"k\": null\n}"},
        {"object with array",
         [](JsonWriter& w) { w.BeginObject().Key("a").Int(1).Key("b").BeginArray().Int(1).Int(2).EndArray().EndObject(); },
         "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}"},
        {"empty containers stay on their line",
         [](JsonWriter& w) {
             w.BeginArray().BeginObject().EndObject().BeginArray().EndArray().BeginObject().Key("x").BeginArray()
                 .EndArray().EndObject().EndArray();
         },
         "[\n  {},\n  [],\n  {\n    \"x\": []\n  }\n]"},
        {"two top-level values", [](JsonWriter& w) { w.Int(1).String("a"); }, "1\"a\""},
        {"scalars",
         [](JsonWriter& w) {
             w.BeginArray().Bool(true).Bool(false).Null().Int(-9223372036854775807LL - 1).UInt(18446744073709551615ULL)
                 .Number(37.5).Raw("{\"r\": 1}").String("").EndArray();
         },
         "[\n  true,\n  false,\n  null,\n  -9223372036854775808,\n  18446744073709551615,\n  37.5,\n  {\"r\": 1},\n"
         "  \"\"\n]"},
        {"name with NUL and quote",
         [](JsonWriter& w) { w.BeginObject().Key(std::string("a\0\"b", 4)).Int(0).EndObject(); },
         "{\n  \"a\\u0000\\\"b\": 0\n}"},
    };
    for (const Case& c : cases) {
        JsonWriter w;
        c.write(w);
        EXPECT_EQ(w.text, c.expected) << c.name;
        EXPECT_TRUE(w.levels.empty()) << c.name;
        EXPECT_FALSE(w.afterKey) << c.name;
    }
}

TEST(JsonQuote, EscapesOnlyWhatJsonRequires) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"\t\n\r\"\\", "\"\\t\\n\\r\\\"\\\\\""},
        {std::string("\x00\x01\x08\x0c\x1f", 5), "\"\\u0000\\u0001\\u0008\\u000c\\u001f\""},
        {"/\x7f", "\"/\x7f\""},
        {"溫度 é ✓", "\"溫度 é ✓\""},
        {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // not UTF-8: see the next test
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(jsonQuote(in), out);
}

// Bytes from firmware and devices reach the writer unchecked; each byte that starts no well-formed
// sequence becomes U+FFFD on its own, and the well-formed sequences around it pass unchanged.
TEST(JsonQuote, ReplacesEachByteOfAnInvalidSequence) {
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"lone continuation byte", "a\x80" "b", "a" + r + "b"},
        {"continuation bytes in a row", "\x80\xbf", r + r},
        {"bytes never in UTF-8", "\xc0\xc1\xf5\xff", r + r + r + r},
        {"overlong two-byte slash", "\xc0\xaf", r + r},
        {"overlong three-byte", "\xe0\x80\xaf", r + r + r},
        {"overlong four-byte", "\xf0\x80\x80\xaf", r + r + r + r},
        {"high surrogate", "\xed\xa0\x80", r + r + r},
        {"low surrogate", "\xed\xbf\xbf", r + r + r},
        {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"lead byte then ASCII", "\xc3" "A", r + "A"},
        {"two-byte cut by the end", "x\xc3", "x" + r},
        {"three-byte cut by the end", "x\xe2\x82", "x" + r + r},
        {"four-byte cut by the end", "x\xf0\x9f\x98", "x" + r + r + r},
        {"cut sequence before a valid one", "\xe2\x82\xe2\x82\xac", r + r + "\xe2\x82\xac"},
        {"drive serial", "\xff\xfe\x80" "1234", r + r + r + "1234"},
        {"largest and smallest of each length", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {"last code points before and after the surrogates", "\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonQuote(c.in), "\"" + c.out + "\"") << c.name;
        JsonWriter w;
        w.BeginObject().Key(c.in).String(c.in).EndObject();
        EXPECT_EQ(w.text, "{\n  \"" + c.out + "\": \"" + c.out + "\"\n}") << c.name;
        JVal back;
        ASSERT_TRUE(parseJson(w.text, back)) << c.name;
        EXPECT_EQ(back.members.at(0).value.text, c.out) << c.name;
    }
    EXPECT_EQ(jsonQuote("\x80\"\n\x01"), "\"" + r + "\\\"\\n\\u0001\"");  // escapes stay escapes
}

TEST(JsonWriter, NumbersTakeTheShortestExactFixedForm) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, std::string> cases[] = {
        {2, "2"},
        {0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {37.5, "37.5"},
        {-1.25, "-1.25"},
        {1.0 / 3, "0.3333333333333333"},
        {1e-5, "0.00001"},
        {1e-20, "0.00000000000000000"},
        {5e-324, "0.00000000000000000"},
        {-1e-20, "-0.00000000000000000"},
        {9.313225746154785e-10, "0.00000000093132257"},  // 2^-30 needs 30 decimals
        {1e21, "1000000000000000000000"},
        {9007199254740993.0, "9007199254740992"},
        {std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(numberText(value), text) << value;

    std::string big = numberText(1e300);
    EXPECT_EQ(big.size(), 301u);
    EXPECT_EQ(big.substr(0, 20), "10000000000000000525");
    EXPECT_EQ(std::strtod(big.c_str(), nullptr), 1e300);
    std::string max = numberText(std::numeric_limits<double>::max());
    EXPECT_EQ(max.size(), 309u);
    EXPECT_EQ(std::strtod(max.c_str(), nullptr), std::numeric_limits<double>::max());
    EXPECT_EQ(numberText(-std::numeric_limits<double>::max()).size(), 310u);
}

TEST(JsonWriter, NumbersIgnoreTheCLocale) {
    // A locale whose decimal separator is a comma must not leak into the JSON.
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "German_Germany.1252")) GTEST_SKIP() << "no German C locale here";
    std::string text = numberText(37.5) + " " + numberText(1.0 / 3) + " " + numberText(-1e-20);
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(text, "37.5 0.3333333333333333 -0.00000000000000000");
}

TEST(JsonWriter, RandomNumbersReadBackOrTakeSeventeenDecimals) {
    std::mt19937_64 random(20240517);
    int exact = 0, seventeen = 0;
    for (int i = 0; i < 20000; ++i) {
        double value;
        if (i % 2 == 0) {
            uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value)) continue;
        } else {
            // Values that people write: a few digits at some scale.
            value = static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) /
                    std::pow(10.0, static_cast<int>(random() % 12));
        }
        std::string text = numberText(value);
        size_t decimals = decimalsOf(text);
        ASSERT_LE(decimals, 17u) << text;
        JVal parsed;
        ASSERT_TRUE(parseJson(text, parsed)) << text;
        if (std::strtod(text.c_str(), nullptr) == value) {
            ++exact;
            if (decimals > 0) {
                // The fewest decimals: one fewer does not read back.
                char shorter[400];
                std::snprintf(shorter, sizeof shorter, "%.*f", static_cast<int>(decimals - 1), value);
                EXPECT_NE(std::strtod(shorter, nullptr), value) << text;
            }
        } else {
            ++seventeen;
            EXPECT_EQ(decimals, 17u) << text;
        }
    }
    EXPECT_GT(exact, 10000);
    EXPECT_GT(seventeen, 1000);  // most random bit patterns are tiny
}

TEST(JsonWriter, ValueRewritesAParsedTree) {
    const std::string source = "{\"n\": [007, -0.50e+1, 1E400], \"s\": \"a\\u0000b\\/\", \"o\": {}, \"t\": true, "
                               "\"f\": false, \"z\": null, \"d\": 1, \"d\": 2}";
    JVal value;
    ASSERT_TRUE(parseJson(source, value));
    std::string text = JsonWriter().Value(value).text;
    EXPECT_EQ(text,
              "{\n  \"n\": [\n    007,\n    -0.50e+1,\n    1E400\n  ],\n  \"s\": \"a\\u0000b/\",\n  \"o\": {},\n"
              "  \"t\": true,\n  \"f\": false,\n  \"z\": null,\n  \"d\": 1,\n  \"d\": 2\n}");
    JVal again;
    ASSERT_TRUE(parseJson(text, again));
    EXPECT_EQ(JsonWriter().Value(again).text, text);
}

TEST(ParseJson, FollowsTheGrammar) {
    const std::pair<std::string, bool> cases[] = {
        {"[1,2]  \n", true},
        {"[1,2] x", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{,}", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"007", true},
        {"-", false},
        {"1.", false},
        {".5", false},
        {"1e", false},
        {"1e+", false},
        {"1E-7", true},
        {"+1", false},
        {"-0", true},
        {"nullx", false},
        {"[nullx]", false},
        {"truefalse", false},
        {"", false},
        {"   ", false},
        {"\xEF\xBB\xBF{}", true},
        {"\xEF\xBB\xBF", false},
        {"{} \xEF\xBB\xBF", false},
        {"\"a\tb\"", true},  // raw control bytes are copied
        {"\"abc", false},
        {"\"\\x\"", false},
        {"\"\\u12\"", false},
        {"\"\\u12G4\"", false},
        {"\"\\", false},
        {"[\"a\" \"b\"]", false},
        {" \t\r\n[ \t\r\n] \t\r\n", true},
        {"\f[]", false},
    };
    for (const auto& [text, ok] : cases) {
        JVal value;
        EXPECT_EQ(parseJson(text, value), ok) << text;
    }
}

TEST(ParseJson, BuildsTheTree) {
    JVal v;
    ASSERT_TRUE(parseJson("{\"a\": 1, \"b\": [true, false, null, \"x\"], \"a\": 2, \"c\": 007}", v));
    ASSERT_EQ(v.type, 5);
    ASSERT_EQ(v.members.size(), 4u);
    EXPECT_EQ(v.members[2].name, "a");
    ASSERT_NE(v.Get("a"), nullptr);
    EXPECT_EQ(v.Get("a")->text, "1");  // the first of duplicates
    EXPECT_EQ(v.Get("a")->Number(), 1);
    EXPECT_EQ(v.Get("missing"), nullptr);
    EXPECT_EQ(v.Get("c")->text, "007");
    const JVal& b = *v.Get("b");
    ASSERT_EQ(b.type, 4);
    ASSERT_EQ(b.items.size(), 4u);
    EXPECT_EQ(b.items[0].type, 1);
    EXPECT_TRUE(b.items[0].b);
    EXPECT_FALSE(b.items[1].b);
    EXPECT_EQ(b.items[2].type, 0);
    EXPECT_EQ(b.items[3].text, "x");
    EXPECT_EQ(b.Get("x"), nullptr);  // only objects have members
    EXPECT_EQ(b.items[3].Number(), 0);

    JVal s;
    ASSERT_TRUE(parseJson("\"12\"", s));
    EXPECT_EQ(s.Number(), 0);  // a string of digits is not converted
    JVal n;
    ASSERT_TRUE(parseJson("-2.5e2", n));
    EXPECT_EQ(n.Number(), -250);

    JVal reset;
    reset.type = 4;
    reset.items.resize(3);
    ASSERT_TRUE(parseJson("null", reset));
    EXPECT_EQ(reset.type, 0);
    EXPECT_TRUE(reset.items.empty());
}

TEST(ParseJson, DecodesEscapesAndSurrogates) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"\\u00e9\\u00E9\"", "\xC3\xA9\xC3\xA9"},
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"\\u20AC\"", "\xE2\x82\xAC"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\udbff\\udfff\"", "\xF4\x8F\xBF\xBF"},
        // Malformed surrogates cost one U+FFFD each; a following escape is read on its own.
        {"\"\\uD800\"", "\xEF\xBF\xBD"},
        {"\"\\uD800x\"", "\xEF\xBF\xBDx"},
        {"\"\\uD800\\u0041\"", "\xEF\xBF\xBD" "A"},
        {"\"\\uD800\\uD83D\\uDE00\"", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"\"\\uDC00\"", "\xEF\xBF\xBD"},
        {"\"\\uDE00\\uD83D\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\\uD800\\n\"", "\xEF\xBF\xBD\n"},
        {"\"\xE6\xBA\xAB\xFF\"", "\xE6\xBA\xAB\xFF"},  // raw bytes pass unchanged
    };
    for (const auto& [text, expected] : cases) {
        JVal v;
        ASSERT_TRUE(parseJson(text, v)) << text;
        EXPECT_EQ(v.type, 3);
        EXPECT_EQ(v.text, expected) << text;
    }
    JVal v;
    EXPECT_FALSE(parseJson("\"\\uD800\\u12\"", v));
}

TEST(ParseJson, TakesAPlainRunOfTextAtOnce) {
    // Long texts (crash-dump paths, event messages) are appended a run at a time between escapes, never
    // grown a byte at a time: a handful of allocations for the whole array, not dozens per text.
    const std::string run(100000, 'x');
    const std::string document = "[\"" + run + "\", \"" + run + "\\n" + run + "\", \"\\u6eab\"]";
    JVal value;
    long long allocations = 0;
    {
        testalloc::Counter counter;
        ASSERT_TRUE(parseJson(document, value));
        allocations = counter.count();
    }
    ASSERT_EQ(value.items.size(), 3u);
    EXPECT_EQ(value.items[0].text, run);
    EXPECT_EQ(value.items[1].text, run + "\n" + run);
    EXPECT_EQ(value.items[2].text, "\xE6\xBA\xAB");
    EXPECT_LE(allocations, 10);
}

TEST(ParseJson, LimitsNestingTo64) {
    JVal v;
    EXPECT_TRUE(parseJson(nested(65), v));
    EXPECT_FALSE(parseJson(nested(66), v));
    EXPECT_FALSE(parseJson(std::string(65, '[') + "1" + std::string(65, ']'), v));  // an item at depth 65
    EXPECT_TRUE(parseJson(std::string(64, '[') + "1" + std::string(64, ']'), v));
    std::string objects;
    for (int i = 0; i < 64; ++i) objects += "{\"a\":";
    EXPECT_TRUE(parseJson(objects + "{}" + std::string(64, '}'), v));
    EXPECT_FALSE(parseJson(objects + "{\"b\":1}" + std::string(64, '}'), v));
    EXPECT_FALSE(parseJson(std::string(100000, '['), v));
}

TEST(ParseJson, JsonTestSuite) {
    // The grammar accepts leading zeros and raw control bytes inside strings.
    const std::set<std::string> acceptedNo = {
        "n_number_-01.json",
        "n_number_neg_int_starting_with_zero.json",
        "n_number_with_leading_zero.json",
        "n_string_unescaped_ctrl_char.json",
        "n_string_unescaped_newline.json",
        "n_string_unescaped_tab.json",
    };
    std::vector<std::string> files = listFiles("json/test_parsing");
    // The suite has 318 files; a missing or cut-down folder fails rather than passing unchecked.
    ASSERT_GE(files.size(), 300u) << "JSONTestSuite not found under ROZARUZE_TESTDATA";
    int yes = 0, no = 0, either = 0;
    for (const std::string& name : files) {
        std::string text = testpaths::readAll(testpaths::testData("json/test_parsing/" + name));
        JVal v;
        bool ok = parseJson(text, v);
        if (name.rfind("y_", 0) == 0) {
            EXPECT_TRUE(ok) << name;
            ++yes;
        } else if (name.rfind("n_", 0) == 0) {
            EXPECT_EQ(ok, acceptedNo.count(name) == 1) << name;
            ++no;
        } else {
            ++either;  // implementation-defined: only that it returns
        }
    }
    EXPECT_GT(yes, 90);
    EXPECT_GT(no, 180);
    EXPECT_GT(either, 30);
}

TEST(ParseJson, SurvivesRandomMutations) {
    std::vector<std::string> seeds = {
        "{\"a\": [1, 2.5e-3, -0, true, false, null, \"x\\u00e9\\uD83D\\uDE00\"], \"b\": {\"c\": {}}}",
        "[[[[[[[[[[\"deep\"]]]]]]]]]]",
        "{\"清單分隔\\u0000、\": \", \", \"發現 %d 項異常\": [\"Found %d problem\", \"Found %d problems\"]}",
        nested(64),
    };
    for (const char* name : {"y_object_simple.json", "y_string_unicode_escaped_double_quote.json",
                             "y_structure_lonely_true.json", "y_array_heterogeneous.json"}) {
        std::string text = testpaths::readAll(testpaths::testData(std::string("json/test_parsing/") + name));
        if (text != "<missing>") seeds.push_back(text);
    }
    const char interesting[] = "{}[]\":,\\u0123456789eE+-.tfn \t\n\xEF\xBB\xBF\xFF";
    std::mt19937 random(7);
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = seeds[random() % seeds.size()];
        int edits = 1 + random() % 4;
        for (int e = 0; e < edits; ++e) {
            size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            switch (random() % 4) {
                case 0:
                    if (at < text.size()) text[at] = static_cast<char>(text[at] ^ (1 << (random() % 8)));
                    break;
                case 1: text.resize(at); break;
                case 2: text.insert(at, 1, interesting[random() % (sizeof interesting - 1)]); break;
                default:
                    if (at < text.size()) text.erase(at, 1 + random() % 3);
            }
        }
        JVal v;
        if (parseJson(text, v)) {
            ++parsed;
            // Whatever parses rewrites to a text that parses to the same rewrite.
            std::string rewritten = JsonWriter().Value(v).text;
            JVal again;
            ASSERT_TRUE(parseJson(rewritten, again)) << text;
            EXPECT_EQ(JsonWriter().Value(again).text, rewritten);
        }
        TranslationTable table;
        parseTranslations(text, table);
    }
    EXPECT_GT(parsed, 100);
}

TEST(ParseTranslations, ReadsFlatTables) {
    TranslationTable t;
    ASSERT_TRUE(parseTranslations(
        "\xEF\xBB\xBF {\"a\": \"A\", \"n\" : [\"one\", \"many\"], \"e\": [], \"c\\u0000x\": \"X\", \"a\": \"A2\"} trailing",
        t));
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(t["a"], std::vector<std::string>{"A2"});  // a later duplicate replaces the earlier one
    EXPECT_EQ(t["n"], (std::vector<std::string>{"one", "many"}));
    EXPECT_TRUE(t["e"].empty());
    EXPECT_EQ(t[std::string("c\0x", 3)], std::vector<std::string>{"X"});

    TranslationTable empty;
    EXPECT_TRUE(parseTranslations("{ }", empty));
    EXPECT_TRUE(empty.empty());

    const char* failing[] = {
        "", "[]", "{\"a\": 1}", "{\"a\": [\"x\", 2]}", "{\"a\": \"x\",}", "{\"a\": \"x\"", "{\"a\" \"x\"}",
        "{\"a\": [\"x\",]}", "{\"a\": null}", "{\"a\": {}}",
    };
    for (const char* text : failing) {
        TranslationTable table;
        EXPECT_FALSE(parseTranslations(text, table)) << text;
    }

    TranslationTable partial;
    EXPECT_FALSE(parseTranslations("{\"kept\": \"k\", \"bad\": 5, \"lost\": \"l\"}", partial));
    EXPECT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial.count("kept"), 1u);
}
