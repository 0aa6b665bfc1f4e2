#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/json_ecrit.hpp"
#include "core/texte_utf8.hpp"

using namespace zelk;

TEST(Utf8, Validite) {
    struct Cas {
        std::string texte;
        bool valide;
    };
    const Cas cas[] = {
        {"", true},
        {"abc", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {"\xF0\x9F\x8E\xB5", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC3", false},             // cut short
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},  // surrogate
        {"\xF4\x90\x80\x80", false},
        {"\x80", false},
        {"\xFF", false},
    };
    for (const auto& c : cas) EXPECT_EQ(utf8::valide(c.texte), c.valide) << c.texte;
}

TEST(Utf8, Rogner) {
    struct Cas {
        std::string texte, attendu;
    };
    const Cas cas[] = {
        {"  a b \t\r\n", "a b"},
        {"\xC2\xA0\xE3\x80\x80"
         "a\xE2\x80\xA8\xC2\x85",
         "a"},  // NBSP, U+3000 / U+2028, NEL
        {"\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"},               // U+200B is no white space
        {" \xFF ", "\xFF"},  // stops at bytes that are not UTF-8
        {" \xC2", "\xC2"},
        {"\xE2\x80\x80\xE2\x80\x8A", ""},
        {"", ""},
    };
    for (const auto& c : cas) EXPECT_EQ(utf8::rogner(c.texte), c.attendu) << c.texte;
}

TEST(Json, ProfondeurEtMembre) {
    std::string profond(PROFONDEUR_MAX_JSON, '[');
    EXPECT_FALSE(trop_profond(profond));
    EXPECT_TRUE(trop_profond(profond + "["));
    // Brackets inside strings and closed ones do not count.
    EXPECT_FALSE(trop_profond("\"" + std::string(500, '[') + "\""));
    EXPECT_FALSE(trop_profond(std::string(200, ']') + "[[]]"));
    EXPECT_FALSE(trop_profond(R"(["\"[[[[", "]"])", 1));
    EXPECT_TRUE(trop_profond("[{}]", 1));

    Json o = {{"a", 1}};
    ASSERT_NE(membre(o, "a"), nullptr);
    EXPECT_EQ(*membre(o, "a"), 1);
    EXPECT_EQ(membre(o, "b"), nullptr);
    EXPECT_EQ(membre(Json::array({1}), "a"), nullptr);
}

TEST(Json, EcritEnAsciiLaMemeValeur) {
    // Written with escapes beyond ASCII, a value reads back the same as
    // written plainly; bytes that are not UTF-8 are replaced either way.
    const Json cas[] = {
        Json::parse(R"({"b":"\u00e9t\u00e9","a":[1,2.5,null,true,"\u65e5\u672c"]})"),
        Json("\xF0\x9F\x8E\xB5 note"),  // beyond the 16-bit range: a surrogate pair
        Json("x\xff\xc3("),
        Json("\x01\x1f\x7f\"\\/\u2028"),
        Json::object(),
        Json(-12),
    };
    for (const auto& v : cas) {
        std::string ascii = "<";
        ecrire_json_dans(ascii, v, true);
        ASSERT_TRUE(ascii.starts_with("<")) << ascii;  // appended to what was there
        for (unsigned char ch : ascii) EXPECT_LT(ch, 0x80) << ascii;
        std::string plat;
        ecrire_json_dans(plat, v);
        EXPECT_EQ(plat, ecrire_json(v));
        EXPECT_EQ(Json::parse(ascii.substr(1)), Json::parse(plat)) << ascii;
    }
    EXPECT_EQ(Json::parse(ecrire_json(Json("x\xff"))), Json("x\xef\xbf\xbd"));
    // A hand-written text is appended as it is.
    std::string s = "[";
    ecrire_json_dans(s, json_ecrit(R"({"z":"\u00e9","a":1})"), true);
    EXPECT_EQ(s, R"([{"z":"\u00e9","a":1})");
}
